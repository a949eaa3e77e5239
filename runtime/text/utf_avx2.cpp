// Kernels for processors with 256-bit integer vectors (AVX2) but without the
// 512-bit compression instructions. They follow the 16-byte kernels
// (utf_sse4.cpp) on vectors twice as wide: decoding gives each code point to
// the lane of its last byte, so a block needs only the three bytes before
// it, and the lanes that yield nothing are squeezed out with byte shuffles
// looked up by the mask of lanes to keep, eight 16-bit lanes or four 32-bit
// lanes at a time.
//
// The shuffled stores are whole 16-byte stores, so each one writes a few
// lanes of rubbish past what it keeps. The next store covers them; the last
// one's are put back as they were where the destination has the room, and
// are kept from landing past the result where the room is unbounded (see
// decode_chunks), because the converters leave everything past their result
// untouched.
//
// Only these functions carry the wider instruction set; nothing here runs
// unless avx2_kernels_supported() said the processor has it.
#include "runtime/text/utf_blocks.h"
#include "runtime/text/utf_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#define AVX2_TARGET __attribute__((target("avx2,popcnt")))
// For the helpers that each kind of loop calls, which the compiler would
// otherwise keep out of line once there are several such loops.
#define AVX2_INLINE AVX2_TARGET __attribute__((always_inline)) inline

