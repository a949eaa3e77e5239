// The buffer's lines as the editor's parts walk them.
#pragma once

#include <gtk/gtk.h>

// The start of line `line`; the buffer takes a line past its last for the
// last.
inline GtkTextIter editor_line_start(GtkTextBuffer* buffer, gint line) {
    GtkTextIter iter;
    gtk_text_buffer_get_iter_at_line(buffer, &iter, line);
    return iter;
}

// Where the line's delimiter begins, or the buffer's end on the last line.
inline GtkTextIter editor_line_end(GtkTextIter start) {
    if (!gtk_text_iter_ends_line(&start)) gtk_text_iter_forward_to_line_end(&start);
    return start;
}
