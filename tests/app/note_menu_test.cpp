// The note's menu through its items, in a note window built in this
// process under the harness's window manager: what each item changes on
// the window, what it keeps in papyro.state, and what it asks of
// papyro-launch (a stand-in on PATH that writes down its arguments).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/note.h"
#include "app/note_bar.h"
#include "app/note_menu.h"
#include "app/note_state.h"
#include "app/program.h"
#include "runtime/file/files.h"
#include "runtime/gadget/editor.h"
#include "runtime/gadget/fonts.h"
#include "runtime/gadget/gadgets.h"
#include "runtime/window/events.h"
#include "runtime/window/toolkit.h"
#include "runtime/window/windows.h"
#include "tests/app/program_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xtest.h"

#include <gdk/gdkx.h>

namespace {

// The window-manager variant is used because these tests read _NET_WM_STATE and rely on the window
// manager's keyboard move and resize.
const auto* const display = xtest::add_display_environment(xtest::WITH_WINDOW_MANAGER);

// Timeout for every xtest::wait_until in this file; the waits poll, so most return well before it.
constexpr int WAIT_MS = 3000;

// Drains pending GTK events without blocking, so that signal handlers, dialogs and X replies get
// processed; it is also the idle step passed to every wait.
void pump() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

class NoteMenu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        // The caller's working folder is saved here so that TearDown can return to it, even after
        // a test has changed folders itself.
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        std::filesystem::create_directories(folder_.path("bin"));
        std::filesystem::create_directories(folder_.path("data/papyro/notes/work"));
        // A launcher stand-in that writes down what it was asked.
        folder_.write("bin/papyro-launch", "#!/bin/sh\necho \"$@\" >>\"" + folder_.path("asked") + "\"\n");
        ASSERT_EQ(chmod(folder_.path("bin/papyro-launch").c_str(), 0755), 0);
        setenv("PATH", (folder_.path("bin") + ":/usr/bin:/bin").c_str(), 1);
        setenv("XDG_DATA_HOME", folder_.path("data").c_str(), 1);
        // Nine lines; the first four, 100, 80, 300 and 200, are the place and size that the move,
        // resize and screen tests measure against. The look test expects this file to stay
        // unchanged byte for byte.
        folder_.write("data/papyro/notes/work/papyro.ini", "100\n80\n300\n200\nSans\n10\n0\n0\n000000\n");
        // The note works on the current folder, so it becomes the notes folder "work" under the
        // launcher's data folder.
        ASSERT_EQ(chdir(folder_.path("data/papyro/notes/work").c_str()), 0);

