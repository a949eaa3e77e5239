// A fingerprint of a text: its length in UTF-8 bytes and a 128-bit hash of
// those bytes. The note keeps fingerprints where it once kept whole copies
// (the text it saved last, the text it last knew on disk), so that a large
// note costs one copy of its text, the editor's, not three. Two different
// texts that meet in length share a hash with a chance of about 2^-128.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/text/strings.h"

struct TextDigest {
    uint64_t length = 0;
    uint64_t low = 0, high = 0;
    friend bool operator==(const TextDigest&, const TextDigest&) = default;
};
// The empty text's digest is the zero value, so a note that holds nothing
// has saved nothing.
constexpr TextDigest EMPTY_TEXT_DIGEST{};

// Hashes a text given in pieces, in order.
class TextHasher {
public:
    TextHasher();
    void add(const char* bytes, size_t length);
    TextDigest digest() const;
    uint64_t length() const { return length_; }

private:
    alignas(64) unsigned char state_[576];  // the hash's own state, kept off the heap
    uint64_t length_ = 0;
};

// The digest of a text held as 16-bit units: the digest of its UTF-8 form,
// built in pieces without a copy of the whole. A unit that has no UTF-8
// form (a lone surrogate) counts as U+FFFD, as it would be shown and saved.
TextDigest text_digest(String16 text);
