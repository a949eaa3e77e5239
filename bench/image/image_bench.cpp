// Decoding BMP data from memory to 24-bit rows, against the peers a program
// would otherwise use, on the same bytes: the single-header decoder and the
// toolkit's pixbuf loader. The peers allocate their output, so the fair
// comparison (who "papyro") decodes into a fresh allocation too;
// "papyro_reused" decodes into one buffer kept across iterations, and
// "memcpy" of the output size is the ceiling for any decoder.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stb_image.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/image/bench_images.h"
#include "runtime/image/bmp.h"
#include "runtime/image/decoders.h"

namespace {

using bench_images::Bytes;
using bench_images::Format;

// There are seven stored forms. A compression of 1 makes make_bmp write run-length rows; the rest
// get random pixel bytes. Forms of 8 bits or fewer also get a palette of 4 << bits bytes.
constexpr Format FORMATS[] = {
    {"rgb24", 24, 0}, {"rgb32", 32, 0}, {"pal8", 8, 0}, {"rle8", 8, 1},
    {"pal4", 4, 0},   {"pal1", 1, 0},   {"rgb16", 16, 0},
};

struct Size {
    int32_t width;
    int32_t height;
};
// image_for keys its cache by format name and width only, so the widths here must differ.
constexpr Size SIZES[] = {{1024, 768}, {4096, 4096}};

// Builds each file on first request and hands back a reference into the cache. For example, rle8
// at 4096 gets the key "rle84096". std::map nodes do not move when new entries are added, so
// earlier references stay valid.
const Bytes& image_for(const Format& f, const Size& s) {
    static std::map<std::string, Bytes> cache;
    std::string key = std::string(f.name) + std::to_string(s.width);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, bench_images::make_bmp(f, s.width, s.height)).first;
    return it->second;
}

// Counts pixels, not bytes. For example, 100 iterations at 1024 x 768 report 78,643,200 items.
void count_pixels(benchmark::State& state, const Size& s) {
    state.SetItemsProcessed(int64_t(state.iterations()) * s.width * s.height);
}

// Reads decoder_width only after decoder_try_memory has taken the bytes, and packs rows at width *
// 3 with no padding between them. The result of decoder_try_memory is not checked here.
void decode_into(const Bytes& bmp, uint8_t* rows) {
    decoder_try_memory(bmp.data(), bmp.size());
    decoder_decode(rows, decoder_width() * 3, 0);
}

// Allocates the output inside the timed loop, sized from the decoder's own width and height, so
// each iteration pays for one allocation as the peers do. For 4096 x 4096 that is 50,331,648 bytes
// per iteration.
void papyro_fresh(benchmark::State& state, Format f, Size s) {
    const Bytes& bmp = image_for(f, s);
    for (auto _ : state) {
        if (!decoder_try_memory(bmp.data(), bmp.size())) state.SkipWithError("refused");
        auto* rows = static_cast<uint8_t*>(std::malloc(size_t(decoder_width()) * 3 * decoder_height()));
        decoder_decode(rows, decoder_width() * 3, 0);
        benchmark::DoNotOptimize(rows);
        std::free(rows);
    }
    count_pixels(state, s);
}

// The buffer is sized from the requested size and allocated once, before the timed loop. This
// leaves only the decoding in the figure.
void papyro_reused(benchmark::State& state, Format f, Size s) {
    const Bytes& bmp = image_for(f, s);
    std::vector<uint8_t> rows(size_t(s.width) * 3 * s.height);
    for (auto _ : state) {
        decode_into(bmp, rows.data());
        benchmark::DoNotOptimize(rows.data());
    }
    count_pixels(state, s);
}

// Asks for three channels so the output matches the 24-bit rows of the other runs. The first
// failure marks the run skipped and leaves the loop.
void stb(benchmark::State& state, Format f, Size s) {
    const Bytes& bmp = image_for(f, s);
    for (auto _ : state) {
        int w, h, n;
        stbi_uc* rows = stbi_load_from_memory(bmp.data(), int(bmp.size()), &w, &h, &n, 3);
        if (!rows) {
            state.SkipWithError("not decoded by this peer");
            break;
        }
        benchmark::DoNotOptimize(rows);
        stbi_image_free(rows);
    }
    count_pixels(state, s);
}

// Uses a fresh loader each iteration and writes the whole file in one call. Closing the loader
// finishes the decode. The pixbuf is checked before the unref because the loader holds it.
void pixbuf(benchmark::State& state, Format f, Size s) {
    const Bytes& bmp = image_for(f, s);
    for (auto _ : state) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", nullptr);
        bool ok = gdk_pixbuf_loader_write(loader, bmp.data(), bmp.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr) && gdk_pixbuf_loader_get_pixbuf(loader);
        g_object_unref(loader);
        if (!ok) {
            state.SkipWithError("not decoded by this peer");
            break;
        }
    }
    count_pixels(state, s);
}

// Copies one decoded image's worth of bytes, width * 3 * height, between two buffers made outside
// the timed loop. The format argument is ignored.
void copy_ceiling(benchmark::State& state, Format, Size s) {
    std::vector<uint8_t> from(size_t(s.width) * 3 * s.height, 1), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
    count_pixels(state, s);
}

struct Who {
    const char* name;
    void (*run)(benchmark::State&, Format, Size);
};
// Every format and size is run for each of these five entries, in this order.
constexpr Who WHO[] = {{"papyro", papyro_fresh},
                       {"papyro_reused", papyro_reused},
                       {"stb_image", stb},
                       {"gdk_pixbuf", pixbuf},
                       {"memcpy", copy_ceiling}};

// Runs during static initialisation, before the benchmark main starts. The decoders are started
// and the BMP decoder registered first. It then registers 2 sizes x 7 formats x 5 runs, 70
// benchmarks, with names such as "decode_rle8_4096x4096:papyro".
const bool registered = [] {
    decoders_start();
    bmp_decoder_register();
    for (const Size& s : SIZES)
        for (const Format& f : FORMATS)
            for (const Who& w : WHO) {
                std::string name = std::string("decode_") + f.name + "_" + std::to_string(s.width) + "x" +
                                   std::to_string(s.height) + ":" + w.name;
                benchmark::RegisterBenchmark(name.c_str(), w.run, f, s)->Unit(benchmark::kMicrosecond);
            }
    return true;
}();

}  // namespace
