// Starting the built papyro the ways that used to trap the user: settings
// that are missing, blocking, too small, too large, off the screen or
// unreadable in size; the command line; no display. Each start must give a
// note the user can see and use, or a clear line and status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/xtest.h"

// After the test framework: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const auto* const display = xtest::add_display_environment(xtest::WITH_WINDOW_MANAGER);

constexpr int SCREEN_WIDTH = 1024, SCREEN_HEIGHT = 768;  // the harness's server
constexpr int WINDOW_TIMEOUT_MS = 5000;
constexpr int EXIT_TIMEOUT_MS = 5000;

// Lines 1-9 with font size 0 (so the toolkit's size) and black text.
std::string settings_text(const std::string& x, const std::string& y, const std::string& width,
                          const std::string& height, const std::string& font_size, const std::string& tenth = "") {
    return x + "\n" + y + "\n" + width + "\n" + height + "\nDejaVu Sans\n" + font_size + "\n0\n0\n000000\n" + tenth;
}

class Startup : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "papyro's stderr:\n" << said() << "\n";
    }
    void settings(const std::string& text) { folder_.write("papyro.ini", text); }
    std::string said() const { return folder_.read("stderr.log"); }

    // Starts papyro in `cwd` (the test's folder when empty), under `wrapper`
    // when given, and waits for its window.
    xtest::XWindow start(const std::vector<std::string>& arguments = {}, const std::string& cwd = "",
                         const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> argv = wrapper;
        argv.push_back(PAPYRO_BIN);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        xtest::SpawnOptions options;
        options.cwd = cwd.empty() ? folder_.path() : cwd;
        options.output_path = folder_.path("stderr.log");
        note_.emplace();
        EXPECT_TRUE(note_->start(argv, options));
        return xtest::find_window(note_->pid(), WINDOW_TIMEOUT_MS);
    }
    std::optional<int> close_and_wait(xtest::XWindow window) {
        EXPECT_TRUE(xtest::wm_close(window));
        return note_->wait_exit(EXIT_TIMEOUT_MS);
    }

    std::optional<xtest::Process> note_;
    xtest::TempFolder folder_{"startup"};
};

// ---- Settings -------------------------------------------------------------------

struct SettingsCase {
    const char* name;
    std::optional<std::string> file;  // none: no papyro.ini at all
    bool fifo;
    const char* said;  // what the one stderr line holds; empty: nothing is said
};

TEST_F(Startup, EverySettingsFileGivesAWholeNoteOnTheScreen) {
    const SettingsCase cases[] = {
        {"missing", std::nullopt, false, "cannot read papyro.ini"},
        {"empty", "", false, "papyro.ini is empty"},
        {"fifo", std::nullopt, true, "papyro.ini is not a regular file"},
        {"width 0", settings_text("130", "90", "0", "200", "12"), false, "width 0 is below 50, using 360"},
        {"width -5", settings_text("130", "90", "-5", "200", "12"), false, "width -5 is below 50, using 360"},
        {"width 99999999", settings_text("130", "90", "99999999", "200", "12"), false, "would not fit on the screen"},
        {"position 5000,5000", settings_text("5000", "5000", "300", "200", "12"), false, "would not fit on the screen"},
        {"font size 0", settings_text("130", "90", "300", "200", "0"), false, "font size 0 is not above 0"},
        {"font size -12", settings_text("130", "90", "300", "200", "-12"), false, "font size -12 is not above 0"},
        {"font size 99999999", settings_text("130", "90", "300", "200", "99999999"), false,
         "font size 99999999 is above 500, using 500"},
        {"ten lines, wrap 0", settings_text("130", "90", "300", "200", "12", "0\n"), false, ""},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(folder_.path("papyro.ini").c_str());
        if (c.file) settings(*c.file);
        if (c.fifo) {
            ASSERT_EQ(mkfifo(folder_.path("papyro.ini").c_str(), 0600), 0);
        }
        xtest::XWindow window = start();
        ASSERT_NE(window, 0u) << "no window within " << WINDOW_TIMEOUT_MS << " ms";
        auto geometry = xtest::window_geometry(window);
        ASSERT_TRUE(geometry.has_value());
        EXPECT_GE(geometry->width, 50);
        EXPECT_GE(geometry->height, 50);
        EXPECT_GE(geometry->x, 0);
        EXPECT_GE(geometry->y, 0);
        EXPECT_LE(geometry->x + geometry->width, SCREEN_WIDTH);
        EXPECT_LE(geometry->y + geometry->height, SCREEN_HEIGHT);
        EXPECT_EQ(close_and_wait(window), 0);

        std::string log = said();
        if (*c.said) {
            EXPECT_NE(log.find(c.said), std::string::npos) << log;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        } else {
            EXPECT_EQ(log, "");
        }
        for (const char* complaint : {"WARNING", "CRITICAL", "Gtk-", "Pango-", "GLib-"})
            EXPECT_EQ(log.find(complaint), std::string::npos) << log;
    }
}

