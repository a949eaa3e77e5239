// The editor gadget: a multi-line text view in a scrolled window, placed in
// the current gadget list. Its text is the whole buffer and its items are
// the buffer's lines (numbered from 0, delimiters excluded; an empty buffer
// has one empty line). Every change of the buffer, whoever makes it, posts
// EVENT_GADGET with the gadget and its window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/registry.h"
#include "runtime/gadget/gadgets.h"

typedef struct _GtkTextBuffer GtkTextBuffer;

// Creation flags and attribute numbers alike.
constexpr int32_t EDITOR_READ_ONLY = 1;
// Long lines wrap at word boundaries (inside a word wider than the editor,
// between characters) and there is no horizontal scroll bar. A paragraph
// holding a word of a thousand bytes or more, which word wrapping could
// not lay out in reasonable time, wraps between characters throughout; a
// paragraph of 64 KiB or more is not wrapped, since wrapping would lay it
// out slower than a person types. Off by default.
constexpr int32_t EDITOR_WRAP = 2;

// Creates editor `number` (destroying the gadget that held it) or, with
// OBJECT_ANY, a new one. Returns the text view for a number, the handle for
// OBJECT_ANY, 0 on failure: no current gadget list, a list that cannot place
// by position, or an id that is neither. A failure leaves any gadget of that
// number untouched. Size and position are kept within a window's range.
intptr_t editor_create(ObjectId number, int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags = 0);

// Makes editor `number` take keys or refuse them; for a number that names
// no editor, nothing happens. The text can still be replaced by the program.
void editor_set_read_only(ObjectId number, bool read_only);

// The buffer's "changed" handler; its user data is the text view.
void editor_on_changed(GtkTextBuffer* buffer, void* view);

// How many times editor `number`'s text has changed since it was created; 0
// for a number that names no editor. A count that has not moved means the
// same text, so a caller that compares texts can skip reading a large one.
int64_t editor_change_count(ObjectId number);

// How many characters at the start of editor `number`'s text no change has
// touched since editor_mark_unchanged was last called for it: INT64_MAX when
// nothing changed since, 0 before the first call and for a number that
// names no editor. Lets a caller that keeps what it made of that text (a
// file, a hash) go on from there instead of reading it all again.
int64_t editor_unchanged_prefix(ObjectId number);
void editor_mark_unchanged(ObjectId number);

// Hands editor `number`'s text from character `from` on to `take` in order,
// as pieces of UTF-8 that each end on a character boundary, so that a
// caller can hash or write a large text without a copy of all of it. Every
// piece but the last holds EDITOR_PIECE_CHARS characters. Stops when `take`
// returns false. True when every piece was taken; false for a number that
// names no editor.
constexpr int64_t EDITOR_PIECE_CHARS = int64_t{1} << 16;
using EditorPieceTaker = bool (*)(const char* bytes, size_t length, void* context);
bool editor_text_pieces(ObjectId number, EditorPieceTaker take, void* context, int64_t from = 0);

// The editors' operations table, for the item operations that only the
// table reaches.
const GadgetOps& editor_ops();

// Undo and redo. Every editor keeps the history of the user's edits for its
// whole life (see undo_history.h for the grouping and the bounds): Ctrl+Z
// undoes, Ctrl+Shift+Z and Ctrl+Y redo, and the right-click menu offers
// both. An undo or redo changes the buffer like any edit, so it posts
// EVENT_GADGET. The program's own edits (set_text and the item operations)
// clear the history; a read-only editor neither undoes nor redoes.

// Undoes or redoes one step of editor `number`; 1 when there was one.
int32_t editor_undo(ObjectId number);
int32_t editor_redo(ObjectId number);

// Replaces the text with `text` (changed outside the program) as one step
// the user can undo. Only the part that differs is touched, and the cursor
// stays on its line and column as far as the new text has them.
void editor_reload_text(ObjectId number, String16 text);

// The clock that times typing runs, in milliseconds; null restores the
// monotonic clock. Lets tests type without depending on the machine's speed.
void editor_undo_set_clock(int64_t (*clock)());

// Ties a new history to the text view and its buffer; editor_create does it.
void editor_undo_attach(GtkWidget* view);
// Empties the view's history.
void editor_undo_forget(GtkWidget* view);

// Inserts typed text without laying out its paragraph first;
// editor_create does it.
void editor_typing_attach(GtkWidget* view);

// Keeps paragraphs that hold a word too long for word wrapping to lay out
// quickly wrapping by character instead (whenever the view wraps);
// editor_create ties it to the view before the view wraps.
void editor_wrap_attach(GtkWidget* view);
// Follows the view's wrap: on or off.
void editor_wrap_long_words(GtkWidget* view, bool on);
