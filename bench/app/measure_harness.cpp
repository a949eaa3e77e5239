// The harness the note's measures share (see measure.h).
#include "bench/app/measure.h"

#include <X11/Xatom.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

// Returns elapsed wall time in milliseconds as a double, so sub-millisecond differences are kept.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void sleep_until(Clock::time_point when) { std::this_thread::sleep_until(when); }

Plan quick_plan() { return Plan{3, 20, 2, 5, 3, 100, 15}; }

// ---- Files ------------------------------------------------------------------

bool write_file(const std::string& path, const std::string& bytes) {
    // Truncates so any earlier file at the path is fully replaced; the result reports whether the
    // writes and the flush all succeeded.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

// Creates the folder owner-only (0700); a path that already exists also counts as success, so
// calling this twice is harmless.
bool make_folder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

// Deletes depth first. lstat does not follow links, so a symbolic link is unlinked rather than
// entered. A missing path returns at once, and individual failures are ignored.
void remove_tree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            // Skipping "." and ".." keeps the recursion from re-entering the folder itself or
            // climbing to its parent.
            while (dirent* entry = readdir(dir))
                if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
                    remove_tree(path + "/" + entry->d_name);
            closedir(dir);
        }
        // The directory can only be removed once its entries are gone, so rmdir comes after the
        // loop.
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// ---- The programs measured --------------------------------------------------

namespace {

// The note measured: this build's, or another build's named by
// $PAPYRO_MEASURED (to compare a change with the build before it).
std::string papyro_bin() {
    // An unset or empty variable falls back to the compiled-in PAPYRO_BIN.
    const char* other = std::getenv("PAPYRO_MEASURED");
    return other && *other ? other : PAPYRO_BIN;
}

bool prepare_papyro(const std::string& folder, const std::string& text, std::vector<std::string>& argv,
                    xtest::SpawnOptions&) {
    // The files are written into the run folder, which launch makes the child's working directory;
    // argv holds only the binary.
    argv = {papyro_bin()};
    // The && chain stops at the first failed write, so text.txt is not written when the settings
    // file fails.
    return write_file(folder + "/papyro.ini", "100\n100\n300\n300\nSans\n10\n0\n0\n000000\n") &&
           write_file(folder + "/text.txt", text);
}

// What xpad writes on its first run, less the help it shows then: its
// default style, and one visible pad with its content.
constexpr char XPAD_STYLE[] =
    "decorations 0\nheight 300\nwidth 300\nconfirm_destroy 1\nedit_lock 0\nsticky_on_start 0\ntray_enabled 1\n"
    "tray_click_configuration 1\nback rgb(255,238,153)\nuse_back 1\ntext rgb(0,0,0)\nuse_text 1\n"
    "fontname Sans 9\ntoolbar 1\nauto_hide_toolbar 1\nscrollbar 1\n"
    "buttons New, Delete, Separator, Cut, Copy, Paste, Separator, Undo, Redo, Separator, Find\n"
    "autostart_wait_systray 1\nautostart_delay 0\nautostart_new_pad 0\nautostart_display_pads 2\n"
    "hide_from_taskbar 0\nhide_from_task_switcher 0\nline_numbering 0\n";
// The content line names content-MEASURE, the file that prepare_xpad fills with the note's text.
constexpr char XPAD_PAD[] =
    "width 300\nheight 300\nx 100\ny 100\nfollow_font 1\nfollow_color 1\nsticky 0\nhidden 0\n"
    "back rgb(238,238,236)\ntext rgb(0,0,0)\nfontname Sans 9\ncontent content-MEASURE\n";

bool prepare_xpad(const std::string& folder, const std::string& text, std::vector<std::string>& argv,
                  xtest::SpawnOptions& options) {
    // Everything xpad reads or writes is pointed under the run folder, so each run starts from the
    // same fresh configuration.
    std::string home = folder + "/home", config = home + "/.config", pads = config + "/xpad";
    std::string runtime = folder + "/run";
    // The list goes from parent to child because make_folder creates only one level.
    for (const std::string& dir : {home, config, pads, home + "/.local", home + "/.local/share",
                                   home + "/.cache", runtime})
        if (!make_folder(dir)) return false;
    argv = {"xpad"};
    // The XDG variables point at the private folders created above.
    options.env = {"HOME=" + home, "XDG_CONFIG_HOME=" + config, "XDG_DATA_HOME=" + home + "/.local/share",
                   "XDG_CACHE_HOME=" + home + "/.cache", "XDG_RUNTIME_DIR=" + runtime};
    return write_file(pads + "/default-style", XPAD_STYLE) && write_file(pads + "/info-MEASURE", XPAD_PAD) &&
           write_file(pads + "/content-MEASURE", text);
}

bool prepare_bare(const std::string& folder, const std::string& text, std::vector<std::string>& argv,
                  xtest::SpawnOptions&) {
    argv = {BARE_GTK_NOTE_BIN};
    return write_file(folder + "/text.txt", text);
}

}  // namespace

