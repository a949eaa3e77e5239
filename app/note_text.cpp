// The note's text on disk.
//
// text.txt is read whole (note_decode.h says how its bytes become text), its
// lines joined with LF; it is written back whole as UTF-8 after every change,
// ending with a line end when the file it was read from did. A save never
// puts the old text at risk: the new text goes to a temporary file beside
// text.txt, is flushed to disk and renamed over it, so text.txt always holds
// one whole text. Only where the folder takes no new file is text.txt written
// in place. When the load changed bytes the editor cannot give back (not
// UTF-8, UTF-16, NUL bytes), the original file is kept as text.txt.bak before
// anything overwrites it, and the bar says so once. A text.txt the user may
// not replace (unreadable, not writable, not a regular file, too large) makes
// the note read-only. A save never replaces what another program wrote since
// the note last looked: it compares the file it replaces with what the watch
// knew, right before the rename, and hands the replaced file to the watch
// after it. A save whose text begins as the last save's did copies that
// beginning from the file it replaces (save_points.h says when).
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/note.h"
#include "app/note_bar.h"
#include "app/note_decode.h"
#include "app/note_files.h"
#include "app/note_watch.h"
#include "app/piece_writer.h"
#include "app/save_points.h"
#include "app/program.h"
#include "runtime/gadget/editor.h"
#include "runtime/gadget/gadgets.h"

namespace {

constexpr char TEXT_FILE[] = "text.txt";

// The file the last save left as text.txt, as it stood then, and how many
// reports of text.txt the folder made for it.
struct stat saved_file;
bool saved_file_known = false;
int saved_reports = 1;

// The size of text.txt as the last load read it; -1 when none was read, or
// when reading changed it in a way its size would not show.
int64_t loaded_length = -1;

// A backup was written whose name the folder has not made durable yet.
bool backup_unsynced = false;

// Along the text of the last save, for the next one to start from.
SavePoints save_points;
// What the last save that wrote a file copied from the file it replaced.
int64_t copied_bytes = 0;

// The original bytes of a text.txt that did not load unchanged, until a
// backup of them exists.
char* original_bytes = nullptr;
size_t original_length = 0;
uint32_t original_change = 0;  // DECODED_... flags

bool sync_folder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
    close(fd);
    return ok;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save replaces: text.txt itself, or the file it links to, so
// that a link stays a link.
std::string save_target() {
    struct stat st;
    if (lstat(TEXT_FILE, &st) != 0 || !S_ISLNK(st.st_mode)) return TEXT_FILE;
    if (char* real = realpath(TEXT_FILE, nullptr)) {
        std::string target = real;
        free(real);
        return target;
    }
    // A dangling link: its text names the file to create, relative to here.
    char link[4096];
    ssize_t n = readlink(TEXT_FILE, link, sizeof link - 1);
    if (n <= 0) return TEXT_FILE;
    return std::string(link, static_cast<size_t>(n));
}

// ---- Loading ----------------------------------------------------------------

void forget_original() {
    g_free(original_bytes);
    original_bytes = nullptr;
    original_length = 0;
    original_change = 0;
    program.note.words.backup_pending = 0;
}

void refuse(int32_t why, int error) {
    program.note.words.read_only = why;
    program.note.words.read_only_error = error;
}

// The whole of an open regular file in a new GLib block; null with errno set
// (EFBIG when it holds more than the cap, which it may have grown to since
// its size was taken).
char* read_whole(int fd, size_t size, size_t* length) {
    constexpr auto CAP = static_cast<size_t>(TEXT_SIZE_CAP);
    size_t capacity = size + 1;  // the spare byte shows a file that grew
    auto* bytes = static_cast<char*>(g_try_malloc(capacity));
    size_t used = 0;
    int error = ENOMEM;
    while (bytes) {
        if (used > CAP) {
            error = EFBIG;
            break;
        }
        if (used == capacity) {
            capacity = capacity < CAP / 2 ? capacity * 2 : CAP + 1;
            auto* grown = static_cast<char*>(g_try_realloc(bytes, capacity));
            if (!grown) break;
            bytes = grown;
        }
        ssize_t n = read(fd, bytes + used, capacity - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) {
            *length = used;
            return bytes;
        }
        used += static_cast<size_t>(n);
    }
    g_free(bytes);
    errno = error;
    return nullptr;
}

// Opens text.txt without ever blocking (it may be a FIFO or a device) and
// reads it when it is a regular file of sensible size. Null when there is
// nothing to show; words.read_only says when the note may not replace it.
char* read_text_file(size_t* length) {
    int fd = open(TEXT_FILE, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) refuse(TEXT_UNREADABLE, errno);  // missing: a new note
        return nullptr;
    }
    struct stat st;
    char* bytes = nullptr;
    if (fstat(fd, &st) != 0)
        refuse(TEXT_UNREADABLE, errno);
    else if (!S_ISREG(st.st_mode))
        refuse(TEXT_NOT_REGULAR, 0);
    else if (st.st_size > TEXT_SIZE_CAP)
        refuse(TEXT_TOO_LARGE, 0);
    else if (!(bytes = read_whole(fd, static_cast<size_t>(st.st_size), length)))
        refuse(errno == EFBIG ? TEXT_TOO_LARGE : TEXT_UNREADABLE, errno);
    close(fd);
    // The permission the kernel would apply, not the mode bits: root, groups
    // and read-only mounts all count.
    if (bytes && access(TEXT_FILE, W_OK) != 0) refuse(TEXT_UNWRITABLE, errno);
    return bytes;
}

