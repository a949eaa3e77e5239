// The editor gadget and the common gadget operations on real widgets: item
// operations, change events, re-creation, colours, fonts, and operations on
// numbers that hold no gadget.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/gadget/editor.h"
#include "runtime/gadget/fonts.h"
#include "runtime/gadget/gadget_list.h"
#include "runtime/gadget/gadgets.h"
#include "runtime/text/encoding.h"
#include "runtime/text/strings.h"
#include "runtime/window/events.h"
#include "runtime/window/toolkit.h"
#include "runtime/window/windows.h"
#include "tests/gadget/gadget_fixture.h"

namespace {

// Registered once at static initialisation, so every test in this file runs against a display
// started without a window manager.
const auto* const display = xtest::add_display_environment(xtest::WITHOUT_WINDOW_MANAGER);

using Editor = GadgetTest;

// ---- Items ------------------------------------------------------------------

enum class Op { Add, Remove, SetItem };

// One table row: the buffer's UTF-8 bytes before, the operation, the line it targets, the text for
// Add and SetItem (null for Remove), and the exact bytes expected after.
struct ItemCase {
    const char* before;
    Op op;
    int32_t line;
    const char* text;
    const char* after;
};

// Out-of-range lines behave by operation: Add with -1, -7 or a line past the end appends, while
// Remove and SetItem leave the buffer alone. Adding at -1 to "a\n" gives "a\n\nx", because the
// trailing delimiter already leaves an empty last line and the new line follows it.
TEST_F(Editor, ItemOperationsChangeTheBufferLineByLine) {
    const ItemCase cases[] = {
        {"", Op::Add, -1, "x", "x"},
        {"a", Op::Add, -1, "x", "a\nx"},
        {"a\nb", Op::Add, 5, "x", "a\nb\nx"},
        {"a\nb", Op::Add, 0, "x", "x\na\nb"},
        {"a\nb", Op::Add, 1, "x", "a\nx\nb"},
        {"", Op::Add, 0, "x", "x"},
        {"a\n", Op::Add, -1, "x", "a\n\nx"},
        {"a\nb", Op::Add, -7, "x", "a\nb\nx"},
        {"a\nb", Op::Remove, 1, nullptr, "a"},
        {"a\nb", Op::Remove, 0, nullptr, "b"},
        {"a", Op::Remove, 0, nullptr, ""},
        {"a\nb", Op::Remove, 2, nullptr, "a\nb"},
        {"a\nb", Op::Remove, -1, nullptr, "a\nb"},
        // The whole delimiter goes with the last line, not half of it.
        {"a\r\nb", Op::Remove, 1, nullptr, "a"},
        {"a\n\nc", Op::Remove, 2, nullptr, "a\n"},
        {"a\xE2\x80\xA9" "b\rc", Op::Remove, 0, nullptr, "b\rc"},
        {"a\n\nc", Op::SetItem, 1, "x", "a\nx\nc"},
        {"a\n\nc", Op::SetItem, 3, "x", "a\n\nc"},
        {"a\r\nbb\nc", Op::SetItem, 1, "\xF0\x9D\x84\x9E", "a\r\n\xF0\x9D\x84\x9E\nc"},
        {"a\nb", Op::SetItem, -1, "x", "a\nb"},
        // Invalid UTF-8 from a direct caller changes nothing.
        {"a\nb", Op::SetItem, 0, "\xC3(", "a\nb"},
        {"a\nb", Op::Add, -1, "\xFF", "a\nb"},
    };
    // Every row reuses this one editor; set_buffer resets it first, so no row depends on the one
    // before.
    GadgetObject* record = make_editor(0);
    // The ops table is called directly with UTF-8 char text, past the sixteen-bit public entry
    // points.
    const GadgetOps& ops = *record->ops;
    for (const ItemCase& c : cases) {
        // Labels any failure with the row's starting text and line, since several rows share the
        // same operation.
        SCOPED_TRACE(testing::Message() << '"' << c.before << "\" line " << c.line);
        set_buffer(record, c.before);
        switch (c.op) {
        case Op::Add: ops.add_item(record, c.line, c.text); break;
        case Op::Remove: ops.remove_item(record, c.line); break;
        case Op::SetItem: ops.set_item_text(record, c.line, c.text); break;
        }
        // Compares raw bytes, so the kind of delimiter kept (\r\n or \n) is checked as well as the
        // line contents.
        EXPECT_EQ(buffer_text(record), c.after);
    }
    // The rows with invalid UTF-8 must be refused quietly, leaving nothing in the problem log.
    EXPECT_EQ(log.problems(), "");
}

// An empty buffer still counts as one empty line. The literal is split after the three-byte
// sequence because a C++ hex escape runs on through every hex digit, and "d" would join it.
TEST_F(Editor, ItemQueriesReadLinesWithoutTheirDelimiters) {
    GadgetObject* record = make_editor(0);
    const GadgetOps& ops = *record->ops;
    // Count of an empty editor is 1, not 0: there is always at least one line.
    EXPECT_EQ(ops.count_items(record), 1);
    EXPECT_EQ(item_text(record, 0), u"");
    EXPECT_EQ(text_of(0), u"");
    set_buffer(record, "a\r\n\nc\xF0\x9D\x84\x9E\xE2\x80\xA9" "d");
    // Four lines: the \r\n pair and the three-byte sequence each end one line, and the empty line
    // between them counts.
    EXPECT_EQ(ops.count_items(record), 4);
    const std::u16string lines[] = {u"a", u"", u"c\U0001D11E", u"d"};
    // Each line comes back as sixteen-bit text without its delimiter; the four-byte character
    // becomes one surrogate pair.
    for (int32_t line = 0; line < 4; line++) EXPECT_EQ(item_text(record, line), lines[line]);
    // Lines past the end and negative lines both read as empty text rather than failing.
    EXPECT_EQ(item_text(record, 4), u"");
    EXPECT_EQ(item_text(record, -1), u"");
    // Clearing empties the buffer but leaves the count at 1, the same as a new editor.
    ops.clear_items(record);
    EXPECT_EQ(buffer_text(record), "");
    EXPECT_EQ(ops.count_items(record), 1);
}

// The table's own size field must equal its fixed slot count times the pointer size, and its kind
// tag must name the editor.
TEST_F(Editor, TableHasTheFixedLayout) {
    const GadgetOps& ops = editor_ops();
    EXPECT_EQ(ops.table_size, static_cast<intptr_t>(GADGET_OPS_SLOTS * sizeof(void*)));
    EXPECT_EQ(ops.kind, GADGET_TYPE_EDITOR);
    // The editor leaves focus to the common fallback and has nothing to release.
    EXPECT_EQ(ops.activate, nullptr);
    EXPECT_EQ(ops.release, nullptr);
}

// ---- Text and events ----------------------------------------------------------

TEST_F(Editor, TextGoesInAndComesBackAsSixteenBitUnits) {
    // The record is not needed here; gadget number 0 is enough for the public calls.
    make_editor(0);
    // Covers an empty text, both delimiter kinds, a character outside the sixteen-bit range and a
    // trailing newline; each must round-trip unchanged, with no normalising of \r\n.
    const std::u16string texts[] = {u"", u"one\ntwo\r\nthree", u"\u00e9\u20ac\U0001F600 tab\there", u"trailing\n"};
    for (const std::u16string& text : texts) {
        gadget_set_text(0, text.c_str());
        EXPECT_EQ(text_of(0), text);
    }
    // A null text clears the editor rather than failing.
    gadget_set_text(0, nullptr);
    EXPECT_EQ(text_of(0), u"");
    EXPECT_EQ(log.problems(), "");
}

// A surrogate that is not half of a pair reaches the buffer as U+FFFD, in
// every text operation, and costs nothing else of the text.
TEST_F(Editor, LoneSurrogatesBecomeReplacementCharacters) {
    // Longer than the scan's blocks of 8 units after the first: a pair across
    // a block edge stays, a lone unit inside a block or at the very end does
    // not.
    auto long_text = [](std::initializer_list<std::pair<size_t, char16_t>> units) {
        // Builds a 130-unit run of 'x' with the given positions overwritten; position 129 is the
        // very last unit.
        std::u16string text(130, u'x');
        for (auto [at, unit] : units) text[at] = unit;
        return text;
    };
    // Each case pairs the text given with the text expected back. In {0xD83D, 0xD83D, 0xDE00} the
    // first high surrogate is followed by another high one, so it alone becomes U+FFFD and the
    // second pairs with 0xDE00.
    const struct {
        std::u16string text, shown;
    } cases[] = {
        {{0xD800, u'b'}, u"\uFFFDb"},
        {{u'a', 0xD800, u'b'}, u"a\uFFFDb"},
        {{u'a', 0xDBFF}, u"a\uFFFD"},
        {{0xDC00, u'x'}, u"\uFFFDx"},
        {{u'a', 0xDE00, 0xD83D}, u"a\uFFFD\uFFFD"},  // a pair the wrong way round
        {{0xD83D, 0xD83D, 0xDE00}, u"\uFFFD\U0001F600"},
        {long_text({{8, 0xD83D}, {9, 0xDE00}, {100, 0xDC00}}), long_text({{8, 0xD83D}, {9, 0xDE00}, {100, 0xFFFD}})},
        {long_text({{129, 0xD800}}), long_text({{129, 0xFFFD}})},
    };
    make_editor(0);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index++);
        // Resetting to other text and draining makes sure the next set really changes the buffer
        // and that only its own event is queued.
        gadget_set_text(0, u"kept");
        drain_gadget_events();
        gadget_set_text(0, c.text.c_str());
        EXPECT_EQ(text_of(0), c.shown);
        // Replacing bad units does not stop the change from being reported.
        EXPECT_EQ(next_event().code, EVENT_GADGET);
        // Two plain lines give a known layout for the item operations that follow.
        gadget_set_text(0, u"a\nb");
        gadget_add_item(0, -1, c.text.c_str());
        gadget_set_item_text(0, 0, c.text.c_str());
        EXPECT_EQ(text_of(0), c.shown + u"\nb\n" + c.shown);
    }
    EXPECT_EQ(log.problems(), "");
}

