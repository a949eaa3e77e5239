// Undo and redo for editors: the toolkit side of UndoHistory.
//
// The buffer's edits are watched before its default handlers run, while the
// text to be deleted is still there. An edit inside a user action is the
// user's (the toolkit brackets typing, pasting, deleting and dragging in
// user actions); any other edit is the program's own and clears the
// history, because offsets recorded before it would no longer fit the text.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "runtime/gadget/editor.h"
#include "runtime/gadget/undo_history.h"
#include "runtime/text/encoding.h"

namespace {

struct EditorUndo {
    UndoHistory history;
    bool in_action = false;  // between the buffer's begin and end of a user action
    bool applying = false;   // our own undo or redo is changing the buffer
};

constexpr char UNDO_KEY[] = "ko_undo";

EditorUndo* undo_of(GtkWidget* view) { return static_cast<EditorUndo*>(g_object_get_data(G_OBJECT(view), UNDO_KEY)); }

GtkTextBuffer* buffer_of(GtkWidget* view) { return gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)); }

int64_t monotonic_ms() { return g_get_monotonic_time() / 1000; }

int64_t (*clock_ms)() = monotonic_ms;

int64_t now_ms() { return clock_ms(); }

GtkTextIter iter_at(GtkTextBuffer* buffer, int64_t offset) {
    GtkTextIter iter;
    gtk_text_buffer_get_iter_at_offset(buffer, &iter, static_cast<gint>(offset));
    return iter;
}

// ---- Recording ---------------------------------------------------------------

void on_begin_action(GtkTextBuffer*, GtkWidget* view) {
    EditorUndo* undo = undo_of(view);
    if (!undo || undo->applying) return;
    undo->in_action = true;
    undo->history.begin_action();
}

void on_end_action(GtkTextBuffer*, GtkWidget* view) {
    EditorUndo* undo = undo_of(view);
    if (!undo || undo->applying || !undo->in_action) return;
    undo->in_action = false;
    undo->history.end_action();
}

// The history to record an edit in, or null when the edit is not the user's.
UndoHistory* recording(GtkWidget* view) {
    EditorUndo* undo = undo_of(view);
    if (!undo || undo->applying) return nullptr;
    if (undo->in_action) return &undo->history;
    undo->history.clear();
    return nullptr;
}

void on_insert(GtkTextBuffer*, GtkTextIter* where, const char* text, gint length, GtkWidget* view) {
    if (UndoHistory* history = recording(view))
        history->insert(gtk_text_iter_get_offset(where), std::string_view(text, static_cast<size_t>(length)), now_ms());
}

void on_delete(GtkTextBuffer* buffer, GtkTextIter* start, GtkTextIter* end, GtkWidget* view) {
    UndoHistory* history = recording(view);
    if (!history) return;
    char* text = gtk_text_buffer_get_text(buffer, start, end, TRUE);
    history->erase(std::min(gtk_text_iter_get_offset(start), gtk_text_iter_get_offset(end)), text, now_ms());
    g_free(text);
}

void on_mark_set(GtkTextBuffer* buffer, GtkTextIter* where, GtkTextMark* mark, GtkWidget* view) {
    EditorUndo* undo = undo_of(view);
    if (!undo || undo->applying || undo->in_action || mark != gtk_text_buffer_get_insert(buffer)) return;
    undo->history.cursor_moved(gtk_text_iter_get_offset(where));
}

// ---- Applying ------------------------------------------------------------------

// Makes the edit (forward) or takes it back; returns where the cursor goes,
// or -1 when the buffer does not hold what the edit would delete.
int64_t apply(GtkTextBuffer* buffer, const UndoEdit& edit, bool forward) {
    GtkTextIter start = iter_at(buffer, edit.offset);
    if ((edit.kind == UndoEdit::INSERT) != forward) {
        GtkTextIter end = iter_at(buffer, edit.offset + edit.chars);
        char* there = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
        bool same = edit.text == there;
        g_free(there);
        if (!same) return -1;
        gtk_text_buffer_delete(buffer, &start, &end);
        return edit.offset;
    }
    gtk_text_buffer_insert(buffer, &start, edit.text.data(), static_cast<gint>(edit.text.size()));
    return edit.offset + edit.chars;
}

