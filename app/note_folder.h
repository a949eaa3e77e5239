// One note per folder. Two notes on one text.txt would each save over the
// other's changes, so the first note in a folder holds a lock on papyro.lock
// there for as long as it runs. A note started while another holds the
// folder asks that one to come forward and ends, touching nothing.
#pragma once

// Takes the current folder for this note: the lock, the socket through which
// later notes and the launcher reach this one, the removal of temporary
// files left by saves that were killed, and the watch on text.txt. False, after one line on
// stderr, when another note holds the folder and was asked to come forward.
// Where papyro.lock cannot be opened or locked (a read-only folder, a file
// system without locks), the note runs without the lock and removes nothing.
bool note_claim_folder();
