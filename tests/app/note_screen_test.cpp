// Fitting the note into the room its monitor gives it, and finding that
// room on a real screen.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "app/note_screen.h"
#include "tests/support/xtest.h"

// After the test framework: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

std::ostream& operator<<(std::ostream& out, const NoteArea& a) {
    return out << a.x << "," << a.y << " " << a.width << "x" << a.height;
}

namespace {

const auto* const display = xtest::add_display_environment(xtest::WITHOUT_WINDOW_MANAGER);

TEST(NoteScreen, FitsInsideTheRoomMovingAsLittleAsPossible) {
    const NoteArea room{0, 30, 1024, 738};  // a panel along the top
    struct Case {
        NoteArea wanted, fit;
    };
    const Case cases[] = {
        {{130, 90, 360, 260}, {130, 90, 360, 260}},           // fits: stays exactly there
        {{0, 30, 1024, 738}, {0, 30, 1024, 738}},             // fills the room exactly
        {{5000, 5000, 300, 200}, {724, 568, 300, 200}},       // off to the right and below
        {{-5000, -5000, 300, 200}, {0, 30, 300, 200}},        // off to the left and above
        {{900, 10, 300, 200}, {724, 30, 300, 200}},           // partly off: the least move
        {{100, 100, 99999999, 99999999}, {0, 30, 1024, 738}}, // larger than the room
        {{INT32_MAX, INT32_MIN, INT32_MAX, 50}, {0, 30, 1024, 50}},  // no overflow on the way
    };
    for (const Case& c : cases) EXPECT_EQ(note_fit_area(c.wanted, room), c.fit) << c.wanted;
    // A second monitor to the right of the first.
    EXPECT_EQ(note_fit_area({2000, 100, 400, 300}, {1024, 0, 1280, 1024}), (NoteArea{1904, 100, 400, 300}));
}

// Panels and docks reach the note as the work area the desktop publishes on
// the root window; with no window manager here, the test publishes it.
TEST(NoteScreen, KeepsOutOfTheStripsTheWorkAreaLeavesOut) {
    Display* x = xtest::x_display();
    ASSERT_NE(x, nullptr);
    long area[] = {20, 40, 904, 688};  // panels: 40 along the top, 40 at the bottom, docks of 20 and 100
    XChangeProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(area), 4);
    XSync(x, False);
    ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
    struct Case {
        NoteArea wanted, fit;
    };
    const Case cases[] = {
        {{100, 0, 300, 200}, {100, 40, 300, 200}},           // under the top panel
        {{0, 700, 300, 200}, {20, 528, 300, 200}},           // over the left dock and the bottom panel
        {{800, 100, 300, 200}, {624, 100, 300, 200}},        // over the right dock
        {{100, 100, 2000, 2000}, {20, 40, 904, 688}},        // larger than the work area
        {{130, 90, 360, 260}, {130, 90, 360, 260}},          // inside: stays
    };
    ::testing::internal::CaptureStderr();  // each change is said there
    for (const Case& c : cases) EXPECT_EQ(note_fit_on_screen(c.wanted), c.fit) << c.wanted;
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
