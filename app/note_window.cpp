// The note window and its autosave loop.
//
// One borderless window kept above the others, filled by an editor. After
// every return of the event wait the editor's text is compared with the text
// of the last successful save and saved when it differs; a failed save is
// simply tried again after the next return. Changes that other programs make
// to text.txt are taken in before that comparison, and a bar across the top
// says why saving fails. A close request (or the end of the session:
// SIGTERM, SIGHUP, SIGINT) ends the loop after one last save; text that save
// could not put into text.txt goes to a rescue file.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <initializer_list>

#include "app/note.h"
#include "app/note_bar.h"
#include "app/note_rescue.h"
#include "app/note_handles.h"
#include "app/note_look.h"
#include "app/note_menu.h"
#include "app/note_screen.h"
#include "app/note_state.h"
#include "app/note_watch.h"
#include "app/program.h"
#include "runtime/gadget/editor.h"
#include "runtime/gadget/fonts.h"
#include "runtime/gadget/gadgets.h"
#include "runtime/window/events.h"
#include "runtime/window/toolkit.h"
#include "runtime/window/windows.h"

namespace {

constexpr uint32_t NOTE_WINDOW_FLAGS = WINDOW_NO_BORDER | WINDOW_TITLE_MENU;  // 0x84
// The toolkit's cursor blinks for ever by default, waking the note twice a
// second; stop it after this many seconds without input.
constexpr int CURSOR_BLINK_SECONDS = 10;

// Signals arrive on the main loop (never inside a signal handler) and become
// a close request, so they end the note the way closing the window does.
gboolean on_end_signal(gpointer) {
    event_post(EVENT_CLOSE_WINDOW, 0, NOTE_OBJECT, 0);
    return G_SOURCE_CONTINUE;
}

void watch_end_signals() {
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(signal_number, on_end_signal, nullptr);
}

int32_t font_flags(int32_t bold, int32_t italic) {
    // Only the exact pairs of 0 and 1 choose a font; anything else keeps the
    // editor's default font.
    if ((bold != 0 && bold != 1) || (italic != 0 && italic != 1)) return -1;
    return (bold ? FONT_BOLD : 0) | (italic ? FONT_ITALIC : 0);
}

}  // namespace

bool note_window_build() {
    NoteState& note = program.note;
    note_load_look();
    NoteArea fit = note_fit_on_screen({note.look.x, note.look.y, note.look.width, note.look.height});
    note.look.x = fit.x;
    note.look.y = fit.y;
    note.look.width = fit.width;
    note.look.height = fit.height;
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-timeout", CURSOR_BLINK_SECONDS, nullptr);
    // Taskbars, docks and the menu entry's StartupWMClass know the note by
    // its class, whatever name it was started under; the window takes the
    // class when it is made.
    g_set_prgname("papyro");
    gdk_set_program_class("Papyro");
    // The window is shown only once the editor holds the text and the focus:
    // keys typed the moment it appears must not fall on a window without
    // an editor.
    if (!window_open(NOTE_OBJECT, note.look.x, note.look.y, note.look.width, note.look.height, u"EditorGadget",
                     NOTE_WINDOW_FLAGS | WINDOW_HIDDEN, 0))
        return false;
    note_look_apply_to_window();
    editor_create(NOTE_OBJECT, 0, 0, note.look.width, note.look.height,
                  (note.words.read_only ? EDITOR_READ_ONLY : 0) | (note.look.wrap ? EDITOR_WRAP : 0));
    int32_t flags = font_flags(note.look.bold, note.look.italic);
    if (flags >= 0 && font_load(NOTE_OBJECT, note.look.settings[4], note.look.font_size, flags))
        gadget_set_font(NOTE_OBJECT, font_handle(NOTE_OBJECT));
    gadget_set_color(NOTE_OBJECT, COLOR_FRONT, note.look.colour);
    if (note.look.background != -1) gadget_set_color(NOTE_OBJECT, COLOR_BACK, note.look.background);
    gadget_set_text(NOTE_OBJECT, note.words.text);
    // The editor holds the text from here on; a second copy would double
    // what a large note costs.
    str_assign(&note.words.text, nullptr);
    gadget_activate(NOTE_OBJECT);
    note_handles_attach();
    note_menu_attach();
    gtk_widget_show(window_object(NOTE_OBJECT)->window);
    // Only the requests go out here. Letting the toolkit run until it is
    // idle would lay out the whole text first, seconds for a large note, and
    // no key typed meanwhile would be saved; the loop lets the layout go on
    // in the background instead.
    gdk_flush();
    // The icon is looked up in the icon theme, which takes longer than
    // anything above: the window shows first, and the icon follows it.
    gtk_window_set_icon_name(GTK_WINDOW(window_object(NOTE_OBJECT)->window), "papyro");
    return true;
}

