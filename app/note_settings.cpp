// The note's settings: papyro.ini, read once at start and never written.
//
// Whatever the file holds, the note that comes of it must be one the user
// can see and use. A papyro.ini that cannot be read as a file (missing, a
// folder, a FIFO that would block the start for ever, unreadable or empty)
// gives the place and size the launcher seeds into a new papyro.ini; so does
// a width or height below the smallest usable note, each on its own. Every
// value replaced is named in one line on stderr. Everything else is read
// exactly as written: the same numbers, the same "$" and "%" forms.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/note.h"
#include "app/program.h"
#include "runtime/file/files.h"
#include "runtime/gadget/fonts.h"
#include "runtime/text/encoding.h"

namespace {

constexpr char SETTINGS_FILE[] = "papyro.ini";
constexpr char16_t SETTINGS_NAME[] = u"papyro.ini";
constexpr int32_t MIN_SIZE = 50;  // pixels; a smaller note is no use to anyone

// The place and size of the first papyro.ini that papyro-launch writes.
constexpr int32_t DEFAULT_X = 100;
constexpr int32_t DEFAULT_Y = 100;
constexpr int32_t DEFAULT_WIDTH = 360;
constexpr int32_t DEFAULT_HEIGHT = 260;

int32_t low32(int64_t value) { return static_cast<int32_t>(value); }

void read_line_into(StringVar* var) {
    int32_t start = scratch.pos;
    file_read_line(NOTE_READ_FILE, start);
    scratch_assign(var, start);
}

bool has_digit(String16 line) {
    for (int32_t i = 0; i < str_len(line); i++)
        if (line[i] >= u'0' && line[i] <= u'9') return true;
    return false;
}

// Opens papyro.ini as file 0 when it is a regular file with something in
// it; otherwise says why not. The open never waits: O_NONBLOCK keeps a FIFO
// from holding the start until some writer comes, and the file layer then
// reads through the very file that was checked, not whatever the name
// names by then.
std::string open_settings() {
    int fd = open(SETTINGS_FILE, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot read ") + SETTINGS_FILE + " (" + strerror(errno) + ")";
    struct stat st;
    std::string problem;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = std::string(SETTINGS_FILE) + " is not a regular file";
    } else if (st.st_size == 0) {
        problem = std::string(SETTINGS_FILE) + " is empty";
    } else {
        std::string checked = "/proc/self/fd/" + std::to_string(fd);
        StringVar name = utf8_to_string_alloc(checked.c_str());
        // Without /proc, the name itself: it was a regular file a moment ago.
        if (!file_open_read(NOTE_READ_FILE, name) && !file_open_read(NOTE_READ_FILE, SETTINGS_NAME))
            problem = std::string("cannot read ") + SETTINGS_FILE + " (" + strerror(errno) + ")";
        free(name);
    }
    close(fd);
    return problem;
}

void add_change(std::string& changes, const std::string& change) {
    if (!changes.empty()) changes += "; ";
    changes += change;
}

// Replaces a size below MIN_SIZE with its default and notes the change.
void usable_size(int32_t& value, int32_t fallback, const char* what, std::string& changes) {
    if (value >= MIN_SIZE) return;
    add_change(changes, std::string(what) + " " + std::to_string(value) + " is below " + std::to_string(MIN_SIZE) +
                            ", using " + std::to_string(fallback));
    value = fallback;
}

void usable_font_size(int32_t& points, std::string& changes) {
    if (points <= 0) {
        add_change(changes, "font size " + std::to_string(points) + " is not above 0, using the desktop's size");
    } else if (points > FONT_MAX_SIZE) {
        add_change(changes, "font size " + std::to_string(points) + " is above " + std::to_string(FONT_MAX_SIZE) +
                                ", using " + std::to_string(FONT_MAX_SIZE));
        points = FONT_MAX_SIZE;
    }
}

}  // namespace

void note_load_settings() {
    NoteLook& look = program.note.look;
    std::string problem = open_settings();
    for (StringVar& line : look.settings) read_line_into(&line);  // empty when nothing is open
    file_close(NOTE_READ_FILE);

    look.x = low32(str_to_number(look.settings[0]));
    look.y = low32(str_to_number(look.settings[1]));
    look.width = low32(str_to_number(look.settings[2]));
    look.height = low32(str_to_number(look.settings[3]));
    look.font_size = low32(str_to_number(look.settings[5]));
    look.bold = low32(str_to_number(look.settings[6]));
    look.italic = low32(str_to_number(look.settings[7]));

    int32_t start = scratch.pos;
    scratch_append(u"$");
    scratch_append(look.settings[8]);
    scratch_assign(&look.settings[8], start);
    look.colour = low32(str_to_number(look.settings[8]));
    // Only the number 0 stops the wrapping: nine-line files wrap, and so do
    // files that kept notes of their own after the ninth line.
    look.wrap = !(has_digit(look.settings[9]) && str_to_number(look.settings[9]) == 0);

    if (!problem.empty()) {
        look.x = DEFAULT_X;
        look.y = DEFAULT_Y;
        look.width = DEFAULT_WIDTH;
        look.height = DEFAULT_HEIGHT;
        fprintf(stderr, "papyro: %s; using x %d, y %d, width %d, height %d and the desktop's font\n",
                problem.c_str(), DEFAULT_X, DEFAULT_Y, DEFAULT_WIDTH, DEFAULT_HEIGHT);
        return;
    }
    std::string changes;
    usable_size(look.width, DEFAULT_WIDTH, "width", changes);
    usable_size(look.height, DEFAULT_HEIGHT, "height", changes);
    usable_font_size(look.font_size, changes);
    if (!changes.empty()) fprintf(stderr, "papyro: %s: %s\n", SETTINGS_FILE, changes.c_str());
}
