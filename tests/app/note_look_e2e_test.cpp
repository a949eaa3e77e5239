// The note's look as the user sees it on the screen: the background of the
// eleventh line, and the values papyro.state keeps across starts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/app/note_fixture.h"

// After the test headers: Xlib defines words they use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace note_test;

const auto* const display = xtest::add_display_environment(xtest::WITH_WINDOW_MANAGER);

// The pixel as 0xRRGGBB, as the server has it drawn.
std::optional<unsigned long> pixel(xtest::XWindow window, int x, int y) {
    xtest::XErrorTrap trap;
    XImage* image = XGetImage(xtest::x_display(), window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
}

bool pixel_becomes(xtest::XWindow window, int x, int y, unsigned long rgb) {
    return xtest::wait_until([&] { return pixel(window, x, y) == rgb; }, FILE_TIMEOUT_MS);
}

TEST_F(Note, EleventhLinePaintsTheBackground) {
    // Blue first: C0FFFF is a pale yellow, 0xFFFFC0 on the screen.
    settings(std::string(DEFAULT_SETTINGS) + "\nC0FFFF\n");
    xtest::XWindow window = start(false);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(pixel_becomes(window, 150, 150, 0xFFFFC0)) << std::hex << pixel(window, 150, 150).value_or(0);
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_EQ(said(), "");
}

}  // namespace