namespace {

// Stores the kept bytes of `lanes` at `at` and returns how many there were.
AVX2_TARGET size_t squeeze(uint8_t* at, __m128i lanes, const Squeeze& s) {
    __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(s.order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_shuffle_epi8(lanes, order));
    return s.kept;
}

AVX2_TARGET __m256i bytes_of(int x) { return _mm256_set1_epi8(static_cast<char>(x)); }
AVX2_TARGET __m256i words_of(int x) { return _mm256_set1_epi16(static_cast<short>(x)); }
AVX2_TARGET __m256i dwords_of(int x) { return _mm256_set1_epi32(x); }
AVX2_TARGET uint32_t mask_of(__m256i m) { return static_cast<uint32_t>(_mm256_movemask_epi8(m)); }
AVX2_TARGET __m256i load(const void* at) { return _mm256_loadu_si256(static_cast<const __m256i*>(at)); }
AVX2_TARGET __m128i low_half(__m256i v) { return _mm256_castsi256_si128(v); }
AVX2_TARGET __m128i high_half(__m256i v) { return _mm256_extracti128_si256(v, 1); }

AVX2_TARGET bool any(__m256i v) { return !_mm256_testz_si256(v, v); }
// Nonzero in each byte of v above `limit` (unsigned).
AVX2_TARGET __m256i above(__m256i v, int limit) { return _mm256_subs_epu8(v, bytes_of(limit)); }
AVX2_TARGET __m256i is_zero(__m256i v) { return _mm256_cmpeq_epi8(v, _mm256_setzero_si256()); }
// 0xFF in each byte 0x80-0xBF.
AVX2_TARGET __m256i continuations(__m256i v) { return _mm256_cmpgt_epi8(bytes_of(0xC0), v); }  // signed: the lowest

// Nonzero where the last three bytes of a block announce bytes beyond it.
AVX2_TARGET __m256i announces_beyond(__m256i block) {
    __m256i limits = _mm256_setr_epi64x(-1, -1, -1, static_cast<int64_t>(0xBFDFEFFFFFFFFFFF));
    return _mm256_subs_epu8(block, limits);
}

// A block of 32 UTF-8 bytes and, for each of its bytes, the bytes 1, 2 and 3
// places before it and whether those are leads that announce it.
struct Block {
    __m256i cur, prev1, prev2, prev3;
    __m256i lead1, lead2, lead3;  // nonzero: from 0xC0, from 0xE0, from 0xF0 respectively
};

AVX2_TARGET Block block_of(__m256i cur, __m256i before) {
    __m256i joined = _mm256_permute2x128_si256(before, cur, 0x21);
    Block b{cur,
            _mm256_alignr_epi8(cur, joined, 15),
            _mm256_alignr_epi8(cur, joined, 14),
            _mm256_alignr_epi8(cur, joined, 13),
            {},
            {},
            {}};
    b.lead1 = above(b.prev1, 0xBF);
    b.lead2 = above(b.prev2, 0xDF);
    b.lead3 = above(b.prev3, 0xEF);
    return b;
}

// Nonzero in each byte where a continuation is missing or one stands that
// no lead announced.
AVX2_TARGET __m256i misplaced_bytes(const Block& b) {
    __m256i unannounced = is_zero(_mm256_or_si256(b.lead1, _mm256_or_si256(b.lead2, b.lead3)));
    return _mm256_cmpeq_epi8(unannounced, continuations(b.cur));
}

// Nonzero in each byte that makes a four-byte form the exact rules treat
// otherwise: a lead from 0xF4 up and a code point below U+10000.
AVX2_TARGET __m256i odd_four_byte_forms(const Block& b) {
    __m256i after_f0 = _mm256_cmpeq_epi8(b.prev1, bytes_of(0xF0));
    return _mm256_or_si256(above(b.cur, 0xF3), _mm256_and_si256(after_f0, _mm256_cmpgt_epi8(bytes_of(0x90), b.cur)));
}

// Checks blocks c[0..n) (`before` the block before them): whether the exact
// rules would decode every code point ending in them as the kernels do. The
// bytes from 0xF0 up among them are counted into the byte lanes of `leads4`.
template <int N>
AVX2_INLINE bool plain_blocks(const __m256i (&c)[N], __m256i before, Block (&b)[N], __m256i* leads4) {
    __m256i odd = _mm256_setzero_si256(), highest = before;
    for (int n = 0; n < N; n++) {
        b[n] = block_of(c[n], n ? c[n - 1] : before);
        odd = _mm256_or_si256(odd, misplaced_bytes(b[n]));
        highest = _mm256_max_epu8(highest, c[n]);
    }
    // Four-byte forms are checked only where they can be.
    if (any(above(highest, 0xEF)))
        for (int n = 0; n < N; n++) {
            odd = _mm256_or_si256(odd, odd_four_byte_forms(b[n]));
            if (leads4)
                *leads4 = _mm256_sub_epi8(*leads4, _mm256_cmpeq_epi8(_mm256_max_epu8(c[n], bytes_of(0xF0)), c[n]));
        }
    return !any(odd);
}

AVX2_TARGET size_t sum_of(__m256i sums) {
    __m128i two = _mm_add_epi64(low_half(sums), high_half(sums));
    return static_cast<size_t>(_mm_cvtsi128_si64(two)) + static_cast<size_t>(_mm_extract_epi64(two, 1));
}

// Blocks of 64 bytes are checked as a whole. A code point yields one unit
// and a four-byte form one more, so the units are the bytes less the
// continuations plus the four-byte leads. The code point cut by the end of
// the last plain block is left to the caller.
AVX2_TARGET void count_utf8(const uint8_t* src, size_t len, size_t& i, size_t& k) {
    size_t p = i;
    __m256i before = _mm256_setzero_si256();
    // 64-bit sums of the units to add and to take off.
    __m256i more = _mm256_setzero_si256(), less = _mm256_setzero_si256();
    while (len - p >= 64) {
        __m256i c[2] = {load(src + p), load(src + p + 32)};
        if (mask_of(_mm256_or_si256(c[0], c[1])) || any(announces_beyond(before))) {
            Block b[2];
            __m256i leads4 = _mm256_setzero_si256();
            if (!plain_blocks(c, before, b, &leads4)) break;
            __m256i conts = _mm256_sub_epi8(_mm256_setzero_si256(), continuations(c[0]));
            conts = _mm256_sub_epi8(conts, continuations(c[1]));
            more = _mm256_add_epi64(more, _mm256_sad_epu8(leads4, _mm256_setzero_si256()));
            less = _mm256_add_epi64(less, _mm256_sad_epu8(conts, _mm256_setzero_si256()));
        }
        before = c[1];
        p += 64;
        k += 64;
    }
    k += sum_of(more) - sum_of(less);
    size_t tail = unfinished_tail(src, i, p);
    if (tail) k -= src[p - tail] >= 0xF0 ? 2 : 1;
    i = p - tail;
}

// The unit of the code point ending in each lane of a plain block, as low
// and high bytes. Lanes that end nothing get rubbish, except that a four-byte
// form's third byte gets the value of a three-byte form, from which
// high_surrogates() makes its high surrogate.
AVX2_TARGET void block_units(const Block& b, __m256i& low, __m256i& high) {
    // Six bits from the last byte, two from the one before.
    low = _mm256_or_si256(_mm256_and_si256(b.cur, bytes_of(0x3F)),
                          _mm256_and_si256(_mm256_slli_epi16(b.prev1, 6), bytes_of(0xC0)));
    low = _mm256_blendv_epi8(b.cur, low, b.cur);  // ASCII stays as it is
    // Four more bits from the byte before the last; a three-byte lead adds
    // its own four, the fourth byte of a four-byte form the surrogate marker
    // (whose two set bits in the middle cover what is not the code point's).
    __m256i top =
        _mm256_andnot_si256(is_zero(b.lead2), _mm256_and_si256(_mm256_slli_epi16(b.prev2, 4), bytes_of(0xF0)));
    top = _mm256_or_si256(top, _mm256_andnot_si256(is_zero(b.lead3), bytes_of(0xDC)));
    high = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(b.prev1, 2), bytes_of(0x0F)), top);
    high = _mm256_blendv_epi8(_mm256_setzero_si256(), high, b.cur);
}

