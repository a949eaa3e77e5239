// Undo and redo on real editors: the keys (whatever the lock keys), the
// right-click menu, what the toolkit's own edits group into, the program's
// edits clearing the history, and reloading as one step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "runtime/text/encoding.h"
#include "tests/gadget/gadget_fixture.h"

namespace {

// The keys are sent to a private display server with no window manager.
const auto* const display = xtest::add_display_environment(xtest::WITHOUT_WINDOW_MANAGER);

// Typing runs are timed by this clock, so that a slow machine cannot split
// them; a test moves it on to make a pause.
int64_t fake_now = 0;
// Installed as the editor's undo clock; tests make a pause by advancing fake_now instead of
// waiting.
int64_t fake_clock() { return fake_now; }

class Undo : public TypingTest {
protected:
    void SetUp() override {
        TypingTest::SetUp();
        // Reset for each test and installed before any key reaches an editor, so that every run
        // starts timed from zero.
        fake_now = 0;
        editor_undo_set_clock(fake_clock);
    }
    void TearDown() override {
        // Cleared before the base teardown, so that the next test does not keep this fixture's
        // clock.
        editor_undo_set_clock(nullptr);
        TypingTest::TearDown();
    }
    // Both go through the pump, so that the gadget events of each key are collected in events.
    bool press(const char* keys) { return xtest::press_keys(keys, pump); }
    bool typed(const char* keys) { return xtest::type_text(keys, pump); }

    // An edit as the view makes it for a key or a paste: one user action.
    static void user_inserts(GadgetObject* record, const char* utf8) {
        GtkTextBuffer* buffer = buffer_of(record);
        // The user-action bracket makes the history take the insert as one user edit, unlike the
        // program's own edits; the interactive insert defaults to editable.
        gtk_text_buffer_begin_user_action(buffer);
        gtk_text_buffer_insert_interactive_at_cursor(buffer, utf8, -1, TRUE);
        gtk_text_buffer_end_user_action(buffer);
    }
    // Line and column in characters, which is also what cursor returns.
    static void place_cursor(GadgetObject* record, int line, int column) {
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_line_offset(buffer_of(record), &at, line, column);
        gtk_text_buffer_place_cursor(buffer_of(record), &at);
    }
    static std::pair<int, int> cursor(GadgetObject* record) {
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_mark(buffer_of(record), &at, gtk_text_buffer_get_insert(buffer_of(record)));
        return {gtk_text_iter_get_line(&at), gtk_text_iter_get_line_offset(&at)};
    }
};

// Select all and type "x" is one step, so every undo brings back the whole text; each lock key is
// pressed once to turn it on and once to turn it off, with undo and redo tried in between.
TEST_F(Undo, KeysUndoAndRedoWhateverTheLockKeys) {
    make_editor(0);
    gadget_set_text(0, u"hello world");
    ASSERT_TRUE(focus_editor(0));
    ASSERT_TRUE(press("ctrl+a"));
    ASSERT_TRUE(typed("x"));
    ASSERT_TRUE(text_becomes(0, u"x"));
    struct {
        const char* keys;
        const char16_t* text;
    } const steps[] = {
        {"ctrl+z", u"hello world"},    {"ctrl+shift+z", u"x"}, {"ctrl+z", u"hello world"},
        {"ctrl+y", u"x"},              {"Caps_Lock", u"x"},    {"ctrl+z", u"hello world"},
        {"ctrl+shift+z", u"x"},        {"Caps_Lock", u"x"},    {"Num_Lock", u"x"},
        {"ctrl+z", u"hello world"},    {"ctrl+y", u"x"},       {"Num_Lock", u"x"},
    };
    std::u16string before = u"x";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys);
        events.clear();
        ASSERT_TRUE(press(step.keys));
        EXPECT_TRUE(text_becomes(0, step.text));
        // An undo or redo posts the change, as typing does.
        if (step.text != before) {
            EXPECT_FALSE(events.empty());
        }
        before = step.text;
    }
}

