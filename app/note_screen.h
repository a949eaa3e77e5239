// Keeping the note on the screen: a note that would not fit on its monitor
// is made smaller and moved until it does.
#pragma once

#include <cstdint>

struct NoteArea {
    int32_t x, y, width, height;
    bool operator==(const NoteArea&) const = default;
};

// `wanted` shrunk to at most the size of `room` and then moved as little as
// possible to lie wholly inside it; a note that fits stays where it is.
NoteArea note_fit_area(NoteArea wanted, NoteArea room);

// `wanted` fitted to the work area of the monitor that holds its top-left
// corner (else the primary monitor); one line on stderr says when that
// changed it. Needs the toolkit started.
NoteArea note_fit_on_screen(NoteArea wanted);

// Whether `area` lies wholly inside the work area of some monitor.
bool note_on_screen(NoteArea area);
