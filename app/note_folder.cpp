// The folder lock and the request to come forward.
//
// The lock is flock() on papyro.lock, held on a descriptor that stays open
// until the process ends, so the kernel drops it however the note ends. The
// lock decides which note is the folder's: its holder always starts and
// takes the folder's socket (note_socket.h), whatever is bound there; a
// later note asks it through that socket to come forward, and ends. No
// process id or signal is involved, so a stranger holding the lock file is
// never signalled.
#include "app/note_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/note_socket.h"
#include "app/note_watch.h"

namespace {

constexpr char LOCK_FILE[] = "papyro.lock";
constexpr char TEXT_FILE[] = "text.txt";
// The holder takes the lock a moment before it listens: a later note that
// finds nobody listening yet tries again, 20 ms apart, for about 2 s.
constexpr int KNOCK_TRIES = 100;

int lock_fd = -1;  // open until the process ends: closing it drops the lock

// Whether the name is the save's temporary name for `base`: "." base
// ".papyro-" and the six letters or digits mkstemp puts in. Only the note's
// own: "." base "." and six letters is also what other programs (file
// copiers, sync tools) call a file they are still writing.
bool is_temporary_of(const char* name, const std::string& base) {
    std::string prefix = "." + base + ".papyro-";
    if (strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
    const char* tail = name + prefix.size();
    if (strlen(tail) != 6) return false;
    for (const char* c = tail; *c; c++)
        if (!g_ascii_isalnum(*c)) return false;
    return true;
}

// Only the lock holder may do this: another note's save in progress would
// lose its temporary file.
void remove_temporaries(const std::string& folder, const std::string& base) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        if (!is_temporary_of(entry->d_name, base)) continue;
        std::string path = folder + "/" + entry->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    }
    closedir(dir);
}

// Saves write their temporary file beside the file they replace: beside
// text.txt, or beside the file it links to; the kept state's beside it.
void remove_stale_temporaries() {
    remove_temporaries(".", "papyro.state");
    remove_temporaries(".", TEXT_FILE);
    char* target = realpath(TEXT_FILE, nullptr);
    if (!target) return;
    std::string path = target;
    free(target);
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) && path == std::string(here) + "/" + TEXT_FILE) return;
    size_t slash = path.rfind('/');
    remove_temporaries(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1));
}

enum class Lock { HELD, BUSY, UNAVAILABLE };

Lock take_lock() {
    lock_fd = open(LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) lock_fd = open(LOCK_FILE, O_RDONLY | O_CLOEXEC);  // flock needs no write access
    if (lock_fd < 0) return Lock::UNAVAILABLE;
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return Lock::HELD;
    return errno == EWOULDBLOCK ? Lock::BUSY : Lock::UNAVAILABLE;
}

void say_already_open() {
    char here[PATH_MAX];
    const char* folder = getcwd(here, sizeof here) ? here : ".";
    fprintf(stderr, "papyro: a note is already open in %s; it was asked to come forward\n", folder);
}

void step_aside() {
    if (note_socket_knock(KNOCK_TRIES)) {
        say_already_open();
    } else {
        char here[PATH_MAX];
        const char* folder = getcwd(here, sizeof here) ? here : ".";
        fprintf(stderr, "papyro: %s/%s is locked by another program; not opening a second note\n", folder,
                LOCK_FILE);
    }
}

}  // namespace

bool note_claim_folder() {
    Lock lock = take_lock();
    if (lock == Lock::BUSY) {
        step_aside();
        return false;
    }
    // Where papyro.lock cannot be made (a read-only folder), a note that
    // answers for the folder still keeps a second one out.
    if (lock == Lock::UNAVAILABLE && note_socket_knock(1)) {
        say_already_open();
        return false;
    }
    note_socket_listen();
    if (lock == Lock::HELD) remove_stale_temporaries();
    note_watch_start();
    return true;
}
