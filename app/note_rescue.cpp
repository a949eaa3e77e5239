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
//
// Each rescue is also recorded for the next start, which shows its path in
// the bar. The record sits in the state folder (else the temporary one),
// not beside text.txt: the note's own folder is the one that just failed.
// It is keyed by the folder's device and inode, which a renamed folder
// keeps.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/note.h"
#include "app/note_bar.h"
#include "app/note_files.h"
#include "app/note_rescue.h"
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

std::string temporary_folder() {
    std::string temporary = environment("TMPDIR");
    return temporary.empty() ? "/tmp" : temporary;
}

// "<note folder's name>-<local time>[-n].txt" in `folder`.
std::string write_in_shared_folder(const std::string& folder, const std::string& note_name) {
    if (folder.empty() || !make_folders(folder)) return {};
    char when[32] = "";
    time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local)) strftime(when, sizeof when, "%Y%m%d-%H%M%S", &local);
    return write_first_free([&](int n) {
        std::string path = folder;
        return path.append("/").append(note_rescue_name(note_name, when, n));
    });
}

std::string write_rescue_file() {
    std::string here = current_folder();
    std::string path = write_first_free([](int n) { return numbered("text.txt.unsaved", ".", n, ""); });
    if (!path.empty()) return here.empty() ? path : here + "/" + path;

    std::string note_name = here.substr(here.rfind('/') + 1);
    if (note_name.empty()) note_name = "note";
    path = write_in_shared_folder(state_folder(), note_name);
    if (!path.empty()) return path;
    return write_in_shared_folder(temporary_folder(), note_name);
}

// 32-bit FNV-1a: a short mark that tells long names apart.
uint32_t name_digest(const std::string& name) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    return hash;
}

// The records of this note's rescues, most trusted first. Empty when the
// note's folder cannot be looked at.
std::vector<std::string> record_paths() {
    struct stat folder;
    if (stat(".", &folder) != 0) return {};
    char key[64];
    snprintf(key, sizeof key, "%llx-%llx", static_cast<unsigned long long>(folder.st_dev),
             static_cast<unsigned long long>(folder.st_ino));
    std::vector<std::string> paths;
    std::string state = state_folder();
    if (!state.empty()) paths.push_back(state + "/.rescued-" + key);
    // Anyone may make files there: the user's id in the name, and the owner
    // checked on every open.
    paths.push_back(temporary_folder() + "/.papyro-" + std::to_string(geteuid()) + "-rescued-" + key);
    return paths;
}

// Opens a record of the user's own, never through a link.
int open_record(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool write_all(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The rescue paths a record holds, one a line; none when it cannot be read.
std::vector<std::string> read_record(const std::string& path) {
    constexpr size_t MAX_RECORD = 1 << 16;  // far more rescues than anyone leaves unread
    std::vector<std::string> lines;
    int fd = open_record(path, O_RDONLY);
    if (fd < 0) return lines;
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while (bytes.size() < MAX_RECORD && ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
    close(fd);
    for (size_t at = 0, end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1)
        if (end > at) lines.push_back(bytes.substr(at, end - at));
    return lines;
}

// Adds the rescue to the first record that takes it.
void record_rescue(const std::string& rescued) {
    for (const std::string& record : record_paths()) {
        size_t slash = record.rfind('/');
        if (slash > 0 && !make_folders(record.substr(0, slash))) continue;
        int fd = open_record(record, O_WRONLY | O_CREAT | O_APPEND);
        if (fd < 0) continue;
        bool ok = write_all(fd, rescued + "\n") && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        if (ok) return;
    }
}

// Rewrites each record with only the rescues `keep` accepts; a record left
// empty goes. Only ever shrinks a file, so a full disk cannot stop it.
template <typename Keep>
void prune_records(Keep keep) {
    for (const std::string& record : record_paths()) {
        std::vector<std::string> lines = read_record(record);
        if (lines.empty()) continue;
        std::string kept;
        size_t count = 0;
        for (const std::string& line : lines)
            if (keep(line)) {
                kept.append(line).append("\n");
                count++;
            }
        if (count == lines.size()) continue;
        if (kept.empty()) {
            unlink(record.c_str());
            continue;
        }
        int fd = open_record(record, O_WRONLY | O_TRUNC);
        if (fd < 0) continue;
        write_all(fd, kept);
        close(fd);
    }
}

constexpr char NOTICE_LEAD[] = "Unsaved text was kept in ";

void forget_rescue(const std::string& notice) {
    std::string rescued = notice.substr(sizeof NOTICE_LEAD - 1);
    prune_records([&](const std::string& line) { return line != rescued; });
}

}  // namespace

void note_rescue_unsaved() {
    NoteWords& words = program.note.words;
    // Nothing is lost while text.txt holds the text: as saved, as loaded (a
    // read-only note), or as another program left it, and still there as the
    // note last saw it (not deleted, not written since). A note made
    // read-only by such a program may still hold typing of its own, which
    // goes here.
    TextDigest text = note_text_digest();
    if ((text == words.saved_digest || note_watch_on_disk(text)) && note_watch_file_as_known()) return;
    std::string path = write_rescue_file();
    if (!path.empty()) {
        fprintf(stderr, "papyro: text.txt could not be saved; the note's text is kept in %s\n", path.c_str());
        record_rescue(path);
        return;
    }
    fprintf(stderr, "papyro: text.txt could not be saved and no rescue file could be written anywhere; "
            "the last changes are lost\n");
    program.exit_status = 1;
}

std::string note_rescue_name(const std::string& note_name, const std::string& when, int n) {
    std::string tail = numbered(std::string("-").append(when), "-", n, ".txt");
    if (note_name.size() + tail.size() <= NAME_MAX) return note_name + tail;
    char mark[16];
    snprintf(mark, sizeof mark, "~%08x", static_cast<unsigned>(name_digest(note_name)));
    size_t keep = NAME_MAX - tail.size() - strlen(mark);
    // Back to the start of a character: a UTF-8 continuation byte is 10xxxxxx.
    while (keep > 0 && (static_cast<unsigned char>(note_name[keep]) & 0xC0) == 0x80) keep--;
    std::string name = note_name.substr(0, keep);
    return name.append(mark).append(tail);
}

void note_rescue_notices() {
    // A rescue whose file the user has since removed or moved needs no word.
    prune_records([](const std::string& rescued) { return access(rescued.c_str(), F_OK) == 0; });
    std::vector<std::string> told;
    for (const std::string& record : record_paths())
        for (const std::string& rescued : read_record(record)) {
            if (std::find(told.begin(), told.end(), rescued) != told.end()) continue;
            told.push_back(rescued);
            note_notice_post(std::string(NOTICE_LEAD).append(rescued), forget_rescue);
        }
}
