// Windows as the window manager sees them: hints, placement and size read
// back with the X tools, and the events that real window-manager actions
// produce.
#include <cstring>
#include <string>

#include "tests/window/window_support.h"

namespace {

// This file's windows are checked through a window manager running on the display, unlike tests
// that need only the toolkit.
const auto* const display = xtest::add_display_environment(xtest::WITH_WINDOW_MANAGER);

// "program specified minimum size: 200 by 150" -> {200, 150}
std::pair<int, int> size_hint(const std::string& hints, const char* which) {
    // For which "minimum" the label is "program specified minimum size: ", and the two numbers are
    // read right after it.
    std::string label = std::string("program specified ") + which + " size: ";
    size_t at = hints.find(label);
    // A missing label gives {-1, -1}, which no real size hint equals, so the comparison that uses
    // it fails.
    if (at == std::string::npos) return {-1, -1};
    int w = -1, h = -1;
    // If the text after the label does not parse, w and h keep -1 and the pair still compares
    // unequal to any real size.
    std::sscanf(hints.c_str() + at + label.size(), "%d by %d", &w, &h);
    return {w, h};
}

bool has_state(xtest::XWindow w, const char* state) {
    // Any one matching state name is enough; an empty state list gives false.
    for (const auto& s : xtest::window_states(w))
        if (s == state) return true;
    return false;
}

// The server learns of a destroyed window when the toolkit's connection
// flushes, so the outside view is polled.
bool gone(xtest::XWindow w) {
    // Polls for up to 2000 ms, with gdk_flush passed along so that the destroy actually reaches
    // the server while waiting.
    return xtest::wait_until([&] { return !xtest::window_viewable(w); }, 2000, [] { gdk_flush(); });
}

using WindowHints = WindowTest;

// Each case pairs the open flags with the Motif hint values, the resizability and the window type
// the window manager should read back.
TEST_F(WindowHints, DecorationsFunctionsAndSizingFollowTheFlags) {
    const struct {
        uint32_t flags;
        long decorations, functions;
        bool resizable;
        const char* type;
    } cases[] = {
        {0, 10, 36, false, "_NET_WM_WINDOW_TYPE_NORMAL"},
        {0x2 | 0x4 | 0x10 | 0x20, 126, 62, true, "_NET_WM_WINDOW_TYPE_NORMAL"},
        {0x84, 0, 36, false, "_NET_WM_WINDOW_TYPE_NORMAL"},
        {0x800 | 0x30, 10, 36, false, "_NET_WM_WINDOW_TYPE_UTILITY"},
    };
    // The number goes up per case, so every case opens a fresh window and none replaces the one
    // before it.
    ObjectId number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_NE(window_open(number, 40, 40, 200, 150, u"hints", c.flags), 0);
        xtest::XWindow w = xid_of(number++);
        // The Motif hints property holds five numbers: index 1 carries the functions and index 2
        // the decorations.
        std::vector<long> motif = xtest::window_property_numbers(w, "_MOTIF_WM_HINTS");
        ASSERT_EQ(motif.size(), 5u);
        EXPECT_EQ(motif[0], 3);
        EXPECT_EQ(motif[1], c.functions);
        EXPECT_EQ(motif[2], c.decorations);
        std::string hints = xtest::window_property(w, "WM_NORMAL_HINTS");
        auto min = size_hint(hints, "minimum");
        if (c.resizable) {
            // A resizable window still gets a 30 by 30 minimum; a fixed one has minimum and
            // maximum both pinned to the requested 200 by 150.
            EXPECT_EQ(min, std::make_pair(30, 30));
        } else {
            EXPECT_EQ(min, std::make_pair(200, 150));
            EXPECT_EQ(size_hint(hints, "maximum"), std::make_pair(200, 150));
        }
        EXPECT_EQ(xtest::window_property(w, "_NET_WM_WINDOW_TYPE"), c.type);
    }
}

