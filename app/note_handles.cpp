// The note's handles. Moves and resizes are the window manager's own
// (_NET_WM_MOVERESIZE through the toolkit), so they snap, stop at screen
// edges and work with any pointer as every other window's do; the note
// only starts them and follows where they put it.
//
// The window opens as a fixed size that no one may change; here it becomes
// resizable with the smallest size papyro.ini allows. The editor keeps its
// size request in step with the window, which leaves the toolkit nothing
// to resize on its own: a bar shown or hidden never changes the window.
#include "app/note_handles.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "app/note.h"
#include "app/note_bar.h"
#include "app/note_screen.h"
#include "app/note_state.h"
#include "app/program.h"
#include "runtime/gadget/gadgets.h"
#include "runtime/window/windows.h"

namespace {

constexpr int MIN_SIZE = 50;  // as papyro.ini
constexpr int GRIP_SIZE = 12;
// _NET_WM_MOVERESIZE directions for a move or resize led by the keyboard.
constexpr long MOVERESIZE_SIZE_KEYBOARD = 9;
constexpr long MOVERESIZE_MOVE_KEYBOARD = 10;
constexpr long SOURCE_APPLICATION = 1;

GtkWidget* grip;

GtkWidget* note_window() {
    WindowObject* window = window_object(NOTE_OBJECT);
    return window ? window->window : nullptr;
}

gboolean on_press_to_move(GtkWidget* widget, GdkEventButton* event, gpointer) {
    if (event->type != GDK_BUTTON_PRESS || event->button != 1 || !(event->state & GDK_CONTROL_MASK)) return FALSE;
    gtk_window_begin_move_drag(GTK_WINDOW(gtk_widget_get_toplevel(widget)), static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;  // no selection starts under the drag
}

gboolean on_grip_press(GtkWidget* widget, GdkEventButton* event, gpointer) {
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
    gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(widget)), GDK_WINDOW_EDGE_SOUTH_EAST,
                                 static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                                 static_cast<gint>(event->y_root), event->time);
    return TRUE;
}

// The grip sits on the note's own background, where the text would be.
gboolean on_grip_expose(GtkWidget* widget, GdkEventExpose* event, gpointer) {
    GadgetObject* editor = gadget_object(NOTE_OBJECT);
    GtkStyle* paper = editor ? gtk_widget_get_style(editor->widget) : gtk_widget_get_style(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    gdk_draw_rectangle(window, paper->base_gc[GTK_STATE_NORMAL], TRUE, 0, 0, GRIP_SIZE, GRIP_SIZE);
    gtk_paint_resize_grip(gtk_widget_get_style(widget), window, GTK_STATE_NORMAL, &event->area, widget, "statusbar",
                          GDK_WINDOW_EDGE_SOUTH_EAST, 0, 0, GRIP_SIZE, GRIP_SIZE);
    return TRUE;
}

void on_grip_realize(GtkWidget* widget, gpointer) {
    GdkCursor* cursor = gdk_cursor_new_for_display(gtk_widget_get_display(widget), GDK_BOTTOM_RIGHT_CORNER);
    gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
    gdk_cursor_unref(cursor);
}

// Keeps the grip in the corner of the gadget list, which the bar shortens.
void on_list_allocate(GtkWidget* list, GtkAllocation* allocation, gpointer) {
    if (!grip) return;
    int x = allocation->width - GRIP_SIZE, y = allocation->height - GRIP_SIZE;
    int now_x = 0, now_y = 0;
    gtk_container_child_get(GTK_CONTAINER(list), grip, "x", &now_x, "y", &now_y, nullptr);
    if (now_x != x || now_y != y) gtk_fixed_move(GTK_FIXED(list), grip, x, y);
}

void make_grip(GtkWidget* window) {
    auto* list = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "ko_gadgetlist"));
    if (!list) return;
    grip = gtk_event_box_new();
    gtk_widget_set_size_request(grip, GRIP_SIZE, GRIP_SIZE);
    gtk_widget_set_app_paintable(grip, TRUE);
    gtk_widget_add_events(grip, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(grip, "button-press-event", G_CALLBACK(on_grip_press), nullptr);
    g_signal_connect(grip, "expose-event", G_CALLBACK(on_grip_expose), nullptr);
    g_signal_connect(grip, "realize", G_CALLBACK(on_grip_realize), nullptr);
    g_signal_connect(grip, "destroy", G_CALLBACK(gtk_widget_destroyed), &grip);
    // Put after the editor, so its window lies above the editor's.
    const NoteLook& look = program.note.look;
    gtk_fixed_put(GTK_FIXED(list), grip, look.width - GRIP_SIZE, look.height - GRIP_SIZE);
    gtk_widget_show(grip);
    g_signal_connect_after(list, "size-allocate", G_CALLBACK(on_list_allocate), nullptr);
}

