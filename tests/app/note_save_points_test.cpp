// Saves that copy the beginning of the text from the file the last save
// left, in a note window built in this process: whatever the edits between
// two saves, text.txt ends up holding the editor's text byte for byte, and
// only a file that is still the last save's, holding its text, is copied
// from.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "app/note.h"
#include "app/program.h"
#include "runtime/gadget/editor.h"
#include "runtime/gadget/gadgets.h"
#include "runtime/text/strings.h"
#include "runtime/window/windows.h"
#include "tests/app/program_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xtest.h"

namespace {

const auto* const display = xtest::add_display_environment(xtest::WITHOUT_WINDOW_MANAGER);

// Lines of characters of every UTF-8 length, so that pieces and points fall
// inside characters' bytes as often as between them.
std::string mixed_lines(size_t chars) {
    std::string text;
    for (size_t n = 0, count = 0; count < chars; n++) {
        std::string line = "line " + std::to_string(n) + ": a\xC3\xA9\xE6\x9D\xB1\xF0\x9F\xA6\x8A z\n";
        count += static_cast<size_t>(g_utf8_strlen(line.c_str(), -1));
        text += line;
    }
    return text;
}

class SavePointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        ASSERT_EQ(chdir(folder_.path().c_str()), 0);
        folder_.write("papyro.ini", "100\n80\n300\n200\nSans\n10\n0\n0\n000000\n");
        // Four pieces and more, ending without a line end.
        folder_.write("text.txt", mixed_lines(4 * EDITOR_PIECE_CHARS + 1000) + "end");
        program = ProgramState{};
        start_window_layers();
        note_load_settings();
        note_load_text();
        ASSERT_TRUE(note_window_build());
        buffer_ = gtk_text_view_get_buffer(GTK_TEXT_VIEW(gadget_object(NOTE_OBJECT)->widget));
        // The first save reads the whole text: there is nothing to copy from.
        insert_at(0, "first ");
        ASSERT_EQ(save_note_if_changed(), SaveOutcome::SAVED);
        ASSERT_EQ(note_save_copied_bytes(), 0);
        ASSERT_TRUE(saved());
    }
    void TearDown() override {
        windows_end();
        for (StringVar& line : program.note.look.settings) str_assign(&line, nullptr);
        str_assign(&program.note.words.text, nullptr);
        ASSERT_EQ(chdir(previous_), 0);
    }

    int chars() const { return gtk_text_buffer_get_char_count(buffer_); }
    void insert_at(int offset, const char* text) {
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_offset(buffer_, &at, offset);
        gtk_text_buffer_insert(buffer_, &at, text, -1);
    }
    void delete_at(int from, int to) {
        GtkTextIter start, end;
        gtk_text_buffer_get_iter_at_offset(buffer_, &start, from);
        gtk_text_buffer_get_iter_at_offset(buffer_, &end, to);
        gtk_text_buffer_delete(buffer_, &start, &end);
    }
    // What a save of the editor's text writes.
    std::string expected() const {
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer_, &start, &end);
        char* text = gtk_text_iter_get_text(&start, &end);
        std::string bytes = text;
        g_free(text);
        if (!bytes.empty() && (program.note.words.final_line_end || bytes.back() == '\n')) bytes += '\n';
        return bytes;
    }
    std::string file() const { return folder_.read("text.txt"); }
    // text.txt holds what a save of the editor's text writes; where it
    // first differs when not.
    ::testing::AssertionResult saved() const {
        std::string want = expected(), have = file();
        if (have == want) return ::testing::AssertionSuccess();
        size_t at = 0;
        while (at < have.size() && at < want.size() && have[at] == want[at]) at++;
        return ::testing::AssertionFailure() << "text.txt holds " << have.size() << " bytes for " << want.size()
                                             << ", first differing at byte " << at;
    }

    xtest::TempFolder folder_{"save_points"};
    char previous_[4096];
    GtkTextBuffer* buffer_ = nullptr;
};

