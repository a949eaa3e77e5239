// Kernels for processors with SSSE3 and SSE4.1 but without AVX2, the floor
// of today's distributions. They work on 16-byte vectors and squeeze out the
// lanes that yield nothing with byte shuffles (utf_blocks.h).
//
// Decoding gives each code point to the lane of its last byte, so a block
// needs only itself and the three bytes before it: the previous block is
// carried along instead of reading ahead. A four-byte form yields its high
// surrogate in the lane of its third byte and its low surrogate in the lane
// of its fourth.
//
// The shuffled stores are whole 16-byte stores, so each writes a few lanes
// of rubbish past what it keeps. The next store covers them; the last one's
// are put back as they were where the destination has the room, and are
// kept from landing past the result where the room is unbounded (see
// decode_chunks), because the converters leave everything past their result
// untouched.
//
// Only these functions carry the wider instruction sets; nothing here runs
// unless sse4_kernels_supported() said the processor has them.
#include "runtime/text/utf_blocks.h"
#include "runtime/text/utf_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#define SSE4_TARGET __attribute__((target("ssse3,sse4.1,popcnt")))
// For the helpers that each kind of loop calls, which the compiler would
// otherwise keep out of line once there are several such loops.
#define SSE4_INLINE SSE4_TARGET __attribute__((always_inline)) inline

namespace {

SSE4_TARGET __m128i bytes_of(int x) { return _mm_set1_epi8(static_cast<char>(x)); }
SSE4_TARGET __m128i words_of(int x) { return _mm_set1_epi16(static_cast<short>(x)); }
SSE4_TARGET __m128i load(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }
SSE4_TARGET void store(void* at, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(at), v); }
SSE4_TARGET uint32_t mask_of(__m128i m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); }
SSE4_TARGET bool any(__m128i v) { return !_mm_testz_si128(v, v); }
// Nonzero in each byte of v above `limit` (unsigned).
SSE4_TARGET __m128i above(__m128i v, int limit) { return _mm_subs_epu8(v, bytes_of(limit)); }
SSE4_TARGET __m128i is_zero(__m128i v) { return _mm_cmpeq_epi8(v, _mm_setzero_si128()); }
// 0xFF in each byte 0x80-0xBF.
SSE4_TARGET __m128i continuations(__m128i v) { return _mm_cmplt_epi8(v, bytes_of(0xC0)); }  // signed: the lowest

// Nonzero where the last three bytes of a block announce bytes beyond it.
SSE4_TARGET __m128i announces_beyond(__m128i block) {
    const __m128i limits = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
                                         static_cast<char>(0xDF), static_cast<char>(0xBF));
    return _mm_subs_epu8(block, limits);
}

// A block of 16 UTF-8 bytes and, for each of its bytes, the bytes 1, 2 and 3
// places before it and whether those are leads that announce it.
struct Block {
    __m128i cur, prev1, prev2, prev3;
    __m128i lead1, lead2, lead3;  // nonzero: from 0xC0, from 0xE0, from 0xF0 respectively
};

SSE4_TARGET Block block_of(__m128i cur, __m128i before) {
    Block b{cur, _mm_alignr_epi8(cur, before, 15), _mm_alignr_epi8(cur, before, 14), _mm_alignr_epi8(cur, before, 13),
            {}, {}, {}};
    b.lead1 = above(b.prev1, 0xBF);
    b.lead2 = above(b.prev2, 0xDF);
    b.lead3 = above(b.prev3, 0xEF);
    return b;
}

// Nonzero in each byte where a continuation is missing or one stands that
// no lead announced.
SSE4_TARGET __m128i misplaced_bytes(const Block& b) {
    __m128i unannounced = is_zero(_mm_or_si128(b.lead1, _mm_or_si128(b.lead2, b.lead3)));
    return _mm_cmpeq_epi8(unannounced, continuations(b.cur));
}

// Nonzero in each byte that makes a four-byte form the exact rules treat
// otherwise: a lead from 0xF4 up (perhaps beyond U+10FFFF, or no lead at all)
// and a code point below U+10000. Only worth checking when a block has
// bytes from 0xF0 up, or the one before it.
SSE4_TARGET __m128i odd_four_byte_forms(const Block& b) {
    __m128i after_f0 = _mm_cmpeq_epi8(b.prev1, bytes_of(0xF0));
    return _mm_or_si128(above(b.cur, 0xF3), _mm_and_si128(after_f0, _mm_cmplt_epi8(b.cur, bytes_of(0x90))));
}

