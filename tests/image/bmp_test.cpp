// The BMP decoder over small images built in memory: what each stored form
// decodes to, what check refuses, and that sources and destinations are only
// touched where they should be.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "runtime/image/bmp.h"
#include "runtime/image/decoders.h"
#include "tests/image/bmp_builder.h"

namespace {

using namespace bmp_test;
using Rows = std::vector<std::vector<uint32_t>>;

// Colours as 0xRRGGBB, the form in which decoded pixels are compared.
constexpr uint32_t RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, WHITE = 0xFFFFFF, BLACK = 0;
// Compression codes written into the header, with the standard BMP values.
constexpr uint32_t BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3;

class Bmp : public ::testing::Test {
protected:
    // Runs before every test, so each starts from a chain with the BMP decoder registered.
    void SetUp() override {
        decoders_start();
        bmp_decoder_register();
    }
};

// Fields not set here keep the BmpLayout defaults.
BmpLayout layout(int32_t width, int32_t height, uint16_t bits, Bytes pixels) {
    BmpLayout s;
    s.width = width;
    s.height = height;
    s.bits = bits;
    s.pixels = std::move(pixels);
    return s;
}

// compression defaults to 0, the uncompressed form.
BmpLayout with(BmpLayout s, std::vector<uint32_t> palette, uint32_t compression = 0) {
    s.palette = std::move(palette);
    s.compression = compression;
    return s;
}

BmpLayout header(BmpLayout s, uint32_t header_size) {
    s.header_size = header_size;
    return s;
}

BmpLayout masked(BmpLayout s, std::vector<uint32_t> masks) {
    s.masks = std::move(masks);
    s.compression = BI_BITFIELDS;
    return s;
}

BmpLayout colours_used(BmpLayout s, uint32_t n) {
    s.colours_used = n;
    return s;
}

// The stored bytes minus their last `n`: data that ends early.
BmpLayout cut(BmpLayout s, size_t n) {
    // n must not exceed the stored size, or the unsigned subtraction wraps.
    s.pixels.resize(s.pixels.size() - n);
    return s;
}

std::vector<uint32_t> grey_palette(int n) {
    std::vector<uint32_t> p;
    // Entry i is i * 0x010101, so index 200 reads 0xC8C8C8.
    for (int i = 0; i < n; i++) p.push_back(uint32_t(i) * 0x010101);
    return p;
}

struct PixelCase {
    std::string name;
    BmpLayout layout;
    Rows expected;  // top row first; UNSET where the data sets nothing
};

std::vector<PixelCase> pixel_cases() {
    const std::vector<uint32_t> rgbw = {RED, GREEN, BLUE, WHITE};
    // 256 entries, so index 255 reads WHITE.
    const auto grey = grey_palette(256);
    // Rows run bottom up unless the height is negative. In the 1-bit case of width 10, 0xA5 gives
    // bits 1,0,1,0,0,1,0,1, most significant first, and 0x40 gives 0,1. Each 0 picks RED and each
    // 1 picks BLUE. In the 16-bit case, the bytes FF 7F form 0x7FFF, three 5-bit fields of 31,
    // each shifted to F8. In the cut case, rows are padded from 6 to 8 bytes; removing 4 leaves 4
    // bytes of the top row, one whole pixel 0x090807 and one UNSET.
    return {
        {"rgb24 rows bottom up", layout(2, 2, 24, padded_rows({{255, 0, 0, 0, 255, 0}, {0, 0, 255, 255, 255, 255}})),
         {{RED, WHITE}, {BLUE, GREEN}}},
        {"rgb24 width 3 pads 3",
         layout(3, 2, 24, padded_rows({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}})),
         {{0x070809, 0x040506, 0x010203}, {0x030201, 0x060504, 0x090807}}},
        {"rgb16 width 1 pads 2", layout(1, 2, 16, padded_rows({{0xFF, 0x7F}, {0x00, 0x80}})), {{BLACK}, {0xF8F8F8}}},
        {"rgb16 channels", layout(3, 1, 16, padded_rows({{0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00}})),
         {{0xF80000, 0x00F800, 0x0000F8}}},
        {"rgb16 565 masks",
         masked(layout(3, 1, 16, padded_rows({{0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00}})), {0xF800, 0x07E0, 0x001F}),
         {{0xF80000, 0x00FC00, 0x0000F8}}},
        {"rgb16 empty blue mask",
         masked(layout(1, 1, 16, padded_rows({{0xFF, 0xFF}})), {0xFF00, 0x00FF, 0}), {{0xFFFF00}}},
        {"rgb32 bgrx", layout(2, 1, 32, {0x30, 0x20, 0x10, 0x99, 0xFF, 0, 0, 0x99}), {{0x102030, BLUE}}},
        {"rgb32 masks in unusual order",
         masked(layout(1, 1, 32, {0x00, 0xAB, 0x00, 0x12}), {0xFF000000, 0x00000FF0, 0x00FF0000}), {{0x12B000}}},
        {"rgb32 10-bit channels keep their top bits",
         masked(layout(1, 1, 32, {0xFF, 0xFF, 0xFF, 0x3F}), {0x3FF00000, 0x000FFC00, 0x000003FF}), {{WHITE}}},
        {"pal8 width 5 pads 3", with(layout(5, 2, 8, padded_rows({{0, 1, 2, 3, 0}, {3, 2, 1, 0, 3}})), rgbw),
         {{WHITE, BLUE, GREEN, RED, WHITE}, {RED, GREEN, BLUE, WHITE, RED}}},
        {"pal8 clr used 0 means 256", with(layout(2, 1, 8, padded_rows({{200, 255}})), grey),
         {{0xC8C8C8, WHITE}}},
        {"pal8 clr used 256", colours_used(with(layout(2, 1, 8, padded_rows({{200, 255}})), grey), 256),
         {{0xC8C8C8, WHITE}}},
        {"pal8 index past palette is black", with(layout(2, 1, 8, padded_rows({{1, 7}})), {RED, GREEN}),
         {{GREEN, BLACK}}},
        {"pal8 top down", with(layout(2, -2, 8, padded_rows({{0, 1}, {2, 3}})), rgbw), {{RED, GREEN}, {BLUE, WHITE}}},
        {"pal8 os2 header", header(with(layout(2, 1, 8, padded_rows({{1, 0}})), {RED, GREEN}), 12), {{GREEN, RED}}},
        {"pal8 v4 header", header(with(layout(2, 1, 8, padded_rows({{1, 0}})), {RED, GREEN}), 108), {{GREEN, RED}}},
        {"pal8 v5 header", header(with(layout(2, 1, 8, padded_rows({{1, 0}})), {RED, GREEN}), 124), {{GREEN, RED}}},
        {"pal4 width 3", with(layout(3, 1, 4, padded_rows({{0x01, 0x3F}})), rgbw), {{RED, GREEN, WHITE}}},
        {"pal1 width 10 through palette", with(layout(10, 1, 1, padded_rows({{0xA5, 0x40}})), {RED, BLUE}),
         {{BLUE, RED, BLUE, RED, RED, BLUE, RED, BLUE, RED, BLUE}}},
        {"pal1 black and white", with(layout(3, 1, 1, padded_rows({{0x5F}})), {BLACK, WHITE}),
         {{BLACK, WHITE, BLACK}}},
        {"pal1 without a palette is black and white", layout(3, 1, 1, padded_rows({{0x5F}})),
         {{BLACK, WHITE, BLACK}}},
        {"pal4 without a palette is black", layout(2, 1, 4, padded_rows({{0x1F}})), {{BLACK, BLACK}}},
        {"rgb24 cut inside the second row", cut(layout(2, 2, 24, padded_rows({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 1, 2, 3}})), 4),
         {{0x090807, UNSET}, {0x030201, 0x060504}}},
        {"rle8 run then end", with(layout(4, 2, 8, {3, 5, 0, 0, 0, 1}), grey_palette(6), BI_RLE8),
         {{UNSET, UNSET, UNSET, UNSET}, {0x050505, 0x050505, 0x050505, UNSET}}},
        {"rle8 literal skips its padding", with(layout(4, 1, 8, {0, 3, 1, 2, 3, 9, 2, 0, 0, 1}), rgbw, BI_RLE8),
         {{GREEN, BLUE, WHITE, RED}}},
        {"rle8 line end and delta",
         with(layout(3, 3, 8, {1, 0, 0, 0, 0, 2, 1, 1, 1, 1, 0, 1}), rgbw, BI_RLE8),
         {{UNSET, GREEN, UNSET}, {UNSET, UNSET, UNSET}, {RED, UNSET, UNSET}}},
        {"rle8 runs are clipped at the row end", with(layout(2, 2, 8, {5, 1, 0, 0, 1, 2, 0, 1}), rgbw, BI_RLE8),
         {{BLUE, UNSET}, {GREEN, GREEN}}},
        {"rle8 without end code stops with the data", with(layout(2, 1, 8, {1, 3}), rgbw, BI_RLE8), {{WHITE, UNSET}}},
        {"rle8 cut literal paints what is there", with(layout(4, 1, 8, {0, 4, 1, 2}), rgbw, BI_RLE8),
         {{GREEN, BLUE, UNSET, UNSET}}},
        {"rle4 run alternates nibbles", with(layout(4, 1, 4, {3, 0x12, 0, 1}), rgbw, BI_RLE4),
         {{GREEN, BLUE, GREEN, UNSET}}},
        {"rle4 literal", with(layout(4, 1, 4, {0, 3, 0x30, 0x10, 0, 1}), rgbw, BI_RLE4), {{WHITE, RED, GREEN, UNSET}}},
        {"rle4 odd-length literal skips its padding",
         with(layout(7, 1, 4, {0, 5, 0x01, 0x23, 0x10, PAD, 2, 0x22, 0, 1}), rgbw, BI_RLE4),
         {{RED, GREEN, BLUE, WHITE, GREEN, BLUE, BLUE}}},
    };
}

