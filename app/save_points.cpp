#include "app/save_points.h"

#include <algorithm>

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The file as it stood right after the save: nothing has written to it or
// put another file in its place since.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

}  // namespace

const SavePoint* SavePoints::start(int64_t unchanged_chars, const struct stat& replaced,
                                   const TextDigest& saved) const {
    if (!valid_ || saved != digest_ || !same_file(replaced, file_)) return nullptr;
    auto after = std::upper_bound(kept_.begin(), kept_.end(), unchanged_chars,
                                  [](int64_t chars, const SavePoint& point) { return chars < point.chars; });
    if (after == kept_.begin()) return nullptr;
    const SavePoint& point = *(after - 1);
    // A point past the file's end would copy less than it claims.
    if (point.hasher.length() > static_cast<uint64_t>(replaced.st_size)) return nullptr;
    return &point;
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
