// The built papyro with a note holding one 100,000-character word, word
// wrap on as by default: the window shows, a key reaches text.txt and a
// close request ends the note, each within ten times what a user should
// wait (1 s, 200 ms, 1 s). A tripwire for a wrap that lays such a word out
// in minutes; the figures are in bench/app/measure_paced.cpp.
#include "tests/app/note_fixture.h"

namespace {

using namespace note_test;

const auto* const display = xtest::add_display_environment(xtest::WITH_WINDOW_MANAGER);

std::string long_word() {
    std::string word;
    for (int k = 0; k < 100000; k++) word += static_cast<char>('a' + (k * 7) % 26);
    return word;
}

using LongLine = Note;

TEST_F(LongLine, NoteOfOneVeryLongWordShowsTakesKeysAndCloses) {
    settings(DEFAULT_SETTINGS);
    const std::string word = long_word();
    write_file("text.txt", word);
    Launch launch;
    launch.wait_ms = 10000;
    xtest::XWindow window = start(launch);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(xtest::type_text("Q"));
    EXPECT_TRUE(xtest::wait_until(
        [&] {
            std::string now = read_file("text.txt");
            return now == "Q" + word || now == word + "Q";
        },
        2000));
    ASSERT_TRUE(xtest::wm_close(window));
    EXPECT_EQ(note_->wait_exit(10000), 0);
}

}  // namespace
