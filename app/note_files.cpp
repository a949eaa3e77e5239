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

bool utf8_pieces(String16 text, TextPieceTaker take, void* context) {
    constexpr int32_t PIECE = 4096;  // units; at most 3 bytes each
    char bytes[PIECE * 3];
    char16_t repaired[PIECE];
    int32_t length = str_len(text);
    for (int32_t i = 0; i < length;) {
        int32_t n = length - i < PIECE ? length - i : PIECE;
        if (n > 1 && text[i + n - 1] >= 0xD800 && text[i + n - 1] <= 0xDBFF) n--;  // a pair stays whole
        int32_t size = wide_to_bytes(CODEPAGE_UTF8, 0, text + i, n, bytes, sizeof bytes, 0, 0);
        if (size == 0) {  // a lone surrogate somewhere in the piece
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
            size = wide_to_bytes(CODEPAGE_UTF8, 0, repaired, n, bytes, sizeof bytes, 0, 0);
        }
        if (!take(bytes, static_cast<size_t>(size), context)) return false;
        i += n;
    }
    return true;
}
