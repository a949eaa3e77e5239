// Keys typed at a person's pace: one every 100 to 150 ms with nothing else
// between them, at the end of the text, into large notes (10 and 50 MiB)
// and into notes with long lines (one 100,000-character word; a 1 MiB line
// of words), with word wrap on (the default) and off. For each note: the
// time from a key to the first save that holds it (median and 90th
// percentile) beside the floor, which is writing, syncing and renaming the
// same bytes in the same folder, timed before and after the keys; the time
// from exec to the window being viewable; the time from a close request
// right after the last save to the exit; and, for the large notes, resident
// memory once it has settled after the keys beside a bare toolkit window
// holding the same text.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bench/app/measure.h"

namespace {

// Every replacement of text.txt in a folder, with its size, noted by a
// thread of its own as it happens.
class SaveLog {
public:
    explicit SaveLog(const std::string& folder)
        : path_(folder + "/text.txt"), fd_(inotify_init1(IN_CLOEXEC)) {
        if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) return;
        thread_ = std::thread([this] { watch(); });
    }
    ~SaveLog() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    SaveLog(const SaveLog&) = delete;
    SaveLog& operator=(const SaveLog&) = delete;

    // When text.txt first held `size` bytes or more, or false.
    bool reached(off_t size, Clock::time_point* when) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [time, bytes] : saves_)
            if (bytes >= size) {
                *when = time;
                return true;
            }
        return false;
    }

private:
    void watch() {
        alignas(inotify_event) char events[4096];
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            ssize_t length = read(fd_, events, sizeof events);
            bool text = false;
            for (ssize_t at = 0; at < length;) {
                auto* event = reinterpret_cast<inotify_event*>(events + at);
                text = text || (event->len && std::strcmp(event->name, "text.txt") == 0);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            struct stat st;
            if (!text || stat(path_.c_str(), &st) != 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            saves_.emplace_back(Clock::now(), st.st_size);
        }
    }

    std::string path_;
    int fd_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, off_t>> saves_;
};

struct Note {
    const char* name;
    std::string (*text)();
    bool wrap;
    bool large;  // resident memory is compared with the bare window's
};

std::string ten_mib() { return mixed_text(size_t{10} << 20); }
std::string fifty_mib() { return mixed_text(size_t{50} << 20); }

std::string long_word() {
    std::string word;
    for (int k = 0; k < 100000; k++) word += static_cast<char>('a' + (k * 7) % 26);
    return word;
}

std::string line_of_words() {
    const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dogs "};
    std::string line;
    for (int k = 0; line.size() < (size_t{1} << 20); k++) line += words[k % 8];
    return line;
}

struct Figures {
    double show_ms = -1;
    std::vector<double> key_ms;
    double floor_before_ms = -1, floor_after_ms = -1;
    double close_ms = -1;
    long resident = -1, bare_resident = -1;  // KiB
    std::string failure;
    double floor() const { return (floor_before_ms + floor_after_ms) / 2; }
};

double median_floor(const std::string& folder, const std::string& bytes) {
    std::vector<double> times;
    for (int k = 0; k < 3; k++) times.push_back(floor_save_ms(folder, bytes));
    return median(times);
}

// Resident memory once it stops growing, as settled_resident_kib reads it.
long settled(pid_t pid) {
    auto start = Clock::now();
    long resident = -1, previous = -1;
    int steady = 0;
    while (ms_since(start) < LARGE_TIMEOUT_MS && steady < 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        resident = resident_kib(pid);
        steady = previous > 0 && std::labs(resident - previous) * 100 < previous ? steady + 1 : 0;
        previous = resident;
    }
    return resident;
}

Figures type_at_pace(const Note& note, int keys) {
    Figures result;
    const std::string text = note.text();
    result.floor_before_ms = median_floor(base_folder, text);
    std::string ini = "100\n100\n360\n260\nDejaVu Sans\n12\n0\n0\n402000\n";
    if (!note.wrap) ini += "0\n";
    Run run = launch(papyro_with_settings(note.name, ini), text);
    result.show_ms = run.map_ms;
    if (!run.window || !xtest::focus_window(run.window, LARGE_TIMEOUT_MS)) {
        result.failure = "the note did not show or take the focus";
        finish(run);
        return result;
    }
    SaveLog saves(run.folder);
    // A person goes to the end before typing there; that takes a moment.
    KeyStream keys_in;
    keys_in.send("ctrl+End");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<Clock::time_point> sent;
    std::string typed;
    auto next = Clock::now();
    for (int k = 0; k < keys; k++) {
        sleep_until(next);
        typed += static_cast<char>('a' + k % 26);
        sent.push_back(Clock::now());
        keys_in.send(std::string(1, typed.back()));
        next += std::chrono::milliseconds(100 + (k * 37) % 51);
    }
    const off_t base = static_cast<off_t>(text.size());
    Clock::time_point when;
    auto waited = Clock::now();
    while (!saves.reached(base + keys, &when) && ms_since(waited) < LARGE_TIMEOUT_MS)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int k = 0; k < keys; k++)
        if (saves.reached(base + k + 1, &when))
            result.key_ms.push_back(std::chrono::duration<double, std::milli>(when - sent[k]).count());
    std::string path = run.folder + "/text.txt";
    if (static_cast<int>(result.key_ms.size()) < keys || !holds_typed(path, base + keys, typed))
        result.failure = "only " + std::to_string(result.key_ms.size()) + " of " + std::to_string(keys) +
                         " keys reached text.txt in order";
    if (note.large) result.resident = settled(run.process->pid());
    auto close_asked = Clock::now();
    xtest::send_delete_request(run.window);
    XFlush(xtest::x_display());
    if (run.process->wait_exit(LARGE_TIMEOUT_MS)) result.close_ms = ms_since(close_asked);
    result.floor_after_ms = median_floor(run.folder, text + typed);
    finish(run);
    std::string why;
    if (note.large) result.bare_resident = settled_resident_kib(BARE, text, why);
    return result;
}

