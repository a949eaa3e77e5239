// The rescue at close: text that the last save could not put into text.txt
// goes to a new file instead of being dropped with the process.
//
// Places, in order: beside text.txt (text.txt.unsaved, .unsaved.1, ...), the
// user's state folder ($XDG_STATE_HOME/papyro, by default
// ~/.local/state/papyro), the temporary folder ($TMPDIR, by default /tmp).
// The last two are shared by every note, so the file is named after the
// note's folder and the time. Every file is new (never one that exists, so
// nothing is followed or overwritten), private to the user, and flushed to
// disk. The text is written in pieces, never as one copy of the whole, and
// straight from each piece when no buffer can be had: a note closing for
// lack of memory or disk space still gets its text out.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/note.h"
#include "app/note_files.h"
#include "app/note_watch.h"
#include "app/program.h"

namespace {

constexpr int MAX_TRIES = 1000;  // names tried in one folder before giving up on it

// Writes the note text to `path`, which must not exist yet. False with errno
// set otherwise (EEXIST: try another name); a file that failed is removed.
bool write_new_file(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write_note_text(fd, nullptr, false) && fsync(fd) == 0;
    int error = errno;
    ok = close(fd) == 0 && ok;
    if (ok) return true;
    unlink(path.c_str());
    errno = error ? error : EIO;
    return false;
}

// Tries name_for(0), name_for(1), ... until one is written or a failure
// other than a taken name ends the attempt. The path written, or empty.
template <typename NameFor>
std::string write_first_free(NameFor name_for) {
    for (int n = 0; n < MAX_TRIES; n++) {
        std::string path = name_for(n);
        if (write_new_file(path)) return path;
        if (errno != EEXIST) break;
    }
    return {};
}

// `name`, then `separator` and n unless n is 0, then `ending`. Built by
// appending: chained + on temporaries makes GCC 12 at -O3 warn of
// overlapping copies that cannot happen.
std::string numbered(std::string name, const char* separator, int n, const char* ending) {
    if (n) name.append(separator).append(std::to_string(n));
    return name.append(ending);
}

std::string current_folder() {
    char* here = getcwd(nullptr, 0);
    std::string folder = here ? here : "";
    free(here);
    return folder;
}

// Makes every missing folder of an absolute path, private to the user.
bool make_folders(const std::string& path) {
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

std::string environment(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

std::string state_folder() {
    std::string state = environment("XDG_STATE_HOME");
    if (state.empty() || state[0] != '/') {  // a relative setting is to be ignored
        std::string home = environment("HOME");
        if (home.empty())
            if (const passwd* user = getpwuid(getuid())) home = user->pw_dir ? user->pw_dir : "";
        if (home.empty() || home[0] != '/') return {};
        state = home + "/.local/state";
    }
    return state + "/papyro";
}

// "<note folder's name>-<local time>[-n].txt" in `folder`.
std::string write_in_shared_folder(const std::string& folder, const std::string& note_name) {
    if (folder.empty() || !make_folders(folder)) return {};
    char when[32] = "";
    time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local)) strftime(when, sizeof when, "%Y%m%d-%H%M%S", &local);
    std::string stem = folder;
    stem.append("/").append(note_name).append("-").append(when);
    return write_first_free([&](int n) { return numbered(stem, "-", n, ".txt"); });
}

std::string write_rescue_file() {
    std::string here = current_folder();
    std::string path = write_first_free([](int n) { return numbered("text.txt.unsaved", ".", n, ""); });
    if (!path.empty()) return here.empty() ? path : here + "/" + path;

    std::string note_name = here.substr(here.rfind('/') + 1);
    if (note_name.empty()) note_name = "note";
    path = write_in_shared_folder(state_folder(), note_name);
    if (!path.empty()) return path;
    std::string temporary = environment("TMPDIR");
    return write_in_shared_folder(temporary.empty() ? "/tmp" : temporary, note_name);
}

}  // namespace

void note_rescue_unsaved() {
    NoteWords& words = program.note.words;
    // Nothing is lost while text.txt holds the text: as saved, as loaded (a
    // read-only note), or as another program left it. A note made read-only
    // by such a program may still hold typing of its own, which goes here.
    TextDigest text = note_text_digest();
    if (text == words.saved_digest || note_watch_on_disk(text)) return;
    std::string path = write_rescue_file();
    if (!path.empty()) {
        fprintf(stderr, "papyro: text.txt could not be saved; the note's text is kept in %s\n", path.c_str());
        return;
    }
    fprintf(stderr, "papyro: text.txt could not be saved and no rescue file could be written anywhere; "
            "the last changes are lost\n");
    program.exit_status = 1;
}