// Events are compared as {code, gadget number, window number}, so this checks that both numbers
// are carried.
TEST_F(Editor, EveryChangePostsOneGadgetEventWithGadgetAndWindow) {
    ASSERT_NE(window_open(3, 0, 0, 200, 100, u"w3", 0), 0);
    ASSERT_NE(editor_create(5, 0, 0, 100, 50), 0);
    // Creation itself posts nothing.
    EXPECT_EQ(drain_gadget_events(), 0);
    // The replace is a delete followed by an insert, yet exactly one event must be queued, and
    // nothing after it.
    gadget_set_text(5, u"hello");  // a delete and an insert: one event survives
    EXPECT_EQ(next_event(), (Event{EVENT_GADGET, 5, 3}));
    EXPECT_EQ(next_event(), (Event{}));
    GadgetObject* record = gadget_object(5);
    // Two changes made through the ops table leave one queued event between them, which the drain
    // counts.
    record->ops->add_item(record, -1, "x");
    record->ops->remove_item(record, 0);
    EXPECT_EQ(drain_gadget_events(), 1);
    // Unlike other gadget activity, the editor reports even behind a close request.
    event_post(EVENT_CLOSE_WINDOW, 0, 3, 0);
    gadget_set_text(5, u"after");
    // The close request stays first, and the editor's event still follows it.
    EXPECT_EQ(next_event().code, EVENT_CLOSE_WINDOW);
    EXPECT_EQ(next_event(), (Event{EVENT_GADGET, 5, 3}));
}

// Gathers what editor_text_pieces hands over: the pieces joined in order and how many there were.
struct Pieces {
    std::string text;
    int count = 0;
    bool each_valid = true;  // every piece is whole UTF-8 on its own
    int stop_after = -1;     // pieces to take before saying stop; -1: all
};

