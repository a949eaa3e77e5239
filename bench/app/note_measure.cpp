// Measures the note from outside, the way a user meets it, under one private
// X server with a window manager, and prints each figure beside its goal.
// Each measure is a file of its own (measure_*.cpp, harness in measure.h):
//
//  - key-to-file latency in small notes (measure_latency.cpp);
//  - footprint beside xpad and a bare toolkit window (measure_footprint.cpp);
//  - start-up by settings (measure_settings.cpp);
//  - a burst of keys then a close, and the first key as a large note shows
//    (measure_large.cpp);
//  - keys at a person's pace into large notes and notes with long lines,
//    wrap on and off (measure_paced.cpp).
//
//     note_measure [--quick] [--settings | --large | --paced]
//
// --quick shortens every phase for a smoke run; the others run one measure
// alone. Each program runs in a folder of its own under a temporary folder.
// $PAPYRO_MEASURED names another papyro to measure in place of this build's.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/app/measure.h"

namespace {

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    Plan plan;
    void (*only)(const Plan&) = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            plan = quick_plan();
        } else if (std::strcmp(argv[i], "--settings") == 0) {
            only = measure_settings;
        } else if (std::strcmp(argv[i], "--large") == 0) {
            only = measure_large;
        } else if (std::strcmp(argv[i], "--paced") == 0) {
            only = measure_paced;
        } else {
            std::fprintf(stderr, "usage: note_measure [--quick] [--settings | --large | --paced]\n");
            return 2;
        }
    }
    XSetErrorHandler(ignore_x_errors);  // windows may vanish while they are looked at
    if (!xtest::start_display(true)) {
        std::fprintf(stderr, "note_measure: %s\n", xtest::last_error().c_str());
        return 1;
    }
    const char* tmp = std::getenv("TMPDIR");
    base_folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/papyro-measure-XXXXXX";
    if (!mkdtemp(base_folder.data())) return 1;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (only) {
        only(plan);
    } else {
        for (auto measure : {measure_small_latency, measure_footprint, measure_settings, measure_large, measure_paced})
            measure(plan);
    }
    remove_tree(base_folder);
    xtest::stop_display();
    return 0;
}