        // A fresh ProgramState keeps one test's changes out of the next.
        program = ProgramState{};
        start_window_layers();
        note_load_settings();
        ASSERT_TRUE(note_window_build());
        // The X id of the note's window, used by the xtest queries for states, properties and
        // geometry.
        window_ = GDK_WINDOW_XID(gtk_widget_get_window(window_object(NOTE_OBJECT)->window));
        // Nothing is clicked until the window is mapped and viewable.
        ASSERT_TRUE(xtest::wait_until([&] { return xtest::window_viewable(window_); }, WAIT_MS, pump));
    }
    void TearDown() override {
        // The windows are ended before the working folder is restored.
        windows_end();
        ASSERT_EQ(chdir(previous_), 0);
    }

    // The note's menu as a right click shows it.
    static GtkWidget* popup() {
        // The menu is sunk so that the caller's g_object_unref frees it.
        GtkWidget* menu = gtk_menu_new();
        g_object_ref_sink(menu);
        // Emitting populate-popup on the editor widget lets the editor and the note fill the menu
        // as a right click would.
        g_signal_emit_by_name(gadget_object(NOTE_OBJECT)->widget, "populate-popup", menu);
        return menu;
    }
    static std::vector<std::string> labels(GtkWidget* menu) {
        std::vector<std::string> found;
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* at = items; at; at = at->next) {
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(at->data));
            // Separators are recorded as "-" and unlabelled items as "", so that labels lines up
            // one to one with the menu's children.
            found.push_back(GTK_IS_SEPARATOR_MENU_ITEM(at->data) ? "-" : label ? label : "");
        }
        g_list_free(items);
        return found;
    }
    // Searches depth first through submenus and returns the first item whose label matches
    // exactly, or nullptr when none matches.
    static GtkWidget* item(GtkWidget* menu, const std::string& label) {
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        GtkWidget* found = nullptr;
        for (GList* at = items; at && !found; at = at->next) {
            const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(at->data));
            if (text && label == text) found = GTK_WIDGET(at->data);
            GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(at->data));
            if (!found && sub) found = item(sub, label);
        }
        g_list_free(items);
        return found;
    }
    // Clicks the item of a freshly shown menu.
    static void choose(const std::string& label) {
        GtkWidget* menu = popup();
        GtkWidget* chosen = item(menu, label);
        // An ASSERT here returns only from choose; the test still fails, but the caller goes on
        // running.
        ASSERT_NE(chosen, nullptr) << label;
        gtk_menu_item_activate(GTK_MENU_ITEM(chosen));
        g_object_unref(menu);
        pump();
    }
    // The dialog an item opened.
    template <typename Test>
    static GtkWidget* dialog(Test is_kind) {
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* found = nullptr;
        for (GList* at = windows; at; at = at->next)
            if (is_kind(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data))) found = GTK_WIDGET(at->data);
        g_list_free(windows);
        return found;
    }
    bool asked(const std::string& lines) {
        // The whole file must equal lines, so each expectation lists every call made so far, not
        // just the newest one.
        return xtest::wait_until([&] { return folder_.read("asked") == lines; }, WAIT_MS, pump);
    }
    bool has_state(const std::string& state) {
        auto states = xtest::window_states(window_);
        return std::find(states.begin(), states.end(), state) != states.end();
    }
    bool exists_state() { return folder_.exists("data/papyro/notes/work/papyro.state"); }
    std::string kept() {
        // The state is flushed first so that the file shows pending changes; exists_state does not
        // flush.
        note_state_flush();
        return folder_.read("data/papyro/notes/work/papyro.state");
    }

    xtest::TempFolder folder_{"menu"};
    char previous_[4096];
    xtest::XWindow window_ = 0;
    // Collects toolkit warnings; each test ends by expecting none.
    xtest::ToolkitLogWatch log_;
};

TEST_F(NoteMenu, NotesItemsFollowTheEditorsOwn) {
    GtkWidget* menu = popup();
    std::vector<std::string> found = labels(menu);
    const std::vector<std::string> notes = {"-", "_New Note", "_Font...", "_Text Colour...", "Bac_kground Colour...",
                                            "_Stacking", "On All _Workspaces", "Word _Wrap", "_Move", "_Resize",
                                            "_Hide All Notes", "_Delete Note..."};
    // The menu must have more items than the note's own, because the editor's items come before
    // them.
    ASSERT_GT(found.size(), notes.size());
    EXPECT_EQ(found.front(), "_Undo");  // the editor's own come first
    // Compares only the last notes.size() labels, whatever the editor contributes ahead of them.
    EXPECT_EQ(std::vector<std::string>(found.end() - static_cast<long>(notes.size()), found.end()), notes);
    EXPECT_EQ(labels(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item(menu, "_Stacking")))),
              (std::vector<std::string>{"_Above Others", "_Normal", "_Below Others"}));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item(menu, "_Above Others"))));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item(menu, "Word _Wrap"))));
    g_object_unref(menu);

    // A note in a folder of its own, not the launcher's, cannot be deleted
    // from the menu.
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    menu = popup();
    EXPECT_EQ(item(menu, "_Delete Note..."), nullptr);
    g_object_unref(menu);
    EXPECT_EQ(log_.problems(), "");
}

