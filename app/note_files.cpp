#include "app/note_files.h"

#include <unistd.h>

#include <cerrno>

#include "runtime/text/encoding.h"

bool write_all(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

bool is_surrogate(char16_t unit) { return (unit & 0xF800) == 0xD800; }

// Whether the units hold a surrogate that is not half of a pair. The
// converter refuses a lone high one but writes a lone low one as it stands,
// which is no UTF-8, so both are looked for here. Most texts hold no
// surrogate at all, which the first loop (free of branches) shows quickly.
bool has_lone_surrogate(const char16_t* units, int32_t n) {
    bool any = false;
    for (int32_t k = 0; k < n; k++) any |= is_surrogate(units[k]);
    if (!any) return false;
    for (int32_t k = 0; k < n; k++) {
        if (!is_surrogate(units[k])) continue;
        bool pair = units[k] <= 0xDBFF && k + 1 < n && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF;
        if (!pair) return true;
        k++;
    }
    return false;
}

}  // namespace

bool utf8_pieces(String16 text, TextPieceTaker take, void* context) {
    constexpr int32_t PIECE = 4096;  // units; at most 3 bytes each
    char bytes[PIECE * 3];
    char16_t repaired[PIECE];
    int32_t length = str_len(text);
    for (int32_t i = 0; i < length;) {
        int32_t n = length - i < PIECE ? length - i : PIECE;
        if (n > 1 && text[i + n - 1] >= 0xD800 && text[i + n - 1] <= 0xDBFF) n--;  // a pair stays whole
        const char16_t* units = text + i;
        if (has_lone_surrogate(units, n)) {
            for (int32_t k = 0; k < n; k++) {
                char16_t unit = text[i + k];
                bool high = unit >= 0xD800 && unit <= 0xDBFF;
                if (high && k + 1 < n && text[i + k + 1] >= 0xDC00 && text[i + k + 1] <= 0xDFFF) {
                    repaired[k] = unit;
                    repaired[k + 1] = text[i + k + 1];
                    k++;
                } else {
                    repaired[k] = unit >= 0xD800 && unit <= 0xDFFF ? u'\uFFFD' : unit;
                }
            }
            units = repaired;
        }
        int32_t size = wide_to_bytes(CODEPAGE_UTF8, 0, units, n, bytes, sizeof bytes, 0, 0);
        if (!take(bytes, static_cast<size_t>(size), context)) return false;
        i += n;
    }
    return true;
}
