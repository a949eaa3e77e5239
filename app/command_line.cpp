// The command line. The toolkit takes its own options (--display=NAME and
// the like) first; everything else is the note's. The display is opened
// here, before the toolkit's start would fail on it with a warning and an
// exit of its own, so that a user without a display gets one line to act on.
#include "app/command_line.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/note_socket.h"

namespace {

constexpr char USAGE[] =
    "Usage: papyro [OPTION] [FOLDER]\n"
    "Shows a note kept above all other windows and saves its text to text.txt\n"
    "after every change. The note lives in FOLDER, or in the current folder, and\n"
    "takes its look from the lines of papyro.ini there:\n"
    "  1  The window's left edge is this many pixels from the screen's left.\n"
    "  2  Its top edge is this many pixels from the screen's top.\n"
    "  3  Its width is this many pixels, at least 50.\n"
    "  4  Its height is this many pixels, at least 50.\n"
    "  5  The font is this name, such as DejaVu Sans.\n"
    "  6  The font size is this many points, up to 500; 0 takes the desktop's.\n"
    "  7  Text is bold with 1, regular with 0.\n"
    "  8  Text is italic with 1, upright with 0.\n"
    "  9  Text has this colour, hexadecimal BBGGRR with blue first: 0000FF is red.\n"
    " 10  Long lines wrap at words unless this optional line is 0.\n"
    "\n"
    "      --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "Toolkit options such as --display=NAME work as well.\n"
    "The manual: man papyro\n";

constexpr int32_t USAGE_ERROR = 2;
constexpr int32_t CANNOT_RUN = 1;

int32_t bad_usage(const char* problem, const char* argument) {
    fprintf(stderr, "papyro: %s '%s'\n%s", problem, argument, USAGE);
    return USAGE_ERROR;
}

// FOLDER, or null; COMMAND_LINE_RUN, or the exit status of an option that
// ends the program here.
int32_t read_arguments(int argc, char** argv, const char** folder) {
    bool options_end = false;
    for (int i = 1; i < argc; i++) {
        const char* argument = argv[i];
        if (!options_end && argument[0] == '-' && argument[1]) {
            if (strcmp(argument, "--") == 0) {
                options_end = true;
            } else if (strcmp(argument, "--help") == 0) {
                fputs(USAGE, stdout);
                return 0;
            } else if (strcmp(argument, "--version") == 0) {
                puts("papyro " PAPYRO_VERSION);
                return 0;
            } else if (strcmp(argument, "--send") == 0) {
                // The launcher's way to running notes: no display, no note.
                if (i + 1 >= argc || i + 3 < argc) return bad_usage("one command, and at most one folder, after", argument);
                return note_send(argv[i + 1], i + 2 < argc ? argv[i + 2] : nullptr);
            } else {
                return bad_usage("unknown option", argument);
            }
        } else if (*folder) {
            return bad_usage("only one folder, not also", argument);
        } else {
            *folder = argument;
        }
    }
    return COMMAND_LINE_RUN;
}

}  // namespace

int32_t note_command_line(int* argc, char*** argv) {
    gtk_parse_args(argc, argv);  // opens nothing, so --help works without a display
    const char* folder = nullptr;
    int32_t status = read_arguments(*argc, *argv, &folder);
    if (status != COMMAND_LINE_RUN) return status;
    // Entered before anything is read, so papyro.ini and text.txt are the folder's.
    if (folder && chdir(folder) != 0) {
        fprintf(stderr, "papyro: cannot enter the folder %s: %s\n", folder, strerror(errno));
        return CANNOT_RUN;
    }
    if (!gtk_init_check(argc, argv)) {
        // --display=NAME wins over $DISPLAY, as it did for the toolkit.
        const char* display = gdk_get_display_arg_name();
        if (!display || !*display) display = getenv("DISPLAY");
        if (display && *display)
            fprintf(stderr, "papyro: cannot open the X display %s\n", display);
        else
            fputs("papyro: cannot open an X display: no DISPLAY set\n", stderr);
        return CANNOT_RUN;
    }
    return COMMAND_LINE_RUN;
}