GtkWidget* editable_view(ObjectId number) {
    GadgetObject* record = gadget_object(number);
    if (!record || record->ops != &editor_ops()) return nullptr;
    return gtk_text_view_get_editable(GTK_TEXT_VIEW(record->widget)) ? record->widget : nullptr;
}

int32_t undo_or_redo(GtkWidget* view, bool redo) {
    EditorUndo* undo = view ? undo_of(view) : nullptr;
    if (!undo) return 0;
    const UndoStep* step = redo ? undo->history.redo() : undo->history.undo();
    if (!step) return 0;
    GtkTextBuffer* buffer = buffer_of(view);
    int64_t cursor = 0;
    undo->applying = true;
    size_t count = step->edits.size();
    for (size_t i = 0; i < count && cursor >= 0; i++)
        cursor = apply(buffer, step->edits[redo ? i : count - 1 - i], redo);
    if (cursor >= 0) {
        GtkTextIter at = iter_at(buffer, cursor);
        gtk_text_buffer_place_cursor(buffer, &at);
        gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(view), gtk_text_buffer_get_insert(buffer));
    }
    undo->applying = false;
    // Never expected: the history no longer fits the text, so it is dropped
    // rather than allowed to edit the wrong characters.
    if (cursor < 0) undo->history.clear();
    return 1;
}

// ---- Keys and menu ---------------------------------------------------------------

struct UndoKey {
    guint keyval;  // lower case
    guint modifiers;
    bool redo;
};

constexpr UndoKey UNDO_KEYS[] = {
    {GDK_KEY_z, GDK_CONTROL_MASK, false},
    {GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK, true},
    {GDK_KEY_y, GDK_CONTROL_MASK, true},
};

const UndoKey* find_key(guint keyval, guint modifiers) {
    keyval = gdk_keyval_to_lower(keyval);
    for (const UndoKey& key : UNDO_KEYS)
        if (key.keyval == keyval && key.modifiers == modifiers) return &key;
    return nullptr;
}

gboolean on_key_press(GtkWidget* view, GdkEventKey* event, gpointer) {
    // Caps Lock and Num Lock must not keep Ctrl+Z from working.
    guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const UndoKey* key = find_key(event->keyval, modifiers);
    // A layout without Latin letters: the same key in the first group.
    guint latin = 0;
    if (!key && event->group != 0 &&
        gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gtk_widget_get_display(view)),
                                            event->hardware_keycode, GdkModifierType(event->state), 0, &latin,
                                            nullptr, nullptr, nullptr))
        key = find_key(latin, modifiers);
    if (!key || !gtk_text_view_get_editable(GTK_TEXT_VIEW(view))) return FALSE;
    undo_or_redo(view, key->redo);
    return TRUE;
}

void on_undo_item(GtkWidget* view) { undo_or_redo(view, false); }
void on_redo_item(GtkWidget* view) { undo_or_redo(view, true); }

void prepend_item(GtkMenu* menu, GtkWidget* view, const char* label, bool possible, void (*handler)(GtkWidget*)) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    gtk_widget_set_sensitive(item, possible);
    g_signal_connect_object(item, "activate", G_CALLBACK(handler), view, G_CONNECT_SWAPPED);
    gtk_widget_show(item);
    gtk_menu_shell_prepend(GTK_MENU_SHELL(menu), item);
}

void on_populate_popup(GtkTextView* text_view, GtkMenu* menu, gpointer) {
    auto* view = GTK_WIDGET(text_view);
    EditorUndo* undo = undo_of(view);
    if (!undo) return;
    bool editable = gtk_text_view_get_editable(text_view);
    GtkWidget* separator = gtk_separator_menu_item_new();
    gtk_widget_show(separator);
    gtk_menu_shell_prepend(GTK_MENU_SHELL(menu), separator);
    prepend_item(menu, view, "_Redo", editable && undo->history.can_redo(), on_redo_item);
    prepend_item(menu, view, "_Undo", editable && undo->history.can_undo(), on_undo_item);
}

// ---- Reloading -------------------------------------------------------------------

