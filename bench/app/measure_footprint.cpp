// The note's footprint with a 1 KiB note beside xpad and a bare toolkit
// window with a text view: start-up from exec to the window being viewable
// (median of several starts), resident memory a few seconds after the map,
// and the voluntary context switches of all threads while idle, focused,
// after a quiet spell.
#include <cstdio>

#include "bench/app/measure.h"

// Each round starts every program once in turn, so with plan.starts 10 and three programs there
// are 30 launches; a run without a window keeps only the last failure text and adds no time.
void measure_starts(const std::vector<const Program*>& programs, std::vector<Footprint>& prints,
                    const std::string& text, const Plan& plan) {
    // Interleaved, so that a slow spell of the machine hits all alike.
    for (int round = 0; round < plan.starts; round++)
        for (size_t p = 0; p < programs.size(); p++) {
            Run run = launch(*programs[p], text);
            if (run.window)
                prints[p].start_ms.push_back(run.map_ms);
            else
                prints[p].failure = "no window within " + std::to_string(xtest::START_TIMEOUT_MS) + " ms";
            finish(run);
        }
}

std::string cell_ms(const std::vector<double>& times) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", median(times));
    return times.empty() ? "-" : text;
}

namespace {

// One launch serves both readings: resident memory plan.resident_s after the map, then, when
// asked, voluntary switches over plan.idle_s once plan.quiet_s have passed since the focus; with
// the default plan that reads memory at 3 s and counts from 15 s to 45 s after the focus.
void measure_resident_and_idle(const Program& program, Footprint& print, const std::string& text,
                               const Plan& plan, bool count_wakeups) {
    Run run = launch(program, text);
    auto mapped = Clock::now();
    if (!run.window || !xtest::focus_window(run.window)) {
        print.failure = "no window, or it did not take the focus";
        finish(run);
        return;
    }
    // Focusing is the last input the program gets, so the quiet spell is timed from here rather
    // than from the map.
    auto last_input = Clock::now();
    pid_t pid = run.process->pid();
    sleep_until(mapped + std::chrono::seconds(plan.resident_s));
    print.resident = resident_kib(pid);
    if (count_wakeups) {
        sleep_until(last_input + std::chrono::seconds(plan.quiet_s));
        long before = voluntary_switches(pid, &print.threads);
        std::this_thread::sleep_for(std::chrono::seconds(plan.idle_s));
        long after = voluntary_switches(pid, &print.threads);
        // If either read fails, wakeups stays at -1 and its cell shows "-"; threads holds the
        // count from the second read.
        if (before >= 0 && after >= 0) print.wakeups = after - before;
    }
    finish(run);
}

std::string cell_mib(const Footprint& f) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(f.resident) / 1024.0);
    return f.resident < 0 ? "-" : text;
}

// With 6 switches over a 30 s window the cell reads "6 (0.20/s)".
std::string cell_wakeups(const Footprint& f, const Plan& plan) {
    char text[48];
    std::snprintf(text, sizeof text, "%ld (%.2f/s)", f.wakeups, static_cast<double>(f.wakeups) / plan.idle_s);
    return f.wakeups < 0 ? "-" : text;
}

// prints must be in the order of programs: each row prints one cell per Footprint, under the names
// printed in that order.
void print_footprint(const std::vector<const Program*>& programs, const std::vector<Footprint>& prints,
                     const Plan& plan) {
    std::printf("\nfootprint, 1 KiB note (same server, same window manager)\n");
    std::printf("  %-34s", "");
    for (const Program* program : programs) std::printf("%18s", program->name);
    std::printf("\n");
    auto row = [&](const std::string& label, const std::function<std::string(const Footprint&)>& cell) {
        std::printf("  %-34s", label.c_str());
        for (const Footprint& f : prints) std::printf("%18s", cell(f).c_str());
        std::printf("\n");
    };
    row("start-up, exec to viewable (med " + std::to_string(plan.starts) + ")",
        [](const Footprint& f) { return cell_ms(f.start_ms); });
    row("resident " + std::to_string(plan.resident_s) + " s after the map", cell_mib);
    row("idle wake-ups over " + std::to_string(plan.idle_s) + " s", [&](const Footprint& f) {
        return cell_wakeups(f, plan);
    });
    // A thread count of 0 means voluntary_switches never filled it in, as for the bare window,
    // whose wake-ups are not counted.
    row("threads", [](const Footprint& f) { return f.threads ? std::to_string(f.threads) : std::string("-"); });
    for (size_t p = 0; p < programs.size(); p++)
        if (!prints[p].failure.empty()) std::printf("  %s: %s\n", programs[p]->name, prints[p].failure.c_str());
}

void print_goals(const Footprint& note, const Footprint& bare) {
    // Start-up ratio of the two medians: 42 ms against 35 ms gives 1.20, within the 1.3 goal; it
    // is 0 when the bare window has no positive median.
    double ratio = median(bare.start_ms) > 0 ? median(note.start_ms) / median(bare.start_ms) : 0;
    std::printf("\ngoals\n");
    std::printf("  start-up within 1.3 x the bare window: %.2f x   %s\n", ratio, ratio <= 1.3 ? "met" : "NOT met");
    std::printf("  resident below 20 MiB: %.1f MiB   %s\n", static_cast<double>(note.resident) / 1024.0,
                note.resident >= 0 && note.resident < 20 * 1024 ? "met" : "NOT met");
    std::printf("  no wake-up while idle: %ld   %s\n", note.wakeups, note.wakeups == 0 ? "met" : "NOT met");
}

}  // namespace

void measure_footprint(const Plan& plan) {
    // The indices matter: prints[0] is the note and prints[2] the bare window, which the calls
    // below and print_goals rely on.
    const std::vector<const Program*> programs{&PAPYRO, &XPAD, &BARE};
    std::vector<Footprint> prints(programs.size());
    std::string text = mixed_text(1 << 10);
    measure_starts(programs, prints, text, plan);
    measure_resident_and_idle(PAPYRO, prints[0], text, plan, true);
    measure_resident_and_idle(XPAD, prints[1], text, plan, true);
    // The bare window's wake-ups are left uncounted, so its column shows "-" there.
    measure_resident_and_idle(BARE, prints[2], text, plan, false);
    print_footprint(programs, prints, plan);
    print_goals(prints[0], prints[2]);
}