// Turns the three-byte values in the lanes of four-byte forms' third bytes
// (`third`, one byte per lane) into high surrogates: 0xD800 + ((cp - 0x10000)
// >> 10) = 0xD7C0 + (cp >> 10), and cp >> 10 is that value >> 4.
AVX2_TARGET __m256i high_surrogates(__m256i units, __m256i third) {
    __m256i surrogates = _mm256_add_epi16(_mm256_srli_epi16(units, 4), words_of(0xD7C0));
    return _mm256_blendv_epi8(units, surrogates, third);
}

// Stores the units of the code points ending in a plain block (bit j of
// `keep` for lane j). Byte interleaving works within each
// 128-bit half, so the four groups of eight lanes come out of order.
AVX2_INLINE void store_block(char16_t* at, const Block& b, uint32_t keep) {
    __m256i low, high;
    block_units(b, low, high);
    __m256i first = _mm256_unpacklo_epi8(low, high), second = _mm256_unpackhi_epi8(low, high);
    __m256i third = above(b.prev2, 0xEF);
    if (any(third)) {
        third = _mm256_cmpeq_epi8(is_zero(third), _mm256_setzero_si256());
        first = high_surrogates(first, _mm256_unpacklo_epi8(third, third));
        second = high_surrogates(second, _mm256_unpackhi_epi8(third, third));
    }
    auto out = reinterpret_cast<uint8_t*>(at);
    out += squeeze(out, low_half(first), UNIT_SQUEEZES[keep & 0xFF]);
    out += squeeze(out, low_half(second), UNIT_SQUEEZES[keep >> 8 & 0xFF]);
    out += squeeze(out, high_half(first), UNIT_SQUEEZES[keep >> 16 & 0xFF]);
    squeeze(out, high_half(second), UNIT_SQUEEZES[keep >> 24]);
}

