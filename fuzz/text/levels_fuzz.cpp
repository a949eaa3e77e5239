// Every kernel level, the baseline too, on buffers of exactly the size a
// conversion needs, on the heap, so that the sanitizer sees one unit past
// either end. The fast levels must convert exactly as the baseline does:
// the same counts, results and destination contents, with the room the
// count asks for and with less, and (the kernels alone) with an unbounded
// room into a destination of just the size counted. Arbitrary bytes rarely
// hold the long plain runs that the wide paths take, so the input is also
// read as a list of pieces (mostly whole code points of every length, now
// and then an odd one) that make such runs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/text/encoding.h"
#include "runtime/text/utf_kernels.h"

namespace {

const char* const BYTE_PIECES[] = {
    "a", " ", "z", "\xC3\xA9", "\xDF\xBF", "\xE2\x82\xAC", "\xE6\x98\xA5", "\xEF\xBF\xBF", "\xF0\x9F\x98\x80",
    "\xF4\x8F\xBF\xBF",
    // odd: a stray continuation, cut and overlong forms, beyond U+10FFFF, no lead at all
    "\x80", "\xC3", "\xE2\x82", "\xC0\x80", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xFF"};
const char16_t* const UNIT_PIECES[] = {
    u"a", u" ", u"\x00E9", u"\x07FF", u"\x0800", u"\x20AC", u"\xFFFF", u"\xD83D\xDE00", u"\xDBFF\xDFFF",
    // odd: lone surrogates, and a terminator inside the text
    u"\xD83D", u"\xDE00", u"\x0000"};

const KernelLevel LEVELS[] = {KernelLevel::BASELINE, KernelLevel::SSE4, KernelLevel::AVX2, KernelLevel::AVX512};

// Odd pieces come up once in every 32 picks or so.
template <typename Piece, size_t N>
size_t pick(uint8_t b, const Piece (&)[N], size_t plain) {
    return b < 248 ? b % plain : plain + b % (N - plain);
}

std::string expand_bytes(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t n = 0; n < size; n++) text += BYTE_PIECES[pick(data[n], BYTE_PIECES, 10)];
    return text;
}

std::u16string expand_units(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t n = 0; n < size; n++) {
        const char16_t* piece = UNIT_PIECES[pick(data[n], UNIT_PIECES, 9)];
        text.append(piece, *piece ? std::char_traits<char16_t>::length(piece) : 1);
    }
    return text;
}

// A heap block of exactly n units (n may be 0), filled with a sentinel.
template <typename Unit>
struct Exact {
    Unit* data;
    size_t size;
    explicit Exact(size_t n) : data(static_cast<Unit*>(std::malloc(n * sizeof(Unit)))), size(n) {
        for (size_t i = 0; i < n; i++) data[i] = static_cast<Unit>(0xAAAA);
    }
    Exact(const Unit* from, size_t n) : Exact(n) {
        if (n) std::memcpy(data, from, n * sizeof(Unit));
    }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;
    ~Exact() { std::free(data); }
    std::vector<Unit> contents() const { return std::vector<Unit>(data, data + size); }
};

struct Outcome {
    int32_t count;
    int32_t result;
    std::vector<uint8_t> dst;
};

std::vector<uint8_t> bytes_of(const void* at, size_t size) {
    auto bytes = static_cast<const uint8_t*>(at);
    return std::vector<uint8_t>(bytes, bytes + size);
}

Outcome decode(const std::string& text, int32_t room) {
    Exact<char> src(text.data(), text.size());
    auto len = static_cast<int32_t>(src.size);
    Exact<char16_t> dst(static_cast<size_t>(room));
    Outcome o{bytes_to_wide(CODEPAGE_UTF8, 0, src.data, len, nullptr, 0),
              bytes_to_wide(CODEPAGE_UTF8, 0, src.data, len, dst.data, room), {}};
    o.dst = bytes_of(dst.data, dst.size * 2);
    return o;
}

