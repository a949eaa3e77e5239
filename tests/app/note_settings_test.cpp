// papyro.ini as the note reads it, in a fresh folder per test: the reading
// rules of well-formed files, and the fallbacks that keep a note usable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/note.h"
#include "app/program.h"
#include "runtime/file/files.h"
#include "runtime/gadget/fonts.h"
#include "runtime/text/encoding.h"
#include "tests/app/program_fixture.h"

namespace {

std::string utf8(String16 s) {
    char* text = to_utf8_alloc(s);
    std::string result = text;
    utf8_free(text);
    return result;
}

class Settings : public InNoteFolder {
protected:
    Settings() : InNoteFolder("settings") {}
    // Loads the settings afresh; returns what was said on stderr.
    static std::string load() {
        reset_program();
        ::testing::internal::CaptureStderr();
        note_load_settings();
        return ::testing::internal::GetCapturedStderr();
    }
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
        // The ends of the 32-bit range are in it; eight hex digits of colour are too.
        {"2147483647\n-2147483648\n2147483647\n50\nSans\n1\n0\n0\nFFFFFFFF\n", INT32_MAX, INT32_MIN, INT32_MAX, 50,
         "Sans", 1, 0, 0, -1, 1},
        {"1\n2\n300\n200\nSans\n9\n0\n0\n000000\n0\n", 1, 2, 300, 200, "Sans", 9, 0, 0, 0, 0},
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

TEST_F(Settings, OnlyTheNumberZeroOnTheTenthLineTurnsWrappingOff) {
    struct Case {
        const char* tenth;
        int32_t wrap;
    };
    const Case cases[] = {
        {"0", 0}, {" \t-00 \t", 0}, {"+0", 0},
        {"", 1}, {"1", 1}, {"-", 1}, {"see note 2", 1}, {"0 no wrap", 1}, {"00x", 1}, {"$0", 1}, {"%0", 1}, {"0.0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tenth);
        folder_.write("papyro.ini", std::string("1\n2\n300\n200\nSans\n9\n0\n0\n000000\n") + c.tenth + "\n");
        EXPECT_EQ(load(), "");
        EXPECT_EQ(program.note.look.wrap, c.wrap);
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
        {"one byte past the cap",
         [] {
             fclose(fopen("papyro.ini", "w"));
             ASSERT_EQ(truncate("papyro.ini", 64 * 1024 + 1), 0);
         },
         "papyro: papyro.ini is larger than 64 KiB; "},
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

// Eleven lines fit in a few hundred bytes: a file up to the cap is read, a
// larger one is refused from its size, however large.
TEST_F(Settings, FilesPastTheCapAreRefusedUnread) {
    std::string ini = "120\n90\n360\n260\n";
    ini.resize(64 * 1024, '\n');
    folder_.write("papyro.ini", ini);
    EXPECT_EQ(load(), "papyro: papyro.ini: font size 0 is not above 0, using the desktop's size\n");
    EXPECT_EQ(program.note.look.x, 120);

    ASSERT_EQ(truncate("papyro.ini", off_t{300} << 20), 0);  // sparse: no disk needed
    auto began = std::chrono::steady_clock::now();
    std::string said = load();
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(said, "papyro: papyro.ini is larger than 64 KiB; using x 100, y 100, width 360, height 260 and the "
                    "desktop's font\n");
    EXPECT_EQ(program.note.look.x, 100);
    EXPECT_LT(took, std::chrono::seconds(1));  // reading it took seconds and a gigabyte
}

// Numbers too wide for 32 bits are replaced as unusable values of their line
// are, even where the 64-bit reading wraps them back into range.
TEST_F(Settings, NumbersBeyond32BitsAreReplacedAndSaid) {
    folder_.write("papyro.ini",
                  "18446744073709551716\n-2147483649\n4294967346\n$100000032\nSans\n99999999999\n"
                  "4294967297\n-4294967296\n1000000FF\n");
    EXPECT_EQ(load(),
              "papyro: papyro.ini: x 18446744073709551716 is beyond 32 bits, using 100; "
              "y -2147483649 is beyond 32 bits, using 100; width 4294967346 is beyond 32 bits, using 360; "
              "height $100000032 is beyond 32 bits, using 260; font size 99999999999 is beyond 32 bits, using 500; "
              "bold 4294967297 is beyond 32 bits, using the desktop's font; "
              "italic -4294967296 is beyond 32 bits, using the desktop's font; "
              "colour 1000000FF is beyond 32 bits, using 000000\n");
    const NoteLook& look = program.note.look;
    EXPECT_EQ(look.x, 100);
    EXPECT_EQ(look.y, 100);
    EXPECT_EQ(look.width, 360);
    EXPECT_EQ(look.height, 260);
    EXPECT_EQ(look.font_size, FONT_MAX_SIZE);
    EXPECT_NE(look.bold, 1);  // 4294967297 wraps to 1
    EXPECT_NE(look.bold, 0);
    EXPECT_NE(look.italic, 0);  // -4294967296 wraps to 0
    EXPECT_NE(look.italic, 1);
    EXPECT_EQ(look.colour, 0);

    folder_.write("papyro.ini", "1\n2\n300\n200\nSans\n -99999999999pt\n");
    EXPECT_EQ(load(), "papyro: papyro.ini: font size -99999999999 is beyond 32 bits, using the desktop's size\n");
    EXPECT_EQ(program.note.look.font_size, 0);
}

}  // namespace
