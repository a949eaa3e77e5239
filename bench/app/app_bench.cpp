// One pass of the note's autosave loop, the work that follows every return
// of the event wait: fetch the editor's whole text, compare it with the copy
// of the last save, and save it when it differs (temporary file, fsync,
// rename, folder sync). Measured for a 1 KiB and a 1 MiB note of mixed text,
// once for a pass that saves and once for a pass that finds nothing changed.
// Also the load of a 50 MiB text.txt, as UTF-8 and as Windows-1252, beside
// GLib reading the file and converting it to UTF-16 in one call.
//
// The editor needs a display: the program starts a private X server before
// the toolkit, and saves into a temporary folder made its working folder.
// The saving figures depend mostly on the file system's fsync; nothing else
// does the same work, so there is no peer.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/note.h"
#include "app/program.h"
#include "bench/app/mixed_text.h"
#include "runtime/file/files.h"
#include "runtime/gadget/editor.h"
#include "runtime/gadget/fonts.h"
#include "runtime/gadget/gadgets.h"
#include "runtime/text/encoding.h"
#include "runtime/text/strings.h"
#include "runtime/window/events.h"
#include "runtime/window/toolkit.h"
#include "runtime/window/windows.h"
#include "tests/support/xserver.h"

namespace {

std::string folder;

void remove_folder() {
    if (folder.empty() || chdir("/") != 0) return;
    unlink((folder + "/text.txt").c_str());
    rmdir(folder.c_str());
}

// A temporary working folder and the layers that need no display.
bool folder_ready() {
    static bool ready = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/papyro-app-bench-XXXXXX";
        if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) return false;
        folder = pattern;
        std::atexit(remove_folder);
        strings_start();
        return true;
    }();
    return ready;
}

// The runtime started as the program starts it, in a temporary working
// folder, with the note's window and editor built as the note builds them.
bool note_ready() {
    static bool ready = [] {
        static char name[] = "app_bench";
        static char* arguments[] = {name, nullptr};
        program.argc = 1;
        program.argv = arguments;
        if (!xtest::start_display(false)) {
            std::fprintf(stderr, "app_bench: %s\n", xtest::last_error().c_str());
            return false;
        }
        if (!folder_ready()) return false;
        toolkit_start(&program.argc, &program.argv);
        events_start();
        windows_start();
        gadgets_start();
        fonts_start();
        files_start();
        if (!window_open(NOTE_OBJECT, 0, 0, 400, 300, u"EditorGadget", WINDOW_NO_BORDER | WINDOW_TITLE_MENU)) return false;
        window_set_keep_above(NOTE_OBJECT, 1);
        return editor_create(NOTE_OBJECT, 0, 0, 400, 300, 0) != 0;
    }();
    return ready;
}

// The mixed text as the note holds it, in 16-bit units.
std::u16string mixed_units(size_t bytes) {
    std::string utf8 = mixed_text(bytes);
    char16_t* units = utf8_to_string_alloc(utf8.c_str());
    std::u16string text(units, static_cast<size_t>(str_len(units)));
    std::free(units);
    return text;
}

// The editor holds the text; returns false when it does not give the same
// text back, since the figures would then describe another note.
bool load_editor(const std::u16string& text) {
    gadget_set_text(NOTE_OBJECT, text.c_str());
    toolkit_flush();
    int32_t start = scratch.pos;
    gadget_get_text(NOTE_OBJECT, start);
    bool same = text == reinterpret_cast<const char16_t*>(scratch.base + start);
    scratch.pos = start;
    return same;
}

// Each pass saves: the saved text differs from the editor's in its last unit
// only, as after a key typed at the end.
void autosave_saving(benchmark::State& state) {
    if (!note_ready()) return state.SkipWithError("no display, or no note window");
    std::u16string text = mixed_units(static_cast<size_t>(state.range(0)));
    if (!load_editor(text)) return state.SkipWithError("the editor gives back another text");
    std::u16string almost = text;
    almost.back() = almost.back() == u'x' ? u'y' : u'x';
    NoteState& note = program.note;
    for (auto _ : state) {
        state.PauseTiming();
        note.words.saved_digest = text_digest(almost.c_str());
        note.words.matched_changes = 0;
        state.ResumeTiming();
        note_autosave_pass();
    }
    struct stat saved;
    if (stat("text.txt", &saved) != 0 || note.words.saved_digest != text_digest(text.c_str()))
        return state.SkipWithError("the pass did not save the note");
    state.SetBytesProcessed(static_cast<int64_t>(saved.st_size) * state.iterations());
}

