// The note's look beyond what papyro.ini's first ten lines give: the
// background colour of its optional eleventh line.
#pragma once

#include <cstdint>

#include "runtime/text/strings.h"

// Takes what note_load_settings read further: the background colour.
void note_load_look();

// The eleventh line of papyro.ini as a background colour, 0xBBGGRR like
// line 9, or -1 (the theme's) when the line is not one.
int32_t note_background_of(String16 line);
