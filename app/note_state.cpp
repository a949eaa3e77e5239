// papyro.state, read once at start and written when the user changes the
// look from the note.
//
// Each kept value that stands in for a papyro.ini line is written with that
// line as it read when the value was kept ("x=340" with "x.ini=120"): at the
// next start the value holds only while papyro.ini still says the same, so
// a hand edit of papyro.ini wins without anyone deleting papyro.state. The
// file is small and rewritten whole, atomically, so a crash leaves the old
// state or the new one; writes follow a drag at most about once a second.
#include "app/note_state.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/note.h"
#include "app/program.h"
#include "runtime/gadget/fonts.h"
#include "runtime/text/encoding.h"

namespace {

constexpr char STATE_FILE[] = "papyro.state";
// The pattern of the save's temporary files, so a start removes what a
// crash left of either.
constexpr char STATE_TEMPORARY[] = ".papyro.state.papyro-XXXXXX";
constexpr char INI_SUFFIX[] = ".ini";
constexpr off_t STATE_SIZE_CAP = 64 * 1024;  // a hundred times what the note writes
constexpr int64_t WRITE_INTERVAL_US = 1'000'000;
constexpr int SETTINGS_LINES = 11;
constexpr int32_t MIN_SIZE = 50;  // as papyro.ini
constexpr int64_t MAX_SIZE = 1'000'000;

enum class Kind { POSITION, SIZE, TEXT, FONT_SIZE, SWITCH, COLOUR, STACKING };

struct Key {
    const char* name;
    uint32_t bit;
    int ini_line;  // the papyro.ini line it stands in for (from 0), or -1
    Kind kind;
    int32_t NoteLook::*field;  // null for the font name, which is a settings line
};

constexpr int FONT_LINE = 4;
constexpr int COLOUR_LINE = 8;  // held with a "$" before its digits

constexpr Key KEYS[] = {
    {"x", KEPT_X, 0, Kind::POSITION, &NoteLook::x},
    {"y", KEPT_Y, 1, Kind::POSITION, &NoteLook::y},
    {"width", KEPT_WIDTH, 2, Kind::SIZE, &NoteLook::width},
    {"height", KEPT_HEIGHT, 3, Kind::SIZE, &NoteLook::height},
    {"font", KEPT_FONT, FONT_LINE, Kind::TEXT, nullptr},
    {"font_size", KEPT_FONT_SIZE, 5, Kind::FONT_SIZE, &NoteLook::font_size},
    {"bold", KEPT_BOLD, 6, Kind::SWITCH, &NoteLook::bold},
    {"italic", KEPT_ITALIC, 7, Kind::SWITCH, &NoteLook::italic},
    {"colour", KEPT_COLOUR, COLOUR_LINE, Kind::COLOUR, &NoteLook::colour},
    {"wrap", KEPT_WRAP, 9, Kind::SWITCH, &NoteLook::wrap},
    {"background", KEPT_BACKGROUND, 10, Kind::COLOUR, &NoteLook::background},
    {"stacking", KEPT_STACKING, -1, Kind::STACKING, &NoteLook::stacking},
    {"sticky", KEPT_STICKY, -1, Kind::SWITCH, &NoteLook::sticky},
};

constexpr const char* STACKING_NAMES[] = {"above", "normal", "below"};  // by STACK_*

uint32_t kept;                             // what papyro.state holds
std::string ini_as_read[SETTINGS_LINES];   // papyro.ini's lines at this start
bool waiting;                              // a change not written yet
guint write_timer;
int64_t last_write_us;
bool write_failure_said;

std::string utf8_of(String16 text) {
    char* bytes = to_utf8_alloc(text);
    std::string result = bytes;
    utf8_free(bytes);
    return result;
}

const Key* key_named(std::string_view name) {
    for (const Key& key : KEYS)
        if (name == key.name) return &key;
    return nullptr;
}

std::optional<int64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return text[0] == '-' ? -value : value;
}