TEST_F(WindowHints, NoteWindowIsPlacedSizedShownAndKeptAbove) {
    // The number 2 is passed explicitly, and for a numbered window the returned value is the
    // window's widget.
    intptr_t result = window_open(2, 100, 120, 200, 150, u"note", WINDOW_NO_BORDER | WINDOW_TITLE_MENU);
    ASSERT_EQ(result, reinterpret_cast<intptr_t>(widget_of(2)));
    xtest::XWindow w = xid_of(2);
    // Mapping is asynchronous under a window manager, so the geometry is read only after the
    // window has become viewable.
    ASSERT_TRUE(xtest::wait_until([&] { return xtest::window_viewable(w); }, 5000, pump));
    auto geometry = xtest::window_geometry(w);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->x, 100);
    EXPECT_EQ(geometry->y, 120);
    EXPECT_EQ(geometry->width, 200);
    EXPECT_EQ(geometry->height, 150);
    EXPECT_EQ(xtest::window_property(w, "WM_NAME"), "\"note\"");
    // Showing the window makes it post a repaint for window 2.
    EXPECT_TRUE(wait_event(EVENT_REPAINT, 2));
    // The gadget list is stored on the window under "ko_gadgetlist", and opening the window makes
    // it the current list of the gadget context.
    GtkWidget* list = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget_of(2)), "ko_gadgetlist"));
    EXPECT_EQ(gadget_context()->current_list, list);
    EXPECT_FALSE(has_state(w, "_NET_WM_STATE_ABOVE"));
    window_set_keep_above(2, 1);
    // The window manager applies the above state asynchronously, so both the setting and the
    // clearing are polled rather than read at once.
    EXPECT_TRUE(xtest::wait_until([&] { return has_state(w, "_NET_WM_STATE_ABOVE"); }, 5000, pump));
    window_set_keep_above(2, 0);
    EXPECT_TRUE(xtest::wait_until([&] { return !has_state(w, "_NET_WM_STATE_ABOVE"); }, 5000, pump));
}

// With either coordinate WINDOW_NO_POSITION the window manager places the
// window, and the other coordinate is not used either.
TEST_F(WindowHints, NoPositionLeavesPlacementToTheWindowManager) {
    // Window a has its x set to WINDOW_NO_POSITION and b its y, so the y of a and the x of b must
    // differ from what was asked; c is the control case.
    ASSERT_NE(window_open(0, WINDOW_NO_POSITION, 500, 100, 80, u"a", WINDOW_NO_BORDER), 0);
    ASSERT_NE(window_open(1, 600, WINDOW_NO_POSITION, 100, 80, u"b", WINDOW_NO_BORDER), 0);
    ASSERT_NE(window_open(2, 600, 500, 100, 80, u"c", WINDOW_NO_BORDER), 0);
    auto wait_geometry = [&](ObjectId id) {
        xtest::wait_until([&] { return xtest::window_viewable(xid_of(id)); }, 5000, pump);
        // A window that never has a geometry reads as -1 everywhere, which fails the placement
        // checks instead of crashing.
        return xtest::window_geometry(xid_of(id)).value_or(xtest::Geometry{-1, -1, -1, -1});
    };
    EXPECT_NE(wait_geometry(0).y, 500);
    EXPECT_NE(wait_geometry(1).x, 600);
    xtest::Geometry placed = wait_geometry(2);
    EXPECT_EQ(placed.x, 600);
    EXPECT_EQ(placed.y, 500);
}

TEST_F(WindowHints, StartStatesAndTheToolAdjustment) {
    const struct {
        uint32_t flags;
        bool maximized, hidden;
    } cases[] = {
        {WINDOW_START_MAXIMIZED | 0x30, true, false},
        {WINDOW_START_MAXIMIZED | WINDOW_START_MINIMIZED | 0x30, true, false},
        {WINDOW_TOOL | WINDOW_START_MAXIMIZED | 0x30, false, false},
        {WINDOW_START_MINIMIZED | 0x30, false, true},
        {WINDOW_HIDDEN, false, true},
    };
    ObjectId number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // Each case gets its own number, so earlier windows stay open while later ones are
        // checked.
        ObjectId id = number++;
        ASSERT_NE(window_open(id, 10, 10, 120, 90, u"s", c.flags), 0);
        xtest::XWindow w = xid_of(id);
        // A tool window keeps only WINDOW_TOOL in its recorded flags; every other case records the
        // flags it was opened with.
        EXPECT_EQ(window_object(id)->flags, c.flags & WINDOW_TOOL ? WINDOW_TOOL : c.flags);
        // Let the window manager settle before reading its view of the window.
        if (!c.hidden) {
            ASSERT_TRUE(xtest::wait_until([&] { return xtest::window_viewable(w); }, 5000, pump));
        }
        // A maximize that is expected may take up to 5000 ms to appear; one that is not expected
        // is watched for 200 ms, so that a late one is still caught.
        bool maximized = xtest::wait_until([&] { return has_state(w, "_NET_WM_STATE_MAXIMIZED_VERT"); },
                                           c.maximized ? 5000 : 200, pump);
        EXPECT_EQ(maximized, c.maximized);
        // Hidden and minimized-start windows must not be viewable, while the others must be.
        EXPECT_EQ(xtest::window_viewable(w), !c.hidden);
    }
}

