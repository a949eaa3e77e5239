// The decoding of text.txt. Only a file that is not valid UTF-8 takes the
// slower paths; a large UTF-8 note is converted by the runtime's vectorised
// converter, straight into the buffer the editor will be given.
#include "app/note_decode.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>

#include "runtime/text/encoding.h"

namespace {

constexpr char16_t REPLACEMENT = 0xFFFD;

// Windows-1252 for 0x80-0x9F; the five bytes it leaves undefined keep their
// C1 control. Every other byte is its Latin-1 character.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct Cp1252Table {
    char16_t unit[256];
    constexpr Cp1252Table() : unit() {
        for (int b = 0; b < 256; b++) unit[b] = b >= 0x80 && b < 0xA0 ? CP1252_HIGH[b - 0x80] : char16_t(b);
    }
};
constexpr Cp1252Table CP1252;

// UTF-8 with NUL bytes allowed: they end lines like any line end.
bool is_utf8_apart_from_nul(const char* bytes, size_t length) {
    const char* end = bytes + length;
    for (const char* from = bytes; from < end;) {
        auto* nul = static_cast<const char*>(memchr(from, 0, static_cast<size_t>(end - from)));
        if (!nul) nul = end;
        if (!g_utf8_validate_len(from, static_cast<gsize>(nul - from), nullptr)) return false;
        from = nul + 1;
    }
    return true;
}

// Each run that GLib finds valid goes through the fast converter; where a
// run stops there is a NUL or a byte that starts no valid sequence, and
// only that byte is read as Windows-1252 before the next run. A sequence
// cut short thus gives each of its bytes, never the bytes after it.
int32_t decode_mixed(const char* bytes, size_t length, char16_t* out, uint32_t* changed) {
    int32_t units = 0;
    for (size_t at = 0; at < length;) {
        const gchar* stop = nullptr;
        g_utf8_validate_len(bytes + at, static_cast<gsize>(length - at), &stop);
        auto run = static_cast<int32_t>(stop - (bytes + at));
        if (run > 0) units += bytes_to_wide(CODEPAGE_UTF8, 0, bytes + at, run, out + units, run);
        at += static_cast<size_t>(run);
        if (at == length) break;
        auto byte = static_cast<uint8_t>(bytes[at++]);
        *changed |= byte ? DECODED_NOT_UTF8 : DECODED_NUL;
        out[units++] = CP1252.unit[byte];
    }
    return units;
}

bool is_high(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The bytes after the byte-order mark. A surrogate that is not half of a
// pair, and an odd byte at the end, become U+FFFD: the note's text never
// holds anything its save could not write as UTF-8.
int32_t decode_utf16(const uint8_t* bytes, size_t length, bool big_endian, char16_t* out) {
    auto unit_at = [&](size_t i) -> char16_t {
        return big_endian ? static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1])
                          : static_cast<char16_t>(bytes[i + 1] << 8 | bytes[i]);
    };
    int32_t units = 0;
    size_t whole = length & ~size_t{1};
    for (size_t i = 0; i < whole; i += 2) {
        char16_t unit = unit_at(i);
        if (is_high(unit) && i + 2 < whole && is_low(unit_at(i + 2))) {
            out[units++] = unit;
            out[units++] = unit_at(i + 2);
            i += 2;
        } else {
            out[units++] = is_high(unit) || is_low(unit) ? REPLACEMENT : unit;
        }
    }
    if (length & 1) out[units++] = REPLACEMENT;
    return units;
}

// CR LF, a lone CR and a NUL each end a line, as LF does; the line ends
// become LF in place. Returns the units left.
int32_t join_line_ends(char16_t* text, int32_t units) {
    int32_t out = 0;
    for (int32_t i = 0; i < units; i++) {
        char16_t unit = text[i];
        if (unit == u'\r') {
            unit = u'\n';
            if (i + 1 < units && text[i + 1] == u'\n') i++;
        } else if (unit == 0) {
            unit = u'\n';
        }
        text[out++] = unit;
    }
    return out;
}

}  // namespace

DecodedText note_decode(const char* bytes, size_t length) {
    DecodedText decoded;
    auto n = static_cast<int32_t>(length);
    auto* in = reinterpret_cast<const uint8_t*>(bytes);
    bool little = length >= 2 && in[0] == 0xFF && in[1] == 0xFE;
    bool big = length >= 2 && in[0] == 0xFE && in[1] == 0xFF;
    // Neither mark can begin UTF-8, so no UTF-8 file is taken for UTF-16.
    bool utf8 = !little && !big && is_utf8_apart_from_nul(bytes, length);
    // Only valid UTF-8 is counted first; any other decoding gives at most a
    // unit per byte, and the buffer is fitted afterwards.
    int32_t room = utf8 && n > 0 ? bytes_to_wide(CODEPAGE_UTF8, 0, bytes, n, nullptr, 0) : n;
    auto* text = static_cast<char16_t*>(malloc(static_cast<size_t>(room) * 2 + 10));
    if (!text) return decoded;
    int32_t units = 0;
    if (little || big) {
        units = decode_utf16(in + 2, length - 2, big, text);
        decoded.changed = DECODED_UTF16;
    } else if (utf8) {
        if (room > 0) units = bytes_to_wide(CODEPAGE_UTF8, 0, bytes, n, text, room);
        if (memchr(bytes, 0, length)) decoded.changed = DECODED_NUL;
    } else {
        units = decode_mixed(bytes, length, text, &decoded.changed);
    }
    if (decoded.changed || memchr(bytes, '\r', length)) units = join_line_ends(text, units);
    decoded.final_line_end = units > 0 && text[units - 1] == u'\n';
    if (decoded.final_line_end) units--;
    text[units] = 0;
    if (units < room)
        if (auto* fitted = static_cast<char16_t*>(realloc(text, static_cast<size_t>(units) * 2 + 10))) text = fitted;
    decoded.text = text;
    decoded.units = units;
    return decoded;
}
