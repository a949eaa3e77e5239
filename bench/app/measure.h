// The harness the note's measures share: a private X server with a window
// manager, programs started in folders of their own, the moment a window
// shows or a file is replaced, keys sent the way a user sends them, and the
// figures' arithmetic. Each measure lives in a file of its own and is run
// by note_measure.cpp.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/app/mixed_text.h"
#include "tests/support/xserver.h"

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start);
void sleep_until(Clock::time_point when);

struct Plan {
    int starts = 10;     // start-up samples per program
    int keys = 50;       // keys per note size
    int quiet_s = 15;    // without input before counting wake-ups
    int idle_s = 30;     // wake-ups are counted over this
    int resident_s = 3;  // resident memory is read this long after the map
    int burst_keys = 300;  // keys typed at once into the 10 MiB note
    int paced_keys = 40;   // keys typed at a person's pace into each note
};

Plan quick_plan();

// A large note may take this long to lay out, or to come up at all, in a
// build that is slow at it; the figures then say how slow.
constexpr int LARGE_TIMEOUT_MS = 120000;

// ---- Files ------------------------------------------------------------------

bool write_file(const std::string& path, const std::string& bytes);
bool make_folder(const std::string& path);
void remove_tree(const std::string& path);

// ---- The programs measured --------------------------------------------------

struct Program {
    const char* name;
    // Fills `folder` with what the program reads and says how to start it.
    std::function<bool(const std::string& folder, const std::string& text, std::vector<std::string>& argv,
                       xtest::SpawnOptions& options)>
        prepare;
};

extern const Program PAPYRO;
extern const Program XPAD;
extern const Program BARE;
// The note on the settings file `ini`.
Program papyro_with_settings(const char* name, const std::string& ini);

// ---- Running a program ------------------------------------------------------

struct Run {
    std::unique_ptr<xtest::Process> process = std::make_unique<xtest::Process>();
    Window window = 0;
    Clock::time_point started;
    double map_ms = 0;
    std::string folder;
};

// The folder every run's folder is made in.
extern std::string base_folder;

// Starts the program in a fresh folder and waits for its window; window 0
// when it did not appear.
Run launch(const Program& program, const std::string& text);
// Ends the program (a close by signal) and removes its folder.
void finish(Run& run);

double median(std::vector<double> values);
double percentile_90(std::vector<double> values);
const char* verdict(bool met);

// ---- /proc ------------------------------------------------------------------

long resident_kib(pid_t pid);
// Voluntary context switches summed over all threads: each is a sleep that
// ended, so an idle program adds none.
long voluntary_switches(pid_t pid, int* threads);
// Resident memory once it has stopped growing (the text view lays a large
// text out in the background): under 1 % of change over two seconds.
long settled_resident_kib(const Program& program, const std::string& text, std::string& failure);

// ---- Keys and files ---------------------------------------------------------

// Wakes on every rename or write in the note's folder, and at least every
// 0.2 ms, until `done` holds or timeout_ms has passed.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~FolderWatch() {
        if (fd_ >= 0) close(fd_);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool wait(const std::function<bool()>& done, int timeout_ms) {
        auto start = Clock::now();
        const timespec step{0, 200000};
        while (ms_since(start) < timeout_ms) {
            if (done()) return true;
            pollfd ready{fd_, POLLIN, 0};
            if (ppoll(&ready, 1, &step, nullptr) > 0) {
                char events[4096];
                while (read(fd_, events, sizeof events) > 0) {
                }
            }
        }
        return done();
    }

private:
    int fd_;
};

// Whether the file is `size` bytes long and begins or ends with `typed`: the
// letters go in at the cursor, which the editor leaves at one end.
bool holds_typed(const std::string& path, off_t size, const std::string& typed);

// What saving `bytes` costs at the least: write them to a new file in the
// folder, sync it and rename it over another. The folder's own sync is left
// out, so the floor is if anything low.
double floor_save_ms(const std::string& folder, const std::string& bytes);

// Spawns xdotool with `words` (without fork, as KeySender says why), its
// input from `input` (-1: none), its output dropped. The pid, or -1.
inline pid_t spawn_xdotool(std::vector<std::string> words, int input) {
    std::vector<std::string> env = xtest::child_environment();
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// One `xdotool key` run. Spawned without fork: a fork copies this process's
// page tables, and with the large texts held here that would add
// milliseconds of the harness's own to every key timed.
class KeySender {
public:
    KeySender() = default;
    KeySender(const KeySender&) = delete;
    KeySender& operator=(const KeySender&) = delete;
    ~KeySender() {
        if (running()) kill(pid_, SIGKILL);
        if (pid_ > 0 && !done_) waitpid(pid_, nullptr, 0);
    }
    bool start(const std::string& key) {
        pid_ = spawn_xdotool({"xdotool", "key", key}, -1);
        return pid_ > 0;
    }
    bool running() {
        if (pid_ <= 0 || done_) return false;
        done_ = waitpid(pid_, nullptr, WNOHANG) == pid_;
        return !done_;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
};

// One `xdotool` that takes its commands one line at a time, so that keys
// sent at a pace arrive in order and without a process start each.
class KeyStream {
public:
    KeyStream() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        pid_ = spawn_xdotool({"xdotool", "-"}, ends[0]);
        close(ends[0]);
        input_ = ends[1];
    }
    ~KeyStream() {
        if (input_ >= 0) close(input_);  // xdotool ends at the end of its input
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    KeyStream(const KeyStream&) = delete;
    KeyStream& operator=(const KeyStream&) = delete;

    bool send(const std::string& key) {
        std::string line = "key " + key + "\n";
        return pid_ > 0 && write(input_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// ---- Start-up ---------------------------------------------------------------

struct Footprint {
    std::vector<double> start_ms;
    long resident = -1;            // KiB
    long wakeups = -1;             // over the idle window, -1 when not measured
    int threads = 0;
    std::string failure;
};

// Starts each program plan.starts times, interleaved, and notes its times.
void measure_starts(const std::vector<const Program*>& programs, std::vector<Footprint>& prints,
                    const std::string& text, const Plan& plan);
// A median as a table cell, "-" for none.
std::string cell_ms(const std::vector<double>& times);

// ---- The measures -----------------------------------------------------------

// Key to file in small notes, each key once the one before it is saved.
void measure_small_latency(const Plan& plan);
// Start-up, memory and idle wake-ups beside xpad and the bare window.
void measure_footprint(const Plan& plan);
// Start-up with settings that once made it slow.
void measure_settings(const Plan& plan);
// A burst of keys then a close, and a key typed the moment a large note shows.
void measure_large(const Plan& plan);
// Keys typed at a person's pace into large notes and notes with long lines.
void measure_paced(const Plan& plan);