using WindowEvents = WindowTest;

TEST_F(WindowEvents, CloseRequestPostsAnEventAndLeavesTheWindowOpen) {
    ASSERT_NE(window_open(1, 50, 50, 160, 100, u"close me", 0), 0);
    xtest::XWindow w = xid_of(1);
    ASSERT_TRUE(xtest::wait_until([&] { return xtest::window_viewable(w); }, 5000, pump));
    // The close is first asked through the window manager and then sent as a delete request
    // directly; each must post its own close event for window 1.
    ASSERT_TRUE(xtest::wm_close(w));
    EXPECT_TRUE(wait_event(EVENT_CLOSE_WINDOW, 1));
    ASSERT_TRUE(xtest::send_delete_request(w));
    EXPECT_TRUE(wait_event(EVENT_CLOSE_WINDOW, 1));
    toolkit_flush();
    // Neither request destroys anything: the record stays and the window stays viewable until
    // window_close is called.
    EXPECT_NE(window_object(1), nullptr);
    EXPECT_TRUE(xtest::window_viewable(w));
    window_close(1);
    EXPECT_EQ(window_object(1), nullptr);
    // Closing removes the record at once, but the server sees the window go only after a flush,
    // hence the poll.
    EXPECT_TRUE(gone(w));
}

TEST_F(WindowEvents, MovesAndResizesThroughTheWindowManager) {
    ASSERT_NE(window_open(1, 50, 50, 160, 100, u"move", WINDOW_SIZEABLE | WINDOW_NO_BORDER), 0);
    xtest::XWindow w = xid_of(1);
    ASSERT_TRUE(xtest::wait_until([&] { return xtest::window_viewable(w); }, 5000, pump));
    std::string id = std::to_string(w);
    // wmctrl's "-e" takes gravity,x,y,width,height, and -1 leaves a value as it is: this command
    // moves the window and keeps its size.
    xtest::run_command({"wmctrl", "-i", "-r", id, "-e", "0,300,200,-1,-1"});
    EXPECT_TRUE(wait_event(EVENT_MOVE_WINDOW, 1));
    xtest::run_command({"wmctrl", "-i", "-r", id, "-e", "0,-1,-1,260,180"});
    EXPECT_TRUE(wait_event(EVENT_SIZE_WINDOW, 1));
    // After the resize the window records 260 as its previous width, the value later configure
    // events are compared with.
    EXPECT_EQ(g_object_get_data(G_OBJECT(widget_of(1)), "ko_previous_width"), GINT_TO_POINTER(260));
}

TEST_F(WindowEvents, FocusMovesBetweenWindows) {
    ASSERT_NE(window_open(1, 10, 10, 100, 80, u"one", 0), 0);
    ASSERT_NE(window_open(2, 300, 10, 100, 80, u"two", 0), 0);
    // Focusing window 2 must post the deactivation of 1 as well as the activation of 2.
    ASSERT_TRUE(xtest::focus_window(xid_of(1), 5000, pump));
    EXPECT_TRUE(wait_event(EVENT_ACTIVATE_WINDOW, 1));
    ASSERT_TRUE(xtest::focus_window(xid_of(2), 5000, pump));
    EXPECT_TRUE(wait_event(EVENT_DEACTIVATE_WINDOW, 1));
    EXPECT_TRUE(wait_event(EVENT_ACTIVATE_WINDOW, 2));
}