// A size is the window's own, but a place in a real configure event is
// worked out from the frame when the event is read, and while the window
// manager is still framing a new window that can be the frame's corner
// before it moved. The window manager tells where it put a window it moved
// in an event of its own, so only those move the note.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer) {
    const NoteLook& look = program.note.look;
    if (event->send_event) {
        note_place_changed(event->x, event->y, event->width, event->height);
    } else {
        note_place_changed(look.x, look.y, event->width, event->height);
    }
    return FALSE;
}

// Asks the window manager for a move or resize the way a pager or a frame
// menu does; the toolkit has no call for the keyboard ones.
void send_moveresize(long direction) {
    GtkWidget* window = note_window();
    if (!window || !gtk_widget_get_realized(window)) return;
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    int x = 0, y = 0;
    gdk_display_get_pointer(display, nullptr, &x, &y, nullptr);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = GDK_WINDOW_XID(gdk_window);
    message.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_MOVERESIZE");
    message.xclient.format = 32;
    message.xclient.data.l[0] = x;
    message.xclient.data.l[1] = y;
    message.xclient.data.l[2] = direction;
    message.xclient.data.l[3] = 0;
    message.xclient.data.l[4] = SOURCE_APPLICATION;
    // The menu that asked still holds the pointer and keyboard; the window
    // manager must be able to take them.
    gdk_display_pointer_ungrab(display, GDK_CURRENT_TIME);
    gdk_display_keyboard_ungrab(display, GDK_CURRENT_TIME);
    Display* x_display = GDK_DISPLAY_XDISPLAY(display);
    XSendEvent(x_display, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(gdk_window))), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &message);
    gdk_display_flush(display);
}

}  // namespace

void note_handles_attach() {
    GtkWidget* window = note_window();
    GadgetObject* editor = gadget_object(NOTE_OBJECT);
    if (!window || !editor) return;
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_widget_set_size_request(window, -1, -1);
    // Explicit hints, or the toolkit would take the editor's size for the
    // smallest the window may be.
    GdkGeometry hints{};
    hints.min_width = hints.min_height = MIN_SIZE;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (GdkWindow* gdk_window = gtk_widget_get_window(window))
        gdk_window_set_functions(gdk_window, GdkWMFunction(GDK_FUNC_MOVE | GDK_FUNC_RESIZE | GDK_FUNC_CLOSE));
    // The text view takes its own presses; the window and the scroll bars
    // get the rest.
    for (GtkWidget* widget : {window, editor->widget, editor->outer ? gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(editor->outer)) : nullptr,
                              editor->outer ? gtk_scrolled_window_get_hscrollbar(GTK_SCROLLED_WINDOW(editor->outer)) : nullptr})
        if (widget) g_signal_connect(widget, "button-press-event", G_CALLBACK(on_press_to_move), nullptr);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    make_grip(window);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
    GdkScreen* screen = gtk_widget_get_screen(window);
    g_signal_connect_swapped(screen, "monitors-changed", G_CALLBACK(note_back_on_screen), nullptr);
    g_signal_connect_swapped(screen, "size-changed", G_CALLBACK(note_back_on_screen), nullptr);
}

void note_back_on_screen() {
    const NoteLook& look = program.note.look;
    GtkWidget* window = note_window();
    NoteArea now{look.x, look.y, look.width, look.height};
    if (!window || note_on_screen(now)) return;
    NoteArea fit = note_fit_on_screen(now);
    gtk_window_move(GTK_WINDOW(window), fit.x, fit.y);
    gtk_window_resize(GTK_WINDOW(window), fit.width, fit.height);
    // Kept now: the window manager's word on the move may never come when
    // it had nothing to do with it.
    note_place_changed(fit.x, fit.y, fit.width, fit.height);
}

void note_move_by_keyboard() { send_moveresize(MOVERESIZE_MOVE_KEYBOARD); }
void note_resize_by_keyboard() { send_moveresize(MOVERESIZE_SIZE_KEYBOARD); }

void note_place_changed(int x, int y, int width, int height) {
    NoteLook& look = program.note.look;
    uint32_t changed = 0;
    if (width != look.width || height != look.height) {
        look.width = width;
        look.height = height;
        note_bar_window_resized(width, height);
        changed |= KEPT_SIZE;
    }
    if (x != look.x || y != look.y) {
        look.x = x;
        look.y = y;
        changed |= KEPT_PLACE;
    }
    note_state_keep(changed);
}