// Every case must be accepted, match its rows, and leave guards_intact set.
TEST_F(Bmp, DecodesEachStoredForm) {
    for (const PixelCase& c : pixel_cases()) {
        SCOPED_TRACE(c.name);
        Decoded d = decode(make_bmp(c.layout));
        ASSERT_EQ(d.accepted, 1);
        EXPECT_EQ(as_rows(d), c.expected);
        EXPECT_TRUE(d.guards_intact);
    }
}

TEST_F(Bmp, CheckDescribesTheImage) {
    // A height of -2 stores the image top down. The check reports height 2 and an output depth of
    // 24, while source_depth keeps the stored 8 bits.
    Decoded d = decode(make_bmp(with(layout(3, -2, 8, padded_rows({{0, 0, 0}, {0, 0, 0}})), {RED})));
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 2);
    EXPECT_EQ(d.depth, 24);
    EXPECT_EQ(d.source_depth, 8);
}

struct Refusal {
    std::string name;
    Bytes file;
};

// Overwrites a little field at byte offset at. Any width other than 2 writes 32 bits.
Bytes patched(const Bytes& file, size_t at, uint32_t value, int width = 4) {
    Bytes b = file;
    if (width == 2) put16(b, at, value);
    else put32(b, at, value);
    return b;
}