// Whether a run of blocks (or the one before it) has bytes from 0xF0 up.
SSE4_TARGET bool has_four_byte_leads(__m128i highest) { return any(above(highest, 0xEF)); }

// Checks blocks c[0..n) (`before` the block before them): whether the exact
// rules would decode every code point ending in them as the kernels do. The
// bytes from 0xF0 up among them are counted into the byte lanes of `leads4`.
template <int N>
SSE4_INLINE bool plain_blocks(const __m128i (&c)[N], __m128i before, Block (&b)[N], __m128i* leads4) {
    __m128i odd = _mm_setzero_si128(), highest = before;
    for (int n = 0; n < N; n++) {
        b[n] = block_of(c[n], n ? c[n - 1] : before);
        odd = _mm_or_si128(odd, misplaced_bytes(b[n]));
        highest = _mm_max_epu8(highest, c[n]);
    }
    if (has_four_byte_leads(highest))
        for (int n = 0; n < N; n++) {
            odd = _mm_or_si128(odd, odd_four_byte_forms(b[n]));
            if (leads4) *leads4 = _mm_sub_epi8(*leads4, _mm_cmpeq_epi8(_mm_max_epu8(c[n], bytes_of(0xF0)), c[n]));
        }
    return !any(odd);
}

// Blocks of 64 bytes are checked as a whole. A code point yields one unit
// and a four-byte form one more, so the units are the bytes less the
// continuations plus the four-byte leads. The code point cut by the end of
// the last plain block is left to the caller.
SSE4_TARGET void count_utf8(const uint8_t* src, size_t len, size_t& i, size_t& k) {
    size_t p = i;
    __m128i before = _mm_setzero_si128();
    // Two 64-bit sums each of the units to add and to take off.
    __m128i more = _mm_setzero_si128(), less = _mm_setzero_si128();
    while (len - p >= 64) {
        __m128i c[4] = {load(src + p), load(src + p + 16), load(src + p + 32), load(src + p + 48)};
        __m128i all = _mm_or_si128(_mm_or_si128(c[0], c[1]), _mm_or_si128(c[2], c[3]));
        if (mask_of(all) || any(announces_beyond(before))) {
            Block b[4];
            __m128i leads4 = _mm_setzero_si128();
            if (!plain_blocks(c, before, b, &leads4)) break;
            __m128i conts = _mm_setzero_si128();
            for (const __m128i& block : c) conts = _mm_sub_epi8(conts, continuations(block));
            more = _mm_add_epi64(more, _mm_sad_epu8(leads4, _mm_setzero_si128()));
            less = _mm_add_epi64(less, _mm_sad_epu8(conts, _mm_setzero_si128()));
        }
        before = c[3];
        p += 64;
        k += 64;
    }
    __m128i net = _mm_sub_epi64(more, less);
    k += static_cast<size_t>(_mm_cvtsi128_si64(net)) + static_cast<size_t>(_mm_extract_epi64(net, 1));
    size_t tail = unfinished_tail(src, i, p);
    if (tail) k -= src[p - tail] >= 0xF0 ? 2 : 1;
    i = p - tail;
}

// The unit of the code point ending in each lane of a plain block, as low
// and high bytes. Lanes that end nothing get rubbish, except that a four-byte
// form's third byte gets the value of a three-byte form, from which
// high_surrogates() makes its high surrogate.
SSE4_TARGET void block_units(const Block& b, __m128i& low, __m128i& high) {
    // Six bits from the last byte, two from the one before.
    low = _mm_or_si128(_mm_and_si128(b.cur, bytes_of(0x3F)), _mm_and_si128(_mm_slli_epi16(b.prev1, 6), bytes_of(0xC0)));
    low = _mm_blendv_epi8(b.cur, low, b.cur);  // ASCII stays as it is
    // Four more bits from the byte before the last; a three-byte lead adds
    // its own four, the fourth byte of a four-byte form the surrogate marker
    // (whose two set bits in the middle cover what is not the code point's).
    __m128i top = _mm_andnot_si128(is_zero(b.lead2), _mm_and_si128(_mm_slli_epi16(b.prev2, 4), bytes_of(0xF0)));
    top = _mm_or_si128(top, _mm_andnot_si128(is_zero(b.lead3), bytes_of(0xDC)));
    high = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(b.prev1, 2), bytes_of(0x0F)), top);
    high = _mm_blendv_epi8(_mm_setzero_si128(), high, b.cur);
}