TEST_F(NoteMenu, StackingAndWorkspacesReachTheWindowAndAreKept) {
    // The note starts above others, as the menu check in the first test shows.
    ASSERT_TRUE(xtest::wait_until([&] { return has_state("_NET_WM_STATE_ABOVE"); }, WAIT_MS, pump));
    choose("_Below Others");
    EXPECT_TRUE(xtest::wait_until([&] { return has_state("_NET_WM_STATE_BELOW") && !has_state("_NET_WM_STATE_ABOVE"); },
                                  WAIT_MS, pump));
    choose("_Normal");
    EXPECT_TRUE(xtest::wait_until([&] { return !has_state("_NET_WM_STATE_BELOW") && !has_state("_NET_WM_STATE_ABOVE"); },
                                  WAIT_MS, pump));
    choose("On All _Workspaces");
    EXPECT_TRUE(xtest::wait_until(
        [&] {
            // Either form counts: a sticky state, or _NET_WM_DESKTOP set to 0xFFFFFFFF, which the
            // EWMH standard defines as all desktops.
            return has_state("_NET_WM_STATE_STICKY") ||
                   xtest::window_property(window_, "_NET_WM_DESKTOP") == "4294967295";
        },
        WAIT_MS, pump));
    // The two keys are kept next to each other, and stacking holds its last choice, normal.
    EXPECT_NE(kept().find("stacking=normal\nsticky=1\n"), std::string::npos) << kept();
    EXPECT_EQ(log_.problems(), "");
}

TEST_F(NoteMenu, LookItemsApplyAtOnceAndAreKept) {
    GadgetObject* editor = gadget_object(NOTE_OBJECT);
    choose("Word _Wrap");
    // Wrap starts on, so one click turns it off.
    EXPECT_EQ(editor_ops().get_attribute(editor, EDITOR_WRAP), 0);

    choose("Bac_kground Colour...");
    GtkWidget* colours = dialog([](gpointer w) { return GTK_IS_COLOR_SELECTION_DIALOG(w); });
    ASSERT_NE(colours, nullptr);
    GdkColor pale{0, 0xFFFF, 0xF000, 0xC000};  // red, green, blue: 0xC0F0FF as the note keeps it
    gtk_color_selection_set_current_color(
        GTK_COLOR_SELECTION(gtk_color_selection_dialog_get_color_selection(GTK_COLOR_SELECTION_DIALOG(colours))),
        &pale);
    gtk_dialog_response(GTK_DIALOG(colours), GTK_RESPONSE_OK);
    pump();
    // The 16-bit channels are reduced to their high bytes, red FF, green F0 and blue C0, and
    // stored with blue in the top byte, giving 0xC0F0FF.
    EXPECT_EQ(gadget_stored_color(editor, COLOR_BACK), 0xC0F0FF);

    choose("_Font...");
    GtkWidget* fonts = dialog([](gpointer w) { return GTK_IS_FONT_SELECTION_DIALOG(w); });
    ASSERT_NE(fonts, nullptr);
    gtk_font_selection_dialog_set_font_name(GTK_FONT_SELECTION_DIALOG(fonts), "DejaVu Serif Bold 14");
    gtk_dialog_response(GTK_DIALOG(fonts), GTK_RESPONSE_OK);
    pump();
    const PangoFontDescription* font = gadget_current_font(editor->widget);
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(pango_font_description_get_family(font), "DejaVu Serif");
    // Pango sizes are in units of PANGO_SCALE, so 14 points is 14 * 1024 = 14336.
    EXPECT_EQ(pango_font_description_get_size(font), 14 * PANGO_SCALE);
    EXPECT_EQ(pango_font_description_get_weight(font), PANGO_WEIGHT_BOLD);

    std::string state = kept();
    // Each look key is kept beside a .ini twin: for font, size, bold and italic it holds the ini's
    // value, and for wrap and background it is empty.
    for (const char* line : {"font=DejaVu Serif\nfont.ini=Sans\nfont_size=14\nfont_size.ini=10\nbold=1\nbold.ini=0\n"
                             "italic=0\nitalic.ini=0\n",
                             "wrap=0\nwrap.ini=\n", "background=C0F0FF\nbackground.ini=\n"})
        EXPECT_NE(state.find(line), std::string::npos) << line << "\nin\n" << state;
    EXPECT_EQ(folder_.read("data/papyro/notes/work/papyro.ini"), "100\n80\n300\n200\nSans\n10\n0\n0\n000000\n");
    EXPECT_EQ(log_.problems(), "");
}