std::vector<Refusal> refusals() {
    const Bytes rgb = make_bmp(layout(2, 2, 24, padded_rows({{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}})));
    const Bytes pal = make_bmp(with(layout(2, 1, 8, padded_rows({{0, 1}})), {RED, GREEN}));
    // A 64-byte header whose compression field is set to the bit-field code, which the case list
    // names OS/2 Huffman.
    const Bytes os2v2 = patched(make_bmp(header(layout(2, 1, 24, padded_rows({{0, 0, 0, 0, 0, 0}})), 64)), 30,
                                BI_BITFIELDS);
    const Bytes bf16 = make_bmp(masked(layout(1, 1, 16, padded_rows({{0, 0}})), {0x7C00, 0x03E0, 0x001F}));
    Bytes not_bm = rgb;
    // The signature becomes 'B' followed by 'A'.
    not_bm[1] = 'A';
    // The offsets patched follow the standard BMP layout: 10 is the pixel offset, 14 the header
    // size, 18 the width, 22 the height, 28 the 16-bit bit count and 30 the compression. For the 1
    // GiB case, 20000 * 20000 * 3 = 1.2e9 bytes, which exceeds 1,073,741,824. The 229 MB case is
    // 6356992 * 12 * 3 bytes of output. A 2-pixel 24-bit row needs 8 padded bytes, and 5 are
    // given. Width 33 at 1 bit needs 8 bytes, and 4 are given.
    return {
        {"not BM", not_bm},
        {"bit count 2", patched(pal, 28, 2, 2)},
        {"bit count 64", patched(rgb, 28, 64, 2)},
        {"bit count 0 (embedded JPEG or PNG)", patched(rgb, 28, 0, 2)},
        {"JPEG compression", patched(rgb, 30, 4)},
        {"PNG compression", patched(rgb, 30, 5)},
        {"RLE8 on 24 bits", patched(rgb, 30, BI_RLE8)},
        {"RLE4 on 8 bits", patched(pal, 30, BI_RLE4)},
        {"bit fields on 24 bits", make_bmp(masked(layout(1, 1, 24, padded_rows({{0, 0, 0}})), {0xFF, 0xFF00, 0xFF0000}))},
        {"OS/2 Huffman", os2v2},
        {"unknown header size", patched(rgb, 14, 66)},
        {"header longer than the data", Bytes(pal.begin(), pal.begin() + 40)},
        {"width 0", patched(rgb, 18, 0)},
        {"negative width", patched(rgb, 18, uint32_t(-2))},
        {"height 0", patched(rgb, 22, 0)},
        {"lowest height", patched(rgb, 22, 0x80000000)},
        {"output above 1 GiB", patched(patched(rgb, 18, 20000), 22, 20000)},
        {"product overflows", patched(patched(rgb, 18, 0x7FFFFFFF), 22, 0x7FFFFFFF)},
        {"pixels inside the header", patched(rgb, 10, 40)},
        {"mask with a gap", make_bmp(masked(layout(1, 1, 16, padded_rows({{0, 0}})), {0xF00F, 0x07E0, 0x001F}))},
        {"mask wider than the pixel", make_bmp(masked(layout(1, 1, 16, padded_rows({{0, 0}})), {0x1F0000, 0x07E0, 0x1F}))},
        {"masks cut off", Bytes(bf16.begin(), bf16.begin() + 60)},
        {"file header only", Bytes(rgb.begin(), rgb.begin() + 14)},
        {"header only, for 229 MB of output", make_bmp(layout(6356992, 12, 32, {}))},
        {"less than one row of pixels", Bytes(rgb.begin(), rgb.begin() + 54 + 5)},
        {"less than one 1-bit row", make_bmp(layout(33, 1, 1, {0xFF, 0xFF, 0xFF, 0xFF}))},
    };
}

