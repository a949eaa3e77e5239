// The built papyro with notes of several megabytes: typing that arrives
// while the text is still being laid out, and a burst of keys right before
// a close request, must all reach text.txt. Timeouts here are generous
// limits for a slow, loaded machine, not figures; the figures are in
// bench/app/.
#include "tests/app/note_fixture.h"

namespace {

using namespace note_test;

const auto* const display = xtest::add_display_environment(xtest::WITH_WINDOW_MANAGER);

constexpr int SLOW_TIMEOUT_MS = 60000;

// About `bytes` of plain lines, so the view has many to lay out; no line
// end after the last, which loading would drop.
std::string many_lines(size_t bytes) {
    std::string text;
    for (int n = 0; text.size() < bytes; n++) text += "line " + std::to_string(n) + " of a long note\n";
    text.pop_back();
    return text;
}

class LargeNote : public Note {
protected:
    void SetUp() override {
        Note::SetUp();
        settings(DEFAULT_SETTINGS);
    }
    xtest::XWindow start() {
        Launch slow;
        slow.wait_ms = SLOW_TIMEOUT_MS;
        return Note::start(slow);
    }
    // The letters go in at the cursor, which the loaded text leaves at one
    // end or the other.
    bool holds(const std::string& text, const std::string& typed) const {
        std::string now = read_file("text.txt");
        return now == typed + text || now == text + typed;
    }
};

TEST_F(LargeNote, KeysTypedAsTheWindowShowsAreSaved) {
    const std::string text = many_lines(1 << 20);
    write_file("text.txt", text);
    xtest::XWindow window = start();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(xtest::type_text("xyz"));
    EXPECT_TRUE(xtest::wait_until([&] { return holds(text, "xyz"); }, SLOW_TIMEOUT_MS));
    ASSERT_TRUE(xtest::wm_close(window));
    EXPECT_EQ(note_->wait_exit(SLOW_TIMEOUT_MS), 0);
    EXPECT_TRUE(holds(text, "xyz"));
}

// Saves left to the pass that drains the queued keys must not be lost when
// the close request comes right behind the keys.
TEST_F(LargeNote, BurstOfKeysThenCloseSavesEveryKey) {
    const std::string text = many_lines(1 << 20);
    write_file("text.txt", text);
    xtest::XWindow window = start();
    ASSERT_NE(window, 0u);
    // A text.txt that holds the loaded text byte for byte is never rewritten
    // before a key, so no save of the note's own can race the burst.
    ASSERT_TRUE(holds(text, ""));
    std::string burst;
    for (int k = 0; k < 120; k++) burst += static_cast<char>('a' + (k * 7) % 26);
    ASSERT_EQ(xtest::run_command({"xdotool", "type", "--delay", "0", "--", burst}, SLOW_TIMEOUT_MS).status, 0);
    ASSERT_TRUE(xtest::send_delete_request(window));
    EXPECT_EQ(note_->wait_exit(SLOW_TIMEOUT_MS), 0);
    EXPECT_TRUE(holds(text, burst)) << read_file("text.txt").size() << " bytes, expected "
                                    << text.size() + burst.size();
}

// The bytes a process has read so far, from any file or socket.
long long bytes_read(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// The note knows its own saves: none of them makes it read text.txt back,
// which in a large note would cost more than the save. Each key's save is
// done before the next key's is, so every save but the last has had its
// chance to read; a key and its save read a few bytes of the display. The
// keys go in at the start, where a save has nothing to copy from the file
// it replaces (a copy the kernel counts as read), so every byte counted
// here would be a read-back.
TEST_F(LargeNote, OwnSavesAreNeverReadBack) {
    const std::string text = many_lines(4 << 20);
    write_file("text.txt", text);
    xtest::XWindow window = start();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(xtest::press_keys("ctrl+Home"));
    long long before = bytes_read(note_->pid());
    ASSERT_GE(before, 0);
    std::string typed;
    for (const char* key : {"a", "b", "c"}) {
        ASSERT_TRUE(xtest::type_text(key));
        typed += key;
        ASSERT_TRUE(xtest::wait_until([&] { return read_file("text.txt") == typed + text; }, SLOW_TIMEOUT_MS));
    }
    EXPECT_LT(bytes_read(note_->pid()) - before, 1 << 20);
    EXPECT_EQ(close_and_wait(window), 0);
}

}  // namespace