// Makes the note text from the file's bytes. The text is decoded straight
// into the variable's own buffer, so a large note is neither built up in the
// scratch nor copied out of it. Whether the file ended with a line end is
// kept with it: saves end the file the same way.
void take_text(char* bytes, size_t length) {
    NoteWords& words = program.note.words;
    DecodedText decoded = note_decode(bytes, length);
    if (!decoded.text) {
        refuse(TEXT_UNREADABLE, ENOMEM);  // never saved over as an empty note
        g_free(bytes);
        return;
    }
    str_assign(&words.text, nullptr);
    words.text = decoded.text;
    // The note writes an empty text, and one that ends in an empty line, the
    // same way whether it ends its files with a line end or not: such a file
    // tells nothing, and the note keeps what it knew. Reading back its own
    // save thus never changes how it saves.
    bool tells = decoded.units == 0 ? decoded.final_line_end : decoded.text[decoded.units - 1] != u'\n';
    if (tells) words.final_line_end = decoded.final_line_end;
    if (decoded.changed && !words.read_only) {
        original_bytes = bytes;
        original_length = length;
        original_change = decoded.changed;
        words.backup_pending = 1;
        return;
    }
    g_free(bytes);
}

// ---- Saving -----------------------------------------------------------------

// What the load changed, for the lines that say why there is a backup.
const char* what_changed() {
    if (original_change & DECODED_UTF16) return "was UTF-16";
    if (original_change & DECODED_NOT_UTF8) return "was not valid UTF-8";
    return "held NUL bytes";
}

// Writes the original bytes as text.txt.bak, or .bak.1, .bak.2, ... when
// that exists. Never replaces a file. A backup that cannot be written is
// said once per run, though every save tries again.
bool keep_original() {
    NoteWords& words = program.note.words;
    std::string name = std::string(TEXT_FILE) + ".bak";
    int error = 0;
    for (int n = 1; n < 1000; n++) {
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            name = std::string(TEXT_FILE) + ".bak." + std::to_string(n);
            continue;
        }
        if (fd < 0) {
            error = errno;
            break;
        }
        bool ok = write_all(fd, original_bytes, original_length) && fsync(fd) == 0;
        error = errno;
        ok = close(fd) == 0 && ok;
        if (!ok) {
            unlink(name.c_str());
            break;
        }
        fprintf(stderr, "papyro: %s %s; it is converted and its original bytes are kept in %s\n", TEXT_FILE,
                what_changed(), name.c_str());
        note_notice_post(std::string(TEXT_FILE) + " " + what_changed() + ": converted, original in " + name);
        forget_original();
        words.backup_error = 0;
        return true;
    }
    if (error == 0) error = EEXIST;  // every name taken
    if (!words.backup_error)
        fprintf(stderr, "papyro: %s %s and no backup of it could be written: %s; it is not saved until one can be\n",
                TEXT_FILE, what_changed(), strerror(error));
    words.backup_error = error;
    return false;
}

