// Kernels for processors with 512-bit vectors, byte and word masks, byte
// permutes and compression (the VBMI and VBMI2 instructions). They decode or
// encode every lane of a chunk in the way its class calls for and then
// squeeze out the lanes that yield nothing, so mixed text costs about as
// much as plain ASCII.
//
// Decoding works as the narrower levels do (utf_avx2.cpp), on 64-byte
// blocks: each code point goes to the lane of its last byte, so a block
// needs only the three bytes before it, and its checks are bit arithmetic on
// 64-bit masks.
//
// Only these functions carry the wider instruction sets; nothing here runs
// unless avx512_kernels_supported() said the processor has them.
#include "runtime/text/utf_blocks.h"
#include "runtime/text/utf_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

// GCC 12 takes the vectors that its own intrinsic headers leave undefined on
// purpose (the unused lanes of a conversion) for uninitialised variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt,bmi,bmi2")))

namespace {

AVX512_TARGET __m512i bytes_of(int x) { return _mm512_set1_epi8(static_cast<char>(x)); }
AVX512_TARGET __m512i words_of(int x) { return _mm512_set1_epi16(static_cast<short>(x)); }
AVX512_TARGET __m512i dwords_of(int x) { return _mm512_set1_epi32(x); }
AVX512_TARGET __m256i low_half(__m512i v) { return _mm512_castsi512_si256(v); }
AVX512_TARGET __m256i high_half(__m512i v) { return _mm512_extracti64x4_epi64(v, 1); }
// The lowest n bits set (n up to 64).
AVX512_TARGET uint64_t first_bits(size_t n) { return _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n)); }

// Bit j of each mask describes byte j of a 64-byte block of UTF-8.
struct ByteClasses {
    uint64_t high;     // from 0x80
    uint64_t cont;     // 0x80-0xBF
    uint64_t lead;     // from 0xC0
    uint64_t from_e0;  // three- and four-byte leads
    uint64_t from_f0;  // four-byte leads (and bytes that lead nothing)
};

AVX512_TARGET ByteClasses classify(__m512i c, uint64_t high) {
    uint64_t cont = _mm512_cmplt_epi8_mask(c, bytes_of(0xC0));  // signed: 0x80-0xBF are the lowest
    return {high, cont, high & ~cont, _mm512_cmpge_epu8_mask(c, bytes_of(0xE0)),
            _mm512_cmpge_epu8_mask(c, bytes_of(0xF0))};
}

// The bits of `now` moved up n places, the top n bits of `before` (the
// block before) coming in at the bottom.
uint64_t shifted(uint64_t now, uint64_t before, unsigned n) { return now << n | before >> (64 - n); }

// Whether the last three bytes of a block announce bytes beyond it.
bool announces_beyond(const ByteClasses& m) { return (m.lead >> 63 | m.from_e0 >> 62 | m.from_f0 >> 61) != 0; }

// For each byte of block c, the byte N places before it (N up to 4); the
// first N come from the end of the block `before`.
template <int N>
AVX512_TARGET __m512i bytes_before(__m512i c, __m512i before) {
    __m512i joined = _mm512_alignr_epi32(c, before, 12);  // each 16 bytes with the 16 before them
    return _mm512_alignr_epi8(c, joined, 16 - N);
}

// Whether the exact rules would decode every code point ending in block c
// (classes m; the block before it: `before`, classes `prior`) as the kernels
// do: every byte a lead announces is a continuation, every continuation is
// announced, and no four-byte form has a lead from 0xF4 up (beyond U+10FFFF
// or no lead at all) or a code point below U+10000.
AVX512_TARGET bool plain_block(__m512i c, __m512i before, const ByteClasses& m, const ByteClasses& prior) {
    uint64_t announced =
        shifted(m.lead, prior.lead, 1) | shifted(m.from_e0, prior.from_e0, 2) | shifted(m.from_f0, prior.from_f0, 3);
    uint64_t odd = announced ^ m.cont;
    // Four-byte forms are checked only where they can be.
    if (m.from_f0 | prior.from_f0 >> 63) {
        __m512i after_f0 = bytes_before<1>(c, before);
        odd |= _mm512_cmpge_epu8_mask(c, bytes_of(0xF4)) |
               (_mm512_cmpeq_epi8_mask(after_f0, bytes_of(0xF0)) & _mm512_cmplt_epu8_mask(c, bytes_of(0x90)));
    }
    return !odd;
}

