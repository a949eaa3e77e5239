// papyro.ini as the note reads it, in a fresh folder per test: the reading
// rules of well-formed files, and the fallbacks that keep a note usable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/note.h"
#include "app/program.h"
#include "runtime/file/files.h"
#include "runtime/gadget/fonts.h"
#include "runtime/text/encoding.h"
#include "tests/support/temp_folder.h"

namespace {

std::string utf8(String16 s) {
    char* text = to_utf8_alloc(s);
    std::string result = text;
    utf8_free(text);
    return result;
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        static bool started = false;
        if (!started) {
            strings_start();
            files_start();
            started = true;
        }
        ASSERT_FALSE(folder_.path().empty());
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    }
    void TearDown() override {
        clear();
        ASSERT_EQ(chdir(previous_), 0);
    }
    static void clear() {
        for (StringVar& line : program.note.look.settings) str_assign(&line, nullptr);
        program = ProgramState{};
    }
    // Loads the settings afresh; returns what was said on stderr.
    static std::string load() {
        clear();
        ::testing::internal::CaptureStderr();
        note_load_settings();
        return ::testing::internal::GetCapturedStderr();
    }

    xtest::TempFolder folder_{"settings"};
    char previous_[4096];
};

TEST_F(Settings, WellFormedFilesAreReadAsWritten) {
    struct Case {
        const char* ini;
        int32_t x, y, width, height;
        const char* font;
        int32_t size, bold, italic, colour, wrap;
    };
    const Case cases[] = {
        {"120\n90\n360\n260\nDejaVu Sans\n12\n1\n0\n0000FF\n", 120, 90, 360, 260, "DejaVu Sans", 12, 1, 0, 0x0000FF, 1},
        // Blanks, units, "$" and "%" forms, CR LF, a tenth line that is no number.
        {" 120px\r\n$64\r\n%1000000\r\n+700\r\nMono Bold 30\r\n12.5\r\n2\r\n1\r\nff\r\nextra\r\n", 120, 100, 64,
         700, "Mono Bold 30", 12, 2, 1, 0xFF, 1},
        {"\xEF\xBB\xBF" "5\n6\n60\n70\n", 0, 6, 60, 70, "", 0, 0, 0, 0, 1},  // a byte-order mark is not a blank
        {"0\n0\n50\n50\nx\n500\n0\n0\n#0000FF\n", 0, 0, 50, 50, "x", 500, 0, 0, 0, 1},
        {"0\n0\n50\n50\nx\n1\n0\n0\n 0000FF\n", 0, 0, 50, 50, "x", 1, 0, 0, 0, 1},
        {"4294967396\n-1\n4294967396\n100\n", 100, -1, 100, 100, "", 0, 0, 0, 0, 1},  // the low 32 bits
        // The tenth line turns wrapping off with 0 in any of its forms.
        {"1\n2\n300\n200\nSans\n9\n0\n0\n000000\n0\n", 1, 2, 300, 200, "Sans", 9, 0, 0, 0, 0},
        {"1\n2\n300\n200\nSans\n9\n0\n0\n000000\n $0 no wrap\n", 1, 2, 300, 200, "Sans", 9, 0, 0, 0, 0},
        {"1\n2\n300\n200\nSans\n9\n0\n0\n000000\n1\n", 1, 2, 300, 200, "Sans", 9, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        folder_.write("papyro.ini", c.ini);
        std::string said = load();
        const NoteState& note = program.note;
        EXPECT_EQ(note.look.x, c.x);
        EXPECT_EQ(note.look.y, c.y);
        EXPECT_EQ(note.look.width, c.width);
        EXPECT_EQ(note.look.height, c.height);
        EXPECT_EQ(utf8(note.look.settings[4]), c.font);
        EXPECT_EQ(note.look.bold, c.bold);
        EXPECT_EQ(note.look.italic, c.italic);
        EXPECT_EQ(note.look.colour, c.colour);
        EXPECT_EQ(note.look.wrap, c.wrap);
        EXPECT_EQ(note.look.font_size, c.size);
        // A size of 0 or less is passed on (the font layer then sets none)
        // and said; nothing else here is.
        EXPECT_EQ(said.empty(), c.size > 0) << said;
    }
}

TEST_F(Settings, FilesThatCannotBeReadGiveTheLaunchersPlaceAndSize) {
    struct Case {
        const char* name;
        void (*make)();
        const char* said;
    };
    const Case cases[] = {
        {"missing", [] {}, "papyro: cannot read papyro.ini (No such file or directory); "},
        {"empty", [] { fclose(fopen("papyro.ini", "w")); }, "papyro: papyro.ini is empty; "},
        {"folder", [] { mkdir("papyro.ini", 0700); }, "papyro: papyro.ini is not a regular file; "},
        // Opening a FIFO for reading would wait for a writer for ever.
        {"fifo", [] { mkfifo("papyro.ini", 0600); }, "papyro: papyro.ini is not a regular file; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        std::string said = load();
        const NoteState& note = program.note;
        EXPECT_EQ(note.look.x, 100);
        EXPECT_EQ(note.look.y, 100);
        EXPECT_EQ(note.look.width, 360);
        EXPECT_EQ(note.look.height, 260);
        EXPECT_EQ(utf8(note.look.settings[4]), "");  // the toolkit's font
        EXPECT_EQ(note.look.font_size, 0);
        EXPECT_EQ(note.look.wrap, 1);
        EXPECT_EQ(said, std::string(c.said) + "using x 100, y 100, width 360, height 260 and the desktop's font\n");
        EXPECT_EQ(file_eof(NOTE_READ_FILE), 0);  // nothing left open
        rmdir("papyro.ini");
        unlink("papyro.ini");
    }
}

TEST_F(Settings, UnusableValuesAreReplacedOneByOneAndSaidInOneLine) {
    folder_.write("papyro.ini", "30\n40\n0\n49\nSans\n99999999\n0\n0\n000000\n");
    EXPECT_EQ(load(), "papyro: papyro.ini: width 0 is below 50, using 360; height 49 is below 50, using 260; "
                      "font size 99999999 is above 500, using 500\n");
    const NoteState& note = program.note;
    EXPECT_EQ(note.look.x, 30);  // a place is fitted to the screen later, not replaced
    EXPECT_EQ(note.look.y, 40);
    EXPECT_EQ(note.look.width, 360);
    EXPECT_EQ(note.look.height, 260);
    EXPECT_EQ(note.look.font_size, FONT_MAX_SIZE);

    folder_.write("papyro.ini", "30\n40\n300\n-5\nSans\n-12\n");
    EXPECT_EQ(load(), "papyro: papyro.ini: height -5 is below 50, using 260; "
                      "font size -12 is not above 0, using the desktop's size\n");
    EXPECT_EQ(program.note.look.width, 300);
}

}  // namespace
