// How the undo history groups edits into steps, without a display: a small
// text model feeds it the edits an editor would (each key one action, a
// typed key over a selection deleting it first) and takes steps back and
// forth the way the editor applies them.
#include "runtime/gadget/undo_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Decodes UTF-8 into code points, reading the continuation count from the lead byte and keeping
// its payload bits. For example, "é" is C3 A9: lead 0xC3 gives extra 1 and 0xC3 & 0x1F = 0x03,
// then (0x03 << 6) | (0xA9 & 0x3F) = 0xE9.
std::u32string decode(const std::string& utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        // Leads from 0xF0 take three continuation bytes, from 0xE0 two, any other lead at or above
        // 0x80 one; continuation bytes are not checked, so only the well-formed literals of this
        // file are fed in.
        int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        char32_t code = extra ? lead & (0x3F >> extra) : lead;
        for (int k = 1; k <= extra; k++) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += code;
        i += extra + 1;
    }
    return out;
}

// The inverse of decode. For example, 0xE9 is below 0x800, so it becomes 0xC0 | 0x03 = 0xC3
// followed by 0x80 | 0x29 = 0xA9.
std::string encode(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            // Code points from 0x10000 up, such as the emoji in the character-offset case, take
            // four bytes.
            out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
    }
    return out;
}

// An editor's buffer, cursor and selection, reduced to what the history sees.
struct Model {
    // Held as code points, so the offsets given to the history count characters and not UTF-8
    // bytes.
    std::u32string text;
    int64_t cursor = 0;
    int64_t anchor = -1;  // other end of the selection, -1 for none
    UndoHistory history;

    // The history is told before the text changes, with the piece in UTF-8 at the old cursor; the
    // cursor then ends up after the piece, as typing leaves it.
    void insert(const std::u32string& piece, int64_t now) {
        history.insert(cursor, encode(piece), now);
        text.insert(static_cast<size_t>(cursor), piece);
        cursor += static_cast<int64_t>(piece.size());
    }
    void erase(int64_t from, int64_t to, int64_t now) {
        // The removed text must be read before the erase below, since the history records what was
        // there.
        history.erase(from, encode(text.substr(from, to - from)), now);
        text.erase(from, to - from);
        cursor = from;
    }
    // Without a selection this does nothing, so a typed key or paste is then only an insert; the
    // ends are put in order because the anchor may lie on either side of the cursor.
    void erase_selection(int64_t now) {
        if (anchor < 0) return;
        erase(std::min(anchor, cursor), std::max(anchor, cursor), now);
        anchor = -1;
    }
    // Brackets the edits as one user action, the way a key or paste reaches the editor, so a
    // selection's deletion and the typed text land in the same step.
    void action(const auto& edits) {
        history.begin_action();
        edits();
        history.end_action();
    }
    // Every cursor change is reported to the history; the cases show that a move away from where a
    // typing run goes on ends that run, even if the cursor later comes back.
    void move(int64_t to, int64_t selection_anchor = -1) {
        cursor = to;
        anchor = selection_anchor;
        history.cursor_moved(to);
    }
    // Undo takes the step's edits back, last first; redo makes them again.
    bool apply(const UndoStep* step, bool forward) {
        // A null step means nothing is left to undo or redo; the false result ends the test's undo
        // and redo loops.
        if (!step) return false;
        size_t count = step->edits.size();
        for (size_t i = 0; i < count; i++) {
            // Undo walks the edits last first, so a replacement first removes the typed text and
            // then puts the selection back.
            const UndoEdit& edit = step->edits[forward ? i : count - 1 - i];
            std::u32string piece = decode(edit.text);
            EXPECT_EQ(static_cast<int64_t>(piece.size()), edit.chars);
            // An insert going forward, or a delete going back, puts the piece in; the other two
            // combinations take it out again.
            if ((edit.kind == UndoEdit::INSERT) == forward) {
                text.insert(edit.offset, piece);
                cursor = edit.offset + edit.chars;
            } else {
                // Checks that the removed text is the text the step recorded, so that a wrong
                // offset shows up rather than silently corrupting the model.
                EXPECT_EQ(text.substr(edit.offset, edit.chars), piece) << "deleting other text than recorded";
                text.erase(edit.offset, edit.chars);
                cursor = edit.offset;
            }
        }
        return true;
    }
};