// The value as the key's kind writes it; nothing when it is not one.
std::optional<int32_t> parse(Kind kind, std::string_view text) {
    switch (kind) {
    case Kind::POSITION: {
        auto n = decimal(text);
        if (!n || *n < INT32_MIN || *n > INT32_MAX) return std::nullopt;
        return static_cast<int32_t>(*n);
    }
    case Kind::SIZE: {
        auto n = decimal(text);
        if (!n || *n < MIN_SIZE || *n > MAX_SIZE) return std::nullopt;
        return static_cast<int32_t>(*n);
    }
    case Kind::FONT_SIZE: {
        auto n = decimal(text);
        if (!n || *n < 0 || *n > FONT_MAX_SIZE) return std::nullopt;
        return static_cast<int32_t>(*n);
    }
    case Kind::SWITCH:
        if (text == "0" || text == "1") return text[0] - '0';
        return std::nullopt;
    case Kind::COLOUR: {
        if (text.size() != 6) return std::nullopt;
        int32_t colour = 0;
        for (char c : text) {
            int digit = g_ascii_xdigit_value(c);
            if (digit < 0) return std::nullopt;
            colour = colour << 4 | digit;
        }
        return colour;
    }
    case Kind::STACKING:
        for (int32_t i = 0; i < 3; i++)
            if (text == STACKING_NAMES[i]) return i;
        return std::nullopt;
    case Kind::TEXT:
        return 0;
    }
    return std::nullopt;
}

std::string format(const Key& key, const NoteLook& look) {
    if (key.kind == Kind::TEXT) return utf8_of(look.settings[FONT_LINE]);
    int32_t value = look.*key.field;
    char text[16];
    if (key.kind == Kind::COLOUR) {
        snprintf(text, sizeof text, "%06X", static_cast<unsigned>(value) & 0xFFFFFF);
        return text;
    }
    if (key.kind == Kind::STACKING) return STACKING_NAMES[value >= 0 && value < 3 ? value : 0];
    return std::to_string(value);
}

void take_ini_lines(const NoteLook& look) {
    for (int i = 0; i < SETTINGS_LINES; i++) ini_as_read[i] = utf8_of(look.settings[i]);
    if (!ini_as_read[COLOUR_LINE].empty()) ini_as_read[COLOUR_LINE].erase(0, 1);  // the "$" added on reading
}

// The whole file, or why it cannot be used; nullopt and nothing said when
// there is none.
std::optional<std::string> read_state(std::string& problem) {
    int fd = open(STATE_FILE, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) problem = std::string("cannot read ") + STATE_FILE + " (" + strerror(errno) + ")";
        return std::nullopt;
    }
    struct stat st;
    std::string bytes;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = std::string(STATE_FILE) + " is not a regular file";
    } else if (st.st_size > STATE_SIZE_CAP) {
        problem = std::string(STATE_FILE) + " is larger than 64 KiB";
    } else {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0 && bytes.size() <= static_cast<size_t>(STATE_SIZE_CAP))
            bytes.append(buffer, static_cast<size_t>(n));
        if (n < 0) problem = std::string("cannot read ") + STATE_FILE + " (" + strerror(errno) + ")";
    }
    close(fd);
    if (!problem.empty()) return std::nullopt;
    return bytes;
}

struct Found {
    bool has_value, has_ini;
    int32_t value;
    std::string text;  // the font name
    std::string ini;
    int line;  // where the value stood, and what it said, for the report
    std::string_view source;
};

void apply(const Key& key, const Found& found, NoteLook& look) {
    if (key.kind == Kind::TEXT) {
        StringVar name = utf8_to_string_alloc(found.text.c_str());
        if (!name) return;
        str_assign(&look.settings[FONT_LINE], name);
        free(name);
    } else {
        look.*key.field = found.value;
    }
    kept |= key.bit;
}