// Turns the three-byte values in the lanes of four-byte forms' third bytes
// (`third`, one byte per lane) into high surrogates: 0xD800 + ((cp - 0x10000)
// >> 10) = 0xD7C0 + (cp >> 10), and cp >> 10 is that value >> 4.
SSE4_TARGET __m128i high_surrogates(__m128i units, __m128i third) {
    __m128i surrogates = _mm_add_epi16(_mm_srli_epi16(units, 4), words_of(0xD7C0));
    return _mm_blendv_epi8(units, surrogates, third);
}

// Stores the kept 16-bit lanes (bit j of `keep` for lane j) of `units` at
// `at`; returns the units stored.
SSE4_TARGET size_t squeeze_units(char16_t* at, __m128i units, uint32_t keep) {
    const Squeeze& s = UNIT_SQUEEZES[keep];
    store(at, _mm_shuffle_epi8(units, load(s.order)));
    return s.kept / 2;
}

// Stores the units of the code points ending in a plain block (bit j of
// `keep` for lane j); returns how many.
SSE4_TARGET size_t store_block(char16_t* at, const Block& b, uint32_t keep) {
    __m128i low, high;
    block_units(b, low, high);
    __m128i first = _mm_unpacklo_epi8(low, high), second = _mm_unpackhi_epi8(low, high);
    __m128i third = above(b.prev2, 0xEF);
    if (any(third)) {
        third = _mm_cmpeq_epi8(is_zero(third), _mm_setzero_si128());
        first = high_surrogates(first, _mm_unpacklo_epi8(third, third));
        second = high_surrogates(second, _mm_unpackhi_epi8(third, third));
    }
    size_t n = squeeze_units(at, first, keep & 0xFF);
    return n + squeeze_units(at + n, second, keep >> 8);
}

// Lanes that yield a unit: the last byte of each code point and the third
// byte of a four-byte form. Neither is a lead, nor follows a lead of a
// three- or four-byte form.
SSE4_TARGET uint32_t yielding_lanes(const Block& b) {
    return mask_of(is_zero(_mm_or_si128(above(b.cur, 0xBF), above(b.prev1, 0xDF))));
}

