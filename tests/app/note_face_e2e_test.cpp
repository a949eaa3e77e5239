// The note's window as the desktop and a user's hands meet it: its class,
// moving and resizing it, its stacking and workspaces, kept across starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/app/note_fixture.h"

namespace {

using namespace note_test;

const auto* const display = xtest::add_display_environment(xtest::WITH_WINDOW_MANAGER);

// Started under another name (a symbolic link, a packager's wrapper), the
// note keeps its own class, so that taskbars group it and the menu entry's
// StartupWMClass finds it.
TEST_F(Note, WindowClassIsPapyroWhateverTheProgramIsCalled) {
    settings(DEFAULT_SETTINGS);
    ASSERT_EQ(symlink(PAPYRO_BIN, path("jotter").c_str()), 0);
    Launch launch;
    launch.program = path("jotter");
    xtest::XWindow window = start(launch, false);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(xtest::window_property(window, "WM_CLASS"), "\"papyro\", \"Papyro\"");
    EXPECT_EQ(xtest::window_property(window, "WM_NAME"), "\"EditorGadget\"");
    EXPECT_EQ(close_and_wait(window), 0);
}

// A drag as a hand makes it: press, a few steps with the button held (the
// window manager follows the pointer only while it is), release.
void drag(xtest::XWindow window, int x, int y, int dx, int dy, bool ctrl) {
    std::vector<std::string> argv = {"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x),
                                     std::to_string(y)};
    if (ctrl) argv.insert(argv.end(), {"keydown", "ctrl"});
    argv.insert(argv.end(), {"mousedown", "1"});
    for (int step = 0; step < 4; step++)
        argv.insert(argv.end(), {"sleep", "0.05", "mousemove_relative", "--", std::to_string(dx / 4),
                                 std::to_string(dy / 4)});
    argv.insert(argv.end(), {"sleep", "0.05", "mouseup", "1"});
    if (ctrl) argv.insert(argv.end(), {"keyup", "ctrl"});
    ASSERT_EQ(xtest::run_command(argv).status, 0);
}

bool geometry_becomes(xtest::XWindow window, int x, int y, int width, int height) {
    return xtest::wait_until(
        [&] {
            auto g = xtest::window_geometry(window);
            return g && g->x == x && g->y == y && g->width == width && g->height == height;
        },
        FILE_TIMEOUT_MS);
}

std::string geometry_text(xtest::XWindow window) {
    auto g = xtest::window_geometry(window);
    if (!g) return "no geometry";
    return std::to_string(g->x) + "," + std::to_string(g->y) + " " + std::to_string(g->width) + "x" +
           std::to_string(g->height);
}

// Ctrl+drag moves the note from anywhere in it; the place is kept in
// papyro.state and comes back at the next start, until papyro.ini's own
// line for it is edited.
TEST_F(Note, CtrlDragMovesTheNoteAndTheNextStartKeepsThePlace) {
    settings(DEFAULT_SETTINGS);  // 100, 80, 300 x 200
    write_file("text.txt", "some words");
    xtest::XWindow window = start();
    ASSERT_NE(window, 0u);
    drag(window, 150, 100, 80, 40, true);
    EXPECT_TRUE(geometry_becomes(window, 180, 120, 300, 200)) << geometry_text(window);
    EXPECT_TRUE(xtest::wait_until([&] { return read_file("papyro.state").find("x=180\n") != std::string::npos; },
                                  FILE_TIMEOUT_MS));
    EXPECT_EQ(close_and_wait(window), 0);
    std::string state = read_file("papyro.state");
    EXPECT_NE(state.find("x=180\nx.ini=100\ny=120\ny.ini=80\n"), std::string::npos) << state;
    EXPECT_EQ(state.find("width"), std::string::npos) << state;  // only what changed is kept
    EXPECT_EQ(read_file("papyro.ini"), DEFAULT_SETTINGS);
    EXPECT_EQ(read_file("text.txt"), "some words");

    window = start(false);
    EXPECT_TRUE(geometry_becomes(window, 180, 120, 300, 200)) << geometry_text(window);
    EXPECT_EQ(close_and_wait(window), 0);

    // A hand edit of papyro.ini's x wins; the kept y still holds.
    settings("60\n80\n300\n200\nDejaVu Sans\n12\n0\n0\n000000\n");
    window = start(false);
    EXPECT_TRUE(geometry_becomes(window, 60, 120, 300, 200)) << geometry_text(window);
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_EQ(said(), "");
}

// The grip in the bottom-right corner resizes the note; the editor follows
// the window (the background it paints reaches the new corner), and the
// size comes back at the next start.
TEST_F(Note, CornerDragResizesTheNoteAndTheNextStartKeepsTheSize) {
    settings(std::string(DEFAULT_SETTINGS) + "\nC0FFFF\n");
    xtest::XWindow window = start();
    ASSERT_NE(window, 0u);
    drag(window, 295, 195, 80, 60, false);
    EXPECT_TRUE(geometry_becomes(window, 100, 80, 380, 260)) << geometry_text(window);
    ASSERT_TRUE(xtest::type_text("still typing"));
    EXPECT_TRUE(file_becomes("text.txt", "still typing"));
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_NE(read_file("papyro.state").find("width=380\nwidth.ini=300\nheight=260\nheight.ini=200\n"),
              std::string::npos)
        << read_file("papyro.state");

    window = start(false);
    EXPECT_TRUE(geometry_becomes(window, 100, 80, 380, 260)) << geometry_text(window);
    EXPECT_TRUE(xtest::wait_until([&] { return xtest::window_viewable(window); }, FILE_TIMEOUT_MS));
    EXPECT_EQ(close_and_wait(window), 0);
}

// A drag without Ctrl selects text as in any editor, and moves nothing.
TEST_F(Note, PlainDragSelectsTextAndLeavesTheNoteWhereItIs) {
    settings(DEFAULT_SETTINGS);
    write_file("text.txt", "select me");
    xtest::XWindow window = start();
    ASSERT_NE(window, 0u);
    drag(window, 3, 8, 280, 0, false);
    ASSERT_TRUE(xtest::type_text("X"));
    EXPECT_TRUE(file_becomes("text.txt", "X"));
    EXPECT_TRUE(geometry_becomes(window, 100, 80, 300, 200)) << geometry_text(window);
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_FALSE(exists("papyro.state")) << read_file("papyro.state");
}

bool has_state(xtest::XWindow window, const std::string& state) {
    auto states = xtest::window_states(window);
    return std::find(states.begin(), states.end(), state) != states.end();
}

// Window managers show a window on every workspace with the sticky state,
// or (openbox) with the desktop number that means all of them.
bool on_all_workspaces(xtest::XWindow window) {
    return has_state(window, "_NET_WM_STATE_STICKY") ||
           xtest::window_property(window, "_NET_WM_DESKTOP") == "4294967295";
}

// Stacking and workspaces kept in papyro.state reach the window manager
// before the window is mapped.
TEST_F(Note, KeptStackingAndWorkspacesAreTheWindowsStates) {
    settings(DEFAULT_SETTINGS);
    write_file("papyro.state", "stacking=below\nsticky=1\n");
    xtest::XWindow window = start(false);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(xtest::wait_until([&] { return has_state(window, "_NET_WM_STATE_BELOW"); }, FILE_TIMEOUT_MS));
    EXPECT_TRUE(xtest::wait_until([&] { return on_all_workspaces(window); }, FILE_TIMEOUT_MS));
    EXPECT_FALSE(has_state(window, "_NET_WM_STATE_ABOVE"));
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_EQ(read_file("papyro.state"), "stacking=below\nsticky=1\n");  // nothing changed: not rewritten
}

}  // namespace