// Appends each piece and validates it on its own over exactly its length. It returns false once
// the count reaches stop_after; with stop_after 2, the first call returns true and the second
// false. With -1 it never stops, since the count is at least 1 after the increment.
bool take_piece(const char* bytes, size_t length, void* context) {
    auto* pieces = static_cast<Pieces*>(context);
    pieces->text.append(bytes, length);
    pieces->each_valid = pieces->each_valid && g_utf8_validate(bytes, static_cast<gssize>(length), nullptr);
    return ++pieces->count != pieces->stop_after;
}

// The count moves with every change, whoever makes it, and only then; the
// UTF-8 pieces are the buffer's own text.
TEST_F(Editor, ChangeCountAndUtf8PiecesFollowTheBuffer) {
    // A new editor starts at change count 0.
    GadgetObject* record = make_editor(0);
    EXPECT_EQ(editor_change_count(0), 0);
    gadget_set_text(0, u"one\ntwo \u00e9\U0001F600");
    int64_t after_set = editor_change_count(0);
    // Only growth is checked, since a replace may count as more than one change.
    EXPECT_GT(after_set, 0);
    Pieces pieces;
    EXPECT_TRUE(editor_text_pieces(0, take_piece, &pieces));
    // The pieces are the buffer's UTF-8 bytes, joined together.
    EXPECT_EQ(pieces.text, "one\ntwo \xC3\xA9\xF0\x9F\x98\x80");

    // Neither a colour change nor reading the text may move the count.
    gadget_set_color(0, COLOR_FRONT, 0xFF);  // not a change of the text
    text_of(0);
    EXPECT_EQ(editor_change_count(0), after_set);
    // Each ops-level item change adds exactly one.
    record->ops->add_item(record, -1, "x");
    EXPECT_EQ(editor_change_count(0), after_set + 1);
    record->ops->remove_item(record, 2);
    EXPECT_EQ(editor_change_count(0), after_set + 2);
    pieces = Pieces{};
    EXPECT_TRUE(editor_text_pieces(0, take_piece, &pieces));
    EXPECT_EQ(pieces.text, "one\ntwo \xC3\xA9\xF0\x9F\x98\x80");

    // A text of many pieces, one long line of characters of every UTF-8
    // length, comes back whole, cut only between characters.
    std::u16string line;
    while (line.size() < 300000) line += u"a\u00e9\u6771\U0001F98A";
    // Each four-character group is 10 UTF-8 bytes, so this is about 750 000 bytes, enough to need
    // several pieces.
    gadget_set_text(0, line.c_str());
    pieces = Pieces{};
    EXPECT_TRUE(editor_text_pieces(0, take_piece, &pieces));
    EXPECT_GT(pieces.count, 2);
    // Every piece is valid on its own, so no cut falls inside a character.
    EXPECT_TRUE(pieces.each_valid);
    char* whole = to_utf8_alloc(line.c_str());
    // EXPECT_TRUE is used so that a failure does not print both strings of hundreds of kilobytes.
    EXPECT_TRUE(pieces.text == whole);
    utf8_free(whole);
    pieces = Pieces{};
    pieces.stop_after = 2;
    // A false return from the callback stops the walk after that piece, and the call itself
    // returns false.
    EXPECT_FALSE(editor_text_pieces(0, take_piece, &pieces));
    EXPECT_EQ(pieces.count, 2);

    // A new editor under the same number counts from 0; an empty one has
    // no pieces.
    make_editor(0);
    // Re-creating number 0 starts a fresh count.
    EXPECT_EQ(editor_change_count(0), 0);
    pieces = Pieces{};
    // An empty editor succeeds with zero pieces; a number with no gadget gives a count of 0 and a
    // false result.
    EXPECT_TRUE(editor_text_pieces(0, take_piece, &pieces));
    EXPECT_EQ(pieces.count, 0);
    EXPECT_EQ(editor_change_count(9), 0);
    EXPECT_FALSE(editor_text_pieces(9, take_piece, &pieces));
}

// The unchanged prefix shrinks to the first place any change touched since
// the mark, whoever made the change, and pieces can start anywhere.
TEST_F(Editor, UnchangedPrefixFollowsEveryChangeSinceTheMark) {
    // Offsets below are in characters, through the view's own buffer, so changes that bypass the
    // gadget calls are tracked too.
    GadgetObject* record = make_editor(0);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(record->widget));
    gadget_set_text(0, u"0123456789\nabcdef");
    EXPECT_EQ(editor_unchanged_prefix(0), 0);  // never marked
    editor_mark_unchanged(0);
    // INT64_MAX right after the mark means nothing has changed yet.
    EXPECT_EQ(editor_unchanged_prefix(0), INT64_MAX);
    auto insert_at = [&](int offset, const char* text) {
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_offset(buffer, &at, offset);
        gtk_text_buffer_insert(buffer, &at, text, -1);
    };
    auto delete_at = [&](int from, int to) {
        GtkTextIter start, end;
        gtk_text_buffer_get_iter_at_offset(buffer, &start, from);
        gtk_text_buffer_get_iter_at_offset(buffer, &end, to);
        gtk_text_buffer_delete(buffer, &start, &end);
    };
    // In "0123456789\nabcdef", offset 15 falls between 'd' and 'e', so the prefix becomes 15.
    insert_at(15, "\xC3\xA9");
    EXPECT_EQ(editor_unchanged_prefix(0), 15);
    insert_at(16, "x");  // past the first change: it stays
    EXPECT_EQ(editor_unchanged_prefix(0), 15);
    // Deleting characters 4 to 6 is earlier, so the prefix falls to 4.
    delete_at(4, 6);
    EXPECT_EQ(editor_unchanged_prefix(0), 4);
    gtk_text_buffer_set_modified(buffer, FALSE);  // no change of the text
    EXPECT_EQ(editor_unchanged_prefix(0), 4);
    editor_mark_unchanged(0);
    record->ops->add_item(record, -1, "tail");
    // The append adds "\ntail", 5 characters, so the prefix is the offset where that newline went
    // in.
    EXPECT_EQ(editor_unchanged_prefix(0), gtk_text_buffer_get_char_count(buffer) - 5);
    editor_mark_unchanged(0);
    // Replacing the whole text touches offset 0.
    gadget_set_text(0, u"new");
    EXPECT_EQ(editor_unchanged_prefix(0), 0);
    EXPECT_EQ(editor_unchanged_prefix(9), 0);

    // Pieces from a character on: the rest of the text, cut as from the start.
    std::u16string line;
    while (line.size() < 200000) line += u"a\u00e9\u6771\U0001F98A";
    gadget_set_text(0, line.c_str());
    char* whole = to_utf8_alloc(line.c_str());
    const std::string text = whole;
    utf8_free(whole);
    const int64_t chars = g_utf8_strlen(text.c_str(), -1);
    // Covers the start, a point inside the first piece, both sides of a piece boundary, the last
    // character, the end and past the end.
    for (int64_t from : {int64_t{0}, int64_t{3}, EDITOR_PIECE_CHARS, EDITOR_PIECE_CHARS + 1, chars - 1, chars,
                         chars + 5}) {
        Pieces pieces;
        EXPECT_TRUE(editor_text_pieces(0, take_piece, &pieces, from));
        // Byte offset of character from; any from at or past the end skips the whole text, so the
        // expected rest is empty.
        size_t skip = from >= chars ? text.size() : g_utf8_offset_to_pointer(text.c_str(), from) - text.c_str();
        EXPECT_TRUE(pieces.text == text.substr(skip)) << from;
        EXPECT_TRUE(pieces.each_valid);
        // Ceiling of the remaining characters over EDITOR_PIECE_CHARS: every piece but the last
        // holds exactly that many, so from = chars - 1 gives 1 piece and from = chars + 5 gives 0.
        EXPECT_EQ(pieces.count, (chars - std::min(from, chars) + EDITOR_PIECE_CHARS - 1) / EDITOR_PIECE_CHARS);
    }
}

