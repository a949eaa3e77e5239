// The note's socket against another user: nothing another user binds keeps
// a note from starting, a note obeys no command of another user, and a
// later start does not take another user's socket for the running note.
// The notes run as nobody; root, the test, plays the other user.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/app/note_fixture.h"

namespace {

using namespace note_test;

const auto* const display = xtest::add_display_environment(xtest::WITH_WINDOW_MANAGER);

class NoteSocket : public Note {
protected:
    // nobody's runtime folder, as a login would make it.
    std::string runtime() {
        if (!exists("run")) {
            EXPECT_EQ(mkdir(path("run").c_str(), 0700), 0);
            EXPECT_EQ(chown(path("run").c_str(), NOBODY, NOBODY), 0);
            EXPECT_EQ(mkdir(path("run/papyro").c_str(), 0700), 0);
            EXPECT_EQ(chown(path("run/papyro").c_str(), NOBODY, NOBODY), 0);
        }
        return path("run");
    }
    Launch nobody_in(const std::string& folder) {
        Launch launch = as_nobody(folder);
        launch.env.push_back("XDG_RUNTIME_DIR=" + runtime());
        return launch;
    }
    // Where the note of `folder` listens, and where notes used to.
    std::string socket_path(const std::string& folder) {
        struct stat st {};
        EXPECT_EQ(stat(path(folder).c_str(), &st), 0);
        char name[64];
        snprintf(name, sizeof name, "note-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                 static_cast<unsigned long long>(st.st_ino));
        return runtime() + "/papyro/" + name;
    }
    std::string old_abstract_name(const std::string& folder) {
        struct stat st {};
        EXPECT_EQ(stat(path(folder).c_str(), &st), 0);
        char name[64];
        snprintf(name, sizeof name, "papyro-note-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                 static_cast<unsigned long long>(st.st_ino));
        return name;
    }
};

// A listening socket of root's; it never answers. Closed with the test.
struct Squatter {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool listen_at(const std::string& name, bool abstract) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path + (abstract ? 1 : 0), name.c_str(), name.size());
        auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + name.size() +
                                             (abstract ? 0 : 1));
        return bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 4) == 0;
    }
    ~Squatter() { close(fd); }
};

// What the note at `socket` answers `command`, read to the end of the
// connection.
std::string ask(const std::string& socket_file, const std::string& command) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, socket_file.c_str(), socket_file.size());
    timeval patience{5, 0};  // a note that never hangs up fails the test instead of hanging it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        send(fd, command.data(), command.size(), MSG_NOSIGNAL);  // a note that hung up at once refused it
        char buffer[64];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(got));
    } else {
        answer = "(no connection)";
    }
    close(fd);
    return answer;
}

TEST_F(NoteSocket, AnotherUsersSocketNeitherBlocksNorCommandsTheNote) {
    const std::string folder = nobody_folder("mine");
    Squatter old_place, new_place;
    ASSERT_TRUE(old_place.listen_at(old_abstract_name(folder), true));
    ASSERT_TRUE(new_place.listen_at(socket_path(folder), false));

    xtest::XWindow window = start(nobody_in(folder));
    ASSERT_NE(window, 0u) << "a socket of another user kept the note from starting";

    // The note took the place over, and takes no order from root.
    EXPECT_EQ(ask(socket_path(folder), "hide\n"), "");
    EXPECT_TRUE(xtest::window_viewable(window)) << "the note obeyed another user";
    EXPECT_TRUE(note_->running());
}

TEST_F(NoteSocket, ALaterStartBelievesOnlyItsOwnUsersNote) {
    const std::string folder = nobody_folder("held");
    // Another user holds the folder's lock and listens where its note would.
    int lock = open(path(folder + "/papyro.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(fchown(lock, NOBODY, NOBODY), 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    Squatter squatter;
    ASSERT_TRUE(squatter.listen_at(socket_path(folder), false));

    Launch launch = nobody_in(folder);
    xtest::SpawnOptions options;
    options.cwd = path(folder);
    options.env = launch.env;
    options.output_path = path("stderr.log");
    std::vector<std::string> argv = launch.wrapper;
    argv.push_back(launch.program);
    xtest::Process second;
    ASSERT_TRUE(second.start(argv, options));
    EXPECT_EQ(second.wait_exit(EXIT_TIMEOUT_MS), 0);
    EXPECT_NE(said().find("is locked by another program"), std::string::npos) << said();
    EXPECT_EQ(said().find("already open"), std::string::npos) << said();
    close(lock);
}

}  // namespace