// Lanes that yield a unit: the last byte of each code point and the third
// byte of a four-byte form. Neither is a lead, nor follows a lead of a
// three- or four-byte form.
AVX2_TARGET uint32_t yielding_lanes(const Block& b) {
    return mask_of(is_zero(_mm256_or_si256(above(b.cur, 0xBF), above(b.prev1, 0xDF))));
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
AVX2_TARGET void decode_chunks(const uint8_t* src, size_t len, char16_t* dst, size_t room, size_t& i,
                               size_t& k_out) {
    constexpr size_t ROOM = Unbounded ? 32 : 32 + 8;
    // A local count stays in a register; the vector stores may alias a
    // referenced one, which would then be read back after each of them.
    size_t p = i, k = k_out;
    __m256i before = _mm256_setzero_si256();
    bool checked = false;  // the chunk at p is known to be plain
    while (len - p >= 32 && room - k >= ROOM) {
        __m256i c[1] = {load(src + p)};
        Block b[1];
        if (Unbounded && checked) {
            b[0] = block_of(c[0], before);
        } else {
            if (!mask_of(c[0]) && !any(announces_beyond(before))) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), _mm256_cvtepu8_epi16(low_half(c[0])));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k + 16), _mm256_cvtepu8_epi16(high_half(c[0])));
                p += 32;
                k += 32;
                before = c[0];
                continue;
            }
            if (!plain_blocks(c, before, b, nullptr)) break;
        }
        uint32_t keep = yielding_lanes(b[0]);
        // A four-byte form whose fourth byte lies beyond the chunk is left
        // whole to the next, which starts at its lead.
        bool cut_pair = src[p + 29] >= 0xF0;
        if (cut_pair) keep &= 0x7FFFFFFF;
        auto n = static_cast<size_t>(_mm_popcnt_u32(keep));
        p += cut_pair ? 29 : 32;
        before = cut_pair ? _mm256_setzero_si256() : c[0];
        if constexpr (Unbounded) {
            bool straight = false;
            checked = false;
            if (len - p >= 32) {
                __m256i next[1] = {load(src + p)};
                Block unused[1];
                straight = (!mask_of(next[0]) && !any(announces_beyond(before))) ||
                           (checked = plain_blocks(next, before, unused, nullptr));
            }
            char16_t units[32 + 8];
            store_block(straight ? dst + k : units, b[0], keep);
            if (!straight) std::memcpy(dst + k, units, n * sizeof(char16_t));
        } else {
            __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + k + n));
            store_block(dst + k, b[0], keep);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k + n), after);
        }
        k += n;
    }
    i = p - unfinished_tail(src, i, p);
    k_out = k;
}

AVX2_TARGET void decode_utf8(const uint8_t* src, size_t len, char16_t* dst, size_t room, size_t& i, size_t& k) {
    if (room == UNBOUNDED_ROOM)
        decode_chunks<true>(src, len, dst, room, i, k);
    else
        decode_chunks<false>(src, len, dst, room, i, k);
}

// Bit pairs 2j, 2j+1 of each mask describe unit j of a 16-unit chunk (as
// the byte masks of 16-bit lanes come).
struct UnitClasses {
    uint32_t from_80;   // two bytes or more
    uint32_t from_800;  // three bytes (or a surrogate: two bytes of a pair)
    uint32_t high;      // high surrogates, each followed by a low one
    uint32_t take;      // units taken: a pair cut by the chunk's end waits
};

AVX2_TARGET __m256i at_least(__m256i v, int x) { return _mm256_cmpeq_epi16(_mm256_max_epu16(v, words_of(x)), v); }

// False when a high surrogate is not followed by a low one; a low surrogate
// without a high one before it is encoded like any other unit.
AVX2_INLINE bool classify_units(__m256i v, uint32_t from_80, uint32_t from_800, UnitClasses& u) {
    __m256i top = _mm256_and_si256(v, words_of(0xFC00));
    uint32_t high = mask_of(_mm256_cmpeq_epi16(top, words_of(0xD800)));
    uint32_t low = mask_of(_mm256_cmpeq_epi16(top, words_of(0xDC00)));
    u = {from_80, from_800, high, 16};
    if (high >> 30) {
        u.take = 15;
        u.from_80 &= 0x3FFFFFFF;
        u.from_800 &= 0x3FFFFFFF;
        u.high &= 0x3FFFFFFF;
    }
    return !(u.high << 2 & ~low);
}

// Bytes the units described by `u` encode to.
AVX2_TARGET size_t encoded_size(const UnitClasses& u) {
    return u.take + static_cast<size_t>((_mm_popcnt_u32(u.from_80) + _mm_popcnt_u32(u.from_800)) / 2) -
           static_cast<size_t>(_mm_popcnt_u32(u.high));
}

AVX2_TARGET void count_utf16(const char16_t* src, size_t len, size_t& i, size_t& k) {
    while (len - i >= 16) {
        __m256i v = load(src + i);
        uint32_t from_80 = mask_of(at_least(v, 0x80));
        if (!from_80) {
            i += 16;
            k += 16;
            continue;
        }
        UnitClasses u;
        if (!classify_units(v, from_80, mask_of(at_least(v, 0x800)), u)) return;
        k += encoded_size(u);
        i += u.take;
    }
}