// The data pointer 7 passes through as the event's gadget field; this editor sits in window 0.
TEST_F(Editor, CommonEventHandlerHoldsBackBehindACloseRequest) {
    GadgetObject* record = make_editor(0);
    drain_gadget_events();
    gadget_post_event(record->widget, reinterpret_cast<void*>(7));
    EXPECT_EQ(next_event(), (Event{EVENT_GADGET, 7, 0}));
    event_post(EVENT_CLOSE_WINDOW, 0, 0, 0);
    // Once a close request is queued, the common handler posts nothing. This differs from the
    // editor's own change events shown earlier.
    gadget_post_event(record->widget, reinterpret_cast<void*>(7));
    EXPECT_EQ(next_event().code, EVENT_CLOSE_WINDOW);
    EXPECT_EQ(next_event(), (Event{}));
}

TEST_F(Editor, DynamicGadgetsAndWindowsAreNamedByTheirHandles) {
    // OBJECT_ANY asks for a dynamic window; its handle becomes the window field of the gadget's
    // events.
    intptr_t window = window_open(OBJECT_ANY, 0, 0, 200, 100, u"any", 0);
    ASSERT_NE(window, 0);
    intptr_t handle = editor_create(OBJECT_ANY, 0, 0, 100, 50);
    ASSERT_NE(handle, 0);
    GadgetObject* record = gadget_object(handle);
    ASSERT_NE(record, nullptr);
    // A dynamic editor's handle is not the view widget, unlike a numbered editor's result.
    EXPECT_NE(handle, reinterpret_cast<intptr_t>(record->widget));
    // The id is stored one above its value, so id 0 is stored as 1 and stays distinct from no data
    // at all.
    EXPECT_EQ(g_object_get_data(G_OBJECT(record->widget), "ko_id"), reinterpret_cast<gpointer>(handle + 1));
    gadget_set_text(handle, u"x");
    EXPECT_EQ(next_event(), (Event{EVENT_GADGET, handle, window}));
    EXPECT_EQ(text_of(handle), u"x");
    // Closing the window drops the gadget's record, after which reading by the old handle gives
    // empty text.
    window_close(window);
    EXPECT_EQ(gadget_object(handle), nullptr);
    EXPECT_EQ(text_of(handle), u"");
}

