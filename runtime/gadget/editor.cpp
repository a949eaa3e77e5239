// The editor gadget: creation, the change handler and the operations table.
//
// Item operations follow the buffer's own lines, so a line may end in "\n",
// "\r", "\r\n" or U+2029; where the editor adds a separator itself it adds
// "\n". A line number outside the buffer counts as past the last line: the
// operation does nothing (add_item appends), so no bad number can reach the
// buffer's clamping line positioning and delete the wrong line.
#include "runtime/gadget/editor.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <cstring>

#include "runtime/gadget/editor_lines.h"
#include "runtime/gadget/gadget_list.h"
#include "runtime/text/encoding.h"
#include "runtime/window/events.h"
#include "runtime/window/windows.h"

namespace {

// The view's count of buffer changes, kept beside its id.
constexpr char CHANGES_KEY[] = "ko_changes";
// 1 + how many leading characters no change touched since the last mark; 0
// (never marked) counts as none.
constexpr char UNCHANGED_KEY[] = "ko_unchanged";

GtkTextBuffer* buffer_of(GadgetObject* gadget) { return gtk_text_view_get_buffer(GTK_TEXT_VIEW(gadget->widget)); }

bool has_line(GtkTextBuffer* buffer, int32_t line) {
    return line >= 0 && line < gtk_text_buffer_get_line_count(buffer);
}

// The buffer refuses invalid UTF-8 only after set_text has already cleared
// it, so text from a direct slot caller is checked before anything changes.
// Null reads as the empty text.
const char* usable_text(const char* utf8) {
    if (!utf8) return "";
    return g_utf8_validate(utf8, -1, nullptr) ? utf8 : nullptr;
}

void put_text(GtkTextIter start, GtkTextIter end, int32_t at) {
    char* text = gtk_text_iter_get_text(&start, &end);
    from_toolkit_text(text, at);
    g_free(text);
}

void editor_get_text(GadgetObject* gadget, int32_t at) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer_of(gadget), &start, &end);
    put_text(start, end, at);
}

void editor_set_text(GadgetObject* gadget, const char* utf8) {
    if (!(utf8 = usable_text(utf8))) return;
    gtk_text_buffer_set_text(buffer_of(gadget), utf8, -1);
    // Even a text that changed nothing starts a new history.
    editor_undo_forget(gadget->widget);
}

void editor_clear_items(GadgetObject* gadget) { editor_set_text(gadget, ""); }

int32_t editor_count_items(GadgetObject* gadget) { return gtk_text_buffer_get_line_count(buffer_of(gadget)); }

void editor_add_item(GadgetObject* gadget, int32_t position, const char* utf8) {
    if (!(utf8 = usable_text(utf8))) return;
    GtkTextBuffer* buffer = buffer_of(gadget);
    bool empty = gtk_text_buffer_get_char_count(buffer) == 0;
    bool append = !has_line(buffer, position);
    GtkTextIter where;
    if (append) {
        gtk_text_buffer_get_end_iter(buffer, &where);
    } else {
        where = editor_line_start(buffer, position);
    }
    // One insertion, so the change is one step for the buffer and its handlers.
    const char* before = append && !empty ? "\n" : "";
    const char* after = !append && !empty ? "\n" : "";
    char* text = g_strconcat(before, utf8, after, nullptr);
    gtk_text_buffer_insert(buffer, &where, text, -1);
    g_free(text);
}

void editor_remove_item(GadgetObject* gadget, int32_t line) {
    GtkTextBuffer* buffer = buffer_of(gadget);
    if (!has_line(buffer, line)) return;
    GtkTextIter start, end;
    if (line + 1 < gtk_text_buffer_get_line_count(buffer)) {
        start = editor_line_start(buffer, line);
        end = editor_line_start(buffer, line + 1);
    } else {
        // The last line takes the delimiter before it along, all of it even
        // when that is "\r\n", so no stray line is left behind.
        start = line > 0 ? editor_line_end(editor_line_start(buffer, line - 1)) : editor_line_start(buffer, line);
        gtk_text_buffer_get_end_iter(buffer, &end);
    }
    gtk_text_buffer_delete(buffer, &start, &end);
}

void editor_get_item_text(GadgetObject* gadget, int32_t line, int32_t, int32_t at) {
    GtkTextBuffer* buffer = buffer_of(gadget);
    if (!has_line(buffer, line)) {
        from_toolkit_text(nullptr, at);
        return;
    }
    GtkTextIter start = editor_line_start(buffer, line);
    put_text(start, editor_line_end(start), at);
}

void editor_set_item_text(GadgetObject* gadget, int32_t line, const char* utf8) {
    GtkTextBuffer* buffer = buffer_of(gadget);
    if (!has_line(buffer, line) || !(utf8 = usable_text(utf8))) return;
    GtkTextIter start = editor_line_start(buffer, line);
    GtkTextIter end = editor_line_end(start);
    gtk_text_buffer_delete(buffer, &start, &end);
    gtk_text_buffer_insert(buffer, &start, utf8, -1);
}