// The UTF-8 bytes of 8 units `u` (the unit before each in `before`), one
// 32-bit lane each, first byte lowest. A pair gives the first two bytes of
// its code point in the high surrogate's lane and the last two in the low
// surrogate's.
AVX2_INLINE __m256i encode_lanes(__m256i u, __m256i before) {
    __m256i six = dwords_of(0x3F);
    __m256i tail = _mm256_or_si256(dwords_of(0x80), _mm256_and_si256(u, six));
    __m256i middle = _mm256_or_si256(dwords_of(0x80), _mm256_and_si256(_mm256_srli_epi32(u, 6), six));
    __m256i two =
        _mm256_or_si256(_mm256_or_si256(dwords_of(0xC0), _mm256_srli_epi32(u, 6)), _mm256_slli_epi32(tail, 8));
    __m256i three = _mm256_or_si256(_mm256_or_si256(dwords_of(0xE0), _mm256_srli_epi32(u, 12)),
                                    _mm256_or_si256(_mm256_slli_epi32(middle, 8), _mm256_slli_epi32(tail, 16)));
    // (cp >> 10) of the pair's code point is (high & 0x3FF) + 0x40.
    __m256i plane = _mm256_add_epi32(_mm256_and_si256(u, dwords_of(0x3FF)), dwords_of(0x40));
    __m256i plane_middle = _mm256_or_si256(dwords_of(0x80), _mm256_and_si256(_mm256_srli_epi32(plane, 2), six));
    __m256i first = _mm256_or_si256(_mm256_or_si256(dwords_of(0xF0), _mm256_srli_epi32(plane, 8)),
                                    _mm256_slli_epi32(plane_middle, 8));
    // The low surrogate's lane needs the high one's two lowest bits.
    __m256i third = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(before, dwords_of(3)), 4),
                                    _mm256_and_si256(_mm256_srli_epi32(u, 6), dwords_of(0x0F)));
    __m256i second = _mm256_or_si256(_mm256_or_si256(third, dwords_of(0x80)), _mm256_slli_epi32(tail, 8));
    __m256i top = _mm256_and_si256(u, dwords_of(0xFC00));
    __m256i is_high = _mm256_cmpeq_epi32(top, dwords_of(0xD800));
    __m256i pair_low = _mm256_and_si256(_mm256_cmpeq_epi32(top, dwords_of(0xDC00)),
                                        _mm256_cmpeq_epi32(_mm256_and_si256(before, dwords_of(0xFC00)), dwords_of(0xD800)));
    __m256i r = _mm256_blendv_epi8(u, two, _mm256_cmpgt_epi32(u, dwords_of(0x7F)));
    r = _mm256_blendv_epi8(r, three, _mm256_cmpgt_epi32(u, dwords_of(0x7FF)));
    r = _mm256_blendv_epi8(r, first, is_high);
    return _mm256_blendv_epi8(r, second, pair_low);
}

// Encodes 16 units below 0x800 (`wide` has bit j for unit j from 0x80), one
// or two bytes in each 16-bit lane; returns the bytes stored.
AVX2_TARGET size_t encode_short_units(__m256i v, __m256i wide, uint8_t* at) {
    __m256i two = _mm256_or_si256(_mm256_or_si256(words_of(0x80C0), _mm256_srli_epi16(v, 6)),
                                  _mm256_slli_epi16(_mm256_and_si256(v, words_of(0x3F)), 8));
    __m256i lanes = _mm256_blendv_epi8(v, two, wide);
    auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low_half(wide), high_half(wide))));
    size_t n = squeeze(at, low_half(lanes), SHORT_SQUEEZES[bits & 0xFF]);
    return n + squeeze(at + n, high_half(lanes), SHORT_SQUEEZES[bits >> 8]);
}

