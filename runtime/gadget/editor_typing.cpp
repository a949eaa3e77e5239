// Typed text, inserted without waiting for the paragraph's layout.
//
// The text view takes each piece of typed text from its input method
// ("commit"), inserts it, and then at once works out where the cursor now
// stands, which lays out the whole paragraph the key went into: a second or
// more for a paragraph of a megabyte, paid for every key before the next one
// is even looked at, so keys typed at a steady pace fall further and further
// behind. The editor inserts the text just as the view would, but leaves the
// cursor's place to be worked out when it is next needed; the view lays the
// paragraph out once no input is waiting, so keys that come meanwhile are
// inserted, and saved, without waiting for it.
#include <gtk/gtk.h>

#include "runtime/gadget/editor.h"

namespace {

void on_commit(GtkIMContext* context, const char* text, GtkTextView* view) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    bool editable = gtk_text_view_get_editable(view);
    gtk_text_buffer_begin_user_action(buffer);
    bool had_selection = gtk_text_buffer_get_selection_bounds(buffer, nullptr, nullptr);
    gtk_text_buffer_delete_selection(buffer, TRUE, editable);
    if (gtk_text_view_get_overwrite(view) && !had_selection) {
        // Overwriting replaces the character ahead, never a line end.
        GtkTextIter ahead;
        gtk_text_buffer_get_iter_at_mark(buffer, &ahead, gtk_text_buffer_get_insert(buffer));
        if (!gtk_text_iter_ends_line(&ahead)) g_signal_emit_by_name(view, "delete-from-cursor", GTK_DELETE_CHARS, 1);
    }
    if (!gtk_text_buffer_insert_interactive_at_cursor(buffer, text, -1, editable))
        gtk_widget_error_bell(GTK_WIDGET(view));
    gtk_text_buffer_end_user_action(buffer);
    // Up and down go from the cursor's own column again, found when asked.
    view->virtual_cursor_x = -1;
    view->virtual_cursor_y = -1;
    // Only asks to scroll: the view does it once it has laid the text out.
    gtk_text_view_scroll_mark_onscreen(view, gtk_text_buffer_get_insert(buffer));
    g_signal_stop_emission_by_name(context, "commit");
}

}  // namespace

void editor_typing_attach(GtkWidget* view) {
    GtkIMContext* context = GTK_TEXT_VIEW(view)->im_context;
    if (!context) return;
    // The view's own handler stands aside; this one, connected after the
    // block, takes its place.
    guint commit = g_signal_lookup("commit", G_OBJECT_TYPE(context));
    g_signal_handlers_block_matched(context, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), commit, 0,
                                    nullptr, nullptr, view);
    g_signal_connect_object(context, "commit", G_CALLBACK(on_commit), view, GConnectFlags(0));
}
