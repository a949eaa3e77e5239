// The editor's text after real key presses, read the way the note reads it:
// after each return of the event wait.
#include <gtest/gtest.h>

#include <string>

#include "tests/gadget/gadget_fixture.h"

namespace {

const auto* const display = xtest::add_display_environment(xtest::WITHOUT_WINDOW_MANAGER);

using Typing = TypingTest;

TEST_F(Typing, TypedTextIncludingNonBmpCharactersReachesTheText) {
    make_editor(0);
    ASSERT_TRUE(focus_editor(0));
    ASSERT_TRUE(xtest::type_text("h\xC3\xA9llo \xF0\x9D\x84\x9E\n\xE2\x82\xAC\xF0\x9F\x98\x80!", pump));
    EXPECT_TRUE(text_becomes(0, u"h\u00e9llo \U0001D11E\n\u20ac\U0001F600!"));
    ASSERT_FALSE(events.empty());
    for (const Event& e : events) EXPECT_EQ(e, (Event{EVENT_GADGET, 0, 0}));
    // Deleting a character outside the plane removes both of its units.
    for (int i = 0; i < 2; i++) ASSERT_TRUE(xtest::press_keys("BackSpace", pump));
    EXPECT_TRUE(text_becomes(0, u"h\u00e9llo \U0001D11E\n\u20ac"));
}

TEST_F(Typing, ReadOnlyEditorRejectsTypingUntilMadeEditable) {
    GadgetObject* record = make_editor(0, EDITOR_READ_ONLY);
    gadget_set_text(0, u"fixed");
    ASSERT_TRUE(focus_editor(0));
    ASSERT_TRUE(xtest::type_text("abc", pump));
    record->ops->set_attribute(record, EDITOR_READ_ONLY, 0);
    ASSERT_TRUE(xtest::press_keys("ctrl+End", pump));
    ASSERT_TRUE(xtest::type_text("d", pump));
    // Keys arrive in order: once "d" is in, "abc" has been turned away.
    EXPECT_TRUE(text_becomes(0, u"fixedd"));
}

// The editor inserts typed text itself (so that a key need not wait for its
// paragraph's layout): it must still replace a selection, overwrite in
// overwrite mode but never a line end, and leave the cursor where up and
// down go from its new column.
TEST_F(Typing, TypedTextReplacesSelectionsAndOverwritesAsTheViewWould) {
    make_editor(0);
    gadget_set_text(0, u"abc\ndefg");
    ASSERT_TRUE(focus_editor(0));
    for (const char* key : {"ctrl+Home", "Right", "shift+Right"}) ASSERT_TRUE(xtest::press_keys(key, pump));
    ASSERT_TRUE(xtest::type_text("X", pump));
    EXPECT_TRUE(text_becomes(0, u"aXc\ndefg"));
    ASSERT_TRUE(xtest::press_keys("Insert", pump));
    ASSERT_TRUE(xtest::type_text("YZ", pump));
    EXPECT_TRUE(text_becomes(0, u"aXYZ\ndefg"));
    ASSERT_TRUE(xtest::press_keys("Insert", pump));
    ASSERT_TRUE(xtest::press_keys("Down", pump));
    ASSERT_TRUE(xtest::type_text("!", pump));
    EXPECT_TRUE(text_becomes(0, u"aXYZ\ndefg!"));
    ASSERT_TRUE(xtest::press_keys("Up", pump));
    ASSERT_TRUE(xtest::type_text("?", pump));
    EXPECT_TRUE(text_becomes(0, u"aXYZ?\ndefg!"));
}

}  // namespace