TEST_F(WindowEvents, IconifyMaximizeAndRestoreThroughTheWindowManager) {
    ASSERT_NE(window_open(1, 10, 10, 150, 100, u"states", WINDOW_SIZEABLE | 0x30), 0);
    xtest::XWindow w = xid_of(1);
    ASSERT_TRUE(xtest::wait_until([&] { return xtest::window_viewable(w); }, 5000, pump));
    std::string id = std::to_string(w);
    // Maximizing needs both the vertical and horizontal states; removing both together must report
    // a restore.
    xtest::run_command({"wmctrl", "-i", "-r", id, "-b", "add,maximized_vert,maximized_horz"});
    EXPECT_TRUE(wait_event(EVENT_MAXIMIZE_WINDOW, 1));
    xtest::run_command({"wmctrl", "-i", "-r", id, "-b", "remove,maximized_vert,maximized_horz"});
    EXPECT_TRUE(wait_event(EVENT_RESTORE_WINDOW, 1));
    xtest::run_command({"xdotool", "windowminimize", id});
    EXPECT_TRUE(wait_event(EVENT_MINIMIZE_WINDOW, 1));
    window_set_state(1, WINDOW_STATE_MAXIMIZED);  // also de-iconifies
    EXPECT_TRUE(wait_event(EVENT_MAXIMIZE_WINDOW, 1));
    // Any other state is the normal one, from maximized and from iconified.
    window_set_state(1, 0);
    EXPECT_TRUE(wait_event(EVENT_RESTORE_WINDOW, 1));
    EXPECT_FALSE(has_state(w, "_NET_WM_STATE_MAXIMIZED_VERT"));
    window_set_state(1, WINDOW_STATE_MINIMIZED);
    EXPECT_TRUE(wait_event(EVENT_MINIMIZE_WINDOW, 1));
    // 7 is neither of the two named states, so it counts as the normal state and brings the
    // iconified window back as well.
    window_set_state(1, 7);
    EXPECT_TRUE(wait_event(EVENT_RESTORE_WINDOW, 1));
    EXPECT_TRUE(xtest::wait_until([&] { return xtest::window_viewable(w); }, 5000, pump));
}

// "ko_disabled" silences close, size and focus reports but not moves.
TEST_F(WindowEvents, DisabledWindowStillReportsMoves) {
    ASSERT_NE(window_open(1, 50, 50, 160, 100, u"off", WINDOW_SIZEABLE), 0);
    xtest::XWindow w = xid_of(1);
    ASSERT_TRUE(xtest::wait_until([&] { return xtest::window_viewable(w); }, 5000, pump));
    // Waiting for the first activation before disabling keeps that report from landing among the
    // ones checked below.
    EXPECT_TRUE(saw_within(EVENT_ACTIVATE_WINDOW, 1, 2000));
    g_object_set_data(G_OBJECT(widget_of(1)), "ko_disabled", GINT_TO_POINTER(1));
    // Clearing the list after disabling means only reports made while the window is disabled are
    // checked.
    seen.clear();
    std::string id = std::to_string(w);
    xtest::wm_close(w);
    xtest::run_command({"wmctrl", "-i", "-r", id, "-e", "0,-1,-1,240,170"});
    // The move is sent last and is the one waited for, giving the close and resize before it time
    // to show up in seen if they were reported.
    xtest::run_command({"wmctrl", "-i", "-r", id, "-e", "0,320,220,-1,-1"});
    EXPECT_TRUE(wait_event(EVENT_MOVE_WINDOW, 1));
    for (const Seen& s : seen) {
        EXPECT_NE(s.code, EVENT_CLOSE_WINDOW);
        EXPECT_NE(s.code, EVENT_SIZE_WINDOW);
    }
}

