// The command line: papyro [OPTION] [FOLDER].
#pragma once

#include <cstdint>

// What note_command_line returns when the note is to run.
constexpr int32_t COMMAND_LINE_RUN = -1;

// Lets the toolkit take out the options it knows, then handles the note's
// own: --help and --version print and give 0, an unknown option or a second
// folder prints the usage on stderr and gives 2. Enters FOLDER, and checks
// that the X display opens; either failing says so in one line and gives 1.
// Otherwise returns COMMAND_LINE_RUN, with the display open.
int32_t note_command_line(int* argc, char*** argv);
