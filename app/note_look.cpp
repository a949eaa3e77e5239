// The note's look beyond papyro.ini's first ten lines.
//
// The eleventh line came late: older files may hold words of their own
// there, and such a note must keep the theme's background rather than turn
// some dark colour that a word happens to spell in hexadecimal. So the line
// is a colour only when it is nothing but hexadecimal digits.
#include "app/note_look.h"

#include "app/note.h"
#include "app/program.h"

namespace {

constexpr int BACKGROUND_LINE = 10;  // the eleventh, counted from 0
constexpr int MAX_COLOUR_DIGITS = 8;  // line 9 keeps the low 32 bits too

int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

int32_t note_background_of(String16 line) {
    int32_t length = str_len(line);
    while (length > 0 && (line[length - 1] == u' ' || line[length - 1] == u'\t')) length--;
    if (length == 0 || length > MAX_COLOUR_DIGITS) return -1;
    uint32_t colour = 0;
    for (int32_t i = 0; i < length; i++) {
        int digit = hex_digit(line[i]);
        if (digit < 0) return -1;
        colour = colour << 4 | static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(colour & 0xFFFFFF);
}

void note_load_look() {
    NoteLook& look = program.note.look;
    look.background = note_background_of(look.settings[BACKGROUND_LINE]);
}
