// The note and the world around it: changes other programs make to
// text.txt, a second note started in the same folder, and saves that fail
// where the user can see them.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/app/note_fixture.h"
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

const auto* const display = xtest::add_display_environment(xtest::WITH_WINDOW_MANAGER);

using namespace note_test;

struct Rgb {
    int red, green, blue;
};

// The colour of one pixel of the window as the server has it drawn.
std::optional<Rgb> pixel(xtest::XWindow window, int x, int y) {
    xtest::XErrorTrap trap;
    XImage* image = XGetImage(xtest::x_display(), window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    unsigned long value = XGetPixel(image, 0, 0);
    auto channel = [value](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            shift++;
        }
        return static_cast<int>((value >> shift) & mask);
    };
    Rgb rgb{channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask)};
    XDestroyImage(image);
    return rgb;
}

// Dark pixels in the window: a measure of how much text it shows.
int dark_pixels(xtest::XWindow window, int width, int height) {
    xtest::XErrorTrap trap;
    XImage* image = XGetImage(xtest::x_display(), window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return -1;
    int dark = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if ((XGetPixel(image, x, y) & 0xFFFFFF) < 0x404040) dark++;
    XDestroyImage(image);
    return dark;
}

// The window the window manager calls active.
xtest::XWindow active_window() {
    Display* x = xtest::x_display();
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    xtest::XWindow active = 0;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && count == 1)
        active = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return active;
}

// Waits until the note's event loop has come round once more: the toolkit
// answers a window manager's ping only between passes of the loop, so the
// answer means that the pass under way when it was sent has ended.
bool loop_came_round(xtest::XWindow window) {
    Display* x = xtest::x_display();
    Window root = DefaultRootWindow(x);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, root, &attributes)) return false;
    XSelectInput(x, root, attributes.your_event_mask | SubstructureNotifyMask);  // where answers go
    static long stamp = 1;
    const long sent = ++stamp;
    const Atom ping = XInternAtom(x, "_NET_WM_PING", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = sent;
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(x, window, False, NoEventMask, &event);
    XFlush(x);
    bool answered = xtest::wait_until([&] {
        XEvent reply;
        while (XCheckTypedWindowEvent(x, root, ClientMessage, &reply))
            if (static_cast<Atom>(reply.xclient.data.l[0]) == ping && reply.xclient.data.l[1] == sent)
                return true;
        return false;
    }, FILE_TIMEOUT_MS);
    XSelectInput(x, root, attributes.your_event_mask);
    return answered;
}

bool click(xtest::XWindow window, int x, int y) {
    auto r = xtest::run_command({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x),
                                 std::to_string(y), "click", "1"});
    return r.status == 0;
}

size_t count_of(const std::string& text, const std::string& words) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(words, at)) != std::string::npos; at += words.size()) n++;
    return n;
}

class NoteWatch : public Note {
protected:
    // The warning bar is the only thing in the note drawn in a warm colour:
    // its right end, where no text reaches, shows whether it is there.
    bool bar_shown(xtest::XWindow window) {
        auto rgb = pixel(window, 290, 4);
        return rgb && rgb->red > rgb->blue + 60;
    }
};

// Ways another program replaces the text: the file must reach the editor
// and must not be overwritten by the note's next save.
TEST_F(NoteWatch, OutsideChangesReachTheEditorAndSurviveTheNextKey) {
    const std::string outside = "MMMMMMMMMMMMMMMMMMMM\nMMMMMMMMMMMMMMMMMMMM\nMMMMMMMMMMMMMMMMMMMM\nMMMMMMMMMMMMMMMMMMMM";
    struct Case {
        const char* how;
        bool rename_over;
    };
    for (Case c : {Case{"renamed over text.txt", true}, Case{"written in place", false}}) {
        SCOPED_TRACE(c.how);
        settings(DEFAULT_SETTINGS);
        write_file("text.txt", "old");
        xtest::XWindow window = start();
        ASSERT_NE(window, 0u);
        ASSERT_EQ(read_file("text.txt"), "old");
        int before = dark_pixels(window, 300, 200);

        struct stat old_file;
        ASSERT_EQ(stat(path("text.txt").c_str(), &old_file), 0);
        if (c.rename_over) {
            write_file("sync.tmp", outside);
            ASSERT_EQ(rename(path("sync.tmp").c_str(), path("text.txt").c_str()), 0);
        } else {
            write_file("text.txt", outside);
            struct stat now;
            ASSERT_EQ(stat(path("text.txt").c_str(), &now), 0);
            ASSERT_EQ(now.st_ino, old_file.st_ino) << "not written in place";
        }
        // Four lines of capitals darken the window far more than "old" does.
        EXPECT_TRUE(xtest::wait_until([&] { return dark_pixels(window, 300, 200) > before + 400; }, FILE_TIMEOUT_MS))
            << "the outside text did not reach the editor";

        ASSERT_TRUE(xtest::press_keys("ctrl+End"));
        ASSERT_TRUE(xtest::type_text("!"));
        EXPECT_TRUE(file_becomes("text.txt", outside + "!")) << read_file("text.txt");
        // The reload is one step: two undos give back the text before it.
        ASSERT_TRUE(xtest::press_keys("ctrl+z"));
        ASSERT_TRUE(xtest::press_keys("ctrl+z"));
        EXPECT_TRUE(file_becomes("text.txt", "old")) << read_file("text.txt");
        EXPECT_EQ(close_and_wait(window), 0);
        EXPECT_FALSE(exists("text.txt.conflict"));
        EXPECT_EQ(said(), "");
    }
}

