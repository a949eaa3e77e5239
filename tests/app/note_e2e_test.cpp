// The built papyro, run as a user runs it: in a folder of its own, under a
// private X server and window manager, driven and checked from outside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <string>

#include "tests/app/note_fixture.h"

namespace {

using namespace note_test;

const auto* const display = xtest::add_display_environment(xtest::WITH_WINDOW_MANAGER);

TEST_F(Note, WindowIsBorderlessAboveOthersAndPlacedBySettings) {
    settings(DEFAULT_SETTINGS);
    xtest::XWindow window = start(false);
    ASSERT_NE(window, 0u);
    auto states = xtest::window_states(window);
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end());
    // No frame; moved, resized and closed by the window manager.
    EXPECT_EQ(xtest::window_property(window, "_MOTIF_WM_HINTS"), "0x3, 0x26, 0x0, 0x0, 0x0");
    auto geometry = xtest::window_geometry(window);
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(geometry->x, 100);
    EXPECT_EQ(geometry->y, 80);
    EXPECT_EQ(geometry->width, 300);
    EXPECT_EQ(geometry->height, 200);
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_FALSE(exists("text.txt"));  // nothing typed, nothing loaded: nothing written
    EXPECT_FALSE(exists("papyro.state"));  // nothing changed by hand: nothing kept
    EXPECT_EQ(said(), "");
}

TEST_F(Note, TypedTextArrivesAsUtf8WithoutMark) {
    settings(DEFAULT_SETTINGS);
    xtest::XWindow window = start();
    const std::string typed = "Grüße, café à 5 €\nline two 😀";
    ASSERT_TRUE(xtest::type_text(typed));
    EXPECT_TRUE(file_becomes("text.txt", typed)) << testing::PrintToString(read_file("text.txt"));
    EXPECT_EQ(close_and_wait(window), 0);
}

TEST_F(Note, FirstPassRewritesTheLoadedText) {
    settings(DEFAULT_SETTINGS);
    // A lone CR changes no length: only the bytes show the rewrite is owed.
    for (auto [file, saved] : {std::pair{"a\r\nb\r\n", "a\nb\n"}, std::pair{"a\rb", "a\nb"}}) {
        SCOPED_TRACE(file);
        write_file("text.txt", file);
        xtest::XWindow window = start(false);
        EXPECT_TRUE(file_becomes("text.txt", saved));  // though nothing was typed
        EXPECT_EQ(close_and_wait(window), 0);
    }
}

// A file kept by line-based tools ends with a line end and stays so, through
// keys and restarts; one the note made has none.
TEST_F(Note, FinalLineEndIsKeptAcrossKeysAndStarts) {
    settings(DEFAULT_SETTINGS);
    write_file("text.txt", "one\ntwo\n");
    std::string expected = "one\ntwo";
    for (const char* key : {"x", "y"}) {
        xtest::XWindow window = start();
        ASSERT_TRUE(xtest::press_keys("ctrl+End"));
        ASSERT_TRUE(xtest::type_text(key));
        expected += key;
        EXPECT_TRUE(file_becomes("text.txt", expected + "\n")) << read_file("text.txt");
        EXPECT_EQ(close_and_wait(window), 0);
    }
    EXPECT_EQ(read_file("text.txt"), "one\ntwoxy\n");
}

TEST_F(Note, DeletingAllTextLeavesAnEmptyFile) {
    settings(DEFAULT_SETTINGS);
    write_file("text.txt", "some words");
    xtest::XWindow window = start();
    ASSERT_TRUE(xtest::press_keys("ctrl+a"));
    ASSERT_TRUE(xtest::press_keys("BackSpace"));
    EXPECT_TRUE(file_becomes("text.txt", ""));
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_TRUE(exists("text.txt"));
}

TEST_F(Note, CloseRequestSavesTextTypedJustBefore) {
    settings(DEFAULT_SETTINGS);
    write_file("text.txt", "start");
    xtest::XWindow window = start();
    ASSERT_TRUE(xtest::press_keys("ctrl+End"));
    ASSERT_TRUE(xtest::type_text(" and the end"));
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_EQ(read_file("text.txt"), "start and the end");
}

TEST_F(Note, EndOfSessionSignalsSaveAndExitZero) {
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal_number);
        settings(DEFAULT_SETTINGS);
        write_file("text.txt", "");
        xtest::XWindow window = start();
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(xtest::type_text("bye"));
        ASSERT_TRUE(note_->signal(signal_number));
        EXPECT_EQ(note_->wait_exit(EXIT_TIMEOUT_MS), 0);
        EXPECT_EQ(read_file("text.txt"), "bye");
    }
}

