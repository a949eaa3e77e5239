// The note's socket and the commands it takes.
//
// The socket lies in $XDG_RUNTIME_DIR/papyro, else in /tmp/papyro-UID, and
// is named after the folder's device and inode. The folder must be the
// user's, mode 0700 and no link: whoever may create a file there could stand
// in for a note, or keep one from being reached. Both ends also check who is
// at the other end (SO_PEERCRED), so a socket of another user is neither
// obeyed nor believed. Who may listen is not decided here: the folder lock
// is, and the note that holds it replaces whatever socket it finds.
//
// A command is one line: present, hide, show, close or status. The note
// answers each with "shown" or "hidden" and closes the connection, except
// after close, which it holds open until the process ends so that the sender
// learns when the last save is done. Any other line, or none, is ignored.
#include "app/note_socket.h"

#include <dirent.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/note.h"
#include "runtime/window/events.h"
#include "runtime/window/windows.h"

namespace {

constexpr char SOCKET_PREFIX[] = "note-";
constexpr long KNOCK_PAUSE_NS = 20'000'000;
// How long a sender waits for an answer, and for a closed note to end: its
// last save may write a large text.
constexpr int ANSWER_TIMEOUT_MS = 3000;
constexpr int END_TIMEOUT_MS = 15000;
constexpr size_t ANSWER_CAP = 256;

const char* const COMMANDS[] = {"present", "hide", "show", "close", "status"};

bool owned_folder(const char* path, bool private_only) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    return !private_only || (st.st_mode & 07777) == 0700;
}

bool private_folder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return owned_folder(path.c_str(), true);
}

// The user's socket folder, made when missing; empty when none is the
// user's alone.
std::string socket_folder() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && owned_folder(runtime, false)) {
        std::string folder = std::string(runtime) + "/papyro";
        if (private_folder(folder)) return folder;
    }
    std::string folder = "/tmp/papyro-" + std::to_string(getuid());
    return private_folder(folder) ? folder : "";
}

bool socket_address(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) return false;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The socket of the note whose folder is `folder`; empty when the folder
// cannot be looked at.
std::string socket_path(const std::string& sockets, const char* folder) {
    struct stat st;
    if (sockets.empty() || stat(folder, &st) != 0) return "";
    char name[64];
    snprintf(name, sizeof name, "%s%llx-%llx", SOCKET_PREFIX, static_cast<unsigned long long>(st.st_dev),
             static_cast<unsigned long long>(st.st_ino));
    return sockets + "/" + name;
}

bool same_user(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

// ---- The sender's side ----

enum class Answer {
    NONE,      // nothing listens there: no socket, or a note that ended
    STRANGER,  // another user listens there
    TAKEN,     // the command went out; no answer was waited for
    ANSWERED,  // the note answered and closed the connection
    LATE,      // the note did not close it in time
};

// Reads until the other end closes, for at most `wait_ms`.
bool read_to_end(int fd, int wait_ms, std::string* answer) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
        if (spent >= wait_ms) return false;
        pollfd ready{fd, POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(wait_ms - spent));
        if (polled < 0 && errno != EINTR) return true;
        if (polled <= 0) continue;
        char buffer[128];
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
        if (answer->size() < ANSWER_CAP) answer->append(buffer, static_cast<size_t>(got));
    }
}

Answer ask(const std::string& path, const char* command, int wait_ms, std::string* answer) {
    sockaddr_un address;
    if (!socket_address(path, &address)) return Answer::NONE;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Answer::NONE;
    Answer result = Answer::NONE;
    std::string line = std::string(command) + "\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        result = Answer::NONE;
    } else if (!same_user(fd)) {
        result = Answer::STRANGER;
    } else if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        result = Answer::NONE;
    } else if (wait_ms == 0) {
        result = Answer::TAKEN;
    } else {
        result = read_to_end(fd, wait_ms, answer) ? Answer::ANSWERED : Answer::LATE;
    }
    close(fd);
    return result;
}

std::vector<std::string> every_socket(const std::string& sockets) {
    std::vector<std::string> paths;
    DIR* dir = sockets.empty() ? nullptr : opendir(sockets.c_str());
    if (!dir) return paths;
    while (dirent* entry = readdir(dir))
        if (strncmp(entry->d_name, SOCKET_PREFIX, strlen(SOCKET_PREFIX)) == 0)
            paths.push_back(sockets + "/" + entry->d_name);
    closedir(dir);
    return paths;
}