// A file kept by line-based tools keeps its final line end, so an append
// made the usual way starts a line of its own; a file the note made has
// none, and an append then starts with the line end.
TEST_F(NoteWatch, OutsideAppendGetsALineOfItsOwn) {
    const std::string line = "MMMMMMMMMMMMMMMMMMMM";
    const struct {
        std::string file, append, saved;  // saved: after a key at the end
    } cases[] = {
        {line + "\n", "echo " + line + " >> text.txt", line + "\n" + line + "!\n"},
        {line, "printf '\\n" + line + "' >> text.txt", line + "\n" + line + "!"},
    };
    settings(DEFAULT_SETTINGS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.append);
        write_file("text.txt", c.file);
        xtest::XWindow window = start();
        ASSERT_NE(window, 0u);
        // Twice round: the first pass, which may rewrite text.txt, is over.
        ASSERT_TRUE(loop_came_round(window));
        ASSERT_TRUE(loop_came_round(window));
        int before = dark_pixels(window, 300, 200);
        ASSERT_EQ(xtest::run_command({"sh", "-c", "cd '" + path("") + "' && " + c.append}).status, 0);
        EXPECT_TRUE(xtest::wait_until([&] { return dark_pixels(window, 300, 200) > before + 200; }, FILE_TIMEOUT_MS))
            << "the appended line did not reach the editor";
        ASSERT_TRUE(xtest::press_keys("ctrl+End"));
        ASSERT_TRUE(xtest::type_text("!"));
        EXPECT_TRUE(file_becomes("text.txt", c.saved)) << read_file("text.txt");
        EXPECT_EQ(close_and_wait(window), 0);
        EXPECT_FALSE(exists("text.txt.conflict"));
    }
}

// A change from outside that the folder never reported (it was written
// through a hard link elsewhere) meets a key: the look before the save finds
// it, the typing stays in the note and in text.txt, the other text goes to
// the first free conflict copy, and the bar says so until it is closed.
TEST_F(NoteWatch, OutsideChangeMeetingUnsavedTypingIsKeptAsConflict) {
    settings(DEFAULT_SETTINGS);
    write_file("text.txt", "base");
    write_file("text.txt.conflict", "an older conflict, kept");
    xtest::XWindow window = start();
    ASSERT_NE(window, 0u);
    ASSERT_EQ(read_file("text.txt"), "base");
    ASSERT_TRUE(xtest::press_keys("ctrl+End"));

    xtest::TempFolder elsewhere("e2e-link");
    ASSERT_EQ(link(path("text.txt").c_str(), elsewhere.path("link").c_str()), 0);
    elsewhere.write("link", "theirs");
    ASSERT_TRUE(xtest::type_text("X"));
    EXPECT_TRUE(file_becomes("text.txt.conflict.1", "theirs"));
    EXPECT_TRUE(file_becomes("text.txt", "baseX")) << read_file("text.txt");
    EXPECT_EQ(read_file("text.txt.conflict"), "an older conflict, kept");
    EXPECT_TRUE(xtest::wait_until([&] { return bar_shown(window); }, FILE_TIMEOUT_MS));

    ASSERT_TRUE(xtest::type_text("Y"));
    EXPECT_TRUE(file_becomes("text.txt", "baseXY"));
    EXPECT_TRUE(bar_shown(window));
    ASSERT_TRUE(click(window, 281, 19));  // the close button, at the bar's right end
    EXPECT_TRUE(xtest::wait_until([&] { return !bar_shown(window); }, FILE_TIMEOUT_MS)) << "the bar stayed";
    ASSERT_TRUE(xtest::type_text("Z"));  // the click left the focus in the editor
    EXPECT_TRUE(file_becomes("text.txt", "baseXYZ"));
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_NE(said().find("text.txt.conflict.1"), std::string::npos) << said();
}