TEST_F(Bmp, CheckRefusesWhatItCannotDecodeFaithfully) {
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.name);
        // A refusal returns 0 and leaves no width to read.
        EXPECT_EQ(decoder_try_memory(r.file.data(), r.file.size()), 0);
        EXPECT_EQ(decoder_width(), 0);
    }
    // A null source is refused even with a nonzero size.
    EXPECT_EQ(decoder_try_memory(nullptr, 100), 0);
}

// The caller sizes its buffer by the header, so the data a file holds must
// stand in some proportion to the image it claims; run-length data may
// rightly describe a large image that is mostly skipped.
TEST_F(Bmp, TruncatedDataMustCoverAnEighthOfTheImage) {
    // One pixel of 3 bytes padded to a 4-byte row.
    const Bytes one_row = padded_rows({{1, 2, 3}});
    const Bytes two_rows = padded_rows({{1, 2, 3}, {4, 5, 6}});
    const struct {
        const char* name;
        Bytes file;
        int32_t accepted;
    } cases[] = {
        {"one row of 50 million", make_bmp(layout(1, 50000000, 24, one_row)), 0},
        {"one 1-bit row of 10 million", make_bmp(layout(32, -10000000, 1, {0xFF, 0xFF, 0xFF, 0xFF})), 0},
        {"one row of 16", make_bmp(layout(1, 16, 24, one_row)), 0},
        {"two rows of 16", make_bmp(layout(1, 16, 24, two_rows)), 1},
        {"run-length end code alone for 50 million rows",
         make_bmp(with(layout(4, 50000000, 8, {0, 1}), {RED}, BI_RLE8)), 1},
    };
    // For 16 rows of 4 bytes, the image needs 64 bytes and an eighth of that is 8. One stored row
    // gives 4 and is refused, two rows give 8 and are accepted. The 50-million-row run-length file
    // needs only its end code.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoder_try_memory(c.file.data(), c.file.size()), c.accepted);
        // A refused file leaves its caller nothing to size a buffer by.
        if (!c.accepted) {
            EXPECT_EQ(decoder_height(), 0);
        }
        // Finished after every try, refused or not, so the next try starts afresh.
        decoder_finish();
    }
    // The two stored rows fill the bottom of the image. pixels runs top first, so index 15 is the
    // first stored row, index 14 the second, and index 13 is left unset.
    Decoded d = decode(make_bmp(layout(1, 16, 24, two_rows)));
    ASSERT_EQ(d.accepted, 1);
    EXPECT_EQ(d.pixels[15], 0x030201u);
    EXPECT_EQ(d.pixels[14], 0x060504u);
    EXPECT_EQ(d.pixels[13], UNSET);
}