SSE4_TARGET void widen_ascii(char16_t* at, __m128i bytes) {
    store(at, _mm_cvtepu8_epi16(bytes));
    store(at + 8, _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
}

// Decodes plain chunks of 32 bytes, which yield at most 32 units. The
// shuffled stores of a chunk leave up to 8 units of rubbish past its units.
// With a room the destination has, the rubbish lands inside it and is put
// back as it was, so the room asked for is 8 units more. With an unbounded
// room (the destination holds just the units counted) nothing may land
// past the result: a plain chunk yields at least ten units, so a chunk
// stores straight into the destination only when the next one is known to
// follow and to cover its rubbish, and the last goes through a buffer. The
// check of that next chunk is then not repeated when its turn comes.
template <bool Unbounded>
SSE4_TARGET void decode_chunks(const uint8_t* src, size_t len, char16_t* dst, size_t room, size_t& i,
                               size_t& k_out) {
    constexpr size_t ROOM = Unbounded ? 32 : 32 + 8;
    // A local count stays in a register; the vector stores may alias a
    // referenced one, which would then be read back after each of them.
    size_t p = i, k = k_out;
    __m128i before = _mm_setzero_si128();
    bool checked = false;  // the chunk at p is known to be plain
    while (len - p >= 32 && room - k >= ROOM) {
        __m128i c[2] = {load(src + p), load(src + p + 16)};
        Block b[2];
        if (Unbounded && checked) {
            b[0] = block_of(c[0], before);
            b[1] = block_of(c[1], c[0]);
        } else {
            if (!mask_of(_mm_or_si128(c[0], c[1])) && !any(announces_beyond(before))) {
                widen_ascii(dst + k, c[0]);
                widen_ascii(dst + k + 16, c[1]);
                p += 32;
                k += 32;
                before = c[1];
                continue;
            }
            if (!plain_blocks(c, before, b, nullptr)) break;
        }
        uint32_t keep = yielding_lanes(b[0]) | yielding_lanes(b[1]) << 16;
        // A four-byte form whose fourth byte lies beyond the chunk is left
        // whole to the next, which starts at its lead.
        bool cut_pair = src[p + 29] >= 0xF0;
        if (cut_pair) keep &= 0x7FFFFFFF;
        auto n = static_cast<size_t>(_mm_popcnt_u32(keep));
        p += cut_pair ? 29 : 32;
        before = cut_pair ? _mm_setzero_si128() : c[1];
        if constexpr (Unbounded) {
            bool straight = false;
            checked = false;
            if (len - p >= 32) {
                __m128i next[2] = {load(src + p), load(src + p + 16)};
                Block unused[2];
                straight = (!mask_of(_mm_or_si128(next[0], next[1])) && !any(announces_beyond(before))) ||
                           (checked = plain_blocks(next, before, unused, nullptr));
            }
            char16_t units[32 + 8];
            char16_t* at = straight ? dst + k : units;
            size_t first = store_block(at, b[0], keep & 0xFFFF);
            store_block(at + first, b[1], keep >> 16);
            if (!straight) std::memcpy(dst + k, units, n * sizeof(char16_t));
        } else {
            __m128i after = load(dst + k + n);
            size_t first = store_block(dst + k, b[0], keep & 0xFFFF);
            store_block(dst + k + first, b[1], keep >> 16);
            store(dst + k + n, after);
        }
        k += n;
    }
    i = p - unfinished_tail(src, i, p);
    k_out = k;
}

SSE4_TARGET void decode_utf8(const uint8_t* src, size_t len, char16_t* dst, size_t room, size_t& i, size_t& k) {
    if (room == UNBOUNDED_ROOM)
        decode_chunks<true>(src, len, dst, room, i, k);
    else
        decode_chunks<false>(src, len, dst, room, i, k);
}

// Bit j of each mask describes unit j of a chunk of 16 units.
struct UnitClasses {
    uint32_t from_80;   // two bytes or more
    uint32_t from_800;  // three bytes (or a surrogate: two bytes of a pair)
    uint32_t high;      // high surrogates, each followed by a low one
    uint32_t take;      // units taken: a pair cut by the chunk's end waits
};

SSE4_TARGET __m128i at_least(__m128i v, int x) { return _mm_cmpeq_epi16(_mm_max_epu16(v, words_of(x)), v); }
// One bit per 16-bit lane of two vectors of lane masks.
SSE4_TARGET uint32_t unit_bits(__m128i first, __m128i second) { return mask_of(_mm_packs_epi16(first, second)); }

// False when a high surrogate is not followed by a low one; a low surrogate
// without a high one before it is encoded like any other unit.
SSE4_INLINE bool classify_units(__m128i v0, __m128i v1, uint32_t from_80, UnitClasses& u) {
    __m128i top0 = _mm_and_si128(v0, words_of(0xFC00)), top1 = _mm_and_si128(v1, words_of(0xFC00));
    uint32_t high = unit_bits(_mm_cmpeq_epi16(top0, words_of(0xD800)), _mm_cmpeq_epi16(top1, words_of(0xD800)));
    uint32_t low = unit_bits(_mm_cmpeq_epi16(top0, words_of(0xDC00)), _mm_cmpeq_epi16(top1, words_of(0xDC00)));
    u = {from_80, unit_bits(at_least(v0, 0x800), at_least(v1, 0x800)), high, 16};
    if (high >> 15) {
        u.take = 15;
        u.from_80 &= 0x7FFF;
        u.from_800 &= 0x7FFF;
        u.high &= 0x7FFF;
    }
    return !(u.high << 1 & ~low);
}

// Bytes the units described by `u` encode to: 1, one more from 0x80, one
// more from 0x800, and a pair's two units make 4, not 6.
SSE4_TARGET size_t encoded_size(const UnitClasses& u) {
    return u.take + static_cast<size_t>(_mm_popcnt_u32(u.from_80) + _mm_popcnt_u32(u.from_800)) -
           2 * static_cast<size_t>(_mm_popcnt_u32(u.high));
}

SSE4_TARGET void count_utf16(const char16_t* src, size_t len, size_t& i, size_t& k) {
    while (len - i >= 16) {
        __m128i v0 = load(src + i), v1 = load(src + i + 8);
        uint32_t from_80 = unit_bits(at_least(v0, 0x80), at_least(v1, 0x80));
        if (!from_80) {
            i += 16;
            k += 16;
            continue;
        }
        UnitClasses u;
        if (!classify_units(v0, v1, from_80, u)) return;
        k += encoded_size(u);
        i += u.take;
    }
}

SSE4_TARGET size_t squeeze_bytes(uint8_t* at, __m128i lanes, const Squeeze& s) {
    store(at, _mm_shuffle_epi8(lanes, load(s.order)));
    return s.kept;
}

// Encodes 8 units below 0x800 (bit j of `wide` for unit j from 0x80), one
// or two bytes in each 16-bit lane; returns the bytes stored.
SSE4_TARGET size_t encode_short_units(uint8_t* at, __m128i v, uint32_t wide) {
    __m128i two = _mm_or_si128(_mm_or_si128(words_of(0x80C0), _mm_srli_epi16(v, 6)),
                               _mm_slli_epi16(_mm_and_si128(v, words_of(0x3F)), 8));
    return squeeze_bytes(at, _mm_blendv_epi8(v, two, at_least(v, 0x80)), SHORT_SQUEEZES[wide]);
}

// The first two UTF-8 bytes of each unit of a pair, in its 16-bit lane:
// the high surrogate makes the lead and the plane's low bits, the low
// surrogate the two continuations after them, and needs the high one's two
// lowest bits (`before` holds the unit before each). `paired` gets the
// lanes of both.
SSE4_TARGET __m128i pair_bytes(__m128i lead, __m128i v, __m128i before, __m128i& paired) {
    __m128i top = _mm_and_si128(v, words_of(0xFC00));
    __m128i is_high = _mm_cmpeq_epi16(top, words_of(0xD800));
    __m128i after_high = _mm_cmpeq_epi16(_mm_and_si128(before, words_of(0xFC00)), words_of(0xD800));
    __m128i is_low = _mm_and_si128(_mm_cmpeq_epi16(top, words_of(0xDC00)), after_high);
    paired = _mm_or_si128(is_high, is_low);
    // (cp >> 10) of the pair's code point is (high & 0x3FF) + 0x40.
    __m128i plane = _mm_add_epi16(_mm_and_si128(v, words_of(0x3FF)), words_of(0x40));
    __m128i high = _mm_or_si128(_mm_or_si128(words_of(0x80F0), _mm_srli_epi16(plane, 8)),
                                _mm_and_si128(_mm_slli_epi16(plane, 6), words_of(0x3F00)));
    __m128i low = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(before, words_of(3)), 4),
                               _mm_and_si128(_mm_srli_epi16(v, 6), words_of(0x0F)));
    low = _mm_or_si128(_mm_or_si128(low, words_of(0x8080)), _mm_slli_epi16(_mm_and_si128(v, words_of(0x3F)), 8));
    return _mm_blendv_epi8(_mm_blendv_epi8(lead, high, is_high), low, is_low);
}