// The same meeting in a folder that has become read-only: no conflict copy
// can be made, so the note must not save over the only copy of the other
// text. It says why once and shows the bar while it retries at every event;
// the typing is saved once the folder takes the copy again, or rescued at
// close if it never does. The other program writes text.txt in place, as
// it must in such a folder.
TEST_F(NoteWatch, ConflictCopyThatCannotBeWrittenHoldsTheSave) {
    const std::string cannot_keep = "cannot keep its text in text.txt.conflict: Permission denied";
    struct Case {
        const char* folder;
        bool writable_again;
    };
    for (Case c : {Case{"fixed", true}, Case{"stuck", false}}) {
        const std::string folder = c.folder;
        SCOPED_TRACE(folder);
        Launch launch = as_nobody(nobody_folder(folder));
        write_file(folder + "/text.txt", "base");
        ASSERT_EQ(chown(path(folder + "/text.txt").c_str(), NOBODY, NOBODY), 0);
        xtest::XWindow window = start(launch);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(xtest::press_keys("ctrl+End"));
        ASSERT_TRUE(xtest::type_text("Y"));
        ASSERT_TRUE(file_becomes(folder + "/text.txt", "baseY"));
        // The save ends by noting the file it left; a write through the
        // link before that would pass for the note's own.
        ASSERT_TRUE(loop_came_round(window));

        // Saves replace the file, so the link is made after the last one.
        xtest::TempFolder elsewhere("e2e-link");
        ASSERT_EQ(link(path(folder + "/text.txt").c_str(), elsewhere.path("link").c_str()), 0);
        ASSERT_EQ(chmod(path(folder).c_str(), 0555), 0);
        elsewhere.write("link", "theirs");  // unreported: the key below meets it
        ASSERT_TRUE(xtest::type_text("Z"));
        EXPECT_TRUE(stderr_says(cannot_keep)) << said();
        EXPECT_TRUE(xtest::wait_until([&] { return bar_shown(window); }, FILE_TIMEOUT_MS)) << "no bar";
        ASSERT_TRUE(xtest::type_text("!"));  // each key is another pass, another try
        ASSERT_TRUE(loop_came_round(window));
        EXPECT_TRUE(bar_shown(window));
        EXPECT_EQ(read_file(folder + "/text.txt"), "theirs");

        if (c.writable_again) {
            ASSERT_EQ(chmod(path(folder).c_str(), 0755), 0);
            ASSERT_TRUE(xtest::press_keys("shift"));  // any event lets the note try again
            EXPECT_TRUE(file_becomes(folder + "/text.txt.conflict", "theirs"));
            EXPECT_TRUE(file_becomes(folder + "/text.txt", "baseYZ!")) << read_file(folder + "/text.txt");
            EXPECT_TRUE(stderr_says("its text is kept in text.txt.conflict")) << said();
            EXPECT_EQ(close_and_wait(window), 0);
        } else {
            EXPECT_EQ(close_and_wait(window), 0);
            EXPECT_EQ(read_file(folder + "/text.txt"), "theirs");
            EXPECT_FALSE(exists(folder + "/text.txt.conflict"));
            EXPECT_EQ(only_file_text(path("home/state/papyro"), folder + "-"), "baseYZ!");
        }
        EXPECT_EQ(count_of(said(), cannot_keep), 1u) << said();
    }
}