TEST_F(Note, MissingSettingsAndTextStillMakeAWorkingNote) {
    xtest::XWindow window = start(false);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(note_->running());
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_FALSE(exists("text.txt"));

    settings(DEFAULT_SETTINGS);  // settings, but still no text.txt
    window = start();
    ASSERT_TRUE(xtest::type_text("new"));
    EXPECT_TRUE(file_becomes("text.txt", "new"));
    EXPECT_EQ(close_and_wait(window), 0);
}

// A folder put where text.txt was is nothing the note may replace: it turns
// read-only (saying so once) with the key that met it, and once the folder
// goes, that text is written back and saves go on.
TEST_F(Note, TextReplacedByAFolderIsKeptUntilTheFolderGoes) {
    settings(DEFAULT_SETTINGS);
    xtest::XWindow window = start();
    ASSERT_EQ(mkdir(path("text.txt").c_str(), 0755), 0);  // a file nothing can replace
    ASSERT_TRUE(xtest::type_text("k"));
    ASSERT_TRUE(stderr_says("cannot open text.txt: not a regular file"));
    ASSERT_EQ(rmdir(path("text.txt").c_str()), 0);
    EXPECT_TRUE(file_becomes("text.txt", "k"));
    ASSERT_TRUE(xtest::type_text("ept"));
    EXPECT_TRUE(file_becomes("text.txt", "kept"));
    EXPECT_EQ(close_and_wait(window), 0);
    std::string log = said();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// Files from other editors show their characters and are saved as UTF-8
// (ending as they ended); their bytes stay in the backup, which is named.
TEST_F(Note, TextInOtherEncodingsReadsWithoutMojibake) {
    const struct {
        const char* how;
        std::string original;
        std::string saved;  // after a key at the end
    } cases[] = {
        {"UTF-8 with one bad byte", "ok utf8 \xC3\xA9 then bad \xC3\x28", "ok utf8 \xC3\xA9 then bad \xC3\x83(\xC3\xBC"},
        {"Windows-1252", "caf\xE9 au lait\r\n\x93\x80 5\x94\n",
         "caf\xC3\xA9 au lait\n\xE2\x80\x9C\xE2\x82\xAC 5\xE2\x80\x9D\xC3\xBC\n"},
        {"UTF-16 LE", std::string("\xFF\xFEh\0\xE9\0\r\0\n\0x\0", 12), "h\xC3\xA9\nx\xC3\xBC"},
        {"UTF-16 BE", std::string("\xFE\xFF\0h\0\xE9\0\n", 8), "h\xC3\xA9\xC3\xBC\n"},
    };
    settings(DEFAULT_SETTINGS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        write_file("text.txt", c.original);
        xtest::XWindow window = start();
        EXPECT_TRUE(xtest::wait_until([&] { return read_file("text.txt.bak") == c.original; }, FILE_TIMEOUT_MS));
        ASSERT_TRUE(xtest::press_keys("ctrl+End"));
        ASSERT_TRUE(xtest::type_text("\xC3\xBC"));
        EXPECT_TRUE(file_becomes("text.txt", c.saved)) << read_file("text.txt");
        EXPECT_EQ(close_and_wait(window), 0);
        EXPECT_NE(said().find("converted and its original bytes are kept in text.txt.bak\n"), std::string::npos);
        ASSERT_EQ(unlink(path("text.txt.bak").c_str()), 0);
    }
}

// Whatever moment the process dies, text.txt holds one whole text: the one
// before or the one after some keystroke, never a torn or empty file.
TEST_F(Note, KillAtAnyMomentLeavesOneWholeText) {
    settings(DEFAULT_SETTINGS);
    std::string text(200000, 'x');  // large enough that a save takes a while
    for (size_t i = 80; i < text.size(); i += 80) text[i] = '\n';
    write_file("text.txt", text);
    std::mt19937 random(12345);
    const std::string typed = "abcdefghij";
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        xtest::XWindow window = start();
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(xtest::press_keys("ctrl+End"));
        xtest::Process typist;
        ASSERT_TRUE(typist.start({"xdotool", "type", "--delay", "5", typed}));
        usleep(static_cast<useconds_t>(random() % 60000));
        ASSERT_TRUE(note_->signal(SIGKILL));
        note_->wait_exit(EXIT_TIMEOUT_MS);
        typist.wait_exit(EXIT_TIMEOUT_MS);

        // The only texts ever saved are the old one plus some of the keys.
        std::string now = read_file("text.txt");
        ASSERT_GE(now.size(), text.size()) << "torn or emptied";
        EXPECT_EQ(now.compare(0, text.size(), text), 0) << "the old text changed";
        std::string added = now.substr(text.size());
        EXPECT_EQ(added, typed.substr(0, added.size()));
        text = now;
    }
}

}  // namespace
