// The text the note measures and benchmarks type into.
#pragma once

#include <cstddef>
#include <string>

// About `bytes` of UTF-8 mixing ASCII, Latin-1, CJK, characters outside the
// Basic Multilingual Plane and line ends, as a note might; cut at a
// character boundary.
inline std::string mixed_text(size_t bytes) {
    const char* line = "The quick brown fox jumps over 42 lazy dogs; \xC3\xBC" "ber L\xC3\xB6wen, "
                       "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAE\xE5\xA4\x9C \xF0\x9F\xA6\x8A\xF0\x9F\x8E\x89 done.\n";
    std::string text;
    while (text.size() < bytes) text += line;
    size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
    text.resize(cut);
    return text;
}