const Program PAPYRO{"papyro", prepare_papyro};
const Program XPAD{"xpad", prepare_xpad};
const Program BARE{"bare GTK+ 2", prepare_bare};

// ini is captured by value, so the returned Program keeps its own copy of the settings after the
// caller's string is gone.
Program papyro_with_settings(const char* name, const std::string& ini) {
    return Program{name,
                   [ini](const std::string& folder, const std::string& text, std::vector<std::string>& argv,
                         xtest::SpawnOptions&) {
                       argv = {papyro_bin()};
                       return write_file(folder + "/papyro.ini", ini) && write_file(folder + "/text.txt", text);
                   }};
}

namespace {

// ---- Seeing the map ---------------------------------------------------------

// Watches the root for new toplevels before a program starts, so that the
// moment its window becomes viewable is seen within about a millisecond.
class MapWatch {
public:
    // Uses a connection of its own. If it cannot be opened, display_ stays null and wait returns 0
    // at once.
    MapWatch() : display_(XOpenDisplay(xtest::display_name().c_str())) {
        if (!display_) return;
        root_ = DefaultRootWindow(display_);
        pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
        // SubstructureNotify on the root delivers a CreateNotify for every new top-level window.
        // XSync makes the selection take effect before the program is started, so no early window
        // is missed.
        XSelectInput(display_, root_, SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~MapWatch() {
        if (display_) XCloseDisplay(display_);
    }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // The process's first viewable window, or 0 after timeout_ms.
    Window wait(pid_t pid, int timeout_ms) {
        if (!display_) return 0;
        auto start = Clock::now();
        while (ms_since(start) < timeout_ms) {
            take_events();
            if (Window window = viewable_window_of(pid)) return window;
            // Waits at most 1 ms for input on the X connection, which bounds how late a map is
            // seen; the property and map checks run again on each turn.
            pollfd ready{ConnectionNumber(display_), POLLIN, 0};
            poll(&ready, 1, 1);
        }
        return 0;
    }

private:
    void take_events() {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            // Override-redirect windows are ignored, so only windows the program creates as
            // ordinary toplevels become candidates.
            if (event.type != CreateNotify || event.xcreatewindow.override_redirect) continue;
            // Structure and property events on the window itself wake the
            // loop when it maps or gets its pid.
            XSelectInput(display_, event.xcreatewindow.window, StructureNotifyMask | PropertyChangeMask);
            candidates_.insert(event.xcreatewindow.window);
        }
    }

    // The pid on the window, 0 while it has none, -1 when the window is gone.
    long pid_of(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Reads one 32-bit CARDINAL item of _NET_WM_PID. Any non-Success status is taken as the
        // window being gone.
        if (XGetWindowProperty(display_, window, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) != Success)
            return -1;
        // Xlib returns format-32 property data as an array of long, so the value is read as a
        // long. A wrong type, count or format gives 0, as if no pid were set yet.
        long pid = (data && count == 1 && format == 32) ? *reinterpret_cast<long*>(data) : 0;
        if (data) XFree(data);
        return pid;
    }

    Window viewable_window_of(pid_t pid) {
        for (auto it = candidates_.begin(); it != candidates_.end();) {
            long owner = pid_of(*it);
            XWindowAttributes attributes{};
            if (owner == pid && XGetWindowAttributes(display_, *it, &attributes) &&
                attributes.map_state == IsViewable)
                return *it;
            // A window whose pid belongs to another process, or which is gone (-1), is dropped for
            // good. One with no pid yet (0) is kept to be checked again. For example, with pid 500
            // waited on, a window showing 731 is erased and one showing 0 stays.
            it = (owner != 0 && owner != pid) ? candidates_.erase(it) : std::next(it);
        }
        return 0;
    }

    Display* display_;
    Window root_ = 0;
    Atom pid_atom_ = None;
    std::set<Window> candidates_;
};


}  // namespace

// Must be set before the first launch, since every run folder is made inside it.
std::string base_folder;
static int folder_count = 0;

Run launch(const Program& program, const std::string& text) {
    Run run;
    // The counter gives each launch a new folder: run1, run2, and so on.
    run.folder = base_folder + "/run" + std::to_string(++folder_count);
    std::vector<std::string> argv;
    xtest::SpawnOptions options;
    options.cwd = run.folder;
    options.output_path = run.folder + "/output.log";
    // On failure the Run comes back without a window; callers test run.window before using it.
    if (!make_folder(run.folder) || !program.prepare(run.folder, text, argv, options)) return run;
    // The watch exists before the process starts, so the creation of its first window is already
    // selected for.
    MapWatch watch;
    run.started = Clock::now();
    if (!run.process->start(argv, options)) return run;
    // A window that never maps yields 0 after START_TIMEOUT_MS, and map_ms then records roughly
    // that timeout.
    run.window = watch.wait(run.process->pid(), xtest::START_TIMEOUT_MS);
    run.map_ms = ms_since(run.started);
    return run;
}

void finish(Run& run) {
    // A delivered SIGTERM gets up to 5 s for a clean exit before the reset below.
    if (run.process->signal(SIGTERM)) run.process->wait_exit(5000);
    run.process.reset();  // kills it if it is still there
    remove_tree(run.folder);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    // Even counts average the two middle values: {1,3,5,7} gives (3+5)/2 = 4; {1,3,5} gives 3.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile_90(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // For n = 10 the rank is 9, giving values[8]; for n = 1 the rank is 1, giving the only value.
    size_t rank = (values.size() * 9 + 9) / 10;  // the nearest rank, ceil(0.9 n)
    return values[rank - 1];
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// Finds the line starting with "field:" and parses the number after the colon. atol skips the
// leading blanks and stops at " kB". An unreadable file or a missing field gives -1.
static long status_field(const std::string& path, const char* field) {
    std::ifstream status(path);
    size_t length = std::strlen(field);
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, length, field) == 0 && line[length] == ':') return std::atol(line.c_str() + length + 1);
    return -1;
}