// Keys at the end copy everything before the last piece.
TEST_F(SavePointsTest, TypingAtTheEndCopiesTheTextBeforeIt) {
    for (const char* key : {"a", "\xC3\xA9", "\n", "\xF0\x9F\xA6\x8A"}) {
        size_t before = file().size();
        insert_at(chars(), key);
        ASSERT_EQ(save_note_if_changed(), SaveOutcome::SAVED);
        EXPECT_GT(note_save_copied_bytes(), static_cast<int64_t>(before / 2)) << key;
        ASSERT_TRUE(saved()) << key;
    }
}

// Inserts and deletes anywhere, across piece boundaries and characters of
// every length, down to an empty text and back: after every save the file
// is the editor's text.
TEST_F(SavePointsTest, EveryEditBetweenSavesReachesTheFile) {
    std::mt19937 random(2026);
    auto below = [&](int n) { return n > 0 ? static_cast<int>(random() % static_cast<unsigned>(n)) : 0; };
    const char* inserts[] = {"x", "\xC3\xA9", "\xE6\x9D\xB1", "\xF0\x9F\xA6\x8A", "\n", "two words\n", ""};
    int copied = 0;
    for (int round = 0; round < 80; round++) {
        for (int edit = 0, edits = 1 + below(3); edit < edits; edit++) {
            int n = chars();
            // Near a piece boundary, near the end, or anywhere.
            int boundary = static_cast<int>(EDITOR_PIECE_CHARS) * (1 + below(4)) + below(5) - 2;
            int at = std::clamp(below(3) == 0 ? boundary : below(3) == 0 ? n - below(10) : below(n + 1), 0, n);
            if (below(3) == 0)
                delete_at(at, std::min(n, at + 1 + below(3)));
            else
                insert_at(at, inserts[below(7)]);
        }
        if (round == 40) delete_at(static_cast<int>(EDITOR_PIECE_CHARS) * 2, chars());  // down to a point
        if (round == 60) delete_at(0, chars());
        SaveOutcome outcome = save_note_if_changed();
        ASSERT_TRUE(outcome == SaveOutcome::SAVED || outcome == SaveOutcome::UNCHANGED) << round;
        if (outcome == SaveOutcome::SAVED && note_save_copied_bytes() > 0) copied++;
        ASSERT_TRUE(saved()) << "round " << round;
    }
    EXPECT_GT(copied, 20);
}

// The file the last save left, changed or replaced by another program, or
// a saved text that moved: the next save reads the whole text, so nothing
// another program put there passes for the note's own.
TEST_F(SavePointsTest, OnlyTheLastSavesOwnFileIsCopiedFrom) {
    const std::function<void()> changes[] = {
        [] {  // the same length, other bytes, in place
            int fd = open("text.txt", O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pwrite(fd, "XXXX", 4, 10), 4);
            close(fd);
        },
        [this] {  // the same bytes in another file
            folder_.write("other", file());
            ASSERT_EQ(rename("other", "text.txt"), 0);
        },
        [] {  // only its times
            ASSERT_EQ(utimensat(AT_FDCWD, "text.txt", nullptr, 0), 0);
        },
        [] { program.note.words.saved_digest = UNKNOWN_TEXT_DIGEST; },
    };
    int n = 0;
    for (const auto& change : changes) {
        change();
        insert_at(chars(), "k");
        ASSERT_EQ(save_note_if_changed(), SaveOutcome::SAVED) << n;
        EXPECT_EQ(note_save_copied_bytes(), 0) << n;
        ASSERT_TRUE(saved()) << n;
        // Its own file again: the next key copies.
        insert_at(chars(), "k");
        ASSERT_EQ(save_note_if_changed(), SaveOutcome::SAVED) << n;
        EXPECT_GT(note_save_copied_bytes(), 0) << n;
        ASSERT_TRUE(saved()) << n++;
    }
}

}  // namespace