// Encodes 8 units of any kind (`before` holds the unit before each; `pairs`
// says whether there are surrogate pairs, `last_waits` that the last unit
// is a high surrogate whose pair the next chunk takes): the first two bytes
// of each in a 16-bit lane, the third in another, joined in 32-bit lanes and
// squeezed four at a time. Returns the bytes stored.
SSE4_TARGET size_t encode_long_units(uint8_t* at, __m128i v, __m128i before, bool pairs, bool last_waits) {
    __m128i last = _mm_or_si128(_mm_and_si128(v, words_of(0x3F)), words_of(0x80));
    __m128i two = _mm_or_si128(_mm_or_si128(words_of(0x80C0), _mm_srli_epi16(v, 6)), _mm_slli_epi16(last, 8));
    __m128i three = _mm_or_si128(_mm_or_si128(words_of(0x80E0), _mm_srli_epi16(v, 12)),
                                 _mm_and_si128(_mm_slli_epi16(v, 2), words_of(0x3F00)));
    __m128i from_80 = at_least(v, 0x80), from_800 = at_least(v, 0x800);
    __m128i lead = _mm_blendv_epi8(_mm_blendv_epi8(v, two, from_80), three, from_800);
    __m128i paired = _mm_setzero_si128();
    if (pairs) lead = pair_bytes(lead, v, before, paired);
    // Bytes per unit in bit pairs, as the lane masks come: 1, one more from
    // 0x80, one more from 0x800 unless it is half of a pair.
    constexpr uint32_t EVEN = 0x5555;
    uint32_t sizes = EVEN + (mask_of(from_80) & EVEN) + (mask_of(_mm_andnot_si128(paired, from_800)) & EVEN);
    if (last_waits) sizes &= 0x3FFF;
    size_t n = squeeze_bytes(at, _mm_unpacklo_epi16(lead, last), LONG_SQUEEZES[sizes & 0xFF]);
    return n + squeeze_bytes(at + n, _mm_unpackhi_epi16(lead, last), LONG_SQUEEZES[sizes >> 8]);
}