// The result is in KiB because VmRSS is reported in kB.
long resident_kib(pid_t pid) { return status_field("/proc/" + std::to_string(pid) + "/status", "VmRSS"); }

// Voluntary context switches summed over all threads: each is a sleep that
// ended, so an idle program adds none.
long voluntary_switches(pid_t pid, int* threads) {
    // threads must not be null; it counts only the threads whose status could be read.
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return -1;
    long sum = 0;
    *threads = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        long switches = status_field(tasks + "/" + entry->d_name + "/status", "voluntary_ctxt_switches");
        // A thread that exits between readdir and reading its status is skipped rather than
        // counted.
        if (switches >= 0) {
            sum += switches;
            ++*threads;
        }
    }
    closedir(dir);
    return sum;
}

long settled_resident_kib(const Program& program, const std::string& text, std::string& failure) {
    Run run = launch(program, text);
    long resident = -1;
    if (!run.window || !xtest::focus_window(run.window)) {
        failure = std::string(program.name) + ": no window, or it did not take the focus";
        finish(run);
        return resident;
    }
    auto began = Clock::now();
    long previous = -1;
    int steady = 0;
    // Samples every 500 ms until four successive samples in a row each differ from the one before
    // by under 1%, or until LARGE_TIMEOUT_MS. The last sample is returned either way.
    while (ms_since(began) < LARGE_TIMEOUT_MS && steady < 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        resident = resident_kib(run.process->pid());
        // previous > 0 keeps the first sample from counting. For example, 100000 then 100900 kB
        // gives 900 × 100 = 90000 < 100000, so it counts as steady.
        steady = previous > 0 && std::labs(resident - previous) * 100 < previous ? steady + 1 : 0;
        previous = resident;
    }
    finish(run);
    return resident;
}

// Whether the file is `size` bytes long and begins or ends with `typed`: the
// letters go in at the cursor, which the editor leaves at one end.
bool holds_typed(const std::string& path, off_t size, const std::string& typed) {
    struct stat st;
    // The size is checked before anything is read, so a save still in progress usually fails here
    // cheaply.
    if (stat(path.c_str(), &st) != 0 || st.st_size != size) return false;
    std::ifstream in(path, std::ios::binary);
    std::string head(typed.size(), '\0'), tail(typed.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    in.seekg(size - static_cast<off_t>(typed.size()));
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    // in stays true only if both reads returned the full length.
    return in && (head == typed || tail == typed);
}

// Times the write, fsync and rename of the same bytes, giving -1 on any failure. Timing stops
// before floor.txt is unlinked.
double floor_save_ms(const std::string& folder, const std::string& bytes) {
    std::string temporary = folder + "/.floor.tmp", target = folder + "/floor.txt";
    auto began = Clock::now();
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    bool ok = true;
    // Loops over short writes; a write returning 0 or less ends the loop as a failure.
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // fsync is evaluated before ok, so it runs (and close runs) even after a failed write; an
    // earlier failure still carries through.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
    double ms = ms_since(began);
    unlink(target.c_str());
    return ok ? ms : -1;
}
