// The note's look beyond papyro.ini's first ten lines, read in a fresh
// folder per test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "app/note.h"
#include "app/note_look.h"
#include "app/program.h"
#include "runtime/file/files.h"
#include "tests/support/temp_folder.h"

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

class Look : public ::testing::Test {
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
    // papyro.ini, then what the look adds to it; returns what was said on stderr.
    static std::string load() {
        clear();
        ::testing::internal::CaptureStderr();
        note_load_settings();
        note_load_look();
        return ::testing::internal::GetCapturedStderr();
    }

    xtest::TempFolder folder_{"look"};
    char previous_[4096];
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

}  // namespace
