// Changes made to text.txt by other programs (a sync tool, an editor, a
// shell) are taken into the note instead of being overwritten by its next
// save. When the note holds typing of its own that is not saved yet, its own
// text wins and the other text is kept beside it as text.txt.conflict (or
// .conflict.1, .conflict.2, ...), written before the note's save replaces it.
//
// Until note_watch_start runs, every operation here does nothing, so the
// autosave pass can run without a watched folder.
#pragma once

#include <string>

#include "app/text_digest.h"

// Starts watching the folder and remembers text.txt as it is now. Call it
// before the text is loaded, so that no change after the load goes unseen.
void note_watch_start();
// The note text has been loaded, with this digest: it is what text.txt
// holds as far as the note knows.
void note_watch_loaded(const TextDigest& loaded);

enum class WatchLook {
    REPORTED,  // only when the folder has reported a change
    NOW,       // look at the file itself: one stat when nothing changed
};
// When text.txt has changed since the note last read or wrote it, loads the
// new text into the editor and makes it the saved text, or, when the editor
// holds unsaved typing, keeps the new text for a conflict copy and makes it
// the saved text so that the editor's text is saved next. True when it took
// something in.
bool note_watch_take_in(WatchLook look);
// False while a conflict copy waits to be written (it is tried first): until
// it exists, a save would destroy the only copy of the other text.
bool note_watch_may_save();
// Before a save replaces text.txt: whether the file is still the one the
// note last knew (st is null when there is none). Always true before the
// watch starts.
struct stat;
bool note_watch_as_known(const struct stat* st);
// Whether the folder has reported nothing of text.txt that the note has not
// looked at yet; always true before the watch starts.
bool note_watch_quiet();
// Whether a save should wait because another program holds text.txt open
// for writing; it waits until that program closes it, for a few seconds at
// most, and the loop is woken when the wait is over.
bool note_watch_hold_save();
// After a save renamed its file over text.txt: `fd` is the replaced file,
// opened before the save began, and `before` how it stood then. What was
// written into it since goes to a conflict copy; while another program
// still holds it open for writing, it is kept until that program closes
// it. Takes `fd` over (-1: nothing was replaced).
void note_watch_replaced(int fd, const struct stat& before);
// A file another program put in text.txt's place after the save's last
// look, which the save's exchange of names left at `path`: its text goes to
// a conflict copy (held until one can be written), and the file goes.
void note_watch_displaced(const std::string& path);
// After every save, successful or not. Takes in what another program wrote
// meanwhile.
void note_watch_after_save(bool saved);
// At close: what other programs wrote into files the note's saves replaced
// goes to a conflict copy.
void note_watch_end();
// Whether text.txt is still there and unchanged since the note last looked
// at it or wrote it. True before the watch starts.
bool note_watch_file_as_known();
// Whether text.txt holds this text as far as the note knows: as loaded, as
// saved, or as another program left it. False before the watch starts.
bool note_watch_on_disk(const TextDigest& text);
// What the window should say about an outside change, as one line, or
// empty. A notice that a conflict copy was written stays until the user
// dismisses it (*dismissable is then true); one that it cannot be written
// stays until it can.
std::string note_watch_notice(bool* dismissable);
void note_watch_dismiss();
