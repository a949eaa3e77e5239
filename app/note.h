// The note: the settings read from papyro.ini, the note text loaded from
// text.txt, and the window whose editor is saved back to text.txt after every
// change.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "app/note_files.h"
#include "app/text_digest.h"
#include "runtime/text/strings.h"

// File numbers and object numbers the note uses.
constexpr int NOTE_READ_FILE = 0;   // papyro.ini
constexpr int NOTE_OBJECT = 0;      // window, editor gadget and font

// The digest of a text no file holds: text.txt holds something the note
// cannot name (a save tore it, or it was deleted), so any text is saved.
constexpr TextDigest UNKNOWN_TEXT_DIGEST{~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};

// The note's look: papyro.ini as read, and the values taken from it.
struct NoteLook {
    StringVar settings[11];  // line 9 holds "$" and the colour digits; lines 10 and 11 are optional
    int32_t x, y, width, height;
    int32_t font_size, bold, italic;
    int32_t colour;
    int32_t wrap;        // long lines wrap at words
    int32_t background;  // 0xBBGGRR, or -1: the theme's
    int32_t stacking;    // STACK_*
    int32_t sticky;      // shown on every workspace
};

// Where the note stands among other windows; above them unless the user
// chose otherwise.
constexpr int32_t STACK_ABOVE = 0;
constexpr int32_t STACK_NORMAL = 1;
constexpr int32_t STACK_BELOW = 2;

// The note's words: the text and what keeps it safe on disk.
struct NoteWords {
    StringVar text;           // as loaded, until the editor holds it
    TextDigest saved_digest;  // of the text of the last successful save
    int32_t save_failing;     // the last save failed and said so
    int32_t save_error;       // errno of the last failed save, 0 after a success
    int32_t read_only;        // why text.txt may not be replaced (TEXT_...); 0: it may
    int32_t read_only_error;  // the errno behind TEXT_UNREADABLE and TEXT_UNWRITABLE
    int32_t backup_pending;   // text.txt lost bytes on load; keep the original first
    int32_t final_line_end;   // text.txt ended with a line end when read; saves end it so too
    int32_t backup_error;     // errno of the last backup that could not be written
    int32_t in_place_said;    // saves go in place here, and stderr has said so
    // 1 + the editor's change count when its text last matched the saved
    // text; 0: the next pass compares. Whoever moves saved_digest sets 0.
    int64_t matched_changes;
};

// The note's variables, by concern; all zero or null before anything is read.
struct NoteState {
    NoteLook look;
    NoteWords words;
    int32_t last_wait;  // what the last event wait returned
};

// Why a note is read-only. It shows the text.txt it found (or nothing, when
// that cannot be read) and never writes over it.
constexpr int32_t TEXT_UNREADABLE = 1;   // the open or a read failed
constexpr int32_t TEXT_UNWRITABLE = 2;   // the user may not write it
constexpr int32_t TEXT_NOT_REGULAR = 3;  // a folder, a FIFO, a device
constexpr int32_t TEXT_TOO_LARGE = 4;    // over TEXT_SIZE_CAP
constexpr int64_t TEXT_SIZE_CAP = int64_t{256} << 20;

void note_load_settings();
// Loads text.txt (UTF-8, UTF-16 with its mark, or UTF-8 with bytes of
// Windows-1252 among it); decides whether the note is read-only and says why
// on stderr.
void note_load_text();
// The note text as UTF-8 pieces, handed to `take` in order: the editor's
// once the window holds it, note.words.text before. False when `take` stopped.
bool note_text_pieces(TextPieceTaker take, void* context);
TextDigest note_text_digest();
// Writes the note text to text.txt atomically; 1 on success, 0 on failure
// (the old text.txt is then untouched and one line on stderr says why). In a
// folder that takes no new file the text is written in place instead. A
// save that succeeds makes its text the saved one (note.words.saved_digest).
int32_t save_note();
// MOVED: another program changed text.txt since the note last looked, so
// nothing was written; take its text in, then save again.
enum class SaveOutcome { SAVED, UNCHANGED, FAILED, MOVED };
// The same, but only when the text differs from the saved one (the text
// text.txt holds); UNCHANGED when nothing needed writing, which also ends a
// run of failures.
SaveOutcome save_note_if_changed();
// The file the last save left as text.txt, as it stood right after (taken
// from the file, not its name): the file it renamed into place, or the one
// it wrote in place, even when that write failed. False when that save
// changed nothing there. *reports is how many reports of text.txt the
// folder makes for that save: one, or two when the save exchanged names
// with the file it replaced.
bool note_saved_file(struct stat* st, int* reports);
// How many bytes the last save that wrote a file copied from the file it
// replaced (the text before the editor's first change since the save
// before) instead of reading them out of the editor; 0 when it wrote the
// whole text.
int64_t note_save_copied_bytes();
// Whether text.txt holds exactly the bytes a save of the just loaded text
// would write, so that there is nothing to save until the text changes.
// *digest is the loaded text's digest either way.
bool note_loaded_as_saved(TextDigest* digest);
// What keeps the note from saving, as one line for the window ("Cannot save
// text.txt: No space left on device: retrying"), or empty when nothing does.
std::string note_trouble();
// At close, after the last save: text that did not reach text.txt goes to a
// rescue file, and stderr says where. Sets the exit status to 1 only when no
// rescue file could be written anywhere.
void note_rescue_unsaved();
// Builds the note window and runs the autosave loop until a close request.
void note_window_run();
// Builds and shows the note window from the settings and the loaded text,
// with its handles and menu; false when the window cannot be made.
bool note_window_build();
// One pass of that loop: fetch the editor's text and save it when it differs
// from the text of the last successful save.
void note_autosave_pass();