bool write_state() {
    const NoteLook& look = program.note.look;
    std::string text = "# Kept by papyro: what was changed from the note. A value holds while the\n"
                       "# papyro.ini line in its .ini entry still reads so; delete this file to\n"
                       "# go back to papyro.ini.\n";
    for (const Key& key : KEYS) {
        if (!(kept & key.bit)) continue;
        text += std::string(key.name) + "=" + format(key, look) + "\n";
        if (key.ini_line >= 0) text += std::string(key.name) + INI_SUFFIX + "=" + ini_as_read[key.ini_line] + "\n";
    }
    char temporary[sizeof STATE_TEMPORARY];
    memcpy(temporary, STATE_TEMPORARY, sizeof temporary);
    int fd = mkostemp(temporary, O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) {
        const char* at = text.data();
        size_t left = text.size();
        while (ok && left > 0) {
            ssize_t n = write(fd, at, left);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) at += n, left -= static_cast<size_t>(n);
        }
        ok = ok && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        ok = ok && rename(temporary, STATE_FILE) == 0;
        int error = errno;
        if (!ok) unlink(temporary);
        errno = error;
    }
    if (!ok && !write_failure_said) {
        fprintf(stderr, "papyro: cannot write %s (%s); changes to the note's place and look are not kept\n",
                STATE_FILE, strerror(errno));
        write_failure_said = true;
    }
    if (ok) write_failure_said = false;
    return ok;
}

void write_now() {
    waiting = false;
    last_write_us = g_get_monotonic_time();
    write_state();
}

gboolean on_write_timer(gpointer) {
    write_timer = 0;
    if (waiting) write_now();
    return G_SOURCE_REMOVE;
}

}  // namespace

void note_state_load() {
    NoteLook& look = program.note.look;
    kept = 0;
    waiting = false;
    take_ini_lines(look);
    std::string problem;
    std::optional<std::string> bytes = read_state(problem);
    if (!problem.empty()) fprintf(stderr, "papyro: %s; using papyro.ini\n", problem.c_str());
    if (!bytes) return;

    Found found[std::size(KEYS)] = {};
    int unusable = 0, first_unusable = 0;
    std::string first_text;
    auto refuse = [&](int line, std::string_view text) {
        // Enough of the line to find it; it may be anything.
        if (!unusable++) first_unusable = line, first_text = text.substr(0, 60);
    };
    std::string_view rest = *bytes;
    for (int number = 1; !rest.empty(); number++) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            refuse(number, line);
            continue;
        }
        std::string_view name = line.substr(0, equals), value = line.substr(equals + 1);
        bool is_ini = name.size() > strlen(INI_SUFFIX) && name.substr(name.size() - strlen(INI_SUFFIX)) == INI_SUFFIX;
        if (is_ini) name.remove_suffix(strlen(INI_SUFFIX));
        const Key* key = key_named(name);
        if (!key || (is_ini && key->ini_line < 0)) {
            refuse(number, line);
            continue;
        }
        Found& f = found[key - KEYS];
        if (is_ini) {
            f.has_ini = true;
            f.ini = value;
            continue;
        }
        std::optional<int32_t> parsed = parse(key->kind, value);
        // The font name goes to the toolkit: UTF-8 and no NUL, like papyro.ini's lines.
        bool text_ok = value.find('\0') == std::string_view::npos &&
                       g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr);
        if (!parsed || !text_ok) {
            refuse(number, line);
            continue;
        }
        f.has_value = true;
        f.value = *parsed;
        f.text = value;
        f.line = number;
        f.source = line;
    }
    for (const Key& key : KEYS) {
        const Found& f = found[&key - KEYS];
        if (!f.has_value) continue;
        if (key.ini_line < 0) {
            apply(key, f, look);
        } else if (!f.has_ini) {
            refuse(f.line, f.source);  // without its papyro.ini line, it cannot be known to still hold
        } else if (f.ini == ini_as_read[key.ini_line]) {
            apply(key, f, look);
        }  // else papyro.ini was edited since: the edit wins, and nothing needs saying
    }
    if (unusable)
        fprintf(stderr, "papyro: %s: ignoring %d line%s that cannot be used (line %d: \"%s\")\n", STATE_FILE,
                unusable, unusable == 1 ? "" : "s", first_unusable, first_text.c_str());
}

void note_state_keep(uint32_t values) {
    if (!values) return;
    kept |= values;
    waiting = true;
    if (write_timer) return;
    int64_t wait_us = last_write_us + WRITE_INTERVAL_US - g_get_monotonic_time();
    if (!last_write_us || wait_us <= 0) return write_now();
    write_timer = g_timeout_add(static_cast<guint>(wait_us / 1000 + 1), on_write_timer, nullptr);
}

void note_state_flush() {
    if (write_timer) g_source_remove(write_timer);
    write_timer = 0;
    if (waiting) write_now();
}

uint32_t note_state_kept() { return kept; }