struct Writing {
    Writing(int fd, size_t expected, off_t start = 0) : writer(fd, expected, start) {}
    PieceWriter writer;
    TextHasher hasher;
    char last = 0;  // the text's last byte so far
    // With the editor's pieces: gathers a point before every piece but the
    // first, which starts where the writing did.
    SavePoints* points = nullptr;
    int64_t chars = 0;  // characters before the next piece
    bool first = true;
};

bool write_piece(const char* bytes, size_t length, void* context) {
    auto* writing = static_cast<Writing*>(context);
    if (writing->points) {
        if (!writing->first) writing->points->pass(writing->chars, writing->hasher, writing->last);
        writing->first = false;
        writing->chars += EDITOR_PIECE_CHARS;
    }
    writing->hasher.add(bytes, length);
    if (length) writing->last = bytes[length - 1];
    return writing->writer.add(bytes, length);
}

// Ends a text written through `writing`, as write_note_text says.
bool finish_text(Writing& writing, bool taken, bool as_text_file, TextDigest* digest, int64_t* length) {
    TextDigest text = writing.hasher.digest();
    // The final line end is how the text is written, not part of it: the
    // digest leaves it out. An empty note stays an empty file.
    bool line_end = taken && as_text_file && text.length > 0 &&
                    (program.note.words.final_line_end || writing.last == '\n');
    if (line_end) taken = writing.writer.add("\n", 1);
    if (!writing.writer.finish()) return false;
    if (!taken) {
        errno = EIO;
        return false;
    }
    if (digest) *digest = text;
    if (length) *length = static_cast<int64_t>(text.length) + (line_end ? 1 : 0);
    return true;
}