TEST_F(Startup, NoteOffTheScreenIsMovedOnAndShrunkToIt) {
    settings(settings_text("5000", "-5000", "99999999", "300", "12"));
    xtest::XWindow window = start();
    ASSERT_NE(window, 0u);
    auto geometry = xtest::window_geometry(window);
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(geometry->x, 0);
    EXPECT_EQ(geometry->y, 0);
    EXPECT_EQ(geometry->width, SCREEN_WIDTH);
    EXPECT_EQ(geometry->height, 300);
    EXPECT_EQ(close_and_wait(window), 0);
}

// Launchers and cron may start the note with stderr closed. Whatever the
// toolkit opens first must not take its number: the note's first line on
// stderr (here, that papyro.ini is missing) would go into the X connection.
TEST_F(Startup, ClosedStderrStillSavesEndsOnSignalAndFreesTheFolder) {
    xtest::XWindow window = start({}, "", {"sh", "-c", "exec \"$@\" 2>&-", "sh"});
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(xtest::focus_window(window));
    ASSERT_TRUE(xtest::type_text("kept"));
    EXPECT_TRUE(xtest::wait_until([&] { return folder_.read("text.txt") == "kept"; }, 3000));
    ASSERT_TRUE(note_->signal(SIGTERM));
    EXPECT_EQ(note_->wait_exit(EXIT_TIMEOUT_MS), 0);

    window = start();  // a held folder lock would send this one to the first
    ASSERT_NE(window, 0u) << said();
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_EQ(said().find("already"), std::string::npos) << said();
}

// ---- What the note draws --------------------------------------------------------

// Dark pixels (mean of the channels below half) in the window's rows
// [top, bottom), or -1 when the window cannot be read.
int dark_pixels(xtest::XWindow window, int width, int top, int bottom) {
    xtest::XErrorTrap trap;
    XImage* image = XGetImage(xtest::x_display(), window, 0, top, width, bottom - top, AllPlanes, ZPixmap);
    if (!image) return -1;
    int dark = 0;
    for (int y = 0; y < bottom - top; y++)
        for (int x = 0; x < width; x++) {
            unsigned long pixel = XGetPixel(image, x, y);
            int sum = static_cast<int>(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF));
            if (sum < 3 * 128) dark++;
        }
    XDestroyImage(image);
    return dark;
}