// Another program puts a file the note may not replace where text.txt
// was: the note turns read-only as it would have started on it (a line on
// stderr, the bar, keys refused) and never writes over it or the file a
// link leads to. The note runs as nobody, in a folder nobody owns.
TEST_F(NoteWatch, FileTheNoteMayNotReplaceTurnsItReadOnly) {
    struct Case {
        const char* folder;
        const char* reason;
        std::function<void(const std::string& folder)> make;  // makes "swap", to be renamed over text.txt
    };
    auto root_file = [this](mode_t mode) {
        return [this, mode](const std::string& folder) {
            write_file(folder + "/swap", "root's");
            ASSERT_EQ(chmod(path(folder + "/swap").c_str(), mode), 0);
        };
    };
    auto link_to = [this](const std::function<int(const char*)>& make_target) {
        return [this, make_target](const std::string& folder) {
            ASSERT_EQ(make_target(path(folder + "/target").c_str()), 0) << strerror(errno);
            ASSERT_EQ(symlink("target", path(folder + "/swap").c_str()), 0);
        };
    };
    const Case cases[] = {
        {"private", "cannot read text.txt: Permission denied", root_file(0600)},
        {"shared", "cannot write text.txt: Permission denied", root_file(0644)},
        {"fifo", "cannot open text.txt: not a regular file",
         link_to([](const char* at) { return mkfifo(at, 0666); })},
        {"device", "cannot open text.txt: not a regular file",
         link_to([](const char* at) { return mknod(at, S_IFCHR | 0666, makedev(1, 3)); })},
    };
    for (const Case& c : cases) {
        const std::string folder = c.folder;
        SCOPED_TRACE(folder);
        Launch launch = as_nobody(nobody_folder(folder));
        write_file(folder + "/text.txt", "mine");
        ASSERT_EQ(chown(path(folder + "/text.txt").c_str(), NOBODY, NOBODY), 0);
        xtest::XWindow window = start(launch);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(xtest::press_keys("ctrl+End"));
        ASSERT_TRUE(xtest::type_text("1"));
        ASSERT_TRUE(file_becomes(folder + "/text.txt", "mine1"));

        c.make(folder);
        struct stat swapped, target;
        ASSERT_EQ(lstat(path(folder + "/swap").c_str(), &swapped), 0);
        ASSERT_EQ(stat(path(folder + "/swap").c_str(), &target), 0);
        ASSERT_EQ(rename(path(folder + "/swap").c_str(), path(folder + "/text.txt").c_str()), 0);
        EXPECT_TRUE(stderr_says(c.reason)) << said();
        EXPECT_TRUE(xtest::wait_until([&] { return bar_shown(window); }, FILE_TIMEOUT_MS)) << "no bar";
        ASSERT_TRUE(xtest::type_text("2"));  // refused: nothing is left unsaved
        ASSERT_TRUE(loop_came_round(window));
        EXPECT_EQ(close_and_wait(window), 0);

        struct stat after, target_after;
        ASSERT_EQ(lstat(path(folder + "/text.txt").c_str(), &after), 0);
        ASSERT_EQ(stat(path(folder + "/text.txt").c_str(), &target_after), 0);
        EXPECT_EQ(after.st_ino, swapped.st_ino);
        EXPECT_EQ(after.st_mode, swapped.st_mode);
        EXPECT_EQ(target_after.st_ino, target.st_ino);
        EXPECT_EQ(target_after.st_mode, target.st_mode);
        if (S_ISREG(target.st_mode)) {
            EXPECT_EQ(read_file(folder + "/text.txt"), "root's");
        }
        EXPECT_FALSE(exists(folder + "/text.txt.unsaved"));
    }
}

// A mode change alone turns the note read-only, and back: once the file
// may be written again, saves go on.
TEST_F(NoteWatch, ReadOnlyModeEndsWhenTheFileMayBeWrittenAgain) {
    Launch launch = as_nobody(nobody_folder("mode"));
    write_file("mode/text.txt", "mine");
    ASSERT_EQ(chown(path("mode/text.txt").c_str(), NOBODY, NOBODY), 0);
    xtest::XWindow window = start(launch);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(xtest::press_keys("ctrl+End"));
    ASSERT_TRUE(xtest::type_text("1"));
    ASSERT_TRUE(file_becomes("mode/text.txt", "mine1"));

    ASSERT_EQ(chmod(path("mode/text.txt").c_str(), 0444), 0);
    EXPECT_TRUE(xtest::wait_until([&] { return bar_shown(window); }, FILE_TIMEOUT_MS)) << "no bar";
    ASSERT_EQ(chmod(path("mode/text.txt").c_str(), 0644), 0);
    EXPECT_TRUE(xtest::wait_until([&] { return !bar_shown(window); }, FILE_TIMEOUT_MS)) << "the bar stayed";
    ASSERT_TRUE(xtest::type_text("2"));
    EXPECT_TRUE(file_becomes("mode/text.txt", "mine12"));
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_TRUE(stderr_says("cannot write text.txt: Permission denied")) << said();
}