// Copies the first `bytes` bytes of the file `from` to `to` at its offset,
// without bringing them into the process, and starts them towards the disk.
bool copy_prefix(int from, int to, uint64_t bytes) {
    loff_t at = 0;
    while (static_cast<uint64_t>(at) < bytes) {
        ssize_t n = copy_file_range(from, &at, to, nullptr, bytes - static_cast<uint64_t>(at), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // a file shorter than its points is no file to copy from
    }
    sync_file_range(to, 0, at, SYNC_FILE_RANGE_WRITE);
    return true;
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void report_failure(const std::string& target, int error) {
    NoteWords& words = program.note.words;
    if (!words.save_failing)
        fprintf(stderr, "papyro: cannot save %s: %s; will retry after the next change or event\n",
                target.c_str(), strerror(error));
    words.save_failing = 1;
    words.save_error = error;
}

SaveOutcome finish_save(bool ok, const std::string& target, int error, const TextDigest& digest) {
    NoteWords& words = program.note.words;
    if (!ok) {
        report_failure(target, error);
        return SaveOutcome::FAILED;
    }
    words.save_failing = 0;
    words.save_error = 0;
    words.saved_digest = digest;
    return SaveOutcome::SAVED;
}

// Nothing to save: text.txt holds this text, as the note last saved it or
// found it. A failed save does not change that, unless it tore the file
// (the saved text is then unknown).
bool saved_already(const TextDigest& digest) { return digest == program.note.words.saved_digest; }

// A folder that takes no new file while text.txt itself may be writable.
bool folder_refuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The file a save replaces, held open from before the new text is written
// until after the rename: what it held then is compared with what it holds
// at the rename and after it.
struct Replaced {
    int fd = -1;
    struct stat st{};
};

enum class Look { GO, MOVED, FAILED };

// Writes the note text as text.txt into the new file `fd`, which is to
// replace `replaced`. With the editor's text, points are gathered along it
// for the next save; when `replaced` is the file the last save left and the
// folder reported nothing since, the bytes before the editor's first change
// are copied from it rather than read out of the editor.
bool write_saved_text(int fd, const Replaced& replaced, TextDigest* digest) {
    const NoteWords& words = program.note.words;
    copied_bytes = 0;
    GadgetObject* editor = gadget_object(NOTE_OBJECT);
    if (!editor || editor->ops != &editor_ops()) {
        save_points.forget();
        return write_note_text(fd, digest, true);
    }
    const SavePoint* from = nullptr;
    if (replaced.fd >= 0 && note_watch_quiet())
        from = save_points.start(editor_unchanged_prefix(NOTE_OBJECT), replaced.st, words.saved_digest);
    if (from && !copy_prefix(replaced.fd, fd, from->hasher.length())) {
        from = nullptr;
        if (lseek(fd, 0, SEEK_SET) != 0 || ftruncate(fd, 0) != 0) return false;
    }
    save_points.begin(from);
    uint64_t start = from ? from->hasher.length() : 0;
    Writing writing(fd, words.saved_digest.length > start ? words.saved_digest.length - start : 0,
                    static_cast<off_t>(start));
    writing.points = &save_points;
    if (from) {
        writing.hasher = from->hasher;
        writing.last = from->last;
        writing.chars = from->chars;
        copied_bytes = static_cast<int64_t>(start);
    }
    bool taken = editor_text_pieces(NOTE_OBJECT, write_piece, &writing, writing.chars);
    return finish_text(writing, taken, true, digest, nullptr);
}

// Opens the file about to be replaced and checks that it is the file the
// note last knew. MOVED when another program changed or replaced it, or
// when it is no regular file: the watch takes it in (or turns the note
// read-only) before anything is written. FAILED, with errno set, when no
// watch can judge it and it is no regular file.
Look open_replaced(const std::string& target, Replaced* replaced) {
    replaced->fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (replaced->fd < 0) {
        if (errno != ENOENT) return Look::MOVED;
        return note_watch_as_known(nullptr) ? Look::GO : Look::MOVED;
    }
    if (fstat(replaced->fd, &replaced->st) != 0) return Look::MOVED;
    if (!note_watch_as_known(&replaced->st)) return Look::MOVED;
    if (S_ISREG(replaced->st.st_mode)) return Look::GO;
    errno = S_ISDIR(replaced->st.st_mode) ? EISDIR : EINVAL;
    return Look::FAILED;
}

// Right before the rename: the held file was not written since it was
// opened, and text.txt still names it (or still names nothing).
bool still_in_place(const std::string& target, const Replaced& replaced) {
    struct stat by_name;
    if (stat(target.c_str(), &by_name) != 0) return replaced.fd < 0 && errno == ENOENT;
    if (replaced.fd < 0) return false;
    struct stat now;
    return fstat(replaced.fd, &now) == 0 && same_file_state(now, replaced.st) && by_name.st_dev == now.st_dev &&
           by_name.st_ino == now.st_ino;
}

// Root saving a user's note leaves it the user's; a user who may not give
// the file away may still keep its group. Neither allowed: the file is the
// user's own, like any file the user makes.
void keep_owner(int fd, const struct stat& of) {
    if (fchown(fd, of.st_uid, of.st_gid) == 0) return;
    if (fchown(fd, static_cast<uid_t>(-1), of.st_gid) == 0) return;
}

mode_t new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Bytes claimed beyond the text's own length, for the line end a save may
// add at its end.
constexpr off_t CLAIM_SPARE = 4;

// Claims room for `length` bytes of the file before any of its bytes
// change, so that a full disk fails the save while text.txt is still
// whole. The file's size is kept: a save cut short shows no claimed bytes.
// Where the file system cannot claim room, its free space is asked instead.
bool claim_room(int fd, const struct stat& st, off_t length) {
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    struct statvfs disk;
    if (fstatvfs(fd, &disk) != 0) return true;  // nothing to go by: the write will tell
    auto have = static_cast<off_t>(disk.f_bavail * disk.f_frsize) + st.st_blocks * 512;
    if (have >= length) return true;
    errno = ENOSPC;
    return false;
}

// Writes text.txt over from its start, then cuts it to the new length. A
// crash midway leaves it torn, which is why this is only the way out when no
// temporary file can be made, and why stderr says so once. Room for the new
// text is claimed first, so a full disk changes nothing. `text` is the
// digest of the text about to be written.
SaveOutcome save_in_place(const std::string& target, const std::string& folder, int temporary_error,
                          const TextDigest& text) {
    NoteWords& words = program.note.words;
    if (!words.in_place_said)
        fprintf(stderr, "papyro: no temporary file can be made in %s (%s); %s is saved in place, "
                "so saves in this folder are not crash-safe\n", folder.c_str(), strerror(temporary_error),
                target.c_str());
    words.in_place_said = 1;
    save_points.forget();  // the file changes under the points from its first byte
    TextDigest digest;
    int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return finish_save(false, target, errno, digest);
    struct stat st;
    if (fstat(fd, &st) != 0 || !note_watch_as_known(&st) || !S_ISREG(st.st_mode)) {
        close(fd);  // changed by another program since the note looked: take it in first
        return SaveOutcome::MOVED;
    }
    int64_t length = 0;
    bool claimed = claim_room(fd, st, static_cast<off_t>(text.length) + CLAIM_SPARE);
    bool ok = claimed && write_note_text(fd, &digest, true, &length) &&
              ftruncate(fd, static_cast<off_t>(length)) == 0 && fsync(fd) == 0;
    int error = errno;
    // The note's own write, finished or not, is never taken for another
    // program's: the watch learns the file as this save left it.
    saved_file_known = fstat(fd, &saved_file) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok && claimed) {
        // Torn: text.txt holds neither the old text nor the new one.
        words.saved_digest = UNKNOWN_TEXT_DIGEST;
        words.matched_changes = 0;
    }
    return finish_save(ok, target, error ? error : EIO, digest);
}

// Puts the new file in the place of the one it replaces. Between the last
// look and this moment another program may have put a file of its own
// there: the names are exchanged rather than the old one dropped, so the
// file that comes out is known. The held one is let go; another program's
// goes to a conflict copy. Where the file system cannot exchange names, a
// plain rename does. Sets saved_reports.
bool put_in_place(const std::string& temporary, const std::string& target, const Replaced& replaced) {
    bool there = replaced.fd >= 0;
    for (int tries = 0; tries < 3; tries++) {
        unsigned how = there ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), how) == 0) {
            // An exchange reports text.txt twice: one file comes, one goes.
            saved_reports = there ? 2 : 1;
            if (!there) return true;
            struct stat out;
            bool held = stat(temporary.c_str(), &out) == 0 && out.st_dev == replaced.st.st_dev &&
                        out.st_ino == replaced.st.st_ino;
            if (held) unlink(temporary.c_str());
            else note_watch_displaced(temporary);
            return true;
        }
        // The target came or went since the last look: the other way.
        if ((there && errno == ENOENT) || (!there && errno == EEXIST)) {
            there = !there;
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        break;
    }
    saved_reports = 1;
    return rename(temporary.c_str(), target.c_str()) == 0;
}