Outcome encode(const std::u16string& text, int32_t room) {
    Exact<char16_t> src(text.data(), text.size());
    auto len = static_cast<int32_t>(src.size);
    Exact<char> dst(static_cast<size_t>(room));
    Outcome o{wide_to_bytes(CODEPAGE_UTF8, 0, src.data, len, nullptr, 0, 0, 0),
              wide_to_bytes(CODEPAGE_UTF8, 0, src.data, len, dst.data, room, 0, 0), {}};
    o.dst = bytes_of(dst.data, dst.size);
    return o;
}

// The kernels in use, called once with an unbounded room into a destination
// of exactly `whole` units or bytes (what the count asked for, converted by
// the baseline): what they store must begin the whole.
template <typename Unit, typename Out>
void kernel_unbounded(const std::basic_string<Unit>& text, const std::vector<Out>& whole) {
    Exact<Unit> src(text.data(), text.size());
    Exact<Out> dst(whole.size());
    size_t i = 0, k = 0;
    if constexpr (sizeof(Unit) == 1)
        utf_kernels().decode_utf8(reinterpret_cast<const uint8_t*>(src.data), src.size, dst.data, UNBOUNDED_ROOM, i,
                                  k);
    else
        utf_kernels().encode_utf16(src.data, src.size, reinterpret_cast<uint8_t*>(dst.data), UNBOUNDED_ROOM,
                                   i, k);
    if (i > src.size || k > dst.size || (k && std::memcmp(dst.data, whole.data(), k * sizeof(Out)) != 0))
        std::abort();
}

// The wrapper that counts, allocates exactly that and decodes into it.
std::vector<char16_t> string_alloc(const std::string& text) {
    Exact<char> src(text.c_str(), text.size() + 1);
    char16_t* s = utf8_to_string_alloc(src.data);
    std::vector<char16_t> copy(s, s + std::char_traits<char16_t>::length(s));
    std::free(s);
    return copy;
}

template <typename Unit, typename Out>
void expect_levels_agree(Outcome (*convert)(const std::basic_string<Unit>&, int32_t),
                         const std::basic_string<Unit>& src, int32_t small_room) {
    utf_kernels_select(KernelLevel::BASELINE);
    Outcome whole = convert(src, convert(src, 0).count);
    std::vector<Out> stored(whole.dst.size() / sizeof(Out));
    if (!stored.empty()) std::memcpy(stored.data(), whole.dst.data(), whole.dst.size());
    std::vector<char16_t> copy;
    if constexpr (sizeof(Unit) == 1) copy = string_alloc(src);
    for (int32_t room : {whole.count, small_room < whole.count ? small_room : whole.count}) {
        utf_kernels_select(KernelLevel::BASELINE);
        Outcome base = convert(src, room);
        for (KernelLevel level : LEVELS) {
            if (!utf_kernels_select(level)) continue;
            Outcome fast = convert(src, room);
            if (fast.count != base.count || fast.result != base.result || fast.dst != base.dst) std::abort();
        }
    }
    for (KernelLevel level : LEVELS) {
        if (!utf_kernels_select(level)) continue;
        kernel_unbounded(src, stored);
        if constexpr (sizeof(Unit) == 1)
            if (string_alloc(src) != copy) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 14) return 0;
    int32_t small_room = data[0] * 4;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::u16string units((size - 1) / 2, 0);
    if (!units.empty()) std::memcpy(units.data(), data + 1, units.size() * 2);

    expect_levels_agree<char, char16_t>(decode, bytes, small_room);
    expect_levels_agree<char, char16_t>(decode, expand_bytes(data + 1, size - 1), small_room);
    expect_levels_agree<char16_t, uint8_t>(encode, units, small_room);
    expect_levels_agree<char16_t, uint8_t>(encode, expand_units(data + 1, size - 1), small_room);
    return 0;
}