TEST_F(Bmp, ReservedHeaderWordsAreIgnored) {
    const Bytes plain = make_bmp(layout(2, 1, 24, padded_rows({{1, 2, 3, 4, 5, 6}})));
    // Offsets 6 and 8 are the two reserved 16-bit words of the standard file header.
    const Bytes hotspot = patched(patched(plain, 6, 0x1234, 2), 8, 0xFFFF, 2);
    Decoded d = decode(hotspot);
    ASSERT_EQ(d.accepted, 1);
    EXPECT_EQ(d.pixels, decode(plain).pixels);
}

TEST_F(Bmp, DecodeRefusesASourceChangedSinceCheck) {
    Bytes file = make_bmp(layout(2, 1, 24, padded_rows({{1, 2, 3, 4, 5, 6}})));
    std::vector<uint8_t> out(6, FILL);
    // Each pass starts from a fresh accepted check of an unchanged copy. Only then is the field
    // changed, so the refusal can only come from decode comparing against what the check saw.
    for (size_t field : {18, 22}) {  // width, height
        SCOPED_TRACE(field);
        Bytes changed = file;
        ASSERT_EQ(decoder_try_memory(changed.data(), changed.size()), 1);
        put32(changed, field, 3);  // the destination was sized by the check
        EXPECT_EQ(decoder_decode(out.data(), 6, 0), 0);
        EXPECT_EQ(out, std::vector<uint8_t>(6, FILL));
    }
}

