/*
 * Carries save points from one save to the next: begin seeds a gathering list with the kept points
 * up to the chosen start, pass appends each point the save crosses, and keep swaps that list in
 * with the file's stat and digest, which start then requires to match.
 */
#include "app/save_points.h"

#include <algorithm>

#include "app/note_files.h"

const SavePoint* SavePoints::start(int64_t unchanged_chars, const struct stat& replaced,
                                   const TextDigest& saved) const {
    // The file as it stood right after the save: nothing has written to it
    // or put another file in its place since.
    if (!valid_ || saved != digest_ || !same_file_state(replaced, file_)) return nullptr;
    // This needs the kept points in rising chars order. With points at 4096 and 8192 and 5000
    // unchanged characters, it lands on 8192 and the point at 4096 is returned; with no point at
    // or below, the result is null.
    auto after = std::upper_bound(kept_.begin(), kept_.end(), unchanged_chars,
                                  [](int64_t chars, const SavePoint& point) { return chars < point.chars; });
    if (after == kept_.begin()) return nullptr;
    return &*(after - 1);
}

void SavePoints::begin(const SavePoint* from) {
    gathering_.clear();
    if (from) gathering_.assign(kept_.begin(), kept_.begin() + (from - kept_.data()) + 1);
}

void SavePoints::pass(int64_t chars, const TextHasher& hasher, char last) {
    gathering_.push_back({chars, hasher, last});
}

void SavePoints::keep(const struct stat& file, const TextDigest& digest) {
    kept_.swap(gathering_);
    gathering_.clear();
    file_ = file;
    digest_ = digest;
    valid_ = true;
}

void SavePoints::forget() {
    valid_ = false;
    kept_.clear();
    gathering_.clear();
}
