// What the rescue at close leaves for the next start: the user learns where
// the words went in the note itself, not only on a stderr nobody may read.
#pragma once

#include <string>

// The name of a rescue file in a folder shared by every note: the note
// folder's name, the local time `when` and, past the first try `n`, the
// number of the try. A folder name too long for a file name is cut on a
// character boundary and marked with a digest of the whole, so notes whose
// names differ only past the cut still get names of their own.
std::string note_rescue_name(const std::string& note_name, const std::string& when, int n);

// At start, once the window is built: a notice in the bar for each rescue
// the note's last closes made that the user has not closed yet (and whose
// file is still there). Closing a notice forgets that rescue.
void note_rescue_notices();