// Blocks of 64 bytes are checked one after the other. A code point yields
// one unit and a four-byte form one more, so the units are the bytes less
// the continuations plus the four-byte leads. The code point cut by the end
// of the last plain block is left to the caller.
AVX512_TARGET void count_utf8(const uint8_t* src, size_t len, size_t& i, size_t& k) {
    size_t p = i;
    __m512i before = _mm512_setzero_si512();
    ByteClasses prior{};
    while (len - p >= 64) {
        __m512i c = _mm512_loadu_si512(src + p);
        uint64_t high = _mm512_movepi8_mask(c);
        ByteClasses m{};
        if (high || announces_beyond(prior)) {
            m = classify(c, high);
            if (!plain_block(c, before, m, prior)) break;
        }
        k += 64 - static_cast<size_t>(_mm_popcnt_u64(m.cont)) + static_cast<size_t>(_mm_popcnt_u64(m.from_f0));
        p += 64;
        before = c;
        prior = m;
    }
    size_t tail = unfinished_tail(src, i, p);
    if (tail) k -= src[p - tail] >= 0xF0 ? 2 : 1;
    i = p - tail;
}

// Byte shuffles that interleave the low and high bytes of the units of a
// block: the first 32 units, then the last.
struct alignas(64) Interleave {
    uint8_t order[2][64];
};

constexpr Interleave make_interleave() {
    Interleave t{};
    for (unsigned half = 0; half < 2; half++)
        for (unsigned j = 0; j < 32; j++) {
            t.order[half][2 * j] = static_cast<uint8_t>(32 * half + j);
            t.order[half][2 * j + 1] = static_cast<uint8_t>(64 + 32 * half + j);  // from the second vector
        }
    return t;
}

constexpr Interleave INTERLEAVE = make_interleave();

// The unit of the code point ending in each lane of a plain block, the first
// 32 lanes' units in units[0]. Lanes that end nothing get rubbish. A
// four-byte form yields its high surrogate in the lane of its third byte and
// its low surrogate in the lane of its fourth.
AVX512_TARGET void block_units(__m512i c, __m512i before, const ByteClasses& m, const ByteClasses& prior,
                               __m512i (&units)[2]) {
    __m512i prev1 = bytes_before<1>(c, before), prev2 = bytes_before<2>(c, before);
    // Six bits from the last byte, two from the one before; ASCII stays as it is.
    __m512i low = _mm512_ternarylogic_epi32(bytes_of(0x3F), c, _mm512_slli_epi16(prev1, 6), 0xCA);
    low = _mm512_mask_mov_epi8(low, ~m.high, c);
    // Four more bits from the byte before the last; a three-byte lead adds
    // its own four, the fourth byte of a four-byte form the surrogate marker
    // (whose two set bits in the middle cover what is not the code point's).
    __m512i top = _mm512_maskz_mov_epi8(shifted(m.from_e0, prior.from_e0, 2), _mm512_slli_epi16(prev2, 4));
    __m512i high = _mm512_ternarylogic_epi32(bytes_of(0x0F), _mm512_srli_epi16(prev1, 2), top, 0xCA);
    high = _mm512_or_si512(high, _mm512_maskz_mov_epi8(shifted(m.from_f0, prior.from_f0, 3), bytes_of(0xDC)));
    high = _mm512_maskz_mov_epi8(m.high, high);
    // A four-byte form's third byte got the value of a three-byte form:
    // 0xD800 + ((cp - 0x10000) >> 10) = 0xD7C0 + (cp >> 10), and cp >> 10
    // is that value >> 4.
    uint64_t third = shifted(m.from_f0, prior.from_f0, 2);
    for (unsigned half = 0; half < 2; half++) {
        __m512i order = _mm512_load_si512(INTERLEAVE.order[half]);
        __m512i u = _mm512_permutex2var_epi8(low, order, high);
        auto surrogates = static_cast<__mmask32>(third >> (32 * half));
        units[half] = _mm512_mask_add_epi16(u, surrogates, _mm512_srli_epi16(u, 4), words_of(0xD7C0));
    }
}

// Lanes that yield a unit: the last byte of each code point and the third
// byte of a four-byte form. Neither is a lead, nor follows a lead of a
// three- or four-byte form.
uint64_t yielding_lanes(const ByteClasses& m, const ByteClasses& prior) {
    return ~m.lead & ~shifted(m.from_e0, prior.from_e0, 1);
}