TEST_F(Editor, NumberedEditorReturnsItsViewInsideAScrolledWindowOfTheWindow) {
    // A numbered create returns the view widget itself.
    intptr_t view = editor_create(0, 7, 9, 120, 80);
    GadgetObject* record = gadget_object(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(view, reinterpret_cast<intptr_t>(record->widget));
    EXPECT_TRUE(GTK_IS_TEXT_VIEW(record->widget));
    EXPECT_TRUE(GTK_IS_SCROLLED_WINDOW(record->outer));
    // Nesting: text view inside a scrolled window, which sits in the current gadget list.
    EXPECT_EQ(gtk_widget_get_parent(record->widget), record->outer);
    EXPECT_EQ(gtk_widget_get_parent(record->outer), gadget_context()->current_list);
    EXPECT_EQ(g_object_get_data(G_OBJECT(record->widget), "ko_id"), reinterpret_cast<gpointer>(1));
    EXPECT_EQ(window_number_of(record->widget), 0);
    EXPECT_TRUE(gtk_widget_get_realized(record->widget));
    GtkRequisition size;
    // The requested size is the size given at creation, measured on the scrolled window.
    gtk_widget_size_request(record->outer, &size);
    EXPECT_EQ(size.width, 120);
    EXPECT_EQ(size.height, 80);
    // With no activate slot in the table, the common fallback still gives the view focus.
    gadget_activate(0);
    EXPECT_TRUE(gtk_widget_is_focus(record->widget));
}

// Size and position are kept within a window's range before they reach
// the toolkit.
TEST_F(Editor, SizeAndPositionAreKeptInAWindowsRange) {
    // Positions are clamped to -32768 to 32767, and sizes to 1 to 16384. Width 2000000000 becomes
    // 16384; widths and heights of 0 and -7 become 1; height 16385 becomes 16384.
    const struct {
        int32_t x, y, width, height;
        int expected_x, expected_y, expected_width, expected_height;
    } cases[] = {
        {2000000000, -2000000000, 2000000000, INT32_MAX, 32767, -32768, 16384, 16384},
        {-5, 40000, 0, -7, -5, 32767, 1, 1},
        {3, 4, 16384, 16385, 3, 4, 16384, 16384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        GadgetObject* record = gadget_object(editor_create(OBJECT_ANY, c.x, c.y, c.width, c.height));
        ASSERT_NE(record, nullptr);
        GtkRequisition size;
        gtk_widget_size_request(record->outer, &size);
        EXPECT_EQ(size.width, c.expected_width);
        EXPECT_EQ(size.height, c.expected_height);
        int x = 0, y = 0;
        // Reads the scrolled window's placement from the gadget list's child properties "x" and
        // "y".
        gtk_container_child_get(GTK_CONTAINER(gadget_context()->current_list), record->outer, "x", &x, "y", &y,
                                nullptr);
        EXPECT_EQ(x, c.expected_x);
        EXPECT_EQ(y, c.expected_y);
        // The record's address serves as the dynamic handle here, as in the read-only test below.
        gadget_free(reinterpret_cast<ObjectId>(record));
    }
    EXPECT_EQ(log.problems(), "");
}

TEST_F(Editor, RecreatingANumberDestroysTheOldWidgetsFirst) {
    GadgetObject* old_record = make_editor(2);
    GtkWidget* old_outer = old_record->outer;
    GtkWidget* old_view = old_record->widget;
    gadget_set_text(2, u"old");
    gadget_set_color(2, COLOR_FRONT, 0x123456);
    // Weak pointers are set to null when their objects are finalised, which shows the old widgets
    // are gone.
    g_object_add_weak_pointer(G_OBJECT(old_outer), reinterpret_cast<gpointer*>(&old_outer));
    g_object_add_weak_pointer(G_OBJECT(old_view), reinterpret_cast<gpointer*>(&old_view));
    // Drained so the event checks below see only what the new editor posts.
    drain_gadget_events();
    ASSERT_NE(editor_create(2, 0, 0, 50, 50), 0);
    EXPECT_EQ(old_outer, nullptr);
    EXPECT_EQ(old_view, nullptr);
    GadgetObject* record = gadget_object(2);
    ASSERT_NE(record, nullptr);
    // Neither text nor colour carries over to the new editor under the same number.
    EXPECT_EQ(text_of(2), u"");
    EXPECT_EQ(record->ops->get_color(record, COLOR_FRONT), -1);
    gadget_set_text(2, u"new");
    EXPECT_EQ(next_event(), (Event{EVENT_GADGET, 2, 0}));
    // Destroying the old editor leaves no stray event behind the new one.
    EXPECT_EQ(next_event(), (Event{}));
}

TEST_F(Editor, ReadOnlyAttribute) {
    // Read-only is given as a creation flag here; the attribute reads back as 1, and the view is
    // not editable.
    GadgetObject* read_only = gadget_object(editor_create(OBJECT_ANY, 0, 0, 50, 50, EDITOR_READ_ONLY));
    ASSERT_NE(read_only, nullptr);
    const GadgetOps& ops = *read_only->ops;
    EXPECT_EQ(ops.get_attribute(read_only, EDITOR_READ_ONLY), 1);
    EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(read_only->widget)));
    // The program may still set its text.
    gadget_set_text(reinterpret_cast<ObjectId>(read_only), u"shown");
    EXPECT_EQ(buffer_text(read_only), "shown");
    // Any non-zero value turns the attribute on, and reads back as 1: 42 gives 1.
    ops.set_attribute(read_only, EDITOR_READ_ONLY, 0);
    EXPECT_EQ(ops.get_attribute(read_only, EDITOR_READ_ONLY), 0);
    ops.set_attribute(read_only, EDITOR_READ_ONLY, 42);
    EXPECT_EQ(ops.get_attribute(read_only, EDITOR_READ_ONLY), 1);
    // Other attributes are neither stored nor read.
    ops.set_attribute(read_only, 3, 1);
    EXPECT_EQ(ops.get_attribute(read_only, 3), 0);
    EXPECT_EQ(ops.get_attribute(read_only, EDITOR_READ_ONLY), 1);
    // Other flag bits do nothing.
    GadgetObject* plain = gadget_object(editor_create(OBJECT_ANY, 0, 0, 50, 50, ~(EDITOR_READ_ONLY | EDITOR_WRAP)));
    EXPECT_EQ(plain->ops->get_attribute(plain, EDITOR_READ_ONLY), 0);
    EXPECT_EQ(plain->ops->get_attribute(plain, EDITOR_WRAP), 0);
}

// How many rows the view shows the buffer's first line in.
int display_rows_of_first_line(GadgetObject* record) {
    // Text is laid out lazily, so without this the count could reflect no layout at all.
    toolkit_flush();  // lets the view lay the text out at its allocated width
    auto* view = GTK_TEXT_VIEW(record->widget);
    GtkTextIter iter;
    gtk_text_buffer_get_start_iter(gtk_text_view_get_buffer(view), &iter);
    int rows = 1;
    while (gtk_text_view_forward_display_line(view, &iter) && gtk_text_iter_get_line(&iter) == 0) rows++;
    return rows;
}

// Returns only the horizontal scroll policy of the scrolled window.
GtkPolicyType horizontal_policy(GadgetObject* record) {
    GtkPolicyType horizontal, vertical;
    gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(record->outer), &horizontal, &vertical);
    return horizontal;
}