// Encodes 16 units of any kind, four 32-bit lanes at a time; returns the
// bytes stored.
AVX2_INLINE size_t encode_long_units(__m256i v, const UnitClasses& u, uint8_t* at) {
    // Each unit before its own: shift the chunk up by one lane.
    __m256i before = _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 14);
    // Bytes per unit in bit pairs: 1 when taken, one more from 0x80, one
    // more from 0x800 unless it is half of a pair.
    constexpr uint32_t EVEN = 0x55555555;
    uint32_t taken = u.take == 16 ? EVEN : EVEN >> 2;
    uint32_t pair = u.high | u.high << 2;
    uint32_t sizes = taken + (u.from_80 & EVEN) + (u.from_800 & ~pair & EVEN);
    size_t n = 0;
    for (int half = 0; half < 2; half++) {
        __m128i units = half ? high_half(v) : low_half(v);
        __m128i units_before = half ? high_half(before) : low_half(before);
        __m256i lanes = encode_lanes(_mm256_cvtepu16_epi32(units), _mm256_cvtepu16_epi32(units_before));
        uint32_t key = sizes >> (16 * half);
        n += squeeze(at + n, low_half(lanes), LONG_SQUEEZES[key & 0xFF]);
        n += squeeze(at + n, high_half(lanes), LONG_SQUEEZES[key >> 8 & 0xFF]);
    }
    return n;
}

// Whether the 16 units at src make a chunk that encode_chunks takes: every
// high surrogate among them but the last is followed by a low one.
AVX2_TARGET bool pairs_whole(const char16_t* src) {
    __m256i top = _mm256_and_si256(load(src), words_of(0xFC00));
    uint32_t high = mask_of(_mm256_cmpeq_epi16(top, words_of(0xD800)));
    uint32_t low = mask_of(_mm256_cmpeq_epi16(top, words_of(0xDC00)));
    return !((high & 0x3FFFFFFF) << 2 & ~low);
}

// Encodes chunks of 16 units, which yield at most 48 bytes; the shuffled
// stores leave up to 13 bytes of rubbish past them. As in decode_chunks,
// with a room the destination has the rubbish is put back as it was; with
// an unbounded room a chunk stores straight only when the next one is known
// to be taken and to cover the rubbish (it yields at least 15 bytes), and
// the last goes through a buffer.
template <bool Unbounded>
AVX2_TARGET void encode_chunks(const char16_t* src, size_t len, uint8_t* dst, size_t room, size_t& i_out,
                               size_t& k_out) {
    constexpr size_t ROOM = Unbounded ? 48 : 48 + 16;
    size_t i = i_out, k = k_out;  // in registers (see decode_chunks)
    while (len - i >= 16 && room - k >= ROOM) {
        __m256i v = load(src + i);
        __m256i wide = at_least(v, 0x80);
        uint32_t from_80 = mask_of(wide);
        if (!from_80) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_packus_epi16(low_half(v), high_half(v)));
            i += 16;
            k += 16;
            continue;
        }
        UnitClasses u;
        if (!classify_units(v, from_80, mask_of(at_least(v, 0x800)), u)) break;
        size_t n = encoded_size(u);
        uint8_t bytes[48 + 16];
        uint8_t* at = dst + k;
        __m128i after;
        if constexpr (Unbounded) {
            if (len - (i + u.take) < 16 || !pairs_whole(src + i + u.take)) at = bytes;
        } else {
            after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + k + n));
        }
        if (u.from_800 || u.take < 16)
            encode_long_units(v, u, at);
        else
            encode_short_units(v, wide, at);
        if constexpr (Unbounded) {
            if (at == bytes) std::memcpy(dst + k, bytes, n);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k + n), after);
        }
        i += u.take;
        k += n;
    }
    i_out = i;
    k_out = k;
}

AVX2_TARGET void encode_utf16(const char16_t* src, size_t len, uint8_t* dst, size_t room, size_t& i, size_t& k) {
    if (room == UNBOUNDED_ROOM)
        encode_chunks<true>(src, len, dst, room, i, k);
    else
        encode_chunks<false>(src, len, dst, room, i, k);
}

}  // namespace

// Chunks span up to 64 units, so once a kernel has declined one, the exact
// rules take that many units before the kernels are tried again.
const UtfKernels AVX2_KERNELS = {count_utf8, decode_utf8, count_utf16, encode_utf16, 64};

bool avx2_kernels_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

#endif