// Which reports "ko_disabled" silences, fed with made-up toolkit events:
// close, size, focus and motion fall silent; repaint, move and state do not.
TEST_F(WindowEvents, DisabledSilencesCloseSizeFocusAndMotion) {
    // The window is hidden, so no window manager action can add reports of its own while the
    // signals are emitted by hand.
    ASSERT_NE(window_open(1, 0, 0, 100, 80, u"off", WINDOW_HIDDEN), 0);
    GtkWidget* window = widget_of(1);
    auto* list = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "ko_gadgetlist"));
    toolkit_flush();
    // event_pop returns 0 once the queue is empty; draining first means each pop below sees only
    // the report of the signal just emitted.
    while (event_pop(nullptr, nullptr, nullptr, nullptr, nullptr)) {
    }
    struct Case {
        const char* signal;
        GdkEventType type;
        int32_t code;
        bool silenced;
    };
    const Case cases[] = {
        {"expose-event", GDK_EXPOSE, EVENT_REPAINT, false},
        {"delete-event", GDK_DELETE, EVENT_CLOSE_WINDOW, true},
        {"focus-in-event", GDK_FOCUS_CHANGE, EVENT_ACTIVATE_WINDOW, true},
        {"focus-out-event", GDK_FOCUS_CHANGE, EVENT_DEACTIVATE_WINDOW, true},
        {"motion-notify-event", GDK_MOTION_NOTIFY, EVENT_POINTER_MOTION, true},
        {"window-state-event", GDK_WINDOW_STATE, EVENT_MAXIMIZE_WINDOW, false},
        {"configure-event", GDK_CONFIGURE, EVENT_SIZE_WINDOW, true},
        {"configure-event", GDK_CONFIGURE, EVENT_MOVE_WINDOW, false},
    };
    // Reads back the int that the window stores under a key; a key never set reads 0.
    auto stored = [&](const char* key) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), key)); };
    for (bool disabled : {false, true}) {
        // The same cases are run first enabled and then disabled, so a silenced report is shown to
        // exist when the window is enabled.
        g_object_set_data(G_OBJECT(window), "ko_disabled", disabled ? GINT_TO_POINTER(1) : nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.signal << " code " << c.code << (disabled ? " disabled" : ""));
            GdkEvent e{};
            e.type = c.type;
            if (c.type == GDK_CONFIGURE) {
                // A new size, or only a new position.
                e.configure.width = stored("ko_previous_width") + (c.code == EVENT_SIZE_WINDOW);
                e.configure.height = stored("ko_previous_height");
                e.configure.x = stored("ko_previous_x") + (c.code == EVENT_MOVE_WINDOW);
                e.configure.y = stored("ko_previous_y");
            }
            if (c.type == GDK_WINDOW_STATE) {
                e.window_state.changed_mask = GDK_WINDOW_STATE_MAXIMIZED;
                e.window_state.new_window_state = GDK_WINDOW_STATE_MAXIMIZED;
            }
            gboolean handled = FALSE;
            // Repaints come from the gadget list's expose signal; every other signal is emitted on
            // the window itself.
            g_signal_emit_by_name(c.type == GDK_EXPOSE ? list : window, c.signal, &e, &handled);
            EXPECT_EQ(event_pop(nullptr, nullptr, nullptr, nullptr, nullptr), disabled && c.silenced ? 0 : c.code);
            // A close request never lets the toolkit destroy the window.
            EXPECT_TRUE(c.type != GDK_DELETE || handled);
        }
    }
    // Even an enabled, unhandled delete signal leaves the window's record in place.
    EXPECT_NE(window_object(1), nullptr);
}

