// Watching text.txt for changes made by other programs.
//
// The watch is on the folder, not on the file: a rename over text.txt (how
// editors and sync tools save) puts a new file there, which a watch on the
// old file would never report. The note's own saves are reported too; they
// are recognised by the identity of the file (device, inode, size and
// times, taken right after each save), so they never lead to a reload.
// Reports only wake the event wait; the file is looked at between the wait
// and the autosave pass, and once more right before every save, so that a
// change made a moment earlier is never saved over unseen.
#include "app/note_watch.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/note.h"
#include "app/program.h"
#include "runtime/gadget/editor.h"
#include "runtime/text/encoding.h"

namespace {

constexpr char TEXT_FILE[] = "text.txt";
constexpr char CONFLICT_FILE[] = "text.txt.conflict";
// A file is reported once it is whole: when its writer closes it, or when
// it is renamed into place. Single writes are not reported, so a slow writer
// is not loaded half-way, and the note's own temporary file wakes nothing
// while it is written; a writer that keeps the file open is still seen, by
// the look before the next save.
constexpr uint32_t FOLDER_EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO;

struct Identity {
    bool present;
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified, changed;
};

struct WatchedName {
    int watch;  // the folder's inotify watch
    std::string name;
};

struct Watch {
    bool started;
    int fd = -1;
    std::vector<WatchedName> names;  // text.txt, and the file it links to
    bool due;                        // the folder reported a change of a watched name
    Identity known;          // text.txt when the note last read or wrote it
    TextDigest disk;         // of the text text.txt holds as far as the note knows
    std::string other;       // the other text's bytes while its conflict copy waits
    bool copy_pending;
    bool copy_failing;       // said so on stderr for this run of failures
    std::string notice;      // shown in the window
};

Watch watch;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool same(const Identity& a, const Identity& b) {
    if (a.present != b.present) return false;
    if (!a.present) return true;
    return a.device == b.device && a.inode == b.inode && a.size == b.size && same_time(a.modified, b.modified) &&
           same_time(a.changed, b.changed);
}

Identity identity_of(const struct stat& st) { return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

Identity identity_now() {
    struct stat st;
    if (stat(TEXT_FILE, &st) != 0) return {};
    return identity_of(st);
}

bool watched(const inotify_event& event) {
    if (event.len == 0) return false;
    for (const WatchedName& entry : watch.names)
        if (entry.watch == event.wd && entry.name == event.name) return true;
    return false;
}

// Reads what the folder has reported so far; the number of reports about
// text.txt (lost reports count as many).
int read_reports() {
    alignas(inotify_event) char buffer[4096];
    ssize_t length;
    int reports = 0;
    while (watch.fd >= 0 && (length = read(watch.fd, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + length;) {
            const auto& event = *reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event.len;
            if (event.mask & IN_Q_OVERFLOW) reports += 2;
            if (watched(event)) reports++;
        }
    }
    if (reports) watch.due = true;
    return reports;
}

// Returning lets the event wait return, and the loop look at the file.
gboolean on_folder_event(gint, GIOCondition, gpointer) {
    read_reports();
    return G_SOURCE_CONTINUE;
}

void watch_name(const std::string& folder, const std::string& name) {
    int wd = inotify_add_watch(watch.fd, folder.c_str(), FOLDER_EVENTS | IN_ONLYDIR);
    if (wd >= 0) watch.names.push_back({wd, name});
}

// A text.txt that links elsewhere is saved there, so changes show up in
// that file's folder.
void watch_link_target() {
    char* target = realpath(TEXT_FILE, nullptr);
    if (!target) return;
    std::string path = target;
    free(target);
    size_t slash = path.rfind('/');
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    char here[PATH_MAX];
    if (name == TEXT_FILE && getcwd(here, sizeof here) && folder == here) return;
    watch_name(folder, name);
}

// Creates text.txt.conflict, or .conflict.1, .conflict.2, ... when that
// exists, durably; never replaces a file. The name written, or empty with
// errno set.
std::string write_conflict_copy(const std::string& bytes) {
    std::string name = CONFLICT_FILE;
    for (int n = 1; n < 1000; n++) {
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            name = std::string(CONFLICT_FILE) + "." + std::to_string(n);
            continue;
        }
        if (fd < 0) return {};
        bool ok = write_all(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
        int error = errno;
        ok = close(fd) == 0 && ok;
        if (ok) {
            int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) {
                fsync(folder);  // the name must last before the save replaces text.txt
                close(folder);
            }
            return name;
        }
        unlink(name.c_str());
        errno = error ? error : EIO;
        return {};
    }
    errno = EEXIST;
    return {};
}

bool keep_other_text() {
    std::string name = write_conflict_copy(watch.other);
    if (name.empty()) {
        int error = errno;
        if (!watch.copy_failing)
            fprintf(stderr, "papyro: %s changed on disk while you were typing; cannot keep its text in %s: %s; "
                            "will retry before saving\n", TEXT_FILE, CONFLICT_FILE, strerror(error));
        watch.copy_failing = true;
        watch.notice = std::string("Cannot write ") + CONFLICT_FILE + ": " + strerror(error) + ": retrying";
        read_reports();
        return false;
    }
    fprintf(stderr, "papyro: %s changed on disk while you were typing; its text is kept in %s\n", TEXT_FILE,
            name.c_str());
    read_reports();  // the copy's own, which must not wake the loop
    watch.other.clear();
    watch.other.shrink_to_fit();
    watch.copy_pending = false;
    watch.copy_failing = false;
    watch.notice = std::string("Outside change to ") + TEXT_FILE + " kept in " + name;
    return true;
}

// Only a regular file that can be read now has a text to take in: one that
// cannot would load as the empty text. Opened without blocking, since a
// FIFO put in its place would never answer.
bool readable_now() {
    int fd = open(TEXT_FILE, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

// The outside text, through the same loading rules as at start; words.text
// is left as it was.
StringVar load_outside_text() {
    NoteWords& words = program.note.words;
    StringVar mine = words.text;
    words.text = nullptr;
    note_load_text();
    StringVar outside = words.text;
    words.text = mine;
    return outside;
}

// The conflict copy holds the file's own bytes, so that nothing the loading
// rules drop (a byte that is not UTF-8, a CR) is lost; when the file has
// gone meanwhile, the text as loaded.
void take_in_conflict(String16 outside) {
    gchar* bytes = nullptr;
    gsize length = 0;
    if (g_file_get_contents(TEXT_FILE, &bytes, &length, nullptr)) {
        watch.other.assign(bytes, length);
        g_free(bytes);
    } else {
        char* utf8 = to_utf8_alloc(outside);
        watch.other = utf8;
        utf8_free(utf8);
    }
    watch.copy_pending = true;
    keep_other_text();
}

}  // namespace

void note_watch_start() {
    watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.fd >= 0) {
        watch_name(".", TEXT_FILE);
        watch_link_target();
        g_unix_fd_add(watch.fd, G_IO_IN, on_folder_event, nullptr);
    }
    // Even without reports, every save looks at the file first.
    watch.known = identity_now();
    watch.started = true;
}

void note_watch_loaded() {
    if (watch.started) watch.disk = text_digest(program.note.words.text);
}

bool note_watch_take_in(WatchLook look) {
    if (!watch.started || (look == WatchLook::REPORTED && !watch.due)) return false;
    watch.due = false;
    Identity now = identity_now();
    if (same(now, watch.known)) return false;
    watch.known = now;
    // A removed or unreadable text.txt is no new text: the note keeps its
    // own, and its next save writes it back.
    if (!now.present || !readable_now()) return false;
    NoteWords& words = program.note.words;
    StringVar outside = load_outside_text();
    TextDigest outside_digest = text_digest(outside);
    bool news = outside_digest != watch.disk;
    if (news) {
        TextDigest editor = note_text_digest();
        bool typing = editor != watch.disk && editor != outside_digest;
        if (typing) {
            take_in_conflict(outside);
        } else if (editor != outside_digest) {
            editor_reload_text(NOTE_OBJECT, outside);  // one step the user can undo
        }
        // The outside text is what text.txt holds now: the editor's text is
        // saved next only when it differs.
        watch.disk = outside_digest;
        words.saved_digest = outside_digest;
        words.matched_changes = 0;  // the next pass compares the editor with it
    }
    free(outside);
    return news;
}

bool note_watch_may_save() { return !watch.copy_pending || keep_other_text(); }

void note_watch_after_save(bool saved) {
    if (!watch.started) return;
    const NoteWords& words = program.note.words;
    if (saved) {
        struct stat st;
        watch.known = note_saved_file(&st) ? identity_of(st) : identity_now();
        watch.disk = words.saved_digest;
    }
    // The save's own reports are read here, so that they wake nothing: a
    // failed save that woke the loop would be retried at once, for ever. A
    // save reports text.txt once (its rename); any more means that another
    // program wrote it too, maybe after the rename, and text.txt may be that
    // program's file by now: then the text itself is compared.
    int reports = read_reports();
    if (saved && watch.fd >= 0 && reports != 1) watch.known = Identity{};
    note_watch_take_in(WatchLook::REPORTED);
}

bool note_watch_on_disk(const TextDigest& text) { return watch.started && text == watch.disk; }

std::string note_watch_notice(bool* dismissable) {
    *dismissable = !watch.copy_pending;
    return watch.notice;
}

void note_watch_dismiss() {
    if (!watch.copy_pending) watch.notice.clear();
}
