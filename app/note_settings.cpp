// The note's settings: papyro.ini, read once at start and never written.
//
// Whatever the file holds, the note that comes of it must be one the user
// can see and use. A papyro.ini that cannot be read as a file (missing, a
// folder, a FIFO that would block the start for ever, unreadable or empty)
// gives the place and size the launcher seeds into a new papyro.ini; so does
// a width or height below the smallest usable note, each on its own. Every
// value replaced is named in one line on stderr. Everything else is read
// exactly as written: the same numbers, the same "$" and "%" forms.
//
// Eleven short lines need a few hundred bytes, so a file beyond
// SETTINGS_CAP is no settings file: it is refused from its size alone,
// before a byte is read, and a huge one (or a link to one) costs nothing.
// A number too wide for 32 bits would wrap into some unrelated value (a
// height of 4294967346 is 50): it is replaced as an unusable value of its
// line is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
constexpr off_t SETTINGS_CAP = 64 * 1024;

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

bool blank(char16_t c) { return c == u' ' || c == u'\t'; }

int digit_in(char16_t c, int base) {
    int d = c >= u'0' && c <= u'9'   ? c - u'0'
            : c >= u'a' && c <= u'f' ? c - u'a' + 10
            : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                     : -1;
    return d < base ? d : -1;
}

// The number at the start of `line` as written (sign, "$" or "%" and digits),
// when its value lies outside [low, high]; empty when it fits or there is
// none. Counted here, not from str_to_number's result: that wraps at 64 bits,
// and twenty digits can wrap back into range.
std::string out_of_range(String16 line, int64_t low, int64_t high) {
    if (!line) return "";
    while (blank(*line)) line++;
    String16 start = line;
    bool negative = *line == u'-';
    if (*line == u'-' || *line == u'+') line++;
    int base = *line == u'$' ? 16 : *line == u'%' ? 2 : 10;
    if (base != 10) line++;
    uint64_t magnitude = 0;
    bool beyond = false;
    for (int d; (d = digit_in(*line, base)) >= 0; line++) {
        // Past 2^32 the answer is known, and stopping keeps the sum small.
        if (magnitude <= uint64_t{1} << 32) magnitude = magnitude * unsigned(base) + unsigned(d);
        beyond = negative ? magnitude > static_cast<uint64_t>(-low) : magnitude > static_cast<uint64_t>(high);
    }
    if (!beyond) return "";
    std::string written;
    for (; start < line; start++) written += static_cast<char>(*start);  // ASCII by construction
    return written;
}

// Only the number 0 stops the wrapping: blanks, an optional sign, one or
// more zeros, blanks, and nothing else. Nine-line files wrap, and so do files
// that kept notes of their own after the ninth line, digits or not.
bool is_zero(String16 line) {
    if (!line) return false;
    while (blank(*line)) line++;
    if (*line == u'+' || *line == u'-') line++;
    if (*line != u'0') return false;
    while (*line == u'0') line++;
    while (blank(*line)) line++;
    return !*line;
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
    } else if (st.st_size > SETTINGS_CAP) {
        problem = std::string(SETTINGS_FILE) + " is larger than " + std::to_string(SETTINGS_CAP / 1024) + " KiB";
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

// False, with `value` replaced by `fallback` (named as `said`) and the
// change noted, when the number `line` begins with is beyond 32 bits.
bool within_32_bits(int32_t& value, String16 line, const char* what, int32_t fallback, const std::string& said,
                    std::string& changes) {
    std::string number = out_of_range(line, INT32_MIN, INT32_MAX);
    if (number.empty()) return true;
    add_change(changes, std::string(what) + " " + number + " is beyond 32 bits, using " + said);
    value = fallback;
    return false;
}

bool within_32_bits(int32_t& value, String16 line, const char* what, int32_t fallback, std::string& changes) {
    return within_32_bits(value, line, what, fallback, std::to_string(fallback), changes);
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
    look.wrap = !is_zero(look.settings[9]);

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
    const StringVar* lines = look.settings;
    within_32_bits(look.x, lines[0], "x", DEFAULT_X, changes);
    within_32_bits(look.y, lines[1], "y", DEFAULT_Y, changes);
    within_32_bits(look.width, lines[2], "width", DEFAULT_WIDTH, changes);
    within_32_bits(look.height, lines[3], "height", DEFAULT_HEIGHT, changes);
    usable_size(look.width, DEFAULT_WIDTH, "width", changes);
    usable_size(look.height, DEFAULT_HEIGHT, "height", changes);
    // Too large a size is read as the largest, too small a one as none.
    bool below = out_of_range(lines[5], INT32_MIN, INT32_MAX).rfind('-', 0) == 0;
    if (within_32_bits(look.font_size, lines[5], "font size", below ? 0 : FONT_MAX_SIZE,
                       below ? "the desktop's size" : std::to_string(FONT_MAX_SIZE), changes))
        usable_font_size(look.font_size, changes);
    // Like any value but 0 and 1, these leave the desktop's font.
    within_32_bits(look.bold, lines[6], "bold", -1, "the desktop's font", changes);
    within_32_bits(look.italic, lines[7], "italic", -1, "the desktop's font", changes);
    if (std::string colour = out_of_range(lines[8], 0, UINT32_MAX); !colour.empty()) {
        add_change(changes, "colour " + colour.substr(1) + " is beyond 32 bits, using 000000");
        look.colour = 0;
    }
    if (!changes.empty()) fprintf(stderr, "papyro: %s: %s\n", SETTINGS_FILE, changes.c_str());
}
