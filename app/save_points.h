// Points along the text of the note's last save, one every
// EDITOR_PIECE_CHARS characters: how many characters come before each, and
// the hash of the bytes before it. The next save copies the bytes before
// the first change the editor reports from the file that save left (a copy
// made by the kernel, with no read), takes the hash up where the point left
// it, and reads only the rest out of the editor: a key typed near the end
// of a large note costs a copy and a sync, not a walk over the whole text.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "app/text_digest.h"

struct SavePoint {
    int64_t chars;      // characters before the point
    TextHasher hasher;  // over the bytes before it; its length is their count
    char last;          // the byte before it
};

class SavePoints {
public:
    // Where a save may start: the last point within the first
    // `unchanged_chars` characters, when `replaced` is still the file the
    // points were gathered for and `saved` the digest of its text. Null
    // when the save must read the whole text.
    const SavePoint* start(int64_t unchanged_chars, const struct stat& replaced, const TextDigest& saved) const;
    // A save begins, from `from` (null: from the start): it gathers the
    // points before it and the ones it passes.
    void begin(const SavePoint* from);
    void pass(int64_t chars, const TextHasher& hasher, char last);
    // The save left `file` holding the text of `digest`: its points are
    // the ones to start from now.
    void keep(const struct stat& file, const TextDigest& digest);
    // The file or its text is no longer what the points describe.
    void forget();

private:
    std::vector<SavePoint> kept_, gathering_;
    struct stat file_{};
    TextDigest digest_;
    bool valid_ = false;
};