AVX512_TARGET void decode_utf8(const uint8_t* src, size_t len, char16_t* dst, size_t room, size_t& i, size_t& k) {
    size_t p = i;
    __m512i before = _mm512_setzero_si512();
    ByteClasses prior{};
    while (len - p >= 64 && room - k >= 64) {
        __m512i c = _mm512_loadu_si512(src + p);
        uint64_t high = _mm512_movepi8_mask(c);
        if (!high && !announces_beyond(prior)) {
            _mm512_storeu_si512(dst + k, _mm512_cvtepu8_epi16(low_half(c)));
            _mm512_storeu_si512(dst + k + 32, _mm512_cvtepu8_epi16(high_half(c)));
            p += 64;
            k += 64;
            before = c;
            prior = {};
            continue;
        }
        ByteClasses m = classify(c, high);
        if (!plain_block(c, before, m, prior)) break;
        __m512i units[2];
        block_units(c, before, m, prior, units);
        uint64_t keep = yielding_lanes(m, prior);
        // A four-byte form whose fourth byte lies beyond the block is left
        // whole to the next, which starts at its lead.
        bool cut_pair = m.from_f0 >> 61 & 1;
        if (cut_pair) keep &= ~(uint64_t{1} << 63);
        for (unsigned half = 0; half < 2; half++) {
            auto lanes = static_cast<__mmask32>(keep >> (32 * half));
            auto n = static_cast<size_t>(_mm_popcnt_u32(lanes));
            _mm512_mask_storeu_epi16(dst + k, static_cast<__mmask32>(first_bits(n)),
                                     _mm512_maskz_compress_epi16(lanes, units[half]));
            k += n;
        }
        p += cut_pair ? 61 : 64;
        before = cut_pair ? _mm512_setzero_si512() : c;
        prior = cut_pair ? ByteClasses{} : m;
    }
    i = p - unfinished_tail(src, i, p);
}

// Bit j of each mask describes unit j of a chunk of UTF-16.
struct UnitClasses {
    uint32_t from_80;   // two bytes or more
    uint32_t from_800;  // three bytes (or a surrogate: two bytes of a pair)
    uint32_t high;      // high surrogates, each followed by a low one
    uint32_t take;      // units taken: a pair cut by the chunk's end waits
};

// False when a high surrogate is not followed by a low one; a low surrogate
// without a high one before it is encoded like any other unit.
AVX512_TARGET bool classify_units(uint32_t from_80, uint32_t from_800, uint32_t high, uint32_t low, unsigned width,
                                  UnitClasses& u) {
    uint32_t last = uint32_t{1} << (width - 1);
    u = {from_80, from_800, high, width};
    if (high & last) {
        u.take = width - 1;
        u.from_80 &= last - 1;
        u.from_800 &= last - 1;
        u.high &= last - 1;
    }
    return !(u.high << 1 & ~low);
}

AVX512_TARGET void count_utf16(const char16_t* src, size_t len, size_t& i, size_t& k) {
    while (len - i >= 32) {
        __m512i v = _mm512_loadu_si512(src + i);
        uint32_t from_80 = _mm512_cmpge_epu16_mask(v, words_of(0x80));
        if (!from_80) {
            i += 32;
            k += 32;
            continue;
        }
        __m512i top = _mm512_and_si512(v, words_of(0xFC00));
        UnitClasses u;
        if (!classify_units(from_80, _mm512_cmpge_epu16_mask(v, words_of(0x800)),
                            _mm512_cmpeq_epi16_mask(top, words_of(0xD800)),
                            _mm512_cmpeq_epi16_mask(top, words_of(0xDC00)), 32, u))
            return;
        // 1 + (>= 0x80) + (>= 0x800) per unit; a pair's two units make 4.
        k += u.take + static_cast<size_t>(_mm_popcnt_u32(u.from_80) + _mm_popcnt_u32(u.from_800)) -
             2 * static_cast<size_t>(_mm_popcnt_u32(u.high));
        i += u.take;
    }
}

// The UTF-8 bytes of each of 16 units, one 32-bit lane each (first byte
// lowest). A pair gives the first two bytes of its code point in the high
// surrogate's lane and the last two in the low surrogate's.
AVX512_TARGET __m512i encode_lanes(__m512i u, const UnitClasses& c) {
    __m512i six = dwords_of(0x3F);
    __m512i tail = _mm512_or_si512(dwords_of(0x80), _mm512_and_si512(u, six));
    __m512i middle = _mm512_or_si512(dwords_of(0x80), _mm512_and_si512(_mm512_srli_epi32(u, 6), six));
    __m512i two =
        _mm512_or_si512(_mm512_or_si512(dwords_of(0xC0), _mm512_srli_epi32(u, 6)), _mm512_slli_epi32(tail, 8));
    __m512i three = _mm512_or_si512(_mm512_or_si512(dwords_of(0xE0), _mm512_srli_epi32(u, 12)),
                                    _mm512_or_si512(_mm512_slli_epi32(middle, 8), _mm512_slli_epi32(tail, 16)));
    // (cp >> 10) of the pair's code point is (high & 0x3FF) + 0x40.
    __m512i plane = _mm512_add_epi32(_mm512_and_si512(u, dwords_of(0x3FF)), dwords_of(0x40));
    __m512i plane_middle = _mm512_or_si512(dwords_of(0x80), _mm512_and_si512(_mm512_srli_epi32(plane, 2), six));
    __m512i first = _mm512_or_si512(_mm512_or_si512(dwords_of(0xF0), _mm512_srli_epi32(plane, 8)),
                                    _mm512_slli_epi32(plane_middle, 8));
    // The low surrogate's lane needs the high one's two lowest bits.
    __m512i before = _mm512_alignr_epi32(u, _mm512_setzero_si512(), 15);
    __m512i third = _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(before, dwords_of(3)), 4),
                                    _mm512_and_si512(_mm512_srli_epi32(u, 6), dwords_of(0x0F)));
    third = _mm512_or_si512(third, dwords_of(0x80));
    __m512i second = _mm512_or_si512(third, _mm512_slli_epi32(tail, 8));
    __m512i r = _mm512_mask_mov_epi32(u, static_cast<__mmask16>(c.from_80), two);
    r = _mm512_mask_mov_epi32(r, static_cast<__mmask16>(c.from_800), three);
    r = _mm512_mask_mov_epi32(r, static_cast<__mmask16>(c.high), first);
    return _mm512_mask_mov_epi32(r, static_cast<__mmask16>(c.high << 1), second);
}

