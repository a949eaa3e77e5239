// Small file helpers shared by the note's save, its rescue at close and its
// watch on text.txt.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "runtime/text/strings.h"

// Takes a text's UTF-8 in order, one piece at a time; false stops.
using TextPieceTaker = bool (*)(const char* bytes, size_t length, void* context);

inline bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
// Whether two looks at a file saw the same file, untouched between them:
// the same device and inode, size, and times of change.
inline bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

// Writes every byte, going on after short writes and interruptions; false
// with errno set when the file takes no more.
bool write_all(int fd, const char* bytes, size_t length);
struct TextDigest;
// Writes the note text to fd as UTF-8 and, when `digest` is given, sets it
// to the text's digest and *length to the bytes written; false with errno set
// when a write fails. Written as text.txt, a text that is not empty ends
// with a line end when the file it was read from did, and one that ends in a
// line end gets one more either way: reading takes a file's last line end
// for the end of its last line, so without it an empty last line would be
// gone the next time the note opens. The digest is of the text alone;
// *length counts every byte written.
bool write_note_text(int fd, TextDigest* digest, bool as_text_file, int64_t* length = nullptr);
// Hands a text held as 16-bit units to `take` as UTF-8, in pieces converted
// on the stack, so that even a large note needs no heap to reach the disk.
// A unit that has no UTF-8 form (a lone surrogate) goes as U+FFFD rather
// than losing the text after it. False when `take` stopped.
bool utf8_pieces(String16 text, TextPieceTaker take, void* context);
