// Turning text.txt's bytes into the note's text, whatever wrote them.
//
// Valid UTF-8 is read as it is, by the fast converter. Anything else is read
// so that no character the file does hold turns into mojibake: a file that
// starts with a UTF-16 byte-order mark is UTF-16, and in any other file each
// valid UTF-8 sequence stays UTF-8 while each byte that is not part of one
// reads as Windows-1252 (what older editors wrote). CR LF, a lone CR and a
// NUL end a line as LF does, and the line end after the last line is taken
// for the end of that line, not for an empty line after it.
#pragma once

#include <cstddef>
#include <cstdint>

// What the text cannot give back byte for byte when written as UTF-8; the
// original bytes are then worth keeping.
constexpr uint32_t DECODED_UTF16 = 1;     // the file was UTF-16 (little or big endian)
constexpr uint32_t DECODED_NOT_UTF8 = 2;  // some bytes were no UTF-8 and read as Windows-1252
constexpr uint32_t DECODED_NUL = 4;       // NUL bytes became line ends

struct DecodedText {
    char16_t* text = nullptr;  // on the C heap, terminated; null when memory ran out
    int32_t units = 0;
    uint32_t changed = 0;          // DECODED_... flags
    bool final_line_end = false;   // the file ended with a line end
};

// `length` is at most INT32_MAX / 2 (the note's size cap is far below).
// Never reads outside the bytes, whatever they hold.
DecodedText note_decode(const char* bytes, size_t length);