// The handlers' rules, fed with made-up toolkit events so that every branch
// is reached without depending on what a window manager sends.
TEST_F(WindowEvents, ConfigureAndStateRules) {
    ASSERT_NE(window_open(1, 0, 0, 100, 80, u"rules", WINDOW_HIDDEN), 0);
    GtkWidget* widget = widget_of(1);
    auto configure = [&](int x, int y, int width, int height) {
        GdkEventConfigure e{};
        e.type = GDK_CONFIGURE;
        e.x = x, e.y = y, e.width = width, e.height = height;
        gboolean handled = FALSE;
        g_signal_emit_by_name(widget, "configure-event", &e, &handled);
        return event_pop(nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    toolkit_flush();
    while (event_pop(nullptr, nullptr, nullptr, nullptr, nullptr)) {
    }
    // The window opened at 0, 0, 100, 80, so the same values are no change at all.
    EXPECT_EQ(configure(0, 0, 100, 80), 0);                    // nothing changed
    EXPECT_EQ(configure(5, 0, 100, 80), EVENT_MOVE_WINDOW);    // absent position reads as 0
    EXPECT_EQ(configure(9, 9, 120, 80), EVENT_SIZE_WINDOW);    // size wins; position kept at 5, 0
    // The same values again differ from the kept position 5, 0, so this time the move is reported.
    EXPECT_EQ(configure(9, 9, 120, 80), EVENT_MOVE_WINDOW);

    constexpr auto I = GDK_WINDOW_STATE_ICONIFIED, M = GDK_WINDOW_STATE_MAXIMIZED, S = GDK_WINDOW_STATE_STICKY;
    const struct {
        int changed, state, code;
    } states[] = {
        {I, I | M, EVENT_MINIMIZE_WINDOW},  // iconifying a maximized window
        {I, M, EVENT_MAXIMIZE_WINDOW},      // de-iconified, still maximized
        {I, 0, EVENT_RESTORE_WINDOW},
        {M, I, EVENT_RESTORE_WINDOW},       // un-maximized while iconified
        {M, M, EVENT_MAXIMIZE_WINDOW},
        {S, S, 0},                          // other bits post nothing
    };
    for (const auto& s : states) {
        // The trace mixes the changed mask and the new state into one number, so a failing row can
        // be told apart.
        SCOPED_TRACE(s.changed * 100 + s.state);
        GdkEventWindowState e{};
        e.type = GDK_WINDOW_STATE;
        e.changed_mask = static_cast<GdkWindowState>(s.changed);
        e.new_window_state = static_cast<GdkWindowState>(s.state);
        gboolean handled = FALSE;
        g_signal_emit_by_name(widget, "window-state-event", &e, &handled);
        EXPECT_EQ(event_pop(nullptr, nullptr, nullptr, nullptr, nullptr), s.code);
    }
}

using WindowLife = WindowTest;

TEST_F(WindowLife, ReopeningANumberClosesTheOldWindowAndPurgesItsEvents) {
    // Window 3 is opened for the first time; its X id is kept because its widget is gone after the
    // reopen.
    auto* first = reinterpret_cast<GtkWidget*>(window_open(3, 10, 10, 100, 80, u"old", 0));
    ASSERT_NE(first, nullptr);
    xtest::XWindow old_xid = xid_of(3);
    ASSERT_NE(window_open(4, 200, 10, 100, 80, u"other", 0), 0);
    // One event is queued for each window, so the purge of window 3's events can be told apart
    // from clearing the whole queue.
    event_post(EVENT_GADGET, 99, 3, 0);
    event_post(EVENT_GADGET, 98, 4, 0);
    auto* second = reinterpret_cast<GtkWidget*>(window_open(3, 10, 10, 100, 80, u"new", 0));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(widget_of(3), second);
    bool other_kept = false;
    ObjectId object = 0, window = 0;
    // Drains the queue: window 3's event 99 must be gone, while window 4's event 98 must still be
    // there.
    for (int32_t code; (code = event_pop(&object, &window, nullptr, nullptr, nullptr)) != 0;) {
        EXPECT_FALSE(code == EVENT_GADGET && object == 99);
        other_kept |= code == EVENT_GADGET && object == 98;
    }
    EXPECT_TRUE(other_kept);
    EXPECT_TRUE(gone(old_xid));
}

// Reopening a number with its own window as the parent: closing the old
// window destroys that parent, so the new window opens without one.
TEST_F(WindowLife, WindowReopenedAsItsOwnChildOpensWithoutParent) {
    ASSERT_NE(window_open(3, 100, 100, 200, 150, u"old", WINDOW_NO_BORDER), 0);
    for (uint32_t flags : {WINDOW_NO_BORDER | WINDOW_CENTER_PARENT, WINDOW_NO_BORDER}) {
        SCOPED_TRACE(flags);
        // The parent is read before the call, and reopening number 3 destroys it, so both flag
        // sets (with and without centring on the parent) must open without a transient parent.
        ASSERT_NE(window_open(3, 10, 10, 100, 50, u"new", flags, GTK_WINDOW(widget_of(3))), 0);
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(widget_of(3))), nullptr);
    }
}

// Sets *finalized when the object's last reference goes. Object data goes
// only then, whereas a widget's weak pointers already clear when it is
// destroyed.
void watch_finalize(gpointer object, bool* finalized) {
    // The flag is set by the data's destroy notify, which runs when the object is finalized.
    g_object_set_data_full(G_OBJECT(object), "test-finalized", finalized,
                           [](gpointer flag) { *static_cast<bool*>(flag) = true; });
}