TEST_F(Bmp, ReadsOnlyTheGivenBytes) {
    Bytes file = make_bmp(layout(4, 4, 24, padded_rows(std::vector<Bytes>(4, Bytes(12, 0x40)))));
    // The header claims four rows, but the source given is cut to one and a
    // half; a heap copy of exactly that length lets the sanitizer see overreads.
    const size_t given = 54 + 12 + 6;
    // Here given is 72 bytes: a 54-byte header, one whole 12-byte row and half of the next.
    std::vector<uint8_t> source(file.begin(), file.begin() + given);
    Decoded d = decode(source);
    ASSERT_EQ(d.accepted, 1);
    Rows rows = as_rows(d);
    // The bottom row is complete. The row above gets the 6 given bytes as two whole pixels, and
    // the rest stays UNSET.
    EXPECT_EQ(rows[3], std::vector<uint32_t>(4, 0x404040));
    EXPECT_EQ(rows[2], (std::vector<uint32_t>{0x404040, 0x404040, UNSET, UNSET}));
    EXPECT_EQ(rows[0], std::vector<uint32_t>(4, UNSET));
}

TEST_F(Bmp, LeavesTheCallersPaletteAsItWas) {
    const Bytes file = make_bmp(with(layout(2, 1, 8, padded_rows({{0, 1}})), {0x112233, 0x445566}));
    const Bytes before = file;
    Decoded first = decode(file);
    // A second decode of the same bytes must give the same colours, so no palette conversion is
    // done in place in the file.
    Decoded second = decode(file);
    EXPECT_EQ(file, before);
    EXPECT_EQ(first.pixels, (std::vector<uint32_t>{0x112233, 0x445566}));
    EXPECT_EQ(second.pixels, first.pixels);
}

TEST_F(Bmp, DecodeRefusesADestinationThatCannotHoldARow) {
    const Bytes file = make_bmp(layout(2, 1, 24, padded_rows({{0, 0, 0, 0, 0, 0}})));
    std::vector<uint8_t> out(6, FILL);
    ASSERT_EQ(decoder_try_memory(file.data(), file.size()), 1);
    // A pitch of 5 cannot hold a 2-pixel row of 6 bytes.
    EXPECT_EQ(decoder_decode(out.data(), 5, 0), 0);
    // Checked again so that the null destination is also refused from a freshly accepted source.
    ASSERT_EQ(decoder_try_memory(file.data(), file.size()), 1);
    EXPECT_EQ(decoder_decode(nullptr, 6, 0), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(6, FILL));
}

TEST_F(Bmp, NegativePitchLaysRowsUpwards) {
    const Bytes file = make_bmp(layout(1, 2, 24, padded_rows({{1, 2, 3}, {4, 5, 6}})));
    std::vector<uint8_t> out(6, FILL);
    ASSERT_EQ(decoder_try_memory(file.data(), file.size()), 1);
    // dst points at the second row and the pitch is -3. The top row, stored second as 4,5,6, lands
    // at out + 3 as 6,5,4, and the bottom row lands at out + 0.
    ASSERT_EQ(decoder_decode(out.data() + 3, -3, 0), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));  // bottom row lowest in memory
}