// ---- The note's side ----

// Where a hidden note was and how it was stacked: the window manager forgets
// both once the window is withdrawn, and the toolkit may too.
struct HiddenNote {
    bool hidden;
    gint x, y;
    GdkWindowState states;
};
HiddenNote hidden_note;

std::string bound_path;
struct stat bound;

GtkWidget* note_window() {
    WindowObject* window = window_object(NOTE_OBJECT);
    return window ? window->window : nullptr;
}

// A window that is not shown yet is being built, and is shown with the
// focus anyway once it holds the text.
void come_forward() {
    GtkWidget* window = note_window();
    if (!window || !gtk_widget_get_visible(window)) return;
    // The window manager lets a window take the focus only for a recent
    // user action; the server's time now is the time of the request.
    guint32 now = gdk_x11_get_server_time(gtk_widget_get_window(window));
    gtk_window_present_with_time(GTK_WINDOW(window), now);
}

// The stacking the window has now, as the window manager says: the user may
// have changed it there since the note asked for its own, and the toolkit
// remembers only the note's request.
GdkWindowState stacking_now(GdkWindow* window) {
    struct Named {
        const char* atom;
        GdkWindowState state;
    };
    static const Named names[] = {{"_NET_WM_STATE_ABOVE", GDK_WINDOW_STATE_ABOVE},
                                  {"_NET_WM_STATE_BELOW", GDK_WINDOW_STATE_BELOW},
                                  {"_NET_WM_STATE_STICKY", GDK_WINDOW_STATE_STICKY}};
    GdkAtom type;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    int states = 0;
    if (gdk_property_get(window, gdk_atom_intern_static_string("_NET_WM_STATE"), gdk_atom_intern_static_string("ATOM"),
                         0, 64, FALSE, &type, &format, &length, &data) &&
        data) {
        const auto* atoms = reinterpret_cast<const GdkAtom*>(data);
        for (size_t i = 0; i < static_cast<size_t>(length) / sizeof(GdkAtom); i++)
            for (const Named& name : names)
                if (atoms[i] == gdk_atom_intern_static_string(name.atom)) states |= name.state;
    }
    g_free(data);
    return static_cast<GdkWindowState>(states);
}

void hide() {
    GtkWidget* window = note_window();
    if (!window || hidden_note.hidden || !gtk_widget_get_visible(window)) return;
    gtk_window_get_position(GTK_WINDOW(window), &hidden_note.x, &hidden_note.y);
    hidden_note.states = stacking_now(gtk_widget_get_window(window));
    gtk_widget_hide(window);
    hidden_note.hidden = true;
}

// The stacking is given before the window is mapped again, so the window
// manager takes it with the window instead of after it.
void show_again() {
    GtkWidget* window = note_window();
    if (!window || !hidden_note.hidden) return;
    hidden_note.hidden = false;
    GtkWindow* toplevel = GTK_WINDOW(window);
    gtk_window_move(toplevel, hidden_note.x, hidden_note.y);
    gtk_window_set_keep_above(toplevel, (hidden_note.states & GDK_WINDOW_STATE_ABOVE) != 0);
    gtk_window_set_keep_below(toplevel, (hidden_note.states & GDK_WINDOW_STATE_BELOW) != 0);
    if (hidden_note.states & GDK_WINDOW_STATE_STICKY) gtk_window_stick(toplevel);
    else gtk_window_unstick(toplevel);
    gtk_widget_show(window);
    come_forward();
}

// True when the connection stays open: after close, until the process ends.
bool obey(int connection, const char* command) {
    if (strcmp(command, "present") == 0) {
        if (hidden_note.hidden) show_again();
        else come_forward();
    } else if (strcmp(command, "hide") == 0) {
        hide();
    } else if (strcmp(command, "show") == 0) {
        show_again();
    } else if (strcmp(command, "close") == 0) {
        // Ended like a close request: after the last save.
        event_post(EVENT_CLOSE_WINDOW, 0, NOTE_OBJECT, 0);
        return true;
    } else if (strcmp(command, "status") != 0) {
        return false;
    }
    const char* state = hidden_note.hidden ? "hidden\n" : "shown\n";
    send(connection, state, strlen(state), MSG_NOSIGNAL | MSG_DONTWAIT);
    return false;
}

struct Request {
    int fd;
    size_t size;
    char line[32];
};