struct Op {
    enum Kind { TYPE, PASTE, BACKSPACE, DELETE, MOVE, SELECT, UNDO, REDO, PROGRAM_EDIT } kind;
    std::string text;  // TYPE: keys 10 ms apart; PASTE: one insert
    int64_t at = 0;    // the time in ms, or the MOVE and SELECT position
    int64_t to = 0;    // end of a SELECT
};

// Builders for the case table; at is a time in ms for edits and a position for moves.
Op type(std::string keys, int64_t ms = 0) { return {Op::TYPE, std::move(keys), ms}; }
Op paste(std::string text, int64_t ms = 0) { return {Op::PASTE, std::move(text), ms}; }
Op backspace(int64_t ms = 0) { return {Op::BACKSPACE, "", ms}; }
Op del(int64_t ms = 0) { return {Op::DELETE, "", ms}; }
Op move(int64_t to) { return {Op::MOVE, "", to}; }
Op select(int64_t from, int64_t to) { return {Op::SELECT, "", from, to}; }
const Op UNDO{Op::UNDO, ""};
const Op REDO{Op::REDO, ""};
const Op PROGRAM_EDIT{Op::PROGRAM_EDIT, ""};

// Replays one operation as the editor would, giving each edit its time stamp.
void run(Model& m, const Op& op) {
    switch (op.kind) {
    case Op::TYPE: {
        int64_t now = op.at;
        for (char32_t key : decode(op.text)) {
            // Each key is an action of its own, stamped 10 ms after the one before. For example,
            // type("ab") then type("cd", 1010) puts "b" at 10 and "c" at 1010: a gap of 1000 ms
            // starts a step, while 1009 gives 999 and does not.
            m.action([&] {
                m.erase_selection(now);
                m.insert(std::u32string(1, key), now);
            });
            now += 10;
        }
        break;
    }
    case Op::PASTE:
        m.action([&] {
            m.erase_selection(op.at);
            m.insert(decode(op.text), op.at);
        });
        break;
    case Op::BACKSPACE:
        // Removes the character before the cursor; no case presses it at the start of the text.
        m.action([&] { m.erase(m.cursor - 1, m.cursor, op.at); });
        break;
    case Op::DELETE:
        m.action([&] { m.erase(m.cursor, m.cursor + 1, op.at); });
        break;
    case Op::MOVE: m.move(op.at); break;
    case Op::SELECT: m.move(op.to, op.at); break;
    case Op::UNDO: m.apply(m.history.undo(), false); break;
    case Op::REDO: m.apply(m.history.redo(), true); break;
    // A program edit only clears the history and leaves the model's text as it is.
    case Op::PROGRAM_EDIT: m.history.clear(); break;
    }
}

struct Case {
    const char* name;
    std::string start;  // the text before the user's first edit, cursor at its end
    std::vector<Op> ops;
    std::string text;                // after the ops
    // The text after each successive undo; it is empty when the history is cleared.
    std::vector<std::string> undos;  // after each undo that follows, until none is left
    bool redo_left = false;          // whether a redo is possible after the ops
};

const Case CASES[] = {
    {"a typing run is one step", "", {type("abc")}, "abc", {""}},
    {"a pause of a second starts a step", "", {type("ab"), type("cd", 1010)}, "abcd", {"ab", ""}},
    {"a shorter pause does not", "", {type("ab"), type("c", 1009)}, "abc", {""}},
    {"a word starts a step", "", {type("one two  three")}, "one two  three", {"one two  ", "one ", ""}},
    {"a new line is space before a word", "", {type("a\nb")}, "a\nb", {"a\n", ""}},
    {"offsets count characters, not bytes", "", {type("héllo wörld😀")}, "héllo wörld😀", {"héllo ", ""}},
    {"a cursor jump starts a step", "", {type("ab"), move(0), type("c")}, "cab", {"ab", ""}},
    {"the cursor set where the run goes on keeps it", "", {type("ab"), move(2), type("c")}, "abc", {""}},
    {"a jump away and back still ends the run", "", {type("ab"), move(0), move(2), type("c")}, "abc", {"ab", ""}},
    {"a key over a selection is one step, its word with it", "hello world",
     {select(0, 11), type("xy z")}, "xy z", {"xy ", "hello world"}},
    {"a paste is a step of its own", "", {type("ab"), paste("XYZ"), type("c")}, "abXYZc", {"abXYZ", "ab", ""}},
    {"a paste over a selection is one step", "hello", {select(0, 5), paste("bye")}, "bye", {"hello"}},
    {"Backspace runs stop where a word starts", "hello world",
     {backspace(), backspace(), backspace(), backspace(), backspace(), backspace()}, "hello",
     {"hello ", "hello world"}},
    {"Delete runs stop where a word starts", "abc def",
     {move(0), del(), del(), del(), del(), del()}, "ef", {"def", "abc def"}},
    {"typing and deleting are separate steps", "", {type("abc"), backspace()}, "ab", {"abc", ""}},
    {"undo and redo walk the steps", "", {type("one two"), UNDO, UNDO, REDO}, "one ", {""}, true},
    {"redo brings back every step", "", {type("one two"), UNDO, UNDO, REDO, REDO}, "one two", {"one ", ""}},
    {"typing after undo is a new step", "", {type("ab"), UNDO, type("c")}, "c", {""}},
    {"typing after undo drops what was undone", "", {type("ab ab"), UNDO, type("c")}, "ab c", {"ab ", ""}},
    {"the program's own edit clears the history", "", {type("ab"), PROGRAM_EDIT}, "ab", {}},
};

