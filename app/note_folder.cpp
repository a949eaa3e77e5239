// The folder lock and the request to come forward.
//
// The lock is flock() on papyro.lock, held on a descriptor that stays open
// until the process ends, so the kernel drops it however the note ends. The
// holder listens on an abstract unix socket named after the folder's device
// and inode; a later note connects to it, which is the whole request, and
// ends. No process id or signal is involved, so a stranger holding the lock
// file is never signalled, and nothing is left behind in the file system.
#include "app/note_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/note.h"
#include "app/note_watch.h"
#include "runtime/window/windows.h"

namespace {

constexpr char LOCK_FILE[] = "papyro.lock";
constexpr char TEXT_FILE[] = "text.txt";
// The holder takes the lock a moment before it listens: a later note that
// finds nobody listening yet tries again for this long.
constexpr int KNOCK_TRIES = 100;
constexpr long KNOCK_PAUSE_NS = 20'000'000;

int lock_fd = -1;  // open until the process ends: closing it drops the lock

// The socket address for the current folder; false when the folder cannot
// be looked at.
bool folder_address(sockaddr_un* address, socklen_t* length) {
    struct stat st;
    if (stat(".", &st) != 0) return false;
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // A leading NUL puts the name in the abstract namespace.
    int n = snprintf(address->sun_path + 1, sizeof address->sun_path - 1, "papyro-note-%llx-%llx",
                     static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return true;
}

bool from_same_user(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == getuid() || peer.uid == 0;
}

// A window that is not shown yet is being built, and is shown with the
// focus anyway once it holds the text.
void come_forward() {
    WindowObject* window = window_object(NOTE_OBJECT);
    if (!window || !gtk_widget_get_visible(window->window)) return;
    // The window manager lets a window take the focus only for a recent
    // user action; the server's time now is the time of the request.
    guint32 now = gdk_x11_get_server_time(gtk_widget_get_window(window->window));
    gtk_window_present_with_time(GTK_WINDOW(window->window), now);
}

gboolean on_knock(gint fd, GIOCondition, gpointer) {
    int connection;
    while ((connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
        bool ours = from_same_user(connection);
        close(connection);
        if (ours) come_forward();
    }
    return G_SOURCE_CONTINUE;
}

// False only when another note listens for this folder already.
bool listen_for_knocks() {
    sockaddr_un address;
    socklen_t length;
    if (!folder_address(&address, &length)) return true;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
        bool taken = errno == EADDRINUSE;
        close(fd);
        return !taken;
    }
    g_unix_fd_add(fd, G_IO_IN, on_knock, nullptr);
    return true;
}

// Asks the note holding the folder to come forward; false when no note
// answered.
bool knock() {
    sockaddr_un address;
    socklen_t length;
    if (!folder_address(&address, &length)) return false;
    for (int attempt = 0; attempt < KNOCK_TRIES; attempt++) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
        int error = errno;
        close(fd);
        if (answered) return true;
        if (error != ECONNREFUSED && error != ENOENT) return false;
        timespec pause{0, KNOCK_PAUSE_NS};
        nanosleep(&pause, nullptr);
    }
    return false;
}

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
// text.txt, or beside the file it links to.
void remove_stale_temporaries() {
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

void step_aside() {
    char here[PATH_MAX];
    const char* folder = getcwd(here, sizeof here) ? here : ".";
    if (knock()) {
        fprintf(stderr, "papyro: a note is already open in %s; it was asked to come forward\n", folder);
    } else {
        fprintf(stderr, "papyro: %s/%s is locked by another program; not opening a second note\n", folder,
                LOCK_FILE);
    }
}

}  // namespace

bool note_claim_folder() {
    // Where papyro.lock cannot be made (a read-only folder), the socket's
    // name still keeps a second note out.
    Lock lock = take_lock();
    if (lock == Lock::BUSY || !listen_for_knocks()) {
        step_aside();
        return false;
    }
    if (lock == Lock::HELD) remove_stale_temporaries();
    note_watch_start();
    return true;
}