// Whatever destroys a window, its record, its queued events, its accelerator
// group and its spare container go with it.
TEST_F(WindowLife, DestroyedWindowTakesItsRecordEventsAndObjects) {
    // The first pass closes through window_close and the second destroys the widget straight away;
    // both must clean up alike.
    for (bool by_close : {true, false}) {
        SCOPED_TRACE(by_close ? "window_close" : "gtk_widget_destroy");
        ASSERT_NE(window_open(1, 10, 10, 100, 80, u"going", 0), 0);
        ASSERT_NE(window_open(2, 200, 10, 100, 80, u"staying", 0), 0);
        WindowObject* record = window_object(1);
        bool accelerators_gone = false, spare_gone = false;
        // The accelerator group and aux_fixed are watched directly, so their finalization proves
        // the last reference went.
        watch_finalize(record->accel_group, &accelerators_gone);
        watch_finalize(record->aux_fixed, &spare_gone);
        toolkit_flush();
        while (event_pop(nullptr, nullptr, nullptr, nullptr, nullptr)) {
        }
        // Events are queued for both windows so that only window 1's is expected to vanish with
        // it.
        event_post(EVENT_GADGET, 9, 1, 0);
        event_post(EVENT_GADGET, 8, 2, 0);
        if (by_close) {
            window_close(1);
        } else {
            gtk_widget_destroy(widget_of(1));
        }
        EXPECT_EQ(window_object(1), nullptr);
        EXPECT_TRUE(accelerators_gone);
        EXPECT_TRUE(spare_gone);
        ObjectId object = 0, window = 0;
        // The only event left must be window 2's, with object 8.
        EXPECT_EQ(event_pop(&object, &window, nullptr, nullptr, nullptr), EVENT_GADGET);
        EXPECT_EQ(object, 8);
        EXPECT_EQ(window, 2);
        // Window 2 is closed so the next pass can open both numbers again.
        window_close(2);
    }
}

TEST_F(WindowLife, AnyWindowIsNamedByItsHandle) {
    // Opened with OBJECT_ANY, the window has no number; the returned handle is the address of its
    // record.
    intptr_t handle = window_open(OBJECT_ANY, 20, 20, 120, 90, u"any", 0);
    ASSERT_NE(handle, 0);
    WindowObject* record = window_object(handle);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(reinterpret_cast<intptr_t>(record), handle);
    // The handle is also stored on the widget as "ko_id", which is how its events name the window.
    EXPECT_EQ(g_object_get_data(G_OBJECT(record->window), "ko_id"), reinterpret_cast<gpointer>(handle));
    xtest::XWindow w = xid_of(handle);
    ASSERT_TRUE(xtest::wait_until([&] { return xtest::window_viewable(w); }, 5000, pump));
    xtest::send_delete_request(w);
    // The close event names the window by its handle.
    EXPECT_TRUE(wait_event(EVENT_CLOSE_WINDOW, handle));
    window_close(handle);
    EXPECT_EQ(window_object(handle), nullptr);
    // After the close the handle names no window; a second close and a state change must then do
    // nothing.
    window_close(handle);  // a stale handle is never read through
    window_set_state(handle, WINDOW_STATE_MAXIMIZED);
}

TEST_F(WindowLife, WindowsEndClosesNumberedAndHandleWindows) {
    ASSERT_NE(window_open(0, 10, 10, 100, 80, u"a", 0), 0);
    ASSERT_NE(window_open(20, 10, 10, 100, 80, u"b", 0), 0);
    intptr_t handle = window_open(OBJECT_ANY, 10, 10, 100, 80, u"c", 0);
    // The X ids are taken first, since the windows' records are gone after windows_end.
    xtest::XWindow xids[] = {xid_of(0), xid_of(20), xid_of(handle)};
    windows_end();
    EXPECT_EQ(window_object(0), nullptr);
    EXPECT_EQ(window_object(20), nullptr);
    EXPECT_EQ(window_object(handle), nullptr);
    for (auto w : xids) EXPECT_TRUE(gone(w));
}

TEST_F(WindowLife, IdsThatNameNoWindowDoNothing) {
    // The ids include a negative number, OBJECT_ANY with no window behind it, and the array's own
    // address, which no record ever has.
    const ObjectId ids[] = {0, 5, 100000, -7, OBJECT_ANY, 0x12345670, reinterpret_cast<ObjectId>(&ids)};
    for (ObjectId id : ids) {
        window_close(id);
        window_set_keep_above(id, 1);
        window_set_state(id, WINDOW_STATE_MINIMIZED);
        EXPECT_EQ(window_object(id), nullptr);
    }
    // A negative number is refused: the open returns 0.
    EXPECT_EQ(window_open(-7, 0, 0, 10, 10, u"bad number", 0), 0);
}