// The start text is set directly and never recorded, so undoing everything stops at it.
TEST(UndoHistory, GroupsEditsIntoSteps) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        Model m;
        m.text = decode(c.start);
        m.cursor = static_cast<int64_t>(m.text.size());
        for (const Op& op : c.ops) run(m, op);
        EXPECT_EQ(encode(m.text), c.text);
        // Checked before the undo loop below, which would otherwise leave redo possible in every
        // case.
        EXPECT_EQ(m.history.can_redo(), c.redo_left);
        std::vector<std::string> undos;
        while (m.apply(m.history.undo(), false)) undos.push_back(encode(m.text));
        EXPECT_EQ(undos, c.undos);
        // And all the way forward again.
        while (m.apply(m.history.redo(), true)) {
        }
        // Where the ops ended with steps undone, redoing everything goes past the expected text,
        // so the round trip is checked only without such steps.
        if (!c.redo_left) {
            EXPECT_EQ(encode(m.text), c.text);
        }
    }
}

// Small bounds, so that the test stays small; the editor's are the defaults.
constexpr size_t TEST_STEPS = 50;
constexpr size_t TEST_BYTES = 16 * 1024;

// 51 pastes against a cap of 50: the count stays at 50 and the first paste's step is dropped, so
// undoing everything leaves that paste's "ab".
TEST(UndoHistory, OldestStepsGiveWayToTheStepCap) {
    Model m{.text = {}, .history = UndoHistory(TEST_STEPS, TEST_BYTES)};
    for (size_t i = 0; i <= TEST_STEPS; i++) run(m, paste("ab", static_cast<int64_t>(i) * 10));
    EXPECT_EQ(m.history.steps(), TEST_STEPS);
    while (m.apply(m.history.undo(), false)) {
    }
    EXPECT_EQ(encode(m.text), "ab");  // the first paste can no longer be undone
}

// big is 8192 'x', so the start text is 24576 characters long. Replacing it with "k" records that
// whole deletion in one step, larger than the 16384-byte cap, and the step is still kept.
TEST(UndoHistory, TheNewestStepStaysHoweverLargeAndMemoryStaysBounded) {
    const std::string big(TEST_BYTES / 2, 'x');
    Model m{.text = decode(big + big + big), .history = UndoHistory(TEST_STEPS, TEST_BYTES)};
    run(m, select(0, static_cast<int64_t>(m.text.size())));
    run(m, type("k"));  // the whole note replaced: larger than the cap alone
    EXPECT_EQ(m.history.steps(), 1u);
    EXPECT_GT(m.history.bytes(), TEST_BYTES);

    // The cursor sits after "k", so the paste appends 8192 bytes; keeping the old step would pass
    // the cap, so only it is dropped.
    run(m, paste(big));  // the older step goes, the newer one stays
    EXPECT_EQ(m.history.steps(), 1u);
    EXPECT_LE(m.history.bytes(), TEST_BYTES);
    run(m, paste("small"));
    EXPECT_EQ(m.history.steps(), 2u);
    // Undoing the two pastes brings back "k", and the dropped replacement can no longer be undone.
    m.apply(m.history.undo(), false);
    m.apply(m.history.undo(), false);
    EXPECT_EQ(encode(m.text), "k");
    EXPECT_FALSE(m.history.can_undo());
}

}  // namespace
