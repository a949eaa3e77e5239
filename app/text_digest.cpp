/*
 * Streams bytes through XXH3's 128-bit hash, its state built in place inside each TextHasher;
 * digest reads the hash without ending the stream, so adding may go on, and text_digest feeds a
 * UTF-16 text piece by piece through utf8_pieces.
 */
#include "app/text_digest.h"

#include <new>

#include "app/note_files.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

// std::launder is needed because the state object lives in the byte array by placement new, so a
// plain cast of the array does not reach it.
XXH3_state_t* state_of(unsigned char* bytes) { return std::launder(reinterpret_cast<XXH3_state_t*>(bytes)); }

}  // namespace

TextHasher::TextHasher() {
    static_assert(sizeof state_ >= sizeof(XXH3_state_t) && alignof(XXH3_state_t) <= 64);
    auto* state = new (state_) XXH3_state_t;
    XXH3_128bits_reset(state);
}

void TextHasher::add(const char* bytes, size_t length) {
    XXH3_128bits_update(state_of(state_), bytes, length);
    length_ += length;
}

TextDigest TextHasher::digest() const {
    if (length_ == 0) return EMPTY_TEXT_DIGEST;
    XXH128_hash_t hash = XXH3_128bits_digest(state_of(const_cast<unsigned char*>(state_)));
    return {length_, hash.low64, hash.high64};
}

TextDigest text_digest(String16 text) {
    TextHasher hasher;
    utf8_pieces(text, [](const char* bytes, size_t length, void* to) {
        static_cast<TextHasher*>(to)->add(bytes, length);
        return true;
    }, &hasher);
    return hasher.digest();
}