// One bit per byte of encode_lanes' result that belongs to the output.
AVX512_TARGET uint64_t encoded_bytes(const UnitClasses& c) {
    __m512i r = _mm512_maskz_mov_epi32(static_cast<__mmask16>(_bzhi_u32(0xFFFF, c.take)), dwords_of(0xFF));
    r = _mm512_mask_mov_epi32(r, static_cast<__mmask16>(c.from_80), dwords_of(0xFFFF));
    r = _mm512_mask_mov_epi32(r, static_cast<__mmask16>(c.from_800), dwords_of(0xFFFFFF));
    r = _mm512_mask_mov_epi32(r, static_cast<__mmask16>(c.high | c.high << 1), dwords_of(0xFFFF));
    return _mm512_movepi8_mask(r);
}

// The UTF-8 form of 32 units below 0x800 (`wide` marks those from 0x80):
// one or two bytes in each 16-bit lane, squeezed together. *n gets the bytes.
AVX512_TARGET __m512i encode_short_units(__m512i v, uint32_t wide, size_t* n) {
    __m512i two = _mm512_or_si512(_mm512_or_si512(words_of(0x80C0), _mm512_srli_epi16(v, 6)),
                                  _mm512_slli_epi16(_mm512_and_si512(v, words_of(0x3F)), 8));
    // Every lane's first byte, and the second byte of the two-byte lanes.
    uint64_t bytes = _pdep_u64(wide, 0xAAAAAAAAAAAAAAAA) | 0x5555555555555555;
    *n = 32 + static_cast<size_t>(_mm_popcnt_u32(wide));
    return _mm512_maskz_compress_epi8(bytes, _mm512_mask_mov_epi16(v, wide, two));
}

AVX512_TARGET void encode_utf16(const char16_t* src, size_t len, uint8_t* dst, size_t room, size_t& i, size_t& k) {
    while (len - i >= 32) {
        __m512i v = _mm512_loadu_si512(src + i);
        uint32_t from_80 = _mm512_cmpge_epu16_mask(v, words_of(0x80));
        uint32_t from_800 = _mm512_cmpge_epu16_mask(v, words_of(0x800));
        if (!from_800) {
            size_t n = 32;
            __m512i packed = from_80 ? encode_short_units(v, from_80, &n) : v;
            if (room - k < n) return;
            if (from_80)
                _mm512_mask_storeu_epi8(dst + k, first_bits(n), packed);
            else
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), _mm512_cvtepi16_epi8(v));
            i += 32;
            k += n;
            continue;
        }
        // Units from 0x800 up take 16 at a time, three or four bytes each in
        // a 32-bit lane.
        __m512i top = _mm512_and_si512(v, words_of(0xFC00));
        UnitClasses c;
        if (!classify_units(from_80 & 0xFFFF, from_800 & 0xFFFF,
                            _mm512_cmpeq_epi16_mask(top, words_of(0xD800)) & 0xFFFF,
                            _mm512_cmpeq_epi16_mask(top, words_of(0xDC00)) & 0xFFFF, 16, c))
            return;
        uint64_t bytes = encoded_bytes(c);
        auto n = static_cast<size_t>(_mm_popcnt_u64(bytes));
        if (room - k < n) return;
        __m512i lanes = encode_lanes(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(v)), c);
        _mm512_mask_storeu_epi8(dst + k, first_bits(n), _mm512_maskz_compress_epi8(bytes, lanes));
        i += c.take;
        k += n;
    }
}

}  // namespace

// Chunks span up to 64 units, so once a kernel has declined one, the exact
// rules take that many units before the kernels are tried again.
const UtfKernels AVX512_KERNELS = {count_utf8, decode_utf8, count_utf16, encode_utf16, 64};

bool avx512_kernels_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

#endif