TEST_F(Editor, WrapAttributeWrapsLongLinesInsteadOfScrolling) {
    GadgetObject* record = make_editor(0);
    const GadgetOps& ops = *record->ops;
    set_buffer(record, "many words that cannot fit on one row of a two hundred pixel wide editor at any size "
                       "Averyveryverylongwordthatisfarwiderthantheeditoranditmustbreakbetweencharacters");
    // Off unless asked for: one row and a horizontal scroll bar when needed.
    EXPECT_EQ(ops.get_attribute(record, EDITOR_WRAP), 0);
    EXPECT_EQ(display_rows_of_first_line(record), 1);
    EXPECT_EQ(horizontal_policy(record), GTK_POLICY_AUTOMATIC);

    // The value 5 is stored as 1; wrapping uses word-or-character mode and turns the horizontal
    // scroll bar off.
    ops.set_attribute(record, EDITOR_WRAP, 5);
    EXPECT_EQ(ops.get_attribute(record, EDITOR_WRAP), 1);
    EXPECT_EQ(gtk_text_view_get_wrap_mode(GTK_TEXT_VIEW(record->widget)), GTK_WRAP_WORD_CHAR);
    EXPECT_EQ(horizontal_policy(record), GTK_POLICY_NEVER);
    EXPECT_GE(display_rows_of_first_line(record), 4);  // the long word breaks too
    // Turning wrapping on does not touch the read-only attribute.
    EXPECT_EQ(ops.get_attribute(record, EDITOR_READ_ONLY), 0);

    ops.set_attribute(record, EDITOR_WRAP, 0);
    EXPECT_EQ(display_rows_of_first_line(record), 1);
    EXPECT_EQ(horizontal_policy(record), GTK_POLICY_AUTOMATIC);

    // Both flags together at creation give both attributes and no horizontal scroll bar.
    GadgetObject* wrapping = make_editor(1, EDITOR_WRAP | EDITOR_READ_ONLY);
    EXPECT_EQ(wrapping->ops->get_attribute(wrapping, EDITOR_WRAP), 1);
    EXPECT_EQ(wrapping->ops->get_attribute(wrapping, EDITOR_READ_ONLY), 1);
    EXPECT_EQ(horizontal_policy(wrapping), GTK_POLICY_NEVER);
}

// The wrap mode each line is laid out with, one letter a line: w for word
// or character, c for character, n for none.
std::string line_wraps(GadgetObject* record) {
    // Each line's attributes start from a fresh copy of the view's defaults, so a wrap mode set on
    // a line overrides the view's own mode.
    auto* view = GTK_TEXT_VIEW(record->widget);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    std::string wraps;
    for (int line = 0; line < gtk_text_buffer_get_line_count(buffer); line++) {
        GtkTextIter start;
        gtk_text_buffer_get_iter_at_line(buffer, &start, line);
        GtkTextAttributes* values = gtk_text_view_get_default_attributes(view);
        gtk_text_iter_get_attributes(&start, values);
        wraps += values->wrap_mode == GTK_WRAP_WORD_CHAR ? 'w' : values->wrap_mode == GTK_WRAP_CHAR ? 'c' : 'n';
        // Each copy is released once its mode is read.
        gtk_text_attributes_unref(values);
    }
    return wraps;
}

// Word wrapping takes minutes over a word of many thousand characters, so
// a paragraph holding a word of a thousand bytes wraps by character, one
// of 64 KiB or more is not wrapped at all, and every other paragraph wraps
// at words, through every kind of edit.
TEST_F(Editor, ParagraphsWithVeryLongWordsWrapByCharacter) {
    // A numbered editor with wrapping on from creation.
    GadgetObject* record = make_editor(0, EDITOR_WRAP);
    GtkTextBuffer* buffer = buffer_of(record);
    // 1500 bytes: over the thousand at which character wrapping starts.
    const std::string long_word(1500, 'x');
    std::string prose;
    while (prose.size() < 70000) prose += "ab ";
    auto at = [&](int line, int column) {
        GtkTextIter iter;
        gtk_text_buffer_get_iter_at_line_offset(buffer, &iter, line, column);
        return iter;
    };
    auto insert = [&](int line, int column, const std::string& text) {
        GtkTextIter where = at(line, column);
        gtk_text_buffer_insert(buffer, &where, text.data(), static_cast<gint>(text.size()));
    };
    auto erase = [&](int line, int column, int count) {
        GtkTextIter start = at(line, column), end = start;
        gtk_text_iter_forward_chars(&end, count);
        gtk_text_buffer_delete(buffer, &start, &end);
    };
    // One edit, with the expected wrap letters of every buffer line after it.
    struct Step {
        const char* what;
        std::function<void()> edit;
        const char* wraps;
    };
    const Step steps[] = {
        {"set text", [&] { set_buffer(record, ("short words\nhead " + long_word + " tail\nplain").c_str()); },
         "wcw"},
        {"type at the paragraph's start", [&] { insert(1, 0, "a b "); }, "wcw"},
        {"type inside the long word", [&] { insert(1, 600, "y"); }, "wcw"},
        {"a line end splits the word", [&] { insert(1, 800, "\n"); }, "wwww"},
        {"joined again", [&] { erase(1, 800, 1); }, "wcw"},
        {"cut below the length", [&] { erase(1, 10, 600); }, "www"},
        {"a word grows to the length", [&] { insert(2, 3, std::string(1000, 'z')); }, "wwc"},
        {"lines pasted inside the word", [&] { insert(2, 500, "q\nshort\nr"); }, "wwwww"},
        {"lines cut out join the parts again", [&] { erase(2, 500, 9); }, "wwc"},
        {"pasted with a long word among lines", [&] { insert(0, 0, "a\n" + long_word + "\nb\n"); }, "wcwwwc"},
        {"a paragraph grows too long to wrap at all", [&] { insert(1, 5, prose); }, "wnwwwc"},
    };
    // Each step builds on the previous one, so the order of the rows matters.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The count is taken before each edit so that exactly one change per edit can be checked.
        int64_t changes = editor_change_count(0);
        step.edit();
        EXPECT_EQ(line_wraps(record), step.wraps);
        // Tagging a paragraph is no change of the text.
        if (&step != &steps[0]) {
            EXPECT_EQ(editor_change_count(0), changes + 1);
        }
    }
    // A view that does not wrap wraps no paragraph, long word or not.
    record->ops->set_attribute(record, EDITOR_WRAP, 0);
    EXPECT_EQ(line_wraps(record), "nnnnnn");
    record->ops->set_attribute(record, EDITOR_WRAP, 1);
    // Turning it back on restores each line's mode from its contents.
    EXPECT_EQ(line_wraps(record), "wnwwwc");
    erase(1, 0, 10000);
    EXPECT_EQ(line_wraps(record), "wcwwwc");
    EXPECT_EQ(log.problems(), "");
}

// ---- Colours ------------------------------------------------------------------

struct Rgb {
    // GdkColor channels are 16-bit; the defaulted == lets EXPECT_EQ compare all three.
    guint16 red, green, blue;
    bool operator==(const Rgb&) const = default;
};
Rgb rgb(const GdkColor& c) { return {c.red, c.green, c.blue}; }