// A pass that finds the text unchanged: the cost of every wake-up that
// brings no edit (focus changes, toolkit activity).
void autosave_unchanged(benchmark::State& state) {
    if (!note_ready()) return state.SkipWithError("no display, or no note window");
    std::u16string text = mixed_units(static_cast<size_t>(state.range(0)));
    if (!load_editor(text)) return state.SkipWithError("the editor gives back another text");
    program.note.words.saved_digest = text_digest(text.c_str());
    program.note.words.matched_changes = 0;
    for (auto _ : state) note_autosave_pass();
    state.SetBytesProcessed(static_cast<int64_t>(state.range(0)) * state.iterations());
}

constexpr int64_t LOAD_BYTES = int64_t{50} << 20;

// About 50 MiB of the mixed text, in UTF-8 or, with its characters outside
// Windows-1252 left out, in Windows-1252 (then not valid UTF-8).
void write_note_file(bool windows1252) {
    std::u16string text = mixed_units(static_cast<size_t>(LOAD_BYTES));
    std::string bytes;
    if (windows1252) {
        for (char16_t unit : text)
            if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) bytes += static_cast<char>(unit);
        while (bytes.size() < static_cast<size_t>(LOAD_BYTES)) bytes += bytes.substr(0, LOAD_BYTES - bytes.size());
    } else {
        char* utf8 = to_utf8_alloc(text.c_str());
        bytes = utf8;
        utf8_free(utf8);
    }
    FILE* file = std::fopen("text.txt", "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

void load_text(benchmark::State& state) {
    if (!folder_ready()) return state.SkipWithError("no working folder");
    write_note_file(state.range(0) != 0);
    for (auto _ : state) note_load_text();
    if (program.note.words.read_only || str_len(program.note.words.text) < LOAD_BYTES / 2)
        return state.SkipWithError("the note did not load");
    if ((state.range(0) != 0) != (program.note.words.backup_pending != 0))
        return state.SkipWithError("the file was not read in the encoding meant");
    state.SetBytesProcessed(LOAD_BYTES * state.iterations());
}

// The yardstick: the whole file read and converted to UTF-16 by GLib.
void load_text_glib(benchmark::State& state) {
    if (!folder_ready()) return state.SkipWithError("no working folder");
    bool windows1252 = state.range(0) != 0;
    write_note_file(windows1252);
    for (auto _ : state) {
        gchar* bytes = nullptr;
        gsize length = 0;
        if (!g_file_get_contents("text.txt", &bytes, &length, nullptr)) return state.SkipWithError("no file");
        gpointer text = nullptr;
        if (windows1252)
            text = g_convert(bytes, static_cast<gssize>(length), "UTF-16LE", "WINDOWS-1252", nullptr, nullptr, nullptr);
        else
            text = g_utf8_to_utf16(bytes, static_cast<glong>(length), nullptr, nullptr, nullptr);
        g_free(bytes);
        if (!text) return state.SkipWithError("GLib could not convert the text");
        benchmark::DoNotOptimize(text);
        g_free(text);
    }
    state.SetBytesProcessed(LOAD_BYTES * state.iterations());
}

BENCHMARK(load_text)->Name("load_text:papyro")->ArgName("windows1252")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(load_text_glib)->Name("load_text:glib")->ArgName("windows1252")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK(autosave_saving)->Name("autosave_pass_saving:papyro")->Arg(1 << 10)->Arg(1 << 20)
    ->UseRealTime()->Unit(benchmark::kMicrosecond);  // it waits for the disk
BENCHMARK(autosave_unchanged)->Name("autosave_pass_unchanged:papyro")->Arg(1 << 10)->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
