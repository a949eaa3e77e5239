// stb_to_ppm IN OUT: the whole-process yardstick for bmp2ppm, doing the same
// job with the single-header decoder: decode the file, write binary PPM.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb_image.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int width, height, channels;
    stbi_uc* pixels = stbi_load(argv[1], &width, &height, &channels, 3);
    if (!pixels) {
        std::fprintf(stderr, "stb_to_ppm: %s: %s\n", argv[1], stbi_failure_reason());
        return 1;
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    size_t bytes = size_t(width) * height * 3;
    bool written = std::fwrite(pixels, 1, bytes, out) == bytes;
    int status = std::fclose(out) == 0 && written ? 0 : 1;
    stbi_image_free(pixels);
    return status;
}