gboolean on_request(gint fd, GIOCondition, gpointer data) {
    auto* request = static_cast<Request*>(data);
    ssize_t got = recv(fd, request->line + request->size, sizeof request->line - request->size, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (got > 0) {
        request->size += static_cast<size_t>(got);
        auto* end = static_cast<char*>(memchr(request->line, '\n', request->size));
        if (!end && request->size < sizeof request->line) return G_SOURCE_CONTINUE;
        if (end) {
            *end = '\0';
            if (obey(fd, request->line)) request->fd = -1;  // left open; the process end closes it
        }
    }
    return G_SOURCE_REMOVE;
}

void end_request(gpointer data) {
    auto* request = static_cast<Request*>(data);
    if (request->fd >= 0) close(request->fd);
    delete request;
}

// Another user's connection is closed unread.
gboolean on_connection(gint fd, GIOCondition, gpointer) {
    int connection;
    while ((connection = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
        if (!same_user(connection)) {
            close(connection);
            continue;
        }
        auto* request = new Request{connection, 0, {}};
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, connection, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                           on_request, request, end_request);
    }
    return G_SOURCE_CONTINUE;
}

// Only the socket this note made: a later note of the folder may have
// replaced it.
void remove_socket() {
    struct stat now;
    if (lstat(bound_path.c_str(), &now) == 0 && now.st_dev == bound.st_dev && now.st_ino == bound.st_ino)
        unlink(bound_path.c_str());
}

}  // namespace

bool note_socket_knock(int tries) {
    std::string path = socket_path(socket_folder(), ".");
    if (path.empty()) return false;
    for (int attempt = 0; attempt < tries; attempt++) {
        Answer answer = ask(path, "present", 0, nullptr);
        if (answer != Answer::NONE) return answer == Answer::TAKEN;
        timespec pause{0, KNOCK_PAUSE_NS};
        if (attempt + 1 < tries) nanosleep(&pause, nullptr);
    }
    return false;
}

void note_socket_listen() {
    std::string sockets = socket_folder();
    if (sockets.empty()) {
        fprintf(stderr, "papyro: no socket folder of yours alone (/tmp/papyro-%u is not); other notes and the launcher cannot reach this one\n",
                static_cast<unsigned>(getuid()));
        return;
    }
    std::string path = socket_path(sockets, ".");
    sockaddr_un address;
    if (path.empty() || !socket_address(path, &address)) return;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // A socket left by a note that was killed, or one that must give way.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
        lstat(path.c_str(), &bound) != 0) {
        fprintf(stderr, "papyro: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
        close(fd);
        return;
    }
    g_unix_fd_add(fd, G_IO_IN, on_connection, nullptr);
    bound_path = path;
    atexit(remove_socket);
}

int32_t note_send(const char* command, const char* folder) {
    bool known = false;
    for (const char* name : COMMANDS) known = known || strcmp(command, name) == 0;
    if (!known) {
        fprintf(stderr, "papyro: --send takes present, hide, show, close or status, not '%s'\n", command);
        return 2;
    }
    std::string sockets = socket_folder();
    if (sockets.empty()) {
        fprintf(stderr, "papyro: no socket folder of yours alone (/tmp/papyro-%u is not)\n",
                static_cast<unsigned>(getuid()));
        return 1;
    }
    std::vector<std::string> paths;
    if (folder) {
        std::string path = socket_path(sockets, folder);
        if (path.empty()) {
            fprintf(stderr, "papyro: cannot look at the folder %s: %s\n", folder, strerror(errno));
            return 1;
        }
        paths.push_back(path);
    } else {
        paths = every_socket(sockets);
    }
    bool closing = strcmp(command, "close") == 0;
    int32_t status = 0;
    for (const std::string& path : paths) {
        std::string answer;
        switch (ask(path, command, closing ? END_TIMEOUT_MS : ANSWER_TIMEOUT_MS, &answer)) {
        case Answer::ANSWERED:
            fputs(answer.c_str(), stdout);
            break;
        case Answer::LATE:
            fprintf(stderr, "papyro: the note at %s did not %s in time\n", path.c_str(),
                    closing ? "end" : "answer");
            status = 1;
            break;
        case Answer::STRANGER:
            fprintf(stderr, "papyro: %s belongs to another user; not asked\n", path.c_str());
            break;
        case Answer::NONE:
        case Answer::TAKEN:
            break;
        }
    }
    return status;
}