// Nothing needed writing: no failure stands, whatever an earlier pass met.
SaveOutcome nothing_to_save() {
    NoteWords& words = program.note.words;
    words.save_failing = 0;
    words.save_error = 0;
    return SaveOutcome::UNCHANGED;
}

// A second descriptor of the file open as `fd`, for reading only; by its
// name when /proc is not there.
int reopen_for_reading(int fd, const std::string& name) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int reader = open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    return reader >= 0 ? reader : open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

// Writes the note text to text.txt, through a temporary file renamed over
// it; with `only_changed`, not when it is the saved text. The text is hashed
// as it is written, so that deciding costs no pass of its own.
SaveOutcome save_text(bool only_changed) {
    NoteWords& words = program.note.words;
    if (words.read_only) return SaveOutcome::FAILED;
    saved_file_known = false;
    saved_reports = 1;
    if (words.backup_pending) {
        // The backup is only owed by a save that happens.
        if (only_changed && saved_already(note_text_digest())) return nothing_to_save();
        if (!keep_original()) return SaveOutcome::FAILED;
        backup_unsynced = true;
    }
    std::string target = save_target();
    std::string folder = folder_of(target);
    TextDigest digest;
    // The backup's name must last before text.txt stops holding its bytes.
    if (backup_unsynced && !sync_folder(".")) return finish_save(false, target, errno, digest);
    backup_unsynced = false;

    Replaced replaced;
    Look look = open_replaced(target, &replaced);
    if (look != Look::GO) {
        int error = errno;
        if (replaced.fd >= 0) close(replaced.fd);
        if (look == Look::MOVED) return SaveOutcome::MOVED;
        return finish_save(false, target, error, digest);
    }
    size_t slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = (folder == "." ? "" : folder + "/") + "." + base + ".papyro-XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        int error = errno;
        if (replaced.fd >= 0) close(replaced.fd);
        if (!folder_refuses(error) || !is_regular_file(target)) return finish_save(false, target, error, digest);
        // Written in place, text.txt is changed from the first byte: decide first.
        TextDigest text = note_text_digest();
        if (only_changed && saved_already(text)) return nothing_to_save();
        return save_in_place(target, folder, error, text);
    }
    if (replaced.fd >= 0) keep_owner(fd, replaced.st);
    bool ok = fchmod(fd, replaced.fd >= 0 ? replaced.st.st_mode & 07777 : new_file_mode()) == 0 &&
              write_saved_text(fd, replaced, &digest);
    // A pass with nothing to save neither writes nor fails, even on a full
    // disk: a write that failed half-way is decided on the text itself.
    if (only_changed && (ok ? saved_already(digest) : saved_already(note_text_digest()))) {
        close(fd);
        unlink(temporary.c_str());
        if (replaced.fd >= 0) close(replaced.fd);
        return nothing_to_save();
    }
    ok = ok && fsync(fd) == 0;
    int error = errno;
    // Another program's write that landed while the text went to disk is
    // taken in before anything replaces it; the note saves after that.
    if (ok && !still_in_place(target, replaced)) {
        close(fd);
        unlink(temporary.c_str());
        if (replaced.fd >= 0) close(replaced.fd);
        return SaveOutcome::MOVED;
    }
    // The writer is closed before the rename, so that its close is reported
    // under the temporary name, which the watch ignores: the rename is then
    // the save's only report of text.txt, and the watch has no cause to read
    // it back. A reader taken first keeps the file at hand for the look
    // after the rename.
    int reader = ok ? reopen_for_reading(fd, temporary) : -1;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && !put_in_place(temporary, target, replaced)) {
        ok = false;
        error = errno;
    }
    bool renamed = ok;
    // Taken from the file itself, not through its name: whatever changes
    // text.txt after this moment is another program's doing.
    saved_file_known = renamed && reader >= 0 && fstat(reader, &saved_file) == 0;
    if (reader >= 0) close(reader);
    if (!renamed) unlink(temporary.c_str());
    // A rename the folder has not made durable is no save yet: it is said
    // like any failure and tried again.
    if (renamed && !sync_folder(folder) && ok) {
        ok = false;
        error = errno;
    }
    // Held open, the replaced file is dropped (its pages freed) only after
    // the new text is in place; what another program wrote into it since
    // it was opened is kept by the watch.
    if (renamed) note_watch_replaced(replaced.fd, replaced.st);
    else if (replaced.fd >= 0) close(replaced.fd);
    // The editor's changes are followed from here, where the points begin.
    if (ok && saved_file_known) {
        save_points.keep(saved_file, digest);
        editor_mark_unchanged(NOTE_OBJECT);
    } else if (renamed) {
        save_points.forget();
    }
    return finish_save(ok, target, error ? error : EIO, digest);
}