// "one two" makes two word steps, "one " and "two"; the 2000 ms pause makes "x" a step, the Left
// and Right jump makes "y" one, and the two Backspaces make one more. Undo then takes these back
// newest first.
TEST_F(Undo, TypingOnTheViewGroupsIntoRunsBrokenByWordsPausesAndJumps) {
    make_editor(0);
    ASSERT_TRUE(focus_editor(0));
    ASSERT_TRUE(typed("one two"));
    ASSERT_TRUE(text_becomes(0, u"one two"));
    fake_now += 2000;
    ASSERT_TRUE(typed("x"));
    ASSERT_TRUE(text_becomes(0, u"one twox"));
    // Away and back: the next key starts a step of its own.
    ASSERT_TRUE(press("Left"));
    ASSERT_TRUE(press("Right"));
    ASSERT_TRUE(typed("y"));
    ASSERT_TRUE(text_becomes(0, u"one twoxy"));
    ASSERT_TRUE(press("BackSpace"));
    ASSERT_TRUE(press("BackSpace"));
    ASSERT_TRUE(text_becomes(0, u"one two"));
    for (const char16_t* text : {u"one twoxy", u"one twox", u"one two", u"one ", u""}) {
        ASSERT_TRUE(press("ctrl+z"));
        EXPECT_TRUE(text_becomes(0, text));
    }
}

// Finds a menu item by its label, mnemonic underscore included, and returns null if none matches;
// only the child list is freed, not the children.
GtkWidget* menu_item(GtkWidget* menu, const char* label) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* found = nullptr;
    for (GList* child = children; child && !found; child = child->next) {
        const char* text = GTK_IS_MENU_ITEM(child->data) ? gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)) : nullptr;
        if (text && std::string(text) == label) found = GTK_WIDGET(child->data);
    }
    g_list_free(children);
    return found;
}

TEST_F(Undo, MenuOffersUndoAndRedoWhenThereIsSomethingToDo) {
    GadgetObject* record = make_editor(0);
    gadget_set_text(0, u"text");
    // The menu as the view builds it for a right click.
    auto sensitivity = [&](GtkWidget* menu) {
        // Emitted as the view emits it for a right click, so that the editor adds its items to the
        // given menu.
        g_signal_emit_by_name(record->widget, "populate-popup", menu);
        GtkWidget* undo = menu_item(menu, "_Undo");
        GtkWidget* redo = menu_item(menu, "_Redo");
        EXPECT_TRUE(undo && redo);
        return std::string(undo && gtk_widget_get_sensitive(undo) ? "undo" : "-") + "," +
               (redo && gtk_widget_get_sensitive(redo) ? "redo" : "-");
    };
    auto activate = [&](const char* label) {
        // Sinking the floating menu makes this code its owner; destroy and unref then release it
        // after use.
        GtkWidget* menu = g_object_ref_sink(gtk_menu_new());
        g_signal_emit_by_name(record->widget, "populate-popup", menu);
        if (GtkWidget* item = menu_item(menu, label)) gtk_menu_item_activate(GTK_MENU_ITEM(item));
        gtk_widget_destroy(menu);
        g_object_unref(menu);
    };
    auto state = [&] {
        GtkWidget* menu = g_object_ref_sink(gtk_menu_new());
        std::string result = sensitivity(menu);
        gtk_widget_destroy(menu);
        g_object_unref(menu);
        return result;
    };

    // Text set by the program leaves nothing to undo.
    EXPECT_EQ(state(), "-,-");
    place_cursor(record, 0, 4);
    user_inserts(record, "s");
    EXPECT_EQ(state(), "undo,-");
    drain_gadget_events();
    activate("_Undo");
    EXPECT_EQ(buffer_text(record), "text");
    // Undo from the menu posts exactly one gadget event, as a key would.
    EXPECT_EQ(drain_gadget_events(), 1);
    EXPECT_EQ(state(), "-,redo");
    activate("_Redo");
    EXPECT_EQ(buffer_text(record), "texts");
    EXPECT_EQ(state(), "undo,-");

    // A read-only editor keeps its history but does not use it.
    record->ops->set_attribute(record, EDITOR_READ_ONLY, 1);
    EXPECT_EQ(state(), "-,-");
    EXPECT_EQ(editor_undo(0), 0);
    EXPECT_EQ(buffer_text(record), "texts");
    record->ops->set_attribute(record, EDITOR_READ_ONLY, 0);
    EXPECT_EQ(editor_undo(0), 1);
    EXPECT_EQ(buffer_text(record), "text");
}

