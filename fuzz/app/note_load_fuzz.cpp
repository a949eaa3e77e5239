// Arbitrary bytes as text.txt, loaded as the note loads it, saved and loaded
// again. The loaded text must hold nothing the editor cannot show or the
// save cannot write (no CR, no NUL, no lone surrogate); the save must write
// valid UTF-8, end with a line end exactly when it should, keep bytes it
// could not give back in text.txt.bak, leave no temporary file behind, read
// back as the same text and save again as the same bytes. A UTF-8 file with
// LF line ends is written back byte for byte.
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "app/note.h"
#include "app/program.h"
#include "runtime/file/files.h"

// Weak, so that a fuzz build without the sanitizers still links.
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace {

// One folder for the whole run, in memory where the machine has it: every
// input is written, saved with fsync and read back, so a disk would set the
// pace. Each input runs inside it and the fuzzer's own files stay outside.
struct Setup {
    std::string folder;
    int home = -1;
    int inside = -1;
    int quiet = -1;
    Setup() {
        strings_start();
        files_start();
        for (const char* base : {"/dev/shm", g_get_tmp_dir()}) {
            std::string pattern = std::string(base) + "/papyro-load-fuzz-XXXXXX";
            if (mkdtemp(pattern.data())) {
                folder = pattern;
                break;
            }
        }
        home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        inside = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (folder.empty() || home < 0 || inside < 0 || quiet < 0) std::abort();
        // The note says on stderr that it kept a backup, for every input
        // that is not UTF-8. Those lines are muted while the note runs; the
        // sanitizers report on a copy of the real stderr all the same.
        int real_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (real_stderr < 0) std::abort();
        if (__sanitizer_set_report_fd)
            __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(real_stderr)));
        std::atexit([] { remove_folder(); });
    }
    static void remove_folder();
};

// Never destroyed: the folder is removed at exit, after static destructors.
Setup& setup() {
    static Setup* instance = new Setup;
    return *instance;
}

void Setup::remove_folder() {
    const std::string& folder = setup().folder;
    for (const char* name : {"text.txt", "text.txt.bak"}) unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

std::string read_file(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::u16string note_text() {
    String16 text = program.note.words.text;
    return text ? std::u16string(text) : std::u16string();
}

bool is_utf8_text(const std::string& bytes) {
    return g_utf8_validate_len(bytes.data(), static_cast<gsize>(bytes.size()), nullptr);  // NUL fails too
}

const char* unshowable_unit(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); i++) {
        char16_t unit = text[i];
        if (unit == u'\r') return "a CR";
        if (unit == 0) return "a NUL";
        bool high = unit >= 0xD800 && unit < 0xDC00;
        bool low = unit >= 0xDC00 && unit < 0xE000;
        bool pairs = high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
        if (low || (high && !pairs)) return "a lone surrogate";
        if (pairs) i++;
    }
    return nullptr;
}

// Whether the file's last character is a line end (LF, CR or NUL), in
// UTF-16 after a byte-order mark, else byte by byte.
bool ends_with_line_end(const std::string& bytes) {
    auto is_line_end = [](unsigned unit) { return unit == '\n' || unit == '\r' || unit == 0; };
    size_t n = bytes.size();
    auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(bytes[i])); };
    bool little = n >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
    bool big = n >= 2 && byte(0) == 0xFE && byte(1) == 0xFF;
    if (!little && !big) return n > 0 && is_line_end(byte(n - 1));
    if (n < 4 || n % 2) return false;  // no unit, or an odd byte last
    return is_line_end(little ? byte(n - 2) | byte(n - 1) << 8 : byte(n - 2) << 8 | byte(n - 1));
}

// Only text.txt, and the backup when one is owed, may be left in the folder.
const char* stray_file(bool backup_owed) {
    const char* found = nullptr;
    DIR* dir = opendir(".");
    if (!dir) return "the folder cannot be listed";
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "text.txt" || (backup_owed && name == "text.txt.bak")) continue;
        found = "a file left behind by the save";
    }
    closedir(dir);
    return found;
}

// The checks on one input, run inside the folder; the fault found, or null.
const char* load_save_load(const std::string& input) {
    {
        std::ofstream out("text.txt", std::ios::binary | std::ios::trunc);
        out << input;
        if (!out.flush()) return "text.txt could not be written";
    }
    note_load_text();
    std::u16string loaded = note_text();
    if (const char* unit = unshowable_unit(loaded)) return unit;
    if (program.note.words.read_only) return "a small regular file opened read-only";

    if (save_note() != 1) return "the save failed";
    std::string saved = read_file("text.txt");
    if (!is_utf8_text(saved)) return "the saved text.txt is not UTF-8";
    bool backup_owed = !is_utf8_text(input);
    if (backup_owed && read_file("text.txt.bak") != input) return "text.txt.bak does not hold the original bytes";
    if (const char* stray = stray_file(backup_owed)) return stray;
    bool line_end_owed = !loaded.empty() && (ends_with_line_end(input) || loaded.back() == u'\n');
    if ((!saved.empty() && saved.back() == '\n') != line_end_owed) return "the final line end is not kept as found";
    bool plain = is_utf8_text(input) && input.find('\r') == std::string::npos;
    if (plain && !loaded.empty() && saved != input) return "a UTF-8 file with LF line ends is not written back as it was";

    note_load_text();
    if (program.note.words.backup_pending) return "the saved text.txt needs a backup again";
    if (note_text() != loaded) return "the saved text loads as another text";
    if (save_note() != 1) return "the second save failed";
    if (read_file("text.txt") != saved) return "the saved text saves again as other bytes";
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& run = setup();
    std::string input(reinterpret_cast<const char*>(data), size);
    if (fchdir(run.inside) != 0) std::abort();
    fflush(stderr);
    int real_stderr = dup(2);
    dup2(run.quiet, 2);
    const char* fault = load_save_load(input);
    dup2(real_stderr, 2);
    close(real_stderr);
    unlink("text.txt.bak");
    str_assign(&program.note.words.text, nullptr);
    program = ProgramState{};
    // Back out before failing, so that the crash file lands where asked.
    if (fchdir(run.home) != 0) std::abort();
    if (fault) {
        fprintf(stderr, "note load fuzz: %s\n", fault);
        Setup::remove_folder();  // an abort runs no exit handlers
        std::abort();
    }
    return 0;
}
