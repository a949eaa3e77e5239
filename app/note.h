// The note: the settings read from papyro.ini, the note text loaded from
// text.txt, and the window whose editor is saved back to text.txt after every
// change.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/text/strings.h"

// File numbers and object numbers the note uses.
constexpr int NOTE_READ_FILE = 0;   // papyro.ini, then text.txt
constexpr int NOTE_WRITE_FILE = 1;  // the save
constexpr int NOTE_OBJECT = 0;      // window, editor gadget and font

// The note's variables; all zero or null before anything is read.
struct NoteState {
    StringVar settings[10];  // line 9 holds "$" and the colour digits; line 10 is optional
    int32_t x, y, width, height;
    int32_t font_size, bold, italic;
    int32_t colour;
    int32_t wrap;  // long lines wrap at words
    StringVar text;        // as loaded; later the editor's text
    int32_t last_wait;     // what the last event wait returned
    StringVar saved_copy;  // the text of the last successful save
    int32_t save_failing;  // the last save failed and said so
    int32_t save_error;    // errno of the last failed save, 0 after a success
    int32_t read_only;     // text.txt may not be replaced: the note never saves
    int32_t backup_pending;  // text.txt lost bytes on load; keep the original first
};

void note_load_settings();
void note_load_text();
// Writes the note text to text.txt atomically; 1 on success, 0 on failure
// (the old text.txt is then untouched and one line on stderr says why).
int32_t save_note();
// What keeps the note from saving, as one line for the window ("Cannot save
// text.txt: No space left on device: retrying"), or empty when nothing does.
std::string note_trouble();
// Builds the note window and runs the autosave loop until a close request.
void note_window_run();
// One pass of that loop: fetch the editor's text and save it when it differs
// from the text of the last successful save.
void note_autosave_pass();