namespace {

void show_state() {
    std::string trouble = note_trouble();
    if (!trouble.empty()) return note_bar_show(trouble);
    bool dismissable = false;
    std::string notice = note_watch_notice(&dismissable);
    if (!notice.empty()) return note_bar_show(notice, dismissable ? note_watch_dismiss : nullptr);
    note_bar_show(note_notice_current(), note_notice_dismiss);
}

// How long the last save took, and since when a pass has left a change
// unsaved because more typing was queued (0: none left).
int64_t last_save_us;
int64_t deferred_since_us;

// More typing is queued and the pass after it will see it too: one save for
// a burst of keys instead of one per key. Never for longer than a save
// takes, so nothing typed waits for more than about one save.
bool leave_to_next_pass() {
    if (!toolkit_input_pending()) return false;
    int64_t now = g_get_monotonic_time();
    if (!deferred_since_us) deferred_since_us = now;
    return now - deferred_since_us < last_save_us;
}

// The editor's text matches the saved text: until the editor changes again,
// or the saved text moves, a pass knows the comparison's result without
// reading the whole text.
void note_matched(NoteState& note) { note.words.matched_changes = editor_change_count(NOTE_OBJECT) + 1; }

// Another program may change text.txt again and again while a save is
// under way; after this many tries the pass leaves the save to the next.
constexpr int SAVE_TRIES = 3;

void autosave_pass(bool may_defer) {
    NoteState& note = program.note;
    // At close no report will come after this pass: the file itself is looked at.
    bool took_in = note_watch_take_in(may_defer ? WatchLook::REPORTED : WatchLook::NOW);  // may move the saved text
    if (note.words.read_only) return;  // its editor cannot change, and nothing may be saved
    bool unchanged = note.words.matched_changes == editor_change_count(NOTE_OBJECT) + 1;
    if (unchanged && !took_in && !note.words.save_failing) return;
    if (may_defer && leave_to_next_pass()) return;
    deferred_since_us = 0;
    // Another program is writing text.txt: its text is taken in once it
    // closes the file, and saved over only then. Meanwhile the editor holds
    // the typing (and at close the rescue does).
    if (note_watch_hold_save()) return;
    for (int attempt = 0; attempt < SAVE_TRIES; attempt++) {
        // A change made to text.txt a moment ago may not be reported yet; it
        // is looked for before a save could overwrite it.
        note_watch_take_in(WatchLook::NOW);
        if (note.words.read_only || !note_watch_may_save()) return;
        // The saved text moves only when the save succeeded, so a failed save
        // is tried again after the next return of the wait.
        int64_t began = g_get_monotonic_time();
        SaveOutcome outcome = save_note_if_changed();
        if (outcome == SaveOutcome::MOVED) continue;  // taken in first, then saved
        if (outcome != SaveOutcome::FAILED) note_matched(note);
        if (outcome == SaveOutcome::UNCHANGED) return;
        if (outcome == SaveOutcome::SAVED) last_save_us = g_get_monotonic_time() - began;
        note_watch_after_save(outcome == SaveOutcome::SAVED);
        return;
    }
}

}  // namespace

void note_autosave_pass() { autosave_pass(false); }

void note_window_run() {
    NoteState& note = program.note;
    watch_end_signals();  // from here on, the end of the session saves the note
    // When text.txt holds the loaded text byte for byte, the first pass has
    // nothing to save: the file is not rewritten (nor a failure said on a
    // full disk) before the text changes.
    TextDigest loaded;
    bool as_saved = note_loaded_as_saved(&loaded);
    if (as_saved) note.words.saved_digest = loaded;
    note_watch_loaded(loaded);
    if (!note_window_build()) return;
    if (as_saved) note_matched(note);
    note_rescue_notices();
    show_state();
    do {
        note.last_wait = event_wait(-1);
        autosave_pass(note.last_wait != EVENT_CLOSE_WINDOW);
        show_state();
    } while (note.last_wait != EVENT_CLOSE_WINDOW);
    // Keys typed just before the close request may still wait in the X
    // server or the toolkit's queue: take them in before the last save. The
    // layout of the rest of a long text is not waited for.
    gdk_display_sync(gdk_display_get_default());
    toolkit_flush_events();
    note_autosave_pass();
    note_watch_end();
    note_state_flush();
    note_rescue_unsaved();
}
