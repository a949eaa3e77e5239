// Measures bmp2ppm as a whole process, beside two programs that do the same
// job (decode a BMP file, write binary PPM) with the peer decoders, on
// 4096 x 4096 files in three stored forms:
//
//     bmp2ppm_measure [ROUNDS [BMP2PPM]]
//
// (15 rounds and the bmp2ppm built beside this program by default; another
// bmp2ppm, an older build say, can be named instead.)
// Each round runs every program once, in turn, so that a drift in the
// machine's speed touches all of them alike. Wall time runs from the spawn to
// the reaping of the process; peak memory is the kernel's high-water mark of
// the process's resident set. Files live on tmpfs when /dev/shm exists, so
// that the disk does not decide the figures. The first round is a warm-up and
// also checks that all programs wrote the same PPM.
//
// A spawned child's peak memory starts from its parent's high-water mark, so
// this program keeps its own footprint small: the files are made by a forked
// child and compared in pieces, never held here whole.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/image/bench_images.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench_images::Bytes;
using bench_images::Format;

constexpr Format FORMATS[] = {{"rgb24", 24, 0}, {"pal8", 8, 0}, {"rle8", 8, 1}};
constexpr int32_t SIDE = 4096;
constexpr double MIB = 1024.0 * 1024.0;

struct Program {
    const char* name;
    const char* path;
};
Program PROGRAMS[] = {{"bmp2ppm", BMP2PPM_BIN}, {"gdk_pixbuf", PIXBUF_TO_PPM_BIN}, {"stb_image", STB_TO_PPM_BIN}};
constexpr size_t SUBJECT = 0;

struct Run {
    bool ok = false;
    double wall_ms = 0;
    double peak_mib = 0;
};

Run run(const Program& p, const std::string& in, const std::string& out) {
    fs::remove(out);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {p.path, in, out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Run r;
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int status = 0;
    rusage usage{};
    if (posix_spawn(&pid, p.path, &actions, nullptr, argv.data(), environ) == 0 &&
        wait4(pid, &status, 0, &usage) == pid) {
        r.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        r.peak_mib = usage.ru_maxrss * 1024.0 / MIB;
        r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Whether two files hold the same bytes, read a piece at a time.
bool same_bytes(const std::string& a, const std::string& b) {
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    std::vector<char> x(1 << 16), y(1 << 16);
    while (first && second) {
        first.read(x.data(), std::streamsize(x.size()));
        second.read(y.data(), std::streamsize(y.size()));
        if (first.gcount() != second.gcount() || !std::equal(x.begin(), x.begin() + first.gcount(), y.begin()))
            return false;
    }
    return first.eof() && second.eof();
}

// Writes the test file from a child process, whose memory goes with it.
bool write_image(const Format& f, const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        const Bytes bmp = bench_images::make_bmp(f, SIDE, SIDE);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
        _exit(out.flush() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

fs::path work_folder() {
    struct statfs fs_info;
    std::string base = statfs("/dev/shm", &fs_info) == 0 && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/bmp2ppm_measure.XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

void measure(const Format& f, const fs::path& dir, int rounds) {
    const std::string in = dir / (std::string(f.name) + ".bmp");
    if (!write_image(f, in)) {
        std::printf("%-6s could not write the test file\n", f.name);
        return;
    }
    const size_t programs = std::size(PROGRAMS);
    std::vector<std::string> outs;
    for (const Program& p : PROGRAMS) outs.push_back(dir / (std::string(f.name) + "." + p.name + ".ppm"));

    std::vector<bool> usable(programs);
    size_t reference = programs;
    for (size_t i = 0; i < programs; i++) {
        usable[i] = run(PROGRAMS[i], in, outs[i]).ok;
        if (!usable[i]) continue;
        if (reference == programs) reference = i;
        else if (!same_bytes(outs[i], outs[reference]))
            std::printf("  note: %s wrote a different PPM for %s\n", PROGRAMS[i].name, f.name);
    }
    const double input_mib = fs::file_size(in) / MIB;
    const double output_mib = reference < programs ? fs::file_size(outs[reference]) / MIB : 0;
    std::vector<std::vector<double>> wall(programs), peak(programs), ratio(programs);
    for (int round = 0; round < rounds; round++) {
        std::vector<Run> runs(programs);
        for (size_t i = 0; i < programs; i++)
            if (usable[i]) runs[i] = run(PROGRAMS[i], in, outs[i]);
        for (size_t i = 0; i < programs; i++) {
            if (!runs[i].ok) continue;
            wall[i].push_back(runs[i].wall_ms);
            peak[i].push_back(runs[i].peak_mib);
            if (i != SUBJECT && runs[SUBJECT].ok) ratio[i].push_back(runs[SUBJECT].wall_ms / runs[i].wall_ms);
        }
    }
    for (const std::string& out : outs) fs::remove(out);
    fs::remove(in);

    std::printf("%-6s input %.1f MiB, output %.1f MiB\n", f.name, input_mib, output_mib);
    size_t fastest = 0;
    for (size_t i = 0; i < programs; i++) {
        if (i == SUBJECT) continue;
        if (wall[i].empty()) {
            std::printf("  %-11s n/a (cannot convert this file)\n", PROGRAMS[i].name);
            continue;
        }
        std::printf("  %-11s %8.1f ms  %6.1f MiB peak   bmp2ppm/this %.2f\n", PROGRAMS[i].name, median(wall[i]),
                    median(peak[i]), median(ratio[i]));
        if (!fastest || median(wall[i]) < median(wall[fastest])) fastest = i;
    }
    if (wall[SUBJECT].empty()) {
        std::printf("  %-11s failed\n", PROGRAMS[SUBJECT].name);
        return;
    }
    std::printf("  %-11s %8.1f ms  %6.1f MiB peak   time vs fastest peer %.2f (goal 0.80), peak goal %.1f MiB\n",
                PROGRAMS[SUBJECT].name, median(wall[SUBJECT]), median(peak[SUBJECT]),
                fastest ? median(ratio[fastest]) : 0.0, output_mib + 16);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    if (argc > 2) PROGRAMS[SUBJECT].path = argv[2];
    fs::path dir = work_folder();
    if (dir.empty()) {
        std::perror("bmp2ppm_measure: temporary folder");
        return 1;
    }
    std::printf("%dx%d, median of %d alternating rounds, files in %s\n", SIDE, SIDE, rounds, dir.parent_path().c_str());
    for (const Format& f : FORMATS) measure(f, dir, rounds);
    fs::remove_all(dir);
    return 0;
}
