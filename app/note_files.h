// Small file helpers shared by the note's save and its rescue at close.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/text/strings.h"

// Writes every byte, going on after short writes and interruptions; false
// with errno set when the file takes no more.
bool write_all(int fd, const char* bytes, size_t length);
// Writes the text as UTF-8 in pieces through a buffer on the stack, so that
// even a large note needs no heap to reach the disk. Adds the bytes written
// to *written; false with errno set when a write fails or the text holds a
// high surrogate that no low one follows.
bool write_utf8(int fd, String16 text, int64_t* written);
