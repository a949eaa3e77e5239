// Large notes: a burst of keys into a 10 MiB note then a close request,
// timed from the last key to the exit, with every key checked on disk; and
// the first key typed as a 50 MiB note shows, timed from the map to the
// disk.
#include <X11/Xlib.h>

#include <cstdio>

#include "bench/app/measure.h"

namespace {

// The letters of a burst: a run that no note text holds, so a lost or
// doubled key shows.
std::string burst_letters(int count) {
    std::string letters;
    for (int k = 0; k < count; k++) letters += static_cast<char>('a' + (k * 7) % 26);
    return letters;
}

struct Burst {
    double exit_ms = -1;  // from the last key sent to the exit
    double type_ms = -1;  // how long typing the burst took
    bool all_saved = false;
    std::string failure;
};

// Types a burst of keys as fast as the server takes them, asks the note to
// close right after the last one, and times the exit.
Burst measure_burst(size_t note_bytes, int keys) {
    Burst result;
    std::string text = mixed_text(note_bytes);
    Run run = launch(PAPYRO, text);
    if (!run.window || !xtest::focus_window(run.window, LARGE_TIMEOUT_MS)) {
        result.failure = "the note did not start or take the focus";
        finish(run);
        return result;
    }
    std::string letters = burst_letters(keys);
    auto start = Clock::now();
    if (xtest::run_command({"xdotool", "type", "--delay", "0", "--", letters}, LARGE_TIMEOUT_MS).status != 0) {
        result.failure = "xdotool type failed";
        finish(run);
        return result;
    }
    auto last_key = Clock::now();
    result.type_ms = ms_since(start);
    xtest::send_delete_request(run.window);
    XFlush(xtest::x_display());
    if (run.process->wait_exit(LARGE_TIMEOUT_MS)) {
        result.exit_ms = ms_since(last_key);
        std::string path = run.folder + "/text.txt";
        result.all_saved = holds_typed(path, static_cast<off_t>(text.size() + letters.size()), letters);
    } else {
        result.failure = "the note did not exit";
    }
    finish(run);
    return result;
}

// The first key typed the moment a large note shows: from the map to the
// letter being in text.txt.
double measure_first_key(size_t note_bytes, std::string& failure) {
    std::string text = mixed_text(note_bytes);
    Run run = launch(PAPYRO, text);
    auto mapped = Clock::now();
    std::string path = run.folder + "/text.txt";
    FolderWatch watch(run.folder);
    double ms = -1;
    KeySender key;
    if (!run.window || !xtest::focus_window(run.window) || !key.start("q")) {
        failure = "the note did not start or take the focus";
    } else if (watch.wait([&] { return holds_typed(path, static_cast<off_t>(text.size() + 1), "q"); },
                          LARGE_TIMEOUT_MS)) {
        ms = ms_since(mapped);
    } else {
        failure = "the key did not reach text.txt";
    }
    finish(run);
    return ms;
}

// Resident memory once it has stopped growing (the text view lays a large

}  // namespace

void measure_large(const Plan& plan) {
    std::printf("\nlarge notes\n");
    std::printf("  goals: exit within 1000 ms of the last key of a burst, every key saved; the first key\n"
                "  within 1000 ms of the map\n");
    const size_t ten = size_t{10} << 20, fifty = size_t{50} << 20;
    Burst burst = measure_burst(ten, plan.burst_keys);
    if (!burst.failure.empty()) std::printf("  burst failed: %s\n", burst.failure.c_str());
    if (burst.exit_ms >= 0)
        std::printf("  %d keys into 10 MiB (typed in %.0f ms), then close: exit %.0f ms after the last key, "
                    "%s   %s\n",
                    plan.burst_keys, burst.type_ms, burst.exit_ms,
                    burst.all_saved ? "every key saved" : "KEYS MISSING", verdict(burst.all_saved && burst.exit_ms <= 1000));

    std::string failure;
    double first = measure_first_key(fifty, failure);
    if (first >= 0)
        std::printf("  50 MiB  first key typed at the map: on disk %.0f ms after the map   %s\n", first,
                    verdict(first <= 1000));
    else
        std::printf("  50 MiB  first key failed: %s\n", failure.c_str());

}