// Large destinations are mapped ahead of the decode. Run-length data that
// ends at once writes nothing, so every page found in memory afterwards was
// mapped by that, and none may lie between the rows.
TEST_F(Bmp, MapsAheadOnlyTheDestinationRows) {
    constexpr size_t PAGE = 4096;
    struct Case {
        int32_t width, height, pitch;
    };
    void* probe = mmap(nullptr, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    // Tells whether this kernel can fault pages in ahead of use. Without that, only the gap check
    // below applies.
    const bool kernel_maps_ahead = madvise(probe, PAGE, MADV_POPULATE_WRITE) == 0;
    munmap(probe, PAGE);
    for (Case c : {Case{350, 1000, 65536}, Case{2000, 200, 16384}, Case{2000, 200, -16384}, Case{1024, 400, 3072}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pitch " << c.pitch);
        // The run-length data {0, 1} ends at once, so the decode paints no pixel.
        const Bytes file = make_bmp(with(layout(c.width, c.height, 8, {0, 1}), {RED}, BI_RLE8));
        // For the first case, 65536 * 1000 bytes gives 16000 pages. Each 16-page period holds one
        // 1050-byte row, so one page is a row page and fifteen are gap pages.
        const size_t span = size_t(std::abs(c.pitch)) * c.height, pages = (span + PAGE - 1) / PAGE;
        auto* map = static_cast<uint8_t*>(
            mmap(nullptr, pages * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        ASSERT_NE(map, MAP_FAILED);
        // With a negative pitch the top row starts at the last row start, span - |pitch|, and rows
        // go downwards in memory.
        uint8_t* top_row = c.pitch > 0 ? map : map + span + c.pitch;
        ASSERT_EQ(decoder_try_memory(file.data(), file.size()), 1);
        ASSERT_EQ(decoder_decode(top_row, c.pitch, 0), 1);
        std::vector<unsigned char> resident(pages);
        // mincore fills one byte per page, and bit 0 marks a resident page.
        ASSERT_EQ(mincore(map, pages * PAGE, resident.data()), 0);
        size_t row_pages = 0, row_pages_in = 0, gap_pages_in = 0;
        for (size_t p = 0; p < pages; p++) {
            // Rows start at multiples of the pitch in the mapping.
            const size_t pitch = std::abs(c.pitch), row = size_t(c.width) * 3, first = p * PAGE, last = first + PAGE - 1;
            // one_period means the page does not cross a row start. A page is a whole row page
            // when it lies within the row bytes of its period, or when rows are contiguous, as
            // with 1024 * 3 = 3072. It is a whole gap page when it lies entirely past the row
            // bytes. Pages that straddle both count as neither.
            const bool one_period = first / pitch == last / pitch;
            bool whole_row = last < span && (pitch == row || (one_period && last % pitch < row));
            bool whole_gap = pitch > row && one_period && first % pitch >= row;
            row_pages += whole_row;
            row_pages_in += whole_row && (resident[p] & 1);
            gap_pages_in += whole_gap && (resident[p] & 1);
        }
        EXPECT_EQ(gap_pages_in, 0u);
        if (kernel_maps_ahead) {
            // Mapping ahead must cover every page that lies wholly inside a row.
            EXPECT_EQ(row_pages_in, row_pages);
        }
        munmap(map, pages * PAGE);
    }
}

TEST_F(Bmp, StreamSourceDecodesAsMemoryDoes) {
    const Bytes file = make_bmp(with(layout(3, 2, 4, padded_rows({{0x01, 0x20}, {0x33, 0x10}})), {RED, GREEN, BLUE, WHITE}));
    FILE* stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(fwrite(file.data(), 1, file.size(), stream), file.size());
    ASSERT_EQ(decoder_try_stream(stream), 1);  // the chain owns and closes it
    ASSERT_EQ(decoder_width(), 3);
    std::vector<uint8_t> from_stream(18, FILL);
    ASSERT_EQ(decoder_decode(from_stream.data(), 9, 0), 1);

    // The same bytes decoded from memory. The 3x2 image gives 18 bytes at a pitch of 9.
    ASSERT_EQ(decoder_try_memory(file.data(), file.size()), 1);
    std::vector<uint8_t> from_memory(18, FILL);
    ASSERT_EQ(decoder_decode(from_memory.data(), 9, 0), 1);
    EXPECT_EQ(from_stream, from_memory);
}

TEST_F(Bmp, StreamsThatAreNotBmpAreClosedAndRefused) {
    // Empty, 13 bytes (one short of the 14-byte file header), and 15 bytes that begin "BM" but are
    // otherwise zero.
    for (const Bytes& content : {Bytes{}, Bytes(13, 'B'), Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
        FILE* stream = tmpfile();
        ASSERT_NE(stream, nullptr);
        fwrite(content.data(), 1, content.size(), stream);
        EXPECT_EQ(decoder_try_stream(stream), 0);
    }
    // A null stream is refused.
    EXPECT_EQ(decoder_try_stream(nullptr), 0);
}

}  // namespace