TEST_F(Undo, TheProgramsOwnEditsClearTheHistory) {
    GadgetObject* record = make_editor(0);
    const GadgetOps& ops = *record->ops;
    struct {
        const char* name;
        void (*edit)(GadgetObject*, const GadgetOps&);
    } const edits[] = {
        {"gadget_set_text", [](GadgetObject*, const GadgetOps&) { gadget_set_text(0, u"new"); }},
        {"gadget_set_text, same text",
         [](GadgetObject* r, const GadgetOps&) {
             // Setting the same text again still counts as the program's edit and clears the
             // history.
             char16_t* same = utf8_to_string_alloc(buffer_text(r).c_str());
             gadget_set_text(0, same);
             free(same);
         }},
        {"add_item", [](GadgetObject* r, const GadgetOps& o) { o.add_item(r, -1, "c"); }},
        {"remove_item", [](GadgetObject* r, const GadgetOps& o) { o.remove_item(r, 0); }},
        {"set_item_text", [](GadgetObject* r, const GadgetOps& o) { o.set_item_text(r, 1, "c"); }},
        {"clear_items", [](GadgetObject* r, const GadgetOps& o) { o.clear_items(r); }},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        // Each round starts from text set by the program, then a user insert gives the history a
        // step for the edit under test to clear.
        gadget_set_text(0, u"a\nb");
        user_inserts(record, "typed");
        e.edit(record, ops);
        std::string after = buffer_text(record);
        EXPECT_EQ(editor_undo(0), 0);
        EXPECT_EQ(buffer_text(record), after);
    }
}

TEST_F(Undo, ReloadIsOneStepThatKeepsTheCursorsLineAndColumn) {
    struct Case {
        const char* before;
        int line, column;
        const char* after;
        int new_line, new_column;
    } const cases[] = {
        {"line one\nline two\nline three", 1, 5, "line one\nline 2\nline three!", 1, 5},
        {"line one\nline two\nline three", 1, 8, "line one\nli\nx", 1, 2},
        {"line one\nline two\nline three", 2, 3, "only", 0, 3},
        {"text", 0, 2, "", 0, 0},
        {"", 0, 0, "new\ntext", 0, 0},
        // Changes inside a character's bytes, at the start and at the end.
        {"caf\xC3\xA9 ok", 0, 6, "caf\xC3\xA8 ok", 0, 6},
        {"\xC3\xA9", 0, 1, "\xC2\xA9", 0, 1},
    };
    GadgetObject* record = make_editor(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        record->ops->set_text(record, c.before);
        place_cursor(record, c.line, c.column);
        drain_gadget_events();
        char16_t* after = utf8_to_string_alloc(c.after);
        editor_reload_text(0, after);
        free(after);
        EXPECT_EQ(buffer_text(record), c.after);
        EXPECT_EQ(cursor(record), std::make_pair(c.new_line, c.new_column));
        // A reload posts at least one gadget event, as a user change does.
        EXPECT_GE(drain_gadget_events(), 1);
        // The whole reload is one step: one undo restores the old text, a second finds nothing,
        // and one redo brings the new text back.
        EXPECT_EQ(editor_undo(0), 1);
        EXPECT_EQ(buffer_text(record), c.before);
        EXPECT_EQ(editor_undo(0), 0);
        EXPECT_EQ(editor_redo(0), 1);
        EXPECT_EQ(buffer_text(record), c.after);
    }

    // The user's steps before a reload stay; an unchanged text adds none.
    gadget_set_text(0, u"one");
    place_cursor(record, 0, 3);
    user_inserts(record, " two");
    // The first reload matches the buffer and adds no step; the second adds one, and the user's
    // "!" one more, so three undos lead back to "one".
    editor_reload_text(0, u"one two");
    editor_reload_text(0, u"one two, three");
    user_inserts(record, "!");
    for (const char* text : {"one two, three", "one two", "one"}) {
        EXPECT_EQ(editor_undo(0), 1);
        EXPECT_EQ(buffer_text(record), text);
    }
    EXPECT_EQ(editor_undo(0), 0);
}

}  // namespace