// What made the note read-only, for the line that says so; a null reason
// stands for the errno's text.
struct ReadOnlyWords {
    const char* failed;
    const char* reason;
};
constexpr ReadOnlyWords READ_ONLY_WORDS[] = {
    {nullptr, nullptr},
    {"Cannot read", nullptr},                 // TEXT_UNREADABLE
    {"Cannot write", nullptr},                // TEXT_UNWRITABLE
    {"Cannot open", "not a regular file"},    // TEXT_NOT_REGULAR
    {"Cannot open", "larger than 256 MiB"},   // TEXT_TOO_LARGE
};
static_assert(TEXT_SIZE_CAP == int64_t{256} << 20, "the words above name the cap");

}  // namespace

bool note_text_pieces(TextPieceTaker take, void* context) {
    GadgetObject* editor = gadget_object(NOTE_OBJECT);
    if (editor && editor->ops == &editor_ops()) return editor_text_pieces(NOTE_OBJECT, take, context);
    return utf8_pieces(program.note.words.text, take, context);
}

TextDigest note_text_digest() {
    TextHasher hasher;
    note_text_pieces([](const char* bytes, size_t length, void* to) {
        static_cast<TextHasher*>(to)->add(bytes, length);
        return true;
    }, &hasher);
    return hasher.digest();
}