// Every conflict copy in the folder, one after another.
std::string conflict_copies(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("text.txt.conflict", 0) == 0) names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string& name : names) all += read_path(name) + "\n";
    return all;
}

bool append(int fd, const std::string& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Another program changes text.txt while a save is under way, held at its
// flush or right before it puts its file in place: it appends to the file,
// or puts a file of its own there by a rename, in the last moment before
// the note's. The typing is saved, and the other program's text is in a
// conflict copy, not gone with the replaced file.
TEST_F(NoteWatch, OutsideWriteInsideASaveIsKept) {
    struct Case {
        const char* folder;
        const char* call;
        bool renames;
        const char* kept;
    };
    for (Case c : {Case{"flush", "fsync", false, "base theirs\n"}, Case{"rename", "rename", false, "base theirs\n"},
                   Case{"replace", "rename", true, "theirs\n"}}) {
        SCOPED_TRACE(c.folder);
        const std::string folder = c.folder;
        ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
        write_file(folder + "/papyro.ini", DEFAULT_SETTINGS);
        write_file(folder + "/text.txt", "base");
        Launch launch{folder, {"LD_PRELOAD=" SAVE_HOLD_SHIM, std::string("SAVE_HOLD_CALL=") + c.call,
                               "SAVE_HOLD_DIR=" + path(folder)}, {}};
        xtest::XWindow window = start(launch);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(xtest::press_keys("ctrl+End"));
        ASSERT_TRUE(xtest::type_text("X"));
        ASSERT_TRUE(xtest::wait_until([&] { return exists(folder + "/held"); }, FILE_TIMEOUT_MS));
        if (c.renames) {
            write_file(folder + "/theirs", "theirs");
            ASSERT_EQ(rename(path(folder + "/theirs").c_str(), path(folder + "/text.txt").c_str()), 0);
        } else {
            int fd = open(path(folder + "/text.txt").c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(append(fd, " theirs"));
            close(fd);
        }
        write_file(folder + "/go", "");
        EXPECT_TRUE(file_becomes(folder + "/text.txt", "baseX"));
        EXPECT_TRUE(xtest::wait_until([&] { return conflict_copies(path(folder)) == c.kept; }, FILE_TIMEOUT_MS))
            << conflict_copies(path(folder));
        EXPECT_EQ(close_and_wait(window), 0);
    }
}

// A program that keeps text.txt open (a logger) writes before and after a
// key: the save waits for it to close the file, or, when it keeps it open
// longer than the note waits, what it writes into the replaced file after
// the save still reaches a conflict copy.
TEST_F(NoteWatch, WriterHoldingTheFileOpenLosesNothing) {
    struct Case {
        const char* folder;
        bool outlasts_the_wait;
    };
    for (Case c : {Case{"brief", false}, Case{"long", true}}) {
        const std::string folder = c.folder;
        SCOPED_TRACE(folder);
        ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
        write_file(folder + "/papyro.ini", DEFAULT_SETTINGS);
        write_file(folder + "/text.txt", "base");
        xtest::XWindow window = start(Launch{folder, {}, {}});
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(xtest::press_keys("ctrl+End"));
        int fd = open(path(folder + "/text.txt").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(append(fd, " one"));
        ASSERT_TRUE(xtest::type_text("X"));
        ASSERT_TRUE(loop_came_round(window));
        if (c.outlasts_the_wait) {
            EXPECT_TRUE(file_becomes(folder + "/text.txt", "baseX")) << read_file(folder + "/text.txt");
        }
        ASSERT_TRUE(append(fd, " two"));
        close(fd);
        EXPECT_TRUE(file_becomes(folder + "/text.txt", "baseX")) << read_file(folder + "/text.txt");
        EXPECT_TRUE(xtest::wait_until(
            [&] { return conflict_copies(path(folder)).find("base one two\n") != std::string::npos; },
            FILE_TIMEOUT_MS))
            << conflict_copies(path(folder));
        EXPECT_EQ(close_and_wait(window), 0);
    }
}

// text.txt deleted by another program: the next event writes it again and
// the bar says so. In a folder that takes no file any more, the close
// rescues the text instead of taking the missing file for a saved one.
TEST_F(NoteWatch, DeletedTextIsWrittenAgainOrRescued) {
    Launch launch = as_nobody(nobody_folder("gone"));
    write_file("gone/text.txt", "mine");
    ASSERT_EQ(chown(path("gone/text.txt").c_str(), NOBODY, NOBODY), 0);
    xtest::XWindow window = start(launch);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(loop_came_round(window));
    ASSERT_EQ(unlink(path("gone/text.txt").c_str()), 0);
    ASSERT_TRUE(xtest::run_command({"xdotool", "mousemove", "--window", std::to_string(window), "40", "40"}).status == 0);
    EXPECT_TRUE(file_becomes("gone/text.txt", "mine"));
    EXPECT_TRUE(xtest::wait_until([&] { return bar_shown(window); }, FILE_TIMEOUT_MS)) << "no bar";

    // The folder is closed to the note first: it writes a deleted text.txt
    // back at once.
    ASSERT_EQ(chmod(path("gone").c_str(), 0555), 0);
    ASSERT_EQ(unlink(path("gone/text.txt").c_str()), 0);
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_FALSE(exists("gone/text.txt"));
    EXPECT_EQ(only_file_text(path("home/state/papyro"), "gone-"), "mine");
}

// A second papyro in a folder that has a note asks that note to come
// forward and ends at once; the first keeps its window and its text, and
// its save in progress keeps its temporary file. Temporary files of killed
// saves are removed only by the note that holds the folder, at its start.
TEST_F(NoteWatch, OneNotePerFolder) {
    settings(DEFAULT_SETTINGS);
    write_file("text.txt", "first");
    write_file(".text.txt.papyro-k1LLed", "left by a killed save");
    write_file(".papyro.state.papyro-k1LLed", "x=1\n");
    write_file(".text.txt.keep", "not a save's name");
    write_file(".text.txt.Cop1ed", "another program's transfer in progress");
    xtest::XWindow first = start();
    ASSERT_NE(first, 0u);
    EXPECT_FALSE(exists(".text.txt.papyro-k1LLed"));
    EXPECT_FALSE(exists(".papyro.state.papyro-k1LLed"));
    EXPECT_TRUE(exists(".text.txt.keep"));
    EXPECT_TRUE(exists(".text.txt.Cop1ed"));

    // Another note, elsewhere, takes the focus.
    xtest::TempFolder elsewhere("e2e-other");
    elsewhere.write("papyro.ini", "500\n300\n200\n150\nDejaVu Sans\n12\n0\n0\n000000\n");
    xtest::SpawnOptions other_options;
    other_options.cwd = elsewhere.path();
    xtest::Process other;
    ASSERT_TRUE(other.start({PAPYRO_BIN}, other_options));
    xtest::XWindow other_window = xtest::find_window(other.pid());
    ASSERT_NE(other_window, 0u);
    ASSERT_TRUE(xtest::focus_window(other_window));
    ASSERT_TRUE(xtest::wait_until([&] { return active_window() == other_window; }, FILE_TIMEOUT_MS));

    write_file(".text.txt.papyro-Sav1ng", "the first note's save in progress");
    xtest::SpawnOptions second_options;
    second_options.cwd = folder_.path();
    second_options.output_path = path("second.log");
    xtest::Process second;
    ASSERT_TRUE(second.start({PAPYRO_BIN}, second_options));
    EXPECT_EQ(second.wait_exit(EXIT_TIMEOUT_MS), 0);
    std::string second_said = read_file("second.log");
    EXPECT_EQ(std::count(second_said.begin(), second_said.end(), '\n'), 1) << second_said;
    EXPECT_NE(second_said.find("already open"), std::string::npos) << second_said;

    EXPECT_TRUE(xtest::wait_until([&] { return active_window() == first; }, FILE_TIMEOUT_MS))
        << "the first note did not come forward";
    EXPECT_TRUE(note_->running());
    EXPECT_TRUE(xtest::window_viewable(first));
    EXPECT_TRUE(exists(".text.txt.papyro-Sav1ng"));
    ASSERT_TRUE(xtest::type_text(" still here"));
    EXPECT_TRUE(file_becomes("text.txt", "first still here"));
    EXPECT_EQ(close_and_wait(first), 0);
    EXPECT_TRUE(xtest::wm_close(other_window));
    EXPECT_EQ(other.wait_exit(EXIT_TIMEOUT_MS), 0);
}

// A disk that fills up: a pass with nothing to save says nothing; a change
// that cannot be saved shows the bar while the editor keeps the focus and
// the window its size, and the bar goes once a save succeeds. What was typed
// meanwhile is what ends up saved.
TEST_F(NoteWatch, FullDiskShowsTheBarUntilASaveSucceeds) {
    const std::string disk = path("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (" << strerror(errno) << ")";
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    write_file("disk/papyro.ini", DEFAULT_SETTINGS);
    write_file("disk/text.txt", "some words");
    {
        std::string block(4096, 'x');
        int fd = open(path("disk/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    Launch launch;
    launch.folder = "disk";
    xtest::XWindow window = start(launch);
    ASSERT_NE(window, 0u);
    // Nothing to save yet: nothing written, nothing failed.
    ASSERT_TRUE(xtest::press_keys("shift"));
    ASSERT_TRUE(loop_came_round(window));
    EXPECT_FALSE(bar_shown(window));
    EXPECT_EQ(said(), "");

    ASSERT_TRUE(xtest::press_keys("ctrl+End"));
    ASSERT_TRUE(xtest::type_text("!"));
    EXPECT_TRUE(xtest::wait_until([&] { return bar_shown(window); }, FILE_TIMEOUT_MS)) << "no bar";
    EXPECT_NE(said().find("No space left on device"), std::string::npos) << said();
    auto geometry = xtest::window_geometry(window);
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(geometry->width, 300);
    EXPECT_EQ(geometry->height, 200);

    ASSERT_EQ(unlink(path("disk/filler").c_str()), 0);
    ASSERT_TRUE(xtest::press_keys("shift"));  // any event lets the note try again
    EXPECT_TRUE(file_becomes("disk/text.txt", "some words!")) << read_file("disk/text.txt");
    EXPECT_TRUE(xtest::wait_until([&] { return !bar_shown(window); }, FILE_TIMEOUT_MS)) << "the bar stayed";
    ASSERT_TRUE(xtest::type_text(" new"));
    EXPECT_TRUE(file_becomes("disk/text.txt", "some words! new"));
    EXPECT_EQ(close_and_wait(window), 0);
    std::string log = said();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;  // one line for the run of failures
}

// Words rescued at close are told where the user looks: the next start
// shows the bar until its close button is clicked, and the start after that
// does not. The first run cannot save: its text is not UTF-8 and the folder,
// read-only for nobody, takes no backup of it.
TEST_F(NoteWatch, RescueIsShownAtTheNextStartUntilClosed) {
    Launch launch = as_nobody(nobody_folder("legacy"));
    write_file("legacy/text.txt", "caf\xE9");
    ASSERT_EQ(chown(path("legacy/text.txt").c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chmod(path("legacy").c_str(), 0555), 0);
    xtest::XWindow window = start(launch);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(xtest::press_keys("ctrl+End"));
    ASSERT_TRUE(xtest::type_text(" au lait"));
    EXPECT_EQ(close_and_wait(window), 0);
    std::string rescued, record;
    for (const auto& entry : std::filesystem::directory_iterator(path("home/state/papyro"))) {
        std::string name = entry.path().filename().string();
        if (name.rfind("legacy-", 0) == 0) rescued = entry.path().string();
        if (name.rfind(".rescued-", 0) == 0) record = entry.path().string();
    }
    ASSERT_NE(rescued, "");
    ASSERT_NE(record, "");
    EXPECT_EQ(read_path(record), rescued + "\n");

    // The user mends the folder and the file; the note now saves, and says
    // where the words went.
    ASSERT_EQ(chmod(path("legacy").c_str(), 0755), 0);
    write_file("legacy/text.txt", "caf\xC3\xA9");
    window = start(launch);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(xtest::wait_until([&] { return bar_shown(window); }, FILE_TIMEOUT_MS)) << "no bar";
    ASSERT_TRUE(click(window, 281, 19));
    EXPECT_TRUE(xtest::wait_until([&] { return !bar_shown(window); }, FILE_TIMEOUT_MS)) << "the bar stayed";
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_EQ(close_and_wait(window), 0);

    window = start(launch);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(xtest::press_keys("ctrl+End"));
    ASSERT_TRUE(xtest::type_text("!"));
    EXPECT_TRUE(file_becomes("legacy/text.txt", "caf\xC3\xA9!")) << read_file("legacy/text.txt");
    ASSERT_TRUE(loop_came_round(window));
    EXPECT_FALSE(bar_shown(window));
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_TRUE(std::filesystem::exists(rescued));
}

}  // namespace
