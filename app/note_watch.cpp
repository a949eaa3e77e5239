// Watching text.txt for changes made by other programs.
//
// The watch is on the folder, not on the file: a rename over text.txt (how
// editors and sync tools save) puts a new file there, which a watch on the
// old file would never report. The note's own saves are reported too; they
// are recognised by the identity of the file (device, inode, size and
// times, taken right after each save), so they never lead to a reload.
// Reports only wake the event wait; the file is looked at between the wait
// and the autosave pass, and once more right before every save, so that a
// change made a moment earlier is never saved over unseen. The save itself
// compares the file it replaces with what the watch last knew, right before
// its rename, and hands the replaced file over afterwards: what another
// program wrote into it meanwhile goes to a conflict copy.
//
// Changes that do not give a new text count too: text.txt deleted (written
// again at once), or made unreadable, unwritable, a device, a FIFO or too
// large (the note turns read-only as it would have started, and back when
// the file is acceptable again).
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
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "app/note.h"
#include "app/note_bar.h"
#include "app/program.h"
#include "runtime/gadget/editor.h"
#include "runtime/text/encoding.h"

namespace {

constexpr char TEXT_FILE[] = "text.txt";
constexpr char CONFLICT_FILE[] = "text.txt.conflict";
// A file is taken in once it is whole: when its writer closes it, or when
// it is renamed into place. Single writes are not taken in, so a slow
// writer is not loaded half-way; they only show that a writer holds the
// file open. Removal and changes of mode or owner are taken in at once.
constexpr uint32_t SETTLED_EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB;
constexpr uint32_t FOLDER_EVENTS = SETTLED_EVENTS | IN_MODIFY;
// While another program holds text.txt open for writing, saves wait for it
// to close the file, for at most this long: a logger that never closes it
// must not keep the note from saving.
constexpr int HOLD_MS = 2000;

struct Identity {
    bool present;
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified, changed;
    mode_t mode;  // two changes of mode within one tick of the clock share a change time
    uid_t owner;
    gid_t group;
};

struct WatchedName {
    int watch;  // the folder's inotify watch
    std::string name;
};

// A file a save replaced while another program held it open for writing:
// kept open until that program closes it, so that what it writes there
// still reaches a conflict copy.
struct Orphan {
    int fd;
    int watch;  // inotify's watch on the file itself
    off_t size;
    timespec modified;
    bool closed;  // its writer closed it
};

struct Watch {
    bool started;
    int fd = -1;
    std::vector<WatchedName> names;  // text.txt, and the file it links to
    bool due;                        // the folder reported a change of a watched name
    bool writing;                    // another program holds text.txt open for writing
    int64_t hold_began;              // when a save first waited for that writer; 0: none waits
    std::vector<Orphan> orphans;
    bool gone_said;                  // the bar said once that text.txt was written again
    Identity known;          // text.txt when the note last read or wrote it
    TextDigest disk;         // of the text text.txt holds as far as the note knows
    std::string other;       // the other text's bytes while its conflict copy waits
    bool copy_pending;
    bool copy_failing;       // said so on stderr for this run of failures
    std::string notice;      // shown in the window
};

Watch watch;

bool same(const Identity& a, const Identity& b) {
    if (a.present != b.present) return false;
    if (!a.present) return true;
    return a.device == b.device && a.inode == b.inode && a.size == b.size && same_time(a.modified, b.modified) &&
           same_time(a.changed, b.changed) && a.mode == b.mode && a.owner == b.owner && a.group == b.group;
}

Identity identity_of(const struct stat& st) {
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, st.st_mode, st.st_uid, st.st_gid};
}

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

void orphan_reported(const inotify_event& event) {
    for (Orphan& orphan : watch.orphans)
        if (orphan.watch == event.wd && (event.mask & IN_CLOSE_WRITE)) {
            orphan.closed = true;
            watch.due = true;
        }
}