bool write_note_text(int fd, TextDigest* digest, bool as_text_file, int64_t* length) {
    Writing writing(fd, program.note.words.saved_digest.length);
    bool taken = note_text_pieces(write_piece, &writing);
    return finish_text(writing, taken, as_text_file, digest, length);
}

void note_load_text() {
    NoteWords& words = program.note.words;
    str_assign(&words.text, u"");
    forget_original();
    words.read_only = 0;
    words.read_only_error = 0;
    size_t length = 0;
    loaded_length = -1;
    if (char* bytes = read_text_file(&length)) {
        // A lone CR loads as LF, which the length alone would not tell: a
        // file with CRs is taken for one a save changes.
        loaded_length = memchr(bytes, '\r', length) ? -1 : static_cast<int64_t>(length);
        take_text(bytes, length);
    }
    if (words.read_only) {
        std::string line = note_trouble();
        line[0] = static_cast<char>(g_ascii_tolower(line[0]));
        fprintf(stderr, "papyro: %s\n", line.c_str());
    }
}

int32_t save_note() { return save_text(false) == SaveOutcome::SAVED; }

SaveOutcome save_note_if_changed() { return save_text(true); }

bool note_loaded_as_saved(TextDigest* digest) {
    const NoteWords& words = program.note.words;
    // Written where it goes nowhere, the text shows what a save would write.
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int64_t length = -1;
    bool written = fd >= 0 && write_note_text(fd, digest, true, &length);
    if (fd >= 0) close(fd);
    if (!written) *digest = note_text_digest();
    return written && !words.read_only && !words.backup_pending && length == loaded_length;
}

int64_t note_save_copied_bytes() { return copied_bytes; }

bool note_saved_file(struct stat* st, int* reports) {
    if (saved_file_known) *st = saved_file;
    *reports = saved_reports;
    return saved_file_known;
}

std::string note_trouble() {
    const NoteWords& words = program.note.words;
    if (words.read_only > 0 && words.read_only < static_cast<int32_t>(sizeof READ_ONLY_WORDS / sizeof *READ_ONLY_WORDS)) {
        const ReadOnlyWords& why = READ_ONLY_WORDS[words.read_only];
        std::string reason = why.reason ? why.reason : strerror(words.read_only_error);
        return std::string(why.failed) + " " + TEXT_FILE + ": " + reason + ": opened read-only";
    }
    if (words.backup_error)
        return std::string("Cannot back up ") + TEXT_FILE + " before saving: " + strerror(words.backup_error) +
               ": retrying";
    if (words.save_failing)
        return std::string("Cannot save ") + TEXT_FILE + ": " + strerror(words.save_error) + ": retrying";
    return {};
}