// Whether the 16 units at src make a chunk that encode_chunks takes: every
// high surrogate among them but the last is followed by a low one.
SSE4_TARGET bool pairs_whole(const char16_t* src) {
    __m128i top0 = _mm_and_si128(load(src), words_of(0xFC00)), top1 = _mm_and_si128(load(src + 8), words_of(0xFC00));
    uint32_t high = unit_bits(_mm_cmpeq_epi16(top0, words_of(0xD800)), _mm_cmpeq_epi16(top1, words_of(0xD800)));
    uint32_t low = unit_bits(_mm_cmpeq_epi16(top0, words_of(0xDC00)), _mm_cmpeq_epi16(top1, words_of(0xDC00)));
    return !((high & 0x7FFF) << 1 & ~low);
}

// Encodes chunks of 16 units, which yield at most 48 bytes; the shuffled
// stores leave up to 13 bytes of rubbish past them. As in decode_chunks,
// with a room the destination has the rubbish is put back as it was; with
// an unbounded room a chunk stores straight only when the next one is known
// to be taken and to cover the rubbish (it yields at least 15 bytes), and
// the last goes through a buffer.
template <bool Unbounded>
SSE4_TARGET void encode_chunks(const char16_t* src, size_t len, uint8_t* dst, size_t room, size_t& i_out,
                               size_t& k_out) {
    constexpr size_t ROOM = Unbounded ? 48 : 48 + 16;
    size_t i = i_out, k = k_out;  // in registers (see decode_chunks)
    while (len - i >= 16 && room - k >= ROOM) {
        __m128i v0 = load(src + i), v1 = load(src + i + 8);
        uint32_t from_80 = unit_bits(at_least(v0, 0x80), at_least(v1, 0x80));
        if (!from_80) {
            store(dst + k, _mm_packus_epi16(v0, v1));
            i += 16;
            k += 16;
            continue;
        }
        UnitClasses u;
        if (!classify_units(v0, v1, from_80, u)) break;
        size_t n = encoded_size(u);
        uint8_t bytes[48 + 16];
        uint8_t* at = dst + k;
        __m128i after;
        if constexpr (Unbounded) {
            if (len - (i + u.take) < 16 || !pairs_whole(src + i + u.take)) at = bytes;
        } else {
            after = load(dst + k + n);
        }
        if (u.from_800 || u.take < 16) {
            // Each unit before its own; the chunk starts a code point.
            __m128i before0 = _mm_slli_si128(v0, 2), before1 = _mm_alignr_epi8(v1, v0, 14);
            // Each half looks for pairs only when it holds a part of one.
            size_t first = encode_long_units(at, v0, before0, u.high & 0xFF, false);
            encode_long_units(at + first, v1, before1, u.high >> 7, u.take < 16);
        } else {
            size_t first = encode_short_units(at, v0, from_80 & 0xFF);
            encode_short_units(at + first, v1, from_80 >> 8);
        }
        if constexpr (Unbounded) {
            if (at == bytes) std::memcpy(dst + k, bytes, n);
        } else {
            store(dst + k + n, after);
        }
        i += u.take;
        k += n;
    }
    i_out = i;
    k_out = k;
}

SSE4_TARGET void encode_utf16(const char16_t* src, size_t len, uint8_t* dst, size_t room, size_t& i, size_t& k) {
    if (room == UNBOUNDED_ROOM)
        encode_chunks<true>(src, len, dst, room, i, k);
    else
        encode_chunks<false>(src, len, dst, room, i, k);
}

}  // namespace

// The decoding kernels stop only at a chunk that is not plain; the encoding
// ones take 16 units at a time. Either way the exact rules take a chunk's
// worth before the kernels are tried again.
const UtfKernels SSE4_KERNELS = {count_utf8, decode_utf8, count_utf16, encode_utf16, 64};

bool sse4_kernels_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("popcnt");
}

#endif