void editor_set_font(GadgetObject* gadget, const PangoFontDescription* font) { gadget_apply_font(gadget->widget, font); }

const PangoFontDescription* editor_get_font(GadgetObject* gadget) { return gadget_current_font(gadget->widget); }

// A wrapping view never needs the horizontal scroll bar; without it the
// bar would only ever show a sliver of a line that already fits.
void set_wrap(GadgetObject* gadget, bool on) {
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(gadget->widget), on ? GTK_WRAP_WORD_CHAR : GTK_WRAP_NONE);
    editor_wrap_long_words(gadget->widget, on);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(gadget->outer), on ? GTK_POLICY_NEVER : GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
}

intptr_t editor_get_attribute(GadgetObject* gadget, int32_t attribute) {
    auto* view = GTK_TEXT_VIEW(gadget->widget);
    if (attribute == EDITOR_READ_ONLY) return gtk_text_view_get_editable(view) ? 0 : 1;
    if (attribute == EDITOR_WRAP) return gtk_text_view_get_wrap_mode(view) != GTK_WRAP_NONE ? 1 : 0;
    return 0;
}

void editor_set_attribute(GadgetObject* gadget, int32_t attribute, intptr_t value) {
    if (attribute == EDITOR_READ_ONLY) gtk_text_view_set_editable(GTK_TEXT_VIEW(gadget->widget), value == 0);
    if (attribute == EDITOR_WRAP) set_wrap(gadget, value != 0);
}

constexpr GadgetOps EDITOR_OPS = {
    .table_size = sizeof(GadgetOps),
    .kind = GADGET_TYPE_EDITOR,
    .get_text = editor_get_text,
    .set_text = editor_set_text,
    .add_item = editor_add_item,
    .remove_item = editor_remove_item,
    .clear_items = editor_clear_items,
    .count_items = editor_count_items,
    .get_item_text = editor_get_item_text,
    .set_item_text = editor_set_item_text,
    .set_font = editor_set_font,
    .get_attribute = editor_get_attribute,
    .set_attribute = editor_set_attribute,
    .set_color = gadget_apply_color,
    .get_color = gadget_stored_color,
    .get_font = editor_get_font,
};

// A list can only place a gadget by position when it is a fixed container.
GtkWidget* placing_list() {
    GadgetContext* ctx = gadget_context();
    return ctx && ctx->current_list && GTK_IS_FIXED(ctx->current_list) ? ctx->current_list : nullptr;
}

GtkWidget* scrolled_around(GtkWidget* view, int32_t width, int32_t height) {
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_ETCHED_IN);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    // Kept like a window's size: a bogus size must not reach the toolkit.
    gtk_widget_set_size_request(scrolled, window_clamp_size(width), window_clamp_size(height));
    return scrolled;
}

// Run before the buffer changes, while `where` still names the place in
// the text as it was.
void note_change_at(GtkWidget* view, const GtkTextIter* where) {
    auto kept = reinterpret_cast<uintptr_t>(g_object_get_data(G_OBJECT(view), UNCHANGED_KEY));
    auto at = static_cast<uintptr_t>(gtk_text_iter_get_offset(where)) + 1;
    if (at < kept) g_object_set_data(G_OBJECT(view), UNCHANGED_KEY, reinterpret_cast<gpointer>(at));
}

void on_insert_text(GtkTextBuffer*, GtkTextIter* where, gchar*, gint, gpointer view) {
    note_change_at(static_cast<GtkWidget*>(view), where);
}

void on_insert_object(GtkTextBuffer*, GtkTextIter* where, gpointer, gpointer view) {
    note_change_at(static_cast<GtkWidget*>(view), where);
}

void on_delete_range(GtkTextBuffer*, GtkTextIter* start, GtkTextIter*, gpointer view) {
    note_change_at(static_cast<GtkWidget*>(view), start);
}

// Every way the buffer's text changes passes through one of these signals.
void follow_changes(GtkWidget* view) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    g_signal_connect_object(buffer, "insert-text", G_CALLBACK(on_insert_text), view, GConnectFlags(0));
    g_signal_connect_object(buffer, "insert-pixbuf", G_CALLBACK(on_insert_object), view, GConnectFlags(0));
    g_signal_connect_object(buffer, "insert-child-anchor", G_CALLBACK(on_insert_object), view, GConnectFlags(0));
    g_signal_connect_object(buffer, "delete-range", G_CALLBACK(on_delete_range), view, GConnectFlags(0));
}

}  // namespace

const GadgetOps& editor_ops() { return EDITOR_OPS; }

