// Undo in the built papyro: a note replaced by a stray key comes back, on
// disk too, and the key can be redone.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>

#include "tests/support/temp_folder.h"
#include "tests/support/xtest.h"

namespace {

const auto* const display = xtest::add_display_environment(xtest::WITH_WINDOW_MANAGER);

constexpr int FILE_TIMEOUT_MS = 3000;
constexpr int EXIT_TIMEOUT_MS = 5000;
constexpr char SETTINGS[] = "100\n80\n300\n200\nDejaVu Sans\n12\n0\n0\n000000\n";

class NoteUndo : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "papyro's stderr:\n" << folder_.read("stderr.log") << "\n";
    }
    xtest::XWindow start() {
        xtest::SpawnOptions options;
        options.cwd = folder_.path();
        options.output_path = folder_.path("stderr.log");
        EXPECT_TRUE(note_.start({PAPYRO_BIN}, options));
        xtest::XWindow window = xtest::find_window(note_.pid());
        EXPECT_TRUE(window && xtest::focus_window(window)) << "no focused window";
        return window;
    }
    bool file_becomes(const std::string& expected) {
        return xtest::wait_until([&] { return folder_.exists("text.txt") && folder_.read("text.txt") == expected; },
                                 FILE_TIMEOUT_MS);
    }

    xtest::TempFolder folder_{"undo-e2e"};
    xtest::Process note_;  // ended before the folder goes
};

TEST_F(NoteUndo, StrayKeyOverTheWholeNoteIsUndoneOnDiskAndRedone) {
    const std::string note = "shopping:\nmilk, bread\n\xE2\x82\xAC 12";
    folder_.write("papyro.ini", SETTINGS);
    folder_.write("text.txt", note);
    xtest::XWindow window = start();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(xtest::press_keys("ctrl+a"));
    ASSERT_TRUE(xtest::type_text("k"));
    ASSERT_TRUE(file_becomes("k"));
    ASSERT_TRUE(xtest::press_keys("ctrl+z"));
    EXPECT_TRUE(file_becomes(note)) << folder_.read("text.txt");
    ASSERT_TRUE(xtest::press_keys("ctrl+shift+z"));
    EXPECT_TRUE(file_becomes("k"));
    ASSERT_TRUE(xtest::press_keys("ctrl+z"));
    EXPECT_TRUE(file_becomes(note));
    ASSERT_TRUE(xtest::wm_close(window));
    EXPECT_EQ(note_.wait_exit(EXIT_TIMEOUT_MS), 0);
    EXPECT_EQ(folder_.read("text.txt"), note);
}

}  // namespace