// Bytes the texts share at their start and, after that, at their end, both
// ending on whole characters.
std::pair<size_t, size_t> shared_ends(std::string_view a, std::string_view b) {
    auto continues = [](std::string_view s, size_t at) {
        return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
    };
    size_t limit = std::min(a.size(), b.size());
    size_t head = std::mismatch(a.begin(), a.begin() + limit, b.begin()).first - a.begin();
    while (head > 0 && (continues(a, head) || continues(b, head))) head--;
    size_t tail = std::mismatch(a.rbegin(), a.rbegin() + (limit - head), b.rbegin()).first - a.rbegin();
    while (tail > 0 && continues(a, a.size() - tail)) tail--;
    return {head, tail};
}

void place_cursor_near(GtkTextBuffer* buffer, int line, int column) {
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_line(buffer, &at, std::min(line, gtk_text_buffer_get_line_count(buffer) - 1));
    GtkTextIter end = at;
    if (!gtk_text_iter_ends_line(&end)) gtk_text_iter_forward_to_line_end(&end);
    gtk_text_iter_set_line_offset(&at, std::min(column, gtk_text_iter_get_line_offset(&end)));
    gtk_text_buffer_place_cursor(buffer, &at);
}

void replace_middle(GtkTextBuffer* buffer, std::string_view old_text, std::string_view new_text) {
    auto [head, tail] = shared_ends(old_text, new_text);
    auto start_offset = g_utf8_strlen(old_text.data(), static_cast<gssize>(head));
    auto old_chars = g_utf8_strlen(old_text.data() + head, static_cast<gssize>(old_text.size() - tail - head));
    GtkTextIter start = iter_at(buffer, start_offset);
    GtkTextIter end = iter_at(buffer, start_offset + old_chars);
    gtk_text_buffer_delete(buffer, &start, &end);
    gtk_text_buffer_insert(buffer, &start, new_text.data() + head, static_cast<gint>(new_text.size() - tail - head));
}

}  // namespace

void editor_undo_attach(GtkWidget* view) {
    g_object_set_data_full(G_OBJECT(view), UNDO_KEY, new EditorUndo,
                           [](gpointer undo) { delete static_cast<EditorUndo*>(undo); });
    GtkTextBuffer* buffer = buffer_of(view);
    // Tied to the view's life, like the change handler.
    auto connect = [&](gpointer instance, const char* signal, GCallback handler) {
        g_signal_connect_object(instance, signal, handler, view, GConnectFlags(0));
    };
    connect(buffer, "begin-user-action", G_CALLBACK(on_begin_action));
    connect(buffer, "end-user-action", G_CALLBACK(on_end_action));
    connect(buffer, "insert-text", G_CALLBACK(on_insert));
    connect(buffer, "delete-range", G_CALLBACK(on_delete));
    connect(buffer, "mark-set", G_CALLBACK(on_mark_set));
    connect(view, "key-press-event", G_CALLBACK(on_key_press));
    connect(view, "populate-popup", G_CALLBACK(on_populate_popup));
}

void editor_undo_forget(GtkWidget* view) {
    if (EditorUndo* undo = undo_of(view)) undo->history.clear();
}

void editor_undo_set_clock(int64_t (*clock)()) { clock_ms = clock ? clock : monotonic_ms; }

int32_t editor_undo(ObjectId number) { return undo_or_redo(editable_view(number), false); }

int32_t editor_redo(ObjectId number) { return undo_or_redo(editable_view(number), true); }

void editor_reload_text(ObjectId number, String16 text) {
    GadgetObject* record = gadget_object(number);
    if (!record || record->ops != &editor_ops()) return;
    EditorUndo* undo = undo_of(record->widget);
    GtkTextBuffer* buffer = buffer_of(record->widget);
    char* new_text = to_toolkit_text(text);
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* old_text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    if (undo && std::strcmp(old_text, new_text) != 0 && g_utf8_validate(new_text, -1, nullptr)) {
        GtkTextIter cursor;
        gtk_text_buffer_get_iter_at_mark(buffer, &cursor, gtk_text_buffer_get_insert(buffer));
        int line = gtk_text_iter_get_line(&cursor);
        int column = gtk_text_iter_get_line_offset(&cursor);
        // One user action is one step; sealed on both sides so that no
        // typing run joins it.
        undo->history.seal();
        gtk_text_buffer_begin_user_action(buffer);
        replace_middle(buffer, old_text, new_text);
        gtk_text_buffer_end_user_action(buffer);
        undo->history.seal();
        place_cursor_near(buffer, line, column);
    }
    g_free(old_text);
    toolkit_text_free(new_text);
}
