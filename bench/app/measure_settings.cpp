// Start-up by settings, 1 KiB note: the note on the demo's settings beside
// the same settings with a width no screen has and with the largest font
// size. Settings that once made the start slow must cost no more than
// 1.5 x the demo's.
#include <cstdio>

#include "bench/app/measure.h"

namespace {

// The demo's settings with the width and the font size given.
Program papyro_with(const char* name, const std::string& width, const std::string& points) {
    return papyro_with_settings(name, "120\n90\n" + width + "\n260\nDejaVu Sans\n" + points + "\n0\n0\n402000\n");
}

}  // namespace

void measure_settings(const Plan& plan) {
    const Program DEMO_SETTINGS = papyro_with("demo settings", "360", "12");
    const Program WIDEST = papyro_with("width 99999999", "99999999", "12");
    const Program LARGEST_FONT = papyro_with("500-point font", "360", "500");
    std::string text = mixed_text(1 << 10);
    const std::vector<const Program*> programs{&DEMO_SETTINGS, &WIDEST, &LARGEST_FONT};
    std::vector<Footprint> prints(programs.size());
    measure_starts(programs, prints, text, plan);
    std::printf("\nstart-up by settings, 1 KiB note (median of %d starts)\n", plan.starts);
    std::printf("  %-16s%20s%10s\n", "", "exec to viewable", "ratio");
    double demo = median(prints[0].start_ms);
    bool met = demo > 0;
    for (size_t p = 0; p < programs.size(); p++) {
        double ratio = demo > 0 ? median(prints[p].start_ms) / demo : 0;
        met = met && prints[p].failure.empty() && ratio <= 1.5;
        std::printf("  %-16s%20s%9.2fx\n", programs[p]->name, cell_ms(prints[p].start_ms).c_str(), ratio);
        if (!prints[p].failure.empty()) std::printf("  %s: %s\n", programs[p]->name, prints[p].failure.c_str());
    }
    std::printf("  each within 1.5 x the demo settings: %s\n", met ? "met" : "NOT met");
}
