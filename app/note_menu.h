// The note's own menu: the editor's right-click menu gains, after its own
// items, what a note without a frame needs: a new note, font and colours,
// stacking, workspaces, wrapping, moving and resizing by keyboard, hiding
// all notes and deleting this one. Ctrl+N makes a new note too.
#pragma once

#include <string>

// Ties the menu and Ctrl+N to the note's editor.
void note_menu_attach();

// The items' handlers. The launcher's commands run papyro-launch (beside
// papyro, else on PATH); when it cannot be run, the bar says so.
void note_menu_new_note();
void note_menu_hide_all();
// Asks first; only for a note the launcher manages.
void note_menu_delete_note();
// Runs papyro-launch with the arguments; false, after a notice, when it
// cannot be run.
bool note_run_launcher(const std::string& argument, const std::string& name = {});

// The launcher's name for the note in the current folder when the launcher
// manages it (a folder NAME under its notes folder), else empty: such notes
// alone can be deleted.
std::string note_managed_name();