int64_t editor_unchanged_prefix(ObjectId number) {
    GadgetObject* gadget = gadget_object(number);
    if (!gadget || gadget->ops != &EDITOR_OPS) return 0;
    auto kept = reinterpret_cast<uintptr_t>(g_object_get_data(G_OBJECT(gadget->widget), UNCHANGED_KEY));
    if (kept == UINTPTR_MAX) return INT64_MAX;
    return kept == 0 ? 0 : static_cast<int64_t>(kept - 1);
}

void editor_mark_unchanged(ObjectId number) {
    GadgetObject* gadget = gadget_object(number);
    if (gadget && gadget->ops == &EDITOR_OPS)
        g_object_set_data(G_OBJECT(gadget->widget), UNCHANGED_KEY, reinterpret_cast<gpointer>(UINTPTR_MAX));
}

int64_t editor_change_count(ObjectId number) {
    GadgetObject* gadget = gadget_object(number);
    if (!gadget || gadget->ops != &EDITOR_OPS) return 0;
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(g_object_get_data(G_OBJECT(gadget->widget), CHANGES_KEY)));
}

void editor_set_read_only(ObjectId number, bool read_only) {
    GadgetObject* gadget = gadget_object(number);
    if (gadget && gadget->ops == &EDITOR_OPS) editor_set_attribute(gadget, EDITOR_READ_ONLY, read_only ? 1 : 0);
}

bool editor_text_pieces(ObjectId number, EditorPieceTaker take, void* context, int64_t start) {
    // Characters per piece: large enough that the walk costs little beside
    // the copying, small enough to stay in the cache.
    static_assert(EDITOR_PIECE_CHARS <= G_MAXINT);
    GadgetObject* gadget = gadget_object(number);
    if (!gadget || gadget->ops != &EDITOR_OPS) return false;
    GtkTextBuffer* buffer = buffer_of(gadget);
    GtkTextIter from, end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    if (start >= gtk_text_iter_get_offset(&end)) return true;
    gtk_text_buffer_get_iter_at_offset(buffer, &from, start > 0 ? static_cast<gint>(start) : 0);
    while (!gtk_text_iter_equal(&from, &end)) {
        GtkTextIter to = from;
        gtk_text_iter_forward_chars(&to, static_cast<gint>(EDITOR_PIECE_CHARS));
        char* piece = gtk_text_iter_get_text(&from, &to);
        bool taken = take(piece, strlen(piece), context);
        g_free(piece);
        if (!taken) return false;
        from = to;
    }
    return true;
}

intptr_t editor_create(ObjectId number, int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags) {
    if (number < OBJECT_ANY || !placing_list()) return 0;
    GtkWidget* view = gtk_text_view_new();
    if (!view) return 0;
    // Held until a container owns it, so a failure below can drop it.
    g_object_ref_sink(view);
    auto* record = gadget_alloc(number);
    GtkWidget* list = placing_list();
    if (!record || !list) {
        gtk_widget_destroy(view);
        g_object_unref(view);
        return 0;
    }
    ObjectId id = number == OBJECT_ANY ? reinterpret_cast<ObjectId>(record) : number;
    GtkWidget* scrolled = scrolled_around(view, width, height);
    g_object_unref(view);
    gtk_fixed_put(GTK_FIXED(list), scrolled, window_clamp_position(x), window_clamp_position(y));
    gtk_widget_show_all(scrolled);
    *record = GadgetObject{view, scrolled, &EDITOR_OPS, 0, 0};
    gadget_register(record, id);
    // Handlers run while the toolkit settles; one of them may have ended
    // the gadget already.
    if (gadget_object(id) != record) return 0;
    editor_wrap_attach(view);
    editor_typing_attach(view);
    if (flags & EDITOR_READ_ONLY) editor_set_attribute(record, EDITOR_READ_ONLY, 1);
    if (flags & EDITOR_WRAP) editor_set_attribute(record, EDITOR_WRAP, 1);
    // Tied to the view's life, so a buffer that outlives its view never
    // hands the handler a dead view.
    g_signal_connect_object(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed",
                            G_CALLBACK(editor_on_changed), view, GConnectFlags(0));
    follow_changes(view);
    editor_undo_attach(view);
    return number == OBJECT_ANY ? id : reinterpret_cast<intptr_t>(view);
}

void editor_on_changed(GtkTextBuffer*, void* view) {
    auto* widget = static_cast<GtkWidget*>(view);
    // Counted before the post, so whoever takes the event sees the new count.
    auto changes = reinterpret_cast<uintptr_t>(g_object_get_data(G_OBJECT(widget), CHANGES_KEY));
    g_object_set_data(G_OBJECT(widget), CHANGES_KEY, reinterpret_cast<gpointer>(changes + 1));
    auto id = reinterpret_cast<ObjectId>(g_object_get_data(G_OBJECT(widget), "ko_id"));
    event_post(EVENT_GADGET, id - 1, window_number_of(widget), 0);
}
