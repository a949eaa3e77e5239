// The note's look beyond what papyro.ini's first ten lines give: the
// background colour of its optional eleventh line, what papyro.state kept,
// and the changes the user makes from the note itself.
#pragma once

#include <cstdint>

#include "runtime/text/strings.h"

// Takes what note_load_settings read further (the background colour), then
// what papyro.state kept over it.
void note_load_look();

// The eleventh line of papyro.ini as a background colour, 0xBBGGRR like
// line 9, or -1 (the theme's) when the line is not one.
int32_t note_background_of(String16 line);

// The look's stacking and workspaces on the note window; before it is shown,
// so the window manager maps it with them.
void note_look_apply_to_window();

// Changes the user makes from the note: each applies at once and is kept in
// papyro.state. Colours are 0xBBGGRR.
// `description` is a font as the toolkit's font chooser names it
// ("DejaVu Sans Bold Italic 12").
void note_look_set_font(const char* description);
void note_look_set_colour(int32_t colour);
void note_look_set_background(int32_t colour);
void note_look_set_stacking(int32_t stacking);  // STACK_*
void note_look_set_sticky(bool on);
void note_look_set_wrap(bool on);