// Move and Resize hand the window to the window manager's keyboard move
// and resize: arrow keys, then Return.
TEST_F(NoteMenu, MoveAndResizeWorkFromTheKeyboard) {
    // A failed query yields a default Geometry, so the comparisons fail instead of reading an
    // empty optional.
    auto geometry = [&] { return xtest::window_geometry(window_).value_or(xtest::Geometry{}); };
    // The keys go to the focused window, so the note must hold focus before Move starts.
    ASSERT_TRUE(xtest::focus_window(window_, WAIT_MS, pump));
    choose("_Move");
    for (const char* key : {"Right", "Right", "Down", "Return"}) ASSERT_TRUE(xtest::press_keys(key, pump));
    // From the ini's 100,80, two presses right and one down must leave both coordinates larger.
    EXPECT_TRUE(xtest::wait_until([&] { return geometry().x > 100 && geometry().y > 80; }, WAIT_MS, pump));
    // The note's own record of its place follows the window manager's move.
    EXPECT_TRUE(xtest::wait_until([&] { return program.note.look.x == geometry().x; }, WAIT_MS, pump));
    choose("_Resize");
    // The first press of an arrow picks the edge that the next ones move.
    for (const char* key : {"Right", "Right", "Right", "Down", "Down", "Down", "Return"})
        ASSERT_TRUE(xtest::press_keys(key, pump));
    EXPECT_TRUE(xtest::wait_until([&] { return geometry().width > 300 && geometry().height > 200; }, WAIT_MS, pump));
    std::string state = kept();
    // The state keeps the final place and size, as the window manager reports them.
    EXPECT_NE(state.find("x=" + std::to_string(geometry().x) + "\n"), std::string::npos) << state;
    EXPECT_NE(state.find("width=" + std::to_string(geometry().width) + "\n"), std::string::npos) << state;
    EXPECT_EQ(log_.problems(), "");
}

// A note whose monitor went away is fitted back onto the screen, as at
// start, when the screen says its monitors changed; the new place is kept.
TEST_F(NoteMenu, ScreenChangeBringsANoteOffEveryMonitorBack) {
    GdkScreen* screen = gdk_screen_get_default();
    // With the note still on the screen, nothing moves and no state file is written.
    g_signal_emit_by_name(screen, "monitors-changed");  // on the screen already: nothing moves
    pump();
    EXPECT_FALSE(exists_state());
    // At 1500 the note lies beyond the 1024-pixel-wide screen; fitting it back gives 1024 - 300 =
    // 724 for x, while y stays at 80.
    program.note.look.x = 1500;  // where a second monitor was
    ::testing::internal::CaptureStderr();
    g_signal_emit_by_name(screen, "size-changed");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("would not fit on the screen"), std::string::npos);
    EXPECT_TRUE(xtest::wait_until(
        [&] {
            auto g = xtest::window_geometry(window_);
            return g && g->x == 1024 - 300 && g->y == 80;
        },
        WAIT_MS, pump));
    // x is kept as 724, and x.ini still holds the ini's 100.
    EXPECT_NE(kept().find("x=724\nx.ini=100\n"), std::string::npos) << kept();
    EXPECT_EQ(log_.problems(), "");
}

TEST_F(NoteMenu, LauncherItemsRunPapyroLaunch) {
    choose("_New Note");
    EXPECT_TRUE(asked("--new\n"));
    ASSERT_TRUE(xtest::focus_window(window_, WAIT_MS, pump));
    // The ctrl+n shortcut reaches the launcher in the same way as the menu item.
    ASSERT_TRUE(xtest::press_keys("ctrl+n", pump));
    EXPECT_TRUE(asked("--new\n--new\n"));
    choose("_Hide All Notes");
    EXPECT_TRUE(asked("--new\n--new\n--hide-all\n"));

    // Deleting asks first; cancelled, nothing is asked of the launcher.
    for (gint answer : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
        choose("_Delete Note...");
        GtkWidget* question = dialog([](gpointer w) { return GTK_IS_MESSAGE_DIALOG(w); });
        ASSERT_NE(question, nullptr);
        gtk_dialog_response(GTK_DIALOG(question), answer);
        pump();
    }
    EXPECT_TRUE(asked("--new\n--new\n--hide-all\n--delete work\n"));
    // No notice is shown after runs that succeeded.
    EXPECT_EQ(note_notice_current(), "");

    // With no papyro-launch anywhere on PATH, the item shows a notice instead of running anything.
    setenv("PATH", "/nonexistent", 1);
    choose("_New Note");
    EXPECT_EQ(note_notice_current(), "Cannot run papyro-launch: it is neither beside papyro nor on PATH");
    EXPECT_EQ(log_.problems(), "");
}

}  // namespace