TEST_F(WindowLife, OddSizesPositionsAndTitlesOpenCleanly) {
    // The title has a lone high surrogate before 'b' and a lone low one after it.
    const char16_t broken_title[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    const struct {
        int32_t x, y, width, height;
        String16 title;
    } cases[] = {
        {10, 10, 0, 0, u"zero"},
        {10, 10, -50, -1, u"negative"},
        {2000000000, -2000000000, 100, 100, u"far off"},
        {-5, -5, 100000, 100000, u"huge"},
        {10, 10, 100, 100, broken_title},
        {10, 10, 100, 100, nullptr},
    };
    ObjectId number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(number);
        ObjectId id = number++;
        // Every case opens twice under one number, first resizable and then fixed, so the second
        // open also replaces a window with odd values.
        EXPECT_NE(window_open(id, c.x, c.y, c.width, c.height, c.title, WINDOW_SIZEABLE), 0);
        EXPECT_NE(window_open(id, c.x, c.y, c.width, c.height, c.title, 0), 0);
    }
    toolkit_flush();
    // Window 4 is the case with the broken title; its stored title must still be valid UTF-8.
    const char* title = gtk_window_get_title(GTK_WINDOW(widget_of(4)));
    EXPECT_TRUE(g_utf8_validate(title, -1, nullptr));
}

TEST_F(WindowLife, TitlesKeepTheirTextAroundLoneSurrogates) {
    // A lone high surrogate is followed by a valid pair, which must survive intact after it.
    const char16_t highs_then_low[] = {u'a', 0xD800, 0xD83D, 0xDE00, 0};
    const struct {
        const char* name;
        String16 title;
        const char* shown;
    } cases[] = {
        {"lone high at the end", u"Note \xD800", "Note \xEF\xBF\xBD"},
        {"lone high in the middle", u"Note \xD800 1", "Note \xEF\xBF\xBD 1"},
        {"lone low", u"Note \xDC00 1", "Note \xEF\xBF\xBD 1"},
        {"valid pair", u"Note \U0001F600", "Note \xF0\x9F\x98\x80"},
        {"high before a pair", highs_then_low, "a\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"empty", u"", ""},
    };
    // Each case reopens number 0, replacing the previous window; hidden and without a gadget list,
    // only the title is exercised.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(window_open(0, 10, 10, 100, 100, c.title, WINDOW_HIDDEN | WINDOW_NO_GADGET_LIST), 0);
        const char* shown = gtk_window_get_title(GTK_WINDOW(widget_of(0)));
        // The same three-byte sequence stands in for each lone surrogate wherever it sits, and the
        // rest of the text is kept.
        EXPECT_STREQ(shown, c.shown);
    }
}

TEST_F(WindowLife, CentredOnScreenOrOnTheParent) {
    ASSERT_NE(window_open(0, 0, 0, 200, 100, u"screen", WINDOW_NO_BORDER | WINDOW_CENTER_SCREEN), 0);
    ASSERT_NE(window_open(1, 100, 100, 400, 300, u"parent", WINDOW_NO_BORDER), 0);
    // The parent must be placed and viewable before the child is centred on it.
    ASSERT_TRUE(xtest::wait_until([&] { return xtest::window_viewable(xid_of(1)); }, 5000, pump));
    ASSERT_NE(window_open(2, 0, 0, 100, 50, u"child", WINDOW_NO_BORDER | WINDOW_CENTER_PARENT,
                          GTK_WINDOW(widget_of(1))),
              0);
    auto placed = [&](ObjectId id, int x, int y) {
        return xtest::wait_until(
            [&] {
                auto g = xtest::window_geometry(xid_of(id));
                return g && g->x == x && g->y == y;
            },
            5000, pump);
    };
    // The test takes the screen to be 1024 by 768: a 200 by 100 window centred on it sits at 412,
    // 334.
    EXPECT_TRUE(placed(0, (1024 - 200) / 2, (768 - 100) / 2));
    // The parent at 100, 100 sized 400 by 300 has its centre at 300, 250, so the 100 by 50 child
    // sits at 250, 225.
    EXPECT_TRUE(placed(2, 100 + 200 - 50, 100 + 150 - 25));
    // Centring on the parent also makes the child transient for it.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(widget_of(2))), GTK_WINDOW(widget_of(1)));
}

}  // namespace