TEST_F(Startup, TypedTextShowsAtTheDefaultSizeAndWrapsUnlessTurnedOff) {
    constexpr int WIDTH = 300, HEIGHT = 200;
    // Several rows' worth at any usual size, far from the bottom of the note.
    const std::string typed =
        "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore "
        "et dolore magna aliqua";
    struct Case {
        const char* name;
        std::string tenth;
        bool wraps;
    };
    const Case cases[] = {{"nine lines", "", true}, {"tenth line 0", "0\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings(settings_text("130", "90", std::to_string(WIDTH), std::to_string(HEIGHT), "0", c.tenth));
        unlink(folder_.path("text.txt").c_str());
        xtest::XWindow window = start();
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(xtest::focus_window(window));
        ASSERT_TRUE(xtest::type_text(typed));
        ASSERT_TRUE(xtest::wait_until([&] { return folder_.read("text.txt") == typed; }, 3000));

        // The first row holds text, so the glyphs have a size; the rows
        // below hold the rest of the line only when it wraps; the bottom
        // strip holds a scroll bar (its arrows are dark) only when not.
        auto first_row = [&] { return dark_pixels(window, WIDTH, 0, 30); };
        auto rows_below = [&] { return dark_pixels(window, WIDTH, 40, 120); };
        auto bottom_strip = [&] { return dark_pixels(window, WIDTH, HEIGHT - 20, HEIGHT); };
        EXPECT_TRUE(xtest::wait_until([&] { return first_row() > 100; }, 3000)) << first_row();
        if (c.wraps) {
            EXPECT_TRUE(xtest::wait_until([&] { return rows_below() > 100; }, 3000)) << rows_below();
            EXPECT_EQ(bottom_strip(), 0);
        } else {
            EXPECT_TRUE(xtest::wait_until([&] { return bottom_strip() > 0; }, 3000));
            EXPECT_EQ(rows_below(), 0);
        }
        EXPECT_EQ(close_and_wait(window), 0);
        EXPECT_EQ(said(), "papyro: papyro.ini: font size 0 is not above 0, using the desktop's size\n");
    }
}

// ---- The command line -----------------------------------------------------------

TEST_F(Startup, CommandLineOptionsAnswerWithoutOpeningANote) {
    struct Case {
        std::vector<std::string> argv;
        int status;
        const char* out;  // what stdout begins with; empty: stdout stays empty
        const char* err;  // what stderr begins with; empty: stderr stays empty
    };
    const Case cases[] = {
        {{PAPYRO_BIN, "--help"}, 0, "Usage: papyro [OPTION] [FOLDER]\n", ""},
        {{PAPYRO_BIN, "--version"}, 0, "papyro " PAPYRO_VERSION "\n", ""},
        {{PAPYRO_BIN, "--bogus"}, 2, "", "papyro: unknown option '--bogus'\nUsage: papyro [OPTION] [FOLDER]\n"},
        {{PAPYRO_BIN, "/tmp", "/tmp"}, 2, "", "papyro: only one folder, not also '/tmp'\nUsage:"},
        {{PAPYRO_BIN, "/nonexistent/folder"}, 1, "", "papyro: cannot enter the folder /nonexistent/folder: No such"},
        {{"env", "-u", "DISPLAY", PAPYRO_BIN}, 1, "", "papyro: cannot open an X display: no DISPLAY set\n"},
        {{"env", "DISPLAY=", PAPYRO_BIN}, 1, "", "papyro: cannot open an X display: no DISPLAY set\n"},
        // No server listens on these; the option wins over the variable.
        {{"env", "DISPLAY=:65001", PAPYRO_BIN}, 1, "", "papyro: cannot open the X display :65001\n"},
        {{PAPYRO_BIN, "--display=:65002"}, 1, "", "papyro: cannot open the X display :65002\n"},
        {{"env", "-u", "DISPLAY", PAPYRO_BIN, "--display", ":65003"}, 1, "", "papyro: cannot open the X display :65003\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        xtest::CommandResult result = xtest::run_command(c.argv, EXIT_TIMEOUT_MS);
        EXPECT_FALSE(result.timed_out) << "a note opened";
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
        if (!*c.out) {
            EXPECT_EQ(result.out, "");
        }
        if (!*c.err) {
            EXPECT_EQ(result.err, "");
        }
    }
    // The help names the manual; the version and the lack of a display are
    // one line each, with nothing from the toolkit around them.
    EXPECT_NE(xtest::run_command({PAPYRO_BIN, "--help"}).out.find("man papyro"), std::string::npos);
    EXPECT_EQ(xtest::run_command({PAPYRO_BIN, "--version"}).out, "papyro " PAPYRO_VERSION "\n");
    EXPECT_EQ(xtest::run_command({PAPYRO_BIN, "--display=:65002"}).err, "papyro: cannot open the X display :65002\n");
}

TEST_F(Startup, FolderArgumentRunsTheNoteThere) {
    settings(settings_text("130", "90", "300", "200", "12"));
    xtest::XWindow window = start({folder_.path()}, "/");
    ASSERT_NE(window, 0u);
    auto geometry = xtest::window_geometry(window);  // the folder's papyro.ini, not the current folder's
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(geometry->x, 130);
    EXPECT_EQ(geometry->y, 90);
    ASSERT_TRUE(xtest::focus_window(window));
    ASSERT_TRUE(xtest::type_text("here"));
    EXPECT_TRUE(xtest::wait_until([&] { return folder_.read("text.txt") == "here"; }, 3000));
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_EQ(said(), "");
}

}  // namespace
