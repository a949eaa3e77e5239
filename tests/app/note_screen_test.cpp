// Fitting the note into the room its monitor gives it.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "app/note_screen.h"

std::ostream& operator<<(std::ostream& out, const NoteArea& a) {
    return out << a.x << "," << a.y << " " << a.width << "x" << a.height;
}

namespace {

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

}  // namespace
