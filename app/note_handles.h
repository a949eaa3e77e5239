// Moving and resizing the note by hand. The window has no frame, so the
// note offers its own handles: a left drag with Ctrl held moves it from
// anywhere, a grip in the bottom-right corner resizes it, and the menu
// starts the window manager's keyboard move and resize. Where the user puts
// the note is kept in papyro.state.
#pragma once

// Makes the built (not yet shown) note window resizable by hand and puts
// the handles on it. From then on each move and resize is kept.
void note_handles_attach();

// The window manager's move or resize by the keyboard (arrow keys, Return
// to finish), as a window's frame menu starts it.
void note_move_by_keyboard();
void note_resize_by_keyboard();

// The screen changed (a monitor added, removed or resized): a note no
// longer wholly inside any monitor's work area is fitted back as at start,
// and its new place kept. Runs on the screen's own signals.
void note_back_on_screen();

// The window manager moved or resized the note to this place: the editor
// follows, and the new place is kept. The window's own configure events
// lead here.
void note_place_changed(int x, int y, int width, int height);
