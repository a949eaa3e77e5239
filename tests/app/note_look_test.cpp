// The note's look beyond papyro.ini's first ten lines, read in a fresh
// folder per test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <string>

#include "app/note.h"
#include "app/note_look.h"
#include "app/note_state.h"
#include "app/program.h"
#include "runtime/file/files.h"
#include "runtime/text/encoding.h"
#include "tests/app/program_fixture.h"

namespace {

TEST(NoteLook, EleventhLineIsABackgroundOnlyWhenItIsHexDigits) {
    struct Case {
        const char16_t* line;
        int32_t background;
    };
    const Case cases[] = {
        {u"C0FFFF", 0xC0FFFF},  // blue first, as on line 9: a pale yellow
        {u"c0ffff \t", 0xC0FFFF},
        {u"ff", 0xFF},
        {u"12C0FFFF", 0xC0FFFF},  // the low 24 bits, as line 9 is used
        {u"", -1},
        {u"   ", -1},
        {u"add more milk", -1},  // words kept after the settings by hand
        {u"$C0FFFF", -1},
        {u"#C0FFFF", -1},
        {u" C0FFFF", -1},
        {u"123456789", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.background));
        EXPECT_EQ(note_background_of(c.line), c.background);
    }
}

class Look : public InNoteFolder {
protected:
    Look() : InNoteFolder("look") {}
    // papyro.ini, then what the look adds to it; returns what was said on stderr.
    static std::string load() {
        reset_program();
        ::testing::internal::CaptureStderr();
        note_load_settings();
        note_load_look();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(Look, BackgroundComesFromTheEleventhLine) {
    folder_.write("papyro.ini", "1\n2\n300\n200\nSans\n9\n0\n0\n000000\n\nC0FFFF\n");
    EXPECT_EQ(load(), "");
    EXPECT_EQ(program.note.look.background, 0xC0FFFF);
    EXPECT_EQ(program.note.look.wrap, 1);  // an empty tenth line keeps wrapping on
    folder_.write("papyro.ini", "1\n2\n300\n200\nSans\n9\n0\n0\n000000\n");
    load();
    EXPECT_EQ(program.note.look.background, -1);
}

constexpr char INI[] = "120\n90\n360\n260\nSans\n12\n0\n0\n402000\n\nC0FFFF\n";

std::string utf8(String16 s) {
    char* text = to_utf8_alloc(s);
    std::string result = text;
    utf8_free(text);
    return result;
}

// Each kept value stands in for its papyro.ini line while that line reads
// as the state file recorded it; a line edited since wins.
TEST_F(Look, KeptValuesHoldWhileTheirPapyroIniLineIsUnchanged) {
    folder_.write("papyro.ini", INI);
    folder_.write("papyro.state",
                  "# a comment\n"
                  "x=500\nx.ini=120\n"
                  "y=600\ny.ini=85\n"  // papyro.ini says 90 now: edited by hand
                  "font=DejaVu Serif\nfont.ini=Sans\n"
                  "font_size=20\nfont_size.ini=12\n"
                  "bold=1\nbold.ini=0\n"
                  "colour=0000FF\ncolour.ini=402000\n"
                  "wrap=0\nwrap.ini=\n"
                  "background=FFE0E0\nbackground.ini=C0FFFF\n"
                  "stacking=below\nsticky=1\n");
    EXPECT_EQ(load(), "");
    const NoteLook& look = program.note.look;
    EXPECT_EQ(look.x, 500);
    EXPECT_EQ(look.y, 90);
    EXPECT_EQ(look.width, 360);
    EXPECT_EQ(utf8(look.settings[4]), "DejaVu Serif");
    EXPECT_EQ(look.font_size, 20);
    EXPECT_EQ(look.bold, 1);
    EXPECT_EQ(look.italic, 0);
    EXPECT_EQ(look.colour, 0x0000FF);
    EXPECT_EQ(look.wrap, 0);
    EXPECT_EQ(look.background, 0xFFE0E0);
    EXPECT_EQ(look.stacking, STACK_BELOW);
    EXPECT_EQ(look.sticky, 1);
    EXPECT_EQ(note_state_kept(), KEPT_X | KEPT_FONT | KEPT_FONT_SIZE | KEPT_BOLD | KEPT_COLOUR | KEPT_WRAP |
                                     KEPT_BACKGROUND | KEPT_STACKING | KEPT_STICKY);
}

// A bad line costs only itself, and one line on stderr says so; a file that
// cannot be read at all leaves papyro.ini as it is.
TEST_F(Look, UnusableStateIsIgnoredLineByLineWithOneLineSaid) {
    folder_.write("papyro.ini", INI);
    folder_.write("papyro.state",
                  "x=500\nx.ini=120\n"
                  "garbage\n"
                  "width=20\nwidth.ini=360\n"  // below the smallest note
                  "height=300\n"                // no record of papyro.ini's line
                  "colour=#0000FF\ncolour.ini=402000\n"
                  "stacking=sideways\n"
                  "sticky.ini=0\n"  // sticky has no papyro.ini line
                  "shape=round\n"
                  "bold=1\r\nbold.ini=0\r\n"
                  "y=\xFF\n");
    EXPECT_EQ(load(), "papyro: papyro.state: ignoring 8 lines that cannot be used (line 3: \"garbage\")\n");
    const NoteLook& look = program.note.look;
    EXPECT_EQ(look.x, 500);
    EXPECT_EQ(look.bold, 1);
    EXPECT_EQ(look.width, 360);
    EXPECT_EQ(look.height, 260);
    EXPECT_EQ(look.colour, 0x402000);
    EXPECT_EQ(look.stacking, STACK_ABOVE);

    for (auto make : {+[] { mkdir("papyro.state", 0700); }, +[] { mkfifo("papyro.state", 0600); }}) {
        unlink("papyro.state");
        rmdir("papyro.state");
        make();
        EXPECT_EQ(load(), "papyro: papyro.state is not a regular file; using papyro.ini\n");
        EXPECT_EQ(program.note.look.x, 120);
    }
    unlink("papyro.state");
    EXPECT_EQ(load(), "");  // no file: nothing to say
}

// What the user changes is written at once, with papyro.ini's lines as
// they read, and comes back at the next start; only what changed is kept.
TEST_F(Look, ChangesAreWrittenAndReadBack) {
    folder_.write("papyro.ini", INI);
    load();
    NoteLook& look = program.note.look;
    look.x = -40;
    look.y = 30;
    look.stacking = STACK_NORMAL;
    note_state_keep(KEPT_PLACE | KEPT_STACKING);
    EXPECT_EQ(folder_.read("papyro.state"),
              "# Kept by papyro: what was changed from the note. A value holds while the\n"
              "# papyro.ini line in its .ini entry still reads so; delete this file to\n"
              "# go back to papyro.ini.\n"
              "x=-40\nx.ini=120\ny=30\ny.ini=90\nstacking=normal\n");
    look.colour = 0xABCDEF;
    note_state_keep(KEPT_COLOUR);  // within the second: waits for the next write
    EXPECT_EQ(folder_.read("papyro.state").find("colour"), std::string::npos);
    note_state_flush();
    EXPECT_NE(folder_.read("papyro.state").find("colour=ABCDEF\ncolour.ini=402000\n"), std::string::npos);

    EXPECT_EQ(load(), "");
    EXPECT_EQ(program.note.look.x, -40);
    EXPECT_EQ(program.note.look.y, 30);
    EXPECT_EQ(program.note.look.colour, 0xABCDEF);
    EXPECT_EQ(program.note.look.stacking, STACK_NORMAL);
    EXPECT_EQ(folder_.read("papyro.ini"), INI);
    EXPECT_EQ(system("ls -a | grep -q '^.papyro.state.'"), 256) << "a temporary file was left";
}

}  // namespace
