// papyro.state: what the user changed from the note itself (its place and
// size, font, colours, stacking, workspaces, wrapping), kept in the note's
// folder so that the note comes back as the user left it. papyro.ini is
// never written; a value kept here stands in for its papyro.ini line only
// while that line reads as it did when the value was kept, so editing
// papyro.ini by hand always wins. Deleting papyro.state gives papyro.ini
// back.
#pragma once

#include <cstdint>

// The values of the look that papyro.state may hold.
constexpr uint32_t KEPT_X = 1u << 0;
constexpr uint32_t KEPT_Y = 1u << 1;
constexpr uint32_t KEPT_WIDTH = 1u << 2;
constexpr uint32_t KEPT_HEIGHT = 1u << 3;
constexpr uint32_t KEPT_FONT = 1u << 4;
constexpr uint32_t KEPT_FONT_SIZE = 1u << 5;
constexpr uint32_t KEPT_BOLD = 1u << 6;
constexpr uint32_t KEPT_ITALIC = 1u << 7;
constexpr uint32_t KEPT_COLOUR = 1u << 8;
constexpr uint32_t KEPT_WRAP = 1u << 9;
constexpr uint32_t KEPT_BACKGROUND = 1u << 10;
constexpr uint32_t KEPT_STACKING = 1u << 11;
constexpr uint32_t KEPT_STICKY = 1u << 12;
constexpr uint32_t KEPT_PLACE = KEPT_X | KEPT_Y;
constexpr uint32_t KEPT_SIZE = KEPT_WIDTH | KEPT_HEIGHT;
constexpr uint32_t KEPT_FONT_ALL = KEPT_FONT | KEPT_FONT_SIZE | KEPT_BOLD | KEPT_ITALIC;

// Reads papyro.state over the look read from papyro.ini (its eleventh line
// included). Lines that cannot be used are ignored, each on its own, and
// one line on stderr says so; a file that cannot be read at all is ignored
// with one line too. A missing file says nothing.
void note_state_load();

// The user changed these values of the look (program.note.look holds the
// new ones): papyro.state is written, at once or, while changes keep
// coming (a drag), about a second after the last write.
void note_state_keep(uint32_t values);

// Writes papyro.state now if a change waits for it; at close.
void note_state_flush();

// The values papyro.state holds for this note (KEPT_* bits).
uint32_t note_state_kept();
