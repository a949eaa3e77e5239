// Undo in the built papyro: a note replaced by a stray key comes back, on
// disk too, and the key can be redone.
#include "tests/app/note_fixture.h"

namespace {

using namespace note_test;

const auto* const display = xtest::add_display_environment(xtest::WITH_WINDOW_MANAGER);

TEST_F(Note, StrayKeyOverTheWholeNoteIsUndoneOnDiskAndRedone) {
    const std::string note = "shopping:\nmilk, bread\n\xE2\x82\xAC 12";
    settings(DEFAULT_SETTINGS);
    write_file("text.txt", note);
    xtest::XWindow window = start();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(xtest::press_keys("ctrl+a"));
    ASSERT_TRUE(xtest::type_text("k"));
    ASSERT_TRUE(file_becomes("text.txt", "k"));
    ASSERT_TRUE(xtest::press_keys("ctrl+z"));
    EXPECT_TRUE(file_becomes("text.txt", note)) << read_file("text.txt");
    ASSERT_TRUE(xtest::press_keys("ctrl+shift+z"));
    EXPECT_TRUE(file_becomes("text.txt", "k"));
    ASSERT_TRUE(xtest::press_keys("ctrl+z"));
    EXPECT_TRUE(file_becomes("text.txt", note));
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_EQ(read_file("text.txt"), note);
}

}  // namespace
