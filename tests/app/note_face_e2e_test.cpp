// The note's window as the desktop and a user's hands meet it: its class,
// moving and resizing it, its stacking and workspaces, kept across starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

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

}  // namespace