// The three states a colour is expected to reach; selected and insensitive are left to the theme.
const GtkStateType COLOURED[] = {GTK_STATE_NORMAL, GTK_STATE_ACTIVE, GTK_STATE_PRELIGHT};

TEST_F(Editor, TextColourReachesTheViewsModifierStyleInThreeStates) {
    GadgetObject* record = make_editor(0);
    // The lowest byte is red: 0x0000FF gives red 0xFF00, each byte times 256.
    gadget_set_color(0, COLOR_FRONT, 0x0000FF);
    GtkRcStyle* style = gtk_widget_get_modifier_style(record->widget);
    for (GtkStateType state : COLOURED) {
        SCOPED_TRACE(state);
        EXPECT_EQ(style->color_flags[state] & (GTK_RC_FG | GTK_RC_TEXT), GTK_RC_FG | GTK_RC_TEXT);
        EXPECT_EQ(rgb(style->fg[state]), (Rgb{0xFF00, 0, 0}));
        EXPECT_EQ(rgb(style->text[state]), (Rgb{0xFF00, 0, 0}));
    }
    // The two remaining states carry no colour flags.
    EXPECT_EQ(style->color_flags[GTK_STATE_SELECTED], 0);
    EXPECT_EQ(style->color_flags[GTK_STATE_INSENSITIVE], 0);
    // The widget's resolved style shows it; the background is the theme's.
    EXPECT_EQ(rgb(gtk_widget_get_style(record->widget)->text[GTK_STATE_NORMAL]), (Rgb{0xFF00, 0, 0}));
    // The text colour stays off the scrolled window.
    EXPECT_EQ(gtk_widget_get_modifier_style(record->outer)->color_flags[GTK_STATE_NORMAL], 0);
    EXPECT_EQ(record->ops->get_color(record, COLOR_FRONT), 0x0000FF);
    EXPECT_EQ(record->ops->get_color(record, COLOR_BACK), -1);
    // -1 clears the colour: the flags go, and reading the colour back gives -1.
    gadget_set_color(0, COLOR_FRONT, -1);
    style = gtk_widget_get_modifier_style(record->widget);
    for (GtkStateType state : COLOURED) EXPECT_EQ(style->color_flags[state] & (GTK_RC_FG | GTK_RC_TEXT), 0);
    EXPECT_EQ(record->ops->get_color(record, COLOR_FRONT), -1);
}

TEST_F(Editor, BackgroundColourGoesToViewAndScrolledWindow) {
    GadgetObject* record = make_editor(0);
    // 0x10FF80 gives red 0x8000, green 0xFF00 and blue 0x1000.
    gadget_set_color(0, COLOR_BACK, 0x10FF80);
    for (GtkWidget* widget : {record->widget, record->outer}) {
        GtkRcStyle* style = gtk_widget_get_modifier_style(widget);
        for (GtkStateType state : COLOURED) {
            EXPECT_EQ(style->color_flags[state], GTK_RC_BG | GTK_RC_BASE);
            EXPECT_EQ(rgb(style->bg[state]), (Rgb{0x8000, 0xFF00, 0x1000}));
            EXPECT_EQ(rgb(style->base[state]), (Rgb{0x8000, 0xFF00, 0x1000}));
        }
    }
    EXPECT_EQ(record->ops->get_color(record, COLOR_BACK), 0x10FF80);
    // Clearing removes the background from the scrolled window as well as the view.
    gadget_set_color(0, COLOR_BACK, -1);
    EXPECT_EQ(gtk_widget_get_modifier_style(record->outer)->color_flags[GTK_STATE_NORMAL], 0);
    EXPECT_EQ(record->ops->get_color(record, COLOR_BACK), -1);
}

TEST_F(Editor, ColourValuesAndSlotsOutsideTheUsualRange) {
    GadgetObject* record = make_editor(0);
    // Bits above the low 24 reach no channel but are stored as given.
    gadget_set_color(0, COLOR_FRONT, 0x7F0000FF);
    EXPECT_EQ(rgb(gtk_widget_get_modifier_style(record->widget)->fg[GTK_STATE_NORMAL]), (Rgb{0xFF00, 0, 0}));
    EXPECT_EQ(record->ops->get_color(record, COLOR_FRONT), 0x7F0000FF);
    // INT32_MIN is not -1, so it is stored as a colour, and the front flags set above stay.
    gadget_set_color(0, COLOR_FRONT, INT32_MIN);
    EXPECT_EQ(record->ops->get_color(record, COLOR_FRONT), INT32_MIN);
    // Any other slot stores and changes nothing.
    for (int32_t slot : {0, 3, -1}) {
        gadget_set_color(0, slot, 0x00FF00);
        EXPECT_EQ(record->ops->get_color(record, slot), -1);
        // The front flags from the earlier sets must be unchanged after each set on an unknown
        // slot.
        EXPECT_EQ(gtk_widget_get_modifier_style(record->widget)->color_flags[GTK_STATE_NORMAL], GTK_RC_FG | GTK_RC_TEXT);
        EXPECT_EQ(record->ops->get_color(record, COLOR_BACK), -1);
    }
}

// ---- Fonts --------------------------------------------------------------------

const PangoFontDescription* font_of(GadgetObject* record) { return record->ops->get_font(record); }

