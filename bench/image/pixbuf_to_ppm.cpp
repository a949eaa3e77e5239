// pixbuf_to_ppm IN OUT: the whole-process yardstick for bmp2ppm, doing the
// same job with the toolkit's pixbuf loader: decode the file, write binary PPM.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    // Exits with 2 for a wrong argument count, apart from the 1 used when reading or writing
    // fails.
    if (argc != 3) return 2;
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!image) {
        std::fprintf(stderr, "pixbuf_to_ppm: %s: %s\n", argv[1], error->message);
        return 1;
    }
    const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
    // A pixbuf with alpha has four channels, and its rowstride can exceed width * channels.
    // Because of this, each row is located by stride rather than packed width.
    const int channels = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    std::vector<guchar> row(size_t(width) * 3);
    for (int y = 0; y < height; y++) {
        const guchar* in = pixels + size_t(y) * stride;
        // With three channels, the first width * 3 bytes of a row are already RGB, so they are
        // written directly and any padding after them is skipped.
        if (channels == 3) {
            std::fwrite(in, 1, row.size(), out);
            continue;
        }
        // Otherwise the first three channels of each pixel are copied, which drops alpha.
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 3; c++) row[3 * x + c] = in[channels * x + c];
        std::fwrite(row.data(), 1, row.size(), out);
    }
    // Write errors held in stdio's buffer can surface only at fclose, so its result decides the
    // exit status.
    int status = std::fclose(out) == 0 ? 0 : 1;
    g_object_unref(image);
    return status;
}
