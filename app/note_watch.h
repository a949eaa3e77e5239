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
// The note text has been loaded: it is what text.txt holds as far as the
// note knows.
void note_watch_loaded();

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
// After every save, successful or not. Takes in what another program wrote
// meanwhile.
void note_watch_after_save(bool saved);
// Whether text.txt holds this text as far as the note knows: as loaded, as
// saved, or as another program left it. False before the watch starts.
bool note_watch_on_disk(const TextDigest& text);
// What the window should say about an outside change, as one line, or
// empty. A notice that a conflict copy was written stays until the user
// dismisses it (*dismissable is then true); one that it cannot be written
// stays until it can.
std::string note_watch_notice(bool* dismissable);
void note_watch_dismiss();