void print_figures(const Note& note, const Figures& f) {
    if (!f.failure.empty()) std::printf("  %-24s %-3s  failed: %s\n", note.name, note.wrap ? "on" : "off",
                                        f.failure.c_str());
    std::printf("  %-24s %-3s  %7.0f  %7.1f %7.1f  %6.1f /%6.1f  %7.0f", note.name, note.wrap ? "on" : "off",
                f.show_ms, median(f.key_ms), percentile_90(f.key_ms), f.floor_before_ms, f.floor_after_ms,
                f.close_ms);
    if (f.resident > 0 && f.bare_resident > 0)
        std::printf("  %6.1f / %6.1f MiB", f.resident / 1024.0, f.bare_resident / 1024.0);
    std::printf("\n");
}

}  // namespace

void measure_paced(const Plan& plan) {
    const Note notes[] = {
        {"10 MiB", ten_mib, true, true},
        {"50 MiB", fifty_mib, true, true},
        {"100,000-character word", long_word, true, false},
        {"100,000-character word", long_word, false, false},
        {"1 MiB line of words", line_of_words, true, false},
        {"1 MiB line of words", line_of_words, false, false},
    };
    std::printf("\nkeys at a person's pace (%d keys, one every 100-150 ms, typed at the end; floor: write + fsync\n"
                "+ rename of the same bytes in the same folder, before / after the keys; all times in ms)\n",
                plan.paced_keys);
    std::printf("  %-24s %-4s %8s  %7s %7s  %15s  %7s  %s\n", "note", "wrap", "show", "median", "p90",
                "floor", "close", "resident / bare window");
    Figures figures[std::size(notes)];
    for (size_t n = 0; n < std::size(notes); n++) {
        figures[n] = type_at_pace(notes[n], plan.paced_keys);
        print_figures(notes[n], figures[n]);
    }
    std::printf("  goals\n");
    for (size_t n : {size_t{0}, size_t{1}}) {
        const Figures& f = figures[n];
        double p90 = f.floor() > 0 ? percentile_90(f.key_ms) / f.floor() : 0;
        double mid = f.floor() > 0 ? median(f.key_ms) / f.floor() : 0;
        double memory = f.bare_resident > 0 ? static_cast<double>(f.resident) / f.bare_resident : 0;
        std::printf("  %-7s key p90 within 3 x the floor: %5.2f x   %s;  median within 2 x (ambition): %5.2f x   %s\n",
                    notes[n].name, p90, verdict(p90 > 0 && p90 <= 3), mid, verdict(mid > 0 && mid <= 2));
        std::printf("  %-7s resident within 1.3 x the bare window: %5.2f x   %s\n", notes[n].name, memory,
                    verdict(memory > 0 && memory <= 1.3));
    }
    const Figures& word = figures[2];
    std::printf("  100,000-character word, wrap on: shows within 1000 ms: %.0f   %s;  key p90 within 200 ms: %.0f   "
                "%s;  exits within 1000 ms of the close: %.0f   %s\n",
                word.show_ms, verdict(word.show_ms >= 0 && word.show_ms <= 1000), percentile_90(word.key_ms),
                verdict(!word.key_ms.empty() && percentile_90(word.key_ms) <= 200), word.close_ms,
                verdict(word.close_ms >= 0 && word.close_ms <= 1000));
    const Figures &on = figures[4], &off = figures[5];
    double ratio = median(off.key_ms) > 0 ? median(on.key_ms) / median(off.key_ms) : 0;
    std::printf("  1 MiB line of words: key p90 within 1000 ms, wrap on: %.0f   %s;  wrap on within 1.5 x off "
                "(medians): %.2f x   %s\n",
                percentile_90(on.key_ms), verdict(!on.key_ms.empty() && percentile_90(on.key_ms) <= 1000), ratio,
                verdict(ratio > 0 && ratio <= 1.5));
}
