// Key to file in small notes (1 KiB and 1 MiB): the time from starting
// `xdotool key` for one letter to text.txt holding that letter, each key
// once the one before it is on disk (median and 90th percentile).
#include <sys/stat.h>

#include <cstdio>

#include "bench/app/measure.h"

namespace {

struct Latency {
    std::vector<double> to_file_ms;
    std::vector<double> xdotool_ms;  // how long `xdotool key` itself ran
    std::string failure;
};

// Types `keys` letters one at a time into a note of `note_bytes`, each once
// the one before it is on disk, or after key_timeout_ms.
Latency measure_latency(size_t note_bytes, int keys, int key_timeout_ms) {
    Latency result;
    std::string text = mixed_text(note_bytes);
    Run run = launch(PAPYRO, text);
    std::string path = run.folder + "/text.txt";
    FolderWatch watch(run.folder);
    int start_timeout_ms = std::max(xtest::START_TIMEOUT_MS, key_timeout_ms);
    if (!run.window || !xtest::focus_window(run.window, start_timeout_ms)) {
        result.failure = "the note did not start or take the focus";
        finish(run);
        return result;
    }
    std::string typed;
    for (int k = 0; k < keys; k++) {
        std::string letter(1, static_cast<char>('a' + k % 26));
        typed += letter;
        off_t size = static_cast<off_t>(text.size() + typed.size());
        KeySender key;
        auto start = Clock::now();
        double key_ms = -1;
        if (!key.start(letter)) break;
        bool saved = watch.wait(
            [&] {
                if (key_ms < 0 && !key.running()) key_ms = ms_since(start);
                return holds_typed(path, size, typed);
            },
            key_timeout_ms);
        if (!saved) {
            result.failure = "key " + std::to_string(k + 1) + " did not reach text.txt within " +
                             std::to_string(key_timeout_ms / 1000) + " s";
            break;
        }
        result.to_file_ms.push_back(ms_since(start));
        while (key_ms < 0 && ms_since(start) < key_timeout_ms) {
            if (!key.running()) key_ms = ms_since(start);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        result.xdotool_ms.push_back(key_ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the loop settle in its wait
    }
    finish(run);
    return result;
}

void print_latency(const char* label, const Latency& latency) {
    if (!latency.failure.empty()) std::printf("  %-8s  failed: %s\n", label, latency.failure.c_str());
    if (latency.to_file_ms.empty()) return;
    std::printf("  %-8s  %4zu keys   median %7.2f ms   p90 %7.2f ms   (xdotool itself: median %.2f ms)\n", label,
                latency.to_file_ms.size(), median(latency.to_file_ms), percentile_90(latency.to_file_ms),
                median(latency.xdotool_ms));
}

}  // namespace

void measure_small_latency(const Plan& plan) {
    std::printf("key-to-file latency (start of `xdotool key` to text.txt holding the letter)\n");
    print_latency("1 KiB", measure_latency(1 << 10, plan.keys, 3000));
    print_latency("1 MiB", measure_latency(1 << 20, plan.keys, 3000));
}