// Reads what the folder has reported so far; the number of reports that
// text.txt settled or went (lost reports count as many). Writes only show
// that a writer holds it open, until it closes it or the name moves on.
int read_reports() {
    alignas(inotify_event) char buffer[4096];
    ssize_t length;
    int reports = 0;
    while (watch.fd >= 0 && (length = read(watch.fd, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + length;) {
            const auto& event = *reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event.len;
            if (event.mask & IN_Q_OVERFLOW) reports += 2;
            orphan_reported(event);
            if (!watched(event)) continue;
            if (event.mask & IN_MODIFY) watch.writing = true;
            if (!(event.mask & SETTLED_EVENTS)) continue;
            reports++;
            if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)) {
                watch.writing = false;
                watch.hold_began = 0;
            }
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
    if (wd < 0) return;
    for (const WatchedName& entry : watch.names)
        if (entry.watch == wd && entry.name == name) return;
    watch.names.push_back({wd, name});
}

// A text.txt that links elsewhere is saved there, so changes show up in
// that file's folder; a link made while the note runs counts too.
void watch_link_target() {
    if (watch.fd < 0) return;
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

// The outside text, through the same loading rules as at start, which also
// decide whether the note may replace it (words.read_only); words.text is
// left as it was.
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

// The whole of a file the note holds open, from its start; false when it
// cannot be read or is larger than any note.
bool read_held(int fd, std::string* bytes) {
    bytes->clear();
    char piece[65536];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, piece, sizeof piece, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes->append(piece, static_cast<size_t>(n));
        at += n;
        if (at > TEXT_SIZE_CAP) return false;
    }
}

// A file the note's save replaced holds what another program wrote into it
// after the note last looked: all of it goes to a conflict copy (or waits
// for one). False when it could not be read.
bool keep_replaced_text(int fd) {
    std::string bytes;
    if (!read_held(fd, &bytes)) return false;
    watch.other = std::move(bytes);
    watch.copy_pending = true;
    keep_other_text();
    return true;
}

bool written_since(int fd, off_t size, const timespec& modified) {
    struct stat now;
    return fstat(fd, &now) == 0 && (now.st_size != size || !same_time(now.st_mtim, modified));
}

// Orphans whose writer closed them, or all of them at the end: what was
// written into them goes to a conflict copy, and they are let go.
void settle_orphans(bool all) {
    // One other text waits at a time: an earlier one is written first.
    if (watch.orphans.empty() || (watch.copy_pending && !keep_other_text())) return;
    for (size_t i = 0; i < watch.orphans.size() && !watch.copy_pending;) {
        Orphan orphan = watch.orphans[i];
        if (!all && !orphan.closed) {
            i++;
            continue;
        }
        if (written_since(orphan.fd, orphan.size, orphan.modified)) keep_replaced_text(orphan.fd);
        inotify_rm_watch(watch.fd, orphan.watch);
        close(orphan.fd);
        watch.orphans.erase(watch.orphans.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

gboolean on_hold_over(gpointer) { return G_SOURCE_REMOVE; }  // waking the loop is all it does

void set_editor_read_only(bool read_only) {
    if (gadget_object(NOTE_OBJECT)) editor_set_read_only(NOTE_OBJECT, read_only);
}

// text.txt is gone while the note holds a text: the next save writes it
// again, and the bar says so once. An empty note and a missing file are
// the same thing, as for a new note.
bool take_in_removal() {
    NoteWords& words = program.note.words;
    if (words.read_only) {
        words.read_only = 0;  // nothing is left that the note must not replace
        set_editor_read_only(false);
    }
    if (note_text_digest() == EMPTY_TEXT_DIGEST) {
        watch.disk = EMPTY_TEXT_DIGEST;
        words.saved_digest = EMPTY_TEXT_DIGEST;
        return false;
    }
    watch.disk = UNKNOWN_TEXT_DIGEST;
    words.saved_digest = UNKNOWN_TEXT_DIGEST;
    words.matched_changes = 0;
    if (!watch.gone_said) note_notice_post(std::string(TEXT_FILE) + " was deleted by another program; written again");
    watch.gone_said = true;
    return true;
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

void note_watch_loaded(const TextDigest& loaded) {
    if (watch.started) watch.disk = loaded;
}

bool note_watch_take_in(WatchLook look) {
    if (!watch.started) return false;
    settle_orphans(false);
    if (look == WatchLook::REPORTED && !watch.due) return false;
    watch.due = false;
    Identity now = identity_now();
    if (same(now, watch.known)) return false;
    watch.known = now;
    watch_link_target();
    if (!now.present) return take_in_removal();
    NoteWords& words = program.note.words;
    bool was_read_only = words.read_only != 0;
    StringVar outside = load_outside_text();
    set_editor_read_only(words.read_only != 0);
    // Only an unwritable file was read; any other reason leaves no text, and
    // the editor keeps its own rather than an empty one.
    bool read = !words.read_only || words.read_only == TEXT_UNWRITABLE;
    TextDigest outside_digest = read ? text_digest(outside) : watch.disk;
    bool news = outside_digest != watch.disk;
    if (news) {
        TextDigest editor = note_text_digest();
        bool typing = editor != watch.disk && editor != outside_digest;
        if (typing && words.read_only) {
            // Nothing will be written over the other text while the note is
            // read-only: the typing waits in the editor (and the rescue at
            // close), and the other text is met again once saves may go on.
            free(outside);
            return false;
        }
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
    if (was_read_only && !words.read_only) {
        words.matched_changes = 0;  // what was typed before is saved now
        return true;
    }
    return news;
}

bool note_watch_as_known(const struct stat* st) {
    if (!watch.started) return true;
    return same(st ? identity_of(*st) : Identity{}, watch.known);
}

bool note_watch_quiet() {
    if (!watch.started) return true;
    read_reports();
    return !watch.due && !watch.writing;
}

bool note_watch_hold_save() {
    if (!watch.started) return false;
    read_reports();
    if (!watch.writing) return false;
    int64_t now = g_get_monotonic_time();
    if (!watch.hold_began) {
        watch.hold_began = now;
        g_timeout_add(HOLD_MS + 1, on_hold_over, nullptr);
    }
    return now - watch.hold_began < int64_t{HOLD_MS} * 1000;
}

void note_watch_replaced(int fd, const struct stat& before) {
    if (fd < 0) return;
    if (!watch.started) {
        close(fd);
        return;
    }
    if (written_since(fd, before.st_size, before.st_mtim)) {
        keep_replaced_text(fd);
        close(fd);
        return;
    }
    // Its writer writes on into the file the name no longer shows.
    int wd = -1;
    if (watch.writing && watch.fd >= 0) {
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        wd = inotify_add_watch(watch.fd, self.c_str(), IN_CLOSE_WRITE);
    }
    if (wd < 0) {
        close(fd);
        return;
    }
    watch.orphans.push_back({fd, wd, before.st_size, before.st_mtim, false});
}

void note_watch_displaced(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool kept = fd >= 0 && keep_replaced_text(fd);
    if (fd >= 0) close(fd);
    if (kept) {
        unlink(path.c_str());
        return;
    }
    // Left where it is, under a name the next start clears away: said now,
    // while it can still be saved by hand.
    fprintf(stderr, "papyro: another program replaced %s while it was saved; its file is left as %s\n",
            TEXT_FILE, path.c_str());
}

void note_watch_end() {
    if (watch.started) settle_orphans(true);
}

bool note_watch_file_as_known() {
    if (!watch.started) return true;
    return same(identity_now(), watch.known);
}

bool note_watch_may_save() { return !watch.copy_pending || keep_other_text(); }

void note_watch_after_save(bool saved) {
    if (!watch.started) return;
    const NoteWords& words = program.note.words;
    // The file as the save left it is the note's own, even when the save
    // failed half-way through writing it in place.
    struct stat st;
    int own_reports = 1;
    bool left = note_saved_file(&st, &own_reports);
    if (left) watch.known = identity_of(st);
    else if (saved) watch.known = identity_now();
    if (saved) watch.disk = words.saved_digest;
    // The save's own reports are read here, so that they wake nothing: a
    // failed save that woke the loop would be retried at once, for ever. A
    // save reports text.txt once (its rename, or its close after a write in
    // place), or twice when it exchanged names; any more means that another
    // program wrote it too, maybe after the save, and text.txt may be that
    // program's file by now: then the text itself is compared.
    int reports = read_reports();
    if (left && watch.fd >= 0 && reports != own_reports) watch.known = Identity{};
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