// With no font set, the gadget reports the style's font, which is never null.
TEST_F(Editor, GadgetFontIsTheLoadedDescription) {
    GadgetObject* record = make_editor(0);
    const PangoFontDescription* style_font = font_of(record);
    ASSERT_NE(style_font, nullptr);
    ASSERT_NE(font_load(0, u"Serif", 12, FONT_BOLD | FONT_ITALIC), 0);
    gadget_set_font(0, font_handle(0));
    const PangoFontDescription* font = font_of(record);
    EXPECT_STREQ(pango_font_description_get_family(font), "Serif");
    // 12 points are 12288 in Pango units, 12 × 1024.
    EXPECT_EQ(pango_font_description_get_size(font), 12288);
    EXPECT_EQ(pango_font_description_get_weight(font), PANGO_WEIGHT_BOLD);
    EXPECT_EQ(pango_font_description_get_style(font), PANGO_STYLE_ITALIC);
    EXPECT_EQ(pango_font_description_get_size(gtk_widget_get_style(record->widget)->font_desc), 12288);
    // Loading another font under the number leaves the gadget's font intact.
    font_load(0, u"Monospace", 20);
    // The gadget's font is kept apart from the font slot, so reloading number 0 does not reach it.
    EXPECT_EQ(pango_font_description_get_size(font_of(record)), 12288);
    // Null and -1 both give the style's font back.
    for (auto none : {static_cast<PangoFontDescription*>(nullptr), reinterpret_cast<PangoFontDescription*>(-1)}) {
        gadget_set_font(0, font_handle(0));
        gadget_set_font(0, none);
        EXPECT_EQ(g_object_get_data(G_OBJECT(record->widget), "ko_gadget_font"), nullptr);
        EXPECT_TRUE(pango_font_description_equal(font_of(record), gtk_widget_get_style(record->widget)->font_desc));
        // 20480 would be the later Monospace 20 load, which must not appear.
        EXPECT_NE(pango_font_description_get_size(font_of(record)), 20480);
    }
}

TEST_F(Editor, DefaultFontGoesToNewGadgetsOnly) {
    GadgetObject* before = make_editor(0);
    font_load(1, u"Monospace", 15);
    // Number -1 sets the default for gadgets created later; a gadget that already exists keeps its
    // font.
    gadget_set_font(-1, font_handle(1));
    EXPECT_EQ(g_object_get_data(G_OBJECT(before->widget), "ko_gadget_font"), nullptr);
    GadgetObject* after = make_editor(1);
    // 15 points are 15360 in Pango units.
    EXPECT_EQ(pango_font_description_get_size(font_of(after)), 15360);
    // The default outlives the font it came from.
    font_free(1);
    GadgetObject* later = make_editor(2);
    EXPECT_EQ(pango_font_description_get_size(font_of(later)), 15360);
    for (auto none : {static_cast<PangoFontDescription*>(nullptr), reinterpret_cast<PangoFontDescription*>(-1)}) {
        font_load(1, u"Monospace", 15);
        gadget_set_font(-1, font_handle(1));
        gadget_set_font(-1, none);
        // Null or -1 clears the default, and a later editor gets no gadget font.
        EXPECT_EQ(gadget_context()->default_font, nullptr);
        GadgetObject* plain = make_editor(3);
        EXPECT_EQ(g_object_get_data(G_OBJECT(plain->widget), "ko_gadget_font"), nullptr);
    }
}

// ---- Absent gadgets and failures -------------------------------------------------

TEST_F(Editor, OperationsOnNumbersWithoutAGadgetDoNothing) {
    make_editor(0);
    gadget_set_text(0, u"keep");
    drain_gadget_events();
    int local = 0;
    // Small, large and negative numbers, and the address of a local, none of them a gadget.
    ObjectId strangers[] = {1, 16, 1000, -2, INTPTR_MAX, reinterpret_cast<ObjectId>(&local)};
    for (ObjectId id : strangers) {
        SCOPED_TRACE(id);
        EXPECT_EQ(gadget_object(id), nullptr);
        gadget_set_text(id, u"x");
        EXPECT_EQ(text_of(id), u"");
        gadget_set_color(id, COLOR_FRONT, 0xFF);
        gadget_set_font(id, nullptr);
        gadget_activate(id);
        gadget_free(id);
    }
    EXPECT_EQ(text_of(0), u"keep");
    EXPECT_EQ(next_event(), (Event{}));
    // Nothing is written through the local's address, so no call treated it as a record.
    EXPECT_EQ(local, 0);
    EXPECT_EQ(log.problems(), "");
}

TEST_F(Editor, ClosingTheWindowClearsItsGadgets) {
    GadgetObject* record = make_editor(0);
    ASSERT_NE(record, nullptr);
    // Closing the window removes the gadget's record and its text.
    window_close(0);
    EXPECT_EQ(gadget_object(0), nullptr);
    EXPECT_EQ(text_of(0), u"");
    // Nothing is current now, so nothing can be placed, and a failed create
    // leaves no record behind.
    EXPECT_EQ(editor_create(0, 0, 0, 10, 10), 0);
    EXPECT_EQ(editor_create(OBJECT_ANY, 0, 0, 10, 10), 0);
    EXPECT_EQ(gadget_object(0), nullptr);
    EXPECT_EQ(log.problems(), "");
}

TEST_F(Editor, FailedCreateLeavesTheExistingGadget) {
    make_editor(4);
    gadget_set_text(4, u"still here");
    // A window that is not made current gives no list; neither do ids that
    // are no number.
    ASSERT_NE(window_open(1, 0, 0, 50, 50, u"other", WINDOW_NO_GADGET_LIST), 0);
    int local = 0;
    for (ObjectId id : {ObjectId{-2}, reinterpret_cast<ObjectId>(&local)}) EXPECT_EQ(editor_create(id, 0, 0, 10, 10), 0);
    // A container that cannot place by position is refused.
    GtkWidget* box = gtk_vbox_new(FALSE, 0);
    g_object_ref_sink(box);
    // Returns the list in use before, which is restored right after the refused create.
    GtkObject* previous = gadget_list_use(GTK_OBJECT(box));
    EXPECT_EQ(editor_create(4, 0, 0, 10, 10), 0);
    gadget_list_use(previous);
    // The refused create under number 4 must leave the old editor and its text as they were.
    EXPECT_EQ(text_of(4), u"still here");
    gtk_widget_destroy(box);
    g_object_unref(box);
    EXPECT_EQ(log.problems(), "");
}

TEST_F(Editor, WindowNumberOfAWidgetOutsideAnyWindow) {
    // A view never placed in any window, held by the test's own reference.
    GtkWidget* loose = gtk_text_view_new();
    g_object_ref_sink(loose);
    EXPECT_EQ(window_number_of(loose), -1);
    // Both an unplaced widget and null give -1.
    EXPECT_EQ(window_number_of(nullptr), -1);
    gtk_widget_destroy(loose);
    g_object_unref(loose);
}

}  // namespace
