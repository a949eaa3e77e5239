// The note's text is never lost or overwritten against the user's wishes:
// files the user may not replace stay as they are, a folder that takes no
// new file is saved in place, and text that cannot be saved is rescued at
// close. Permissions only bind an unprivileged user, so those notes run as
// nobody (uid 65534) in folders that user owns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/app/note_fixture.h"

namespace {

using namespace note_test;

const auto* const display = xtest::add_display_environment(xtest::WITH_WINDOW_MANAGER);

struct FileState {
    std::string bytes;
    struct stat st;
};

// Everything about a file a save could change, symbolic links not followed.
FileState file_state(const std::string& path) {
    FileState state{};
    EXPECT_EQ(lstat(path.c_str(), &state.st), 0) << path;
    if (S_ISREG(state.st.st_mode)) state.bytes = read_path(path);
    return state;
}

void expect_same(const FileState& before, const FileState& after) {
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.st.st_ino, before.st.st_ino);
    EXPECT_EQ(after.st.st_mode, before.st.st_mode);
    EXPECT_EQ(after.st.st_uid, before.st.st_uid);
    EXPECT_EQ(after.st.st_size, before.st.st_size);
    EXPECT_EQ(after.st.st_mtim.tv_sec, before.st.st_mtim.tv_sec);
    EXPECT_EQ(after.st.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec);
}

// The names in a folder, sorted, one a line; the lock file the note holds
// while it runs is not counted.
std::string listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != "papyro.lock") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string lines;
    for (const std::string& name : names) lines += name + "\n";
    return lines;
}

class SafeNote : public Note {
protected:
    void SetUp() override {
        Note::SetUp();
        ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);  // nobody must reach its folders
    }
};

// Typing into such a note changes nothing on disk: not the file, not its
// folder. The note still opens (even on a FIFO, which must not block it)
// and says why it is read-only.
TEST_F(SafeNote, TextTheUserMayNotReplaceStaysAsItIs) {
    struct Case {
        const char* name;
        std::function<void(const std::string& text)> make;
        const char* reason;
    };
    auto file = [](mode_t mode, uid_t owner) {
        return [=](const std::string& text) {
            std::ofstream(text, std::ios::binary) << "the old text\n";
            ASSERT_EQ(chown(text.c_str(), owner, owner), 0);
            ASSERT_EQ(chmod(text.c_str(), mode), 0);
        };
    };
    const Case cases[] = {
        {"unreadable", file(0000, NOBODY), "cannot read text.txt: Permission denied"},
        {"read-only", file(0444, NOBODY), "cannot write text.txt: Permission denied"},
        {"root's", file(0644, 0), "cannot write text.txt: Permission denied"},
        {"fifo", [](const std::string& text) { ASSERT_EQ(mkfifo(text.c_str(), 0666), 0); },
         "cannot open text.txt: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = nobody_folder(c.name);
        c.make(path(folder + "/text.txt"));
        FileState before = file_state(path(folder + "/text.txt"));
        std::string names = listing(path(folder));

        xtest::XWindow window = start(as_nobody(folder));
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(xtest::type_text("typed"));
        ASSERT_TRUE(xtest::press_keys("ctrl+a"));
        ASSERT_TRUE(xtest::press_keys("Delete"));
        EXPECT_TRUE(stderr_says(c.reason)) << said();
        EXPECT_EQ(close_and_wait(window), 0);
        expect_same(before, file_state(path(folder + "/text.txt")));
        EXPECT_EQ(listing(path(folder)), names);
        EXPECT_EQ(said().find('\n'), said().size() - 1) << said();  // that one line, nothing else
    }
}

// In a folder nobody may add to, a text.txt nobody may write is saved in
// place: the same file, rewritten, with one warning for the run.
TEST_F(SafeNote, ReadOnlyFolderIsSavedInPlace) {
    std::string folder = nobody_folder("fixed");
    write_file("fixed/text.txt", "draft\r\nmore");
    ASSERT_EQ(chown(path("fixed/text.txt").c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chmod(path(folder).c_str(), 0555), 0);
    FileState before = file_state(path("fixed/text.txt"));

    xtest::XWindow window = start(as_nobody(folder));
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(file_becomes("fixed/text.txt", "draft\nmore"));  // shorter: the old tail is cut
    ASSERT_TRUE(xtest::press_keys("ctrl+End"));
    ASSERT_TRUE(xtest::type_text(" done"));
    EXPECT_TRUE(file_becomes("fixed/text.txt", "draft\nmore done"));
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_EQ(file_state(path("fixed/text.txt")).st.st_ino, before.st.st_ino);
    EXPECT_EQ(listing(path(folder)), "papyro.ini\ntext.txt\n");
    std::string log = said();
    EXPECT_NE(log.find("not crash-safe"), std::string::npos) << log;
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
}

// There, a text.txt that is not UTF-8 cannot get its backup: it is not
// saved over, the failure is said once however many keys follow, and the
// text goes to the user's state folder at close.
TEST_F(SafeNote, BackupThatCannotBeWrittenIsSaidOnceAndTheTextRescued) {
    std::string folder = nobody_folder("legacy");
    write_file("legacy/text.txt", "caf\xE9");
    ASSERT_EQ(chown(path("legacy/text.txt").c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chmod(path(folder).c_str(), 0555), 0);
    FileState before = file_state(path("legacy/text.txt"));

    xtest::XWindow window = start(as_nobody(folder));
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(xtest::press_keys("ctrl+End"));
    ASSERT_TRUE(xtest::type_text(" au lait, s'il vous pla\xC3\xAEt"));
    EXPECT_EQ(close_and_wait(window), 0);
    expect_same(before, file_state(path("legacy/text.txt")));

    std::string log = said();
    size_t backup_lines = 0;
    for (size_t at = 0; (at = log.find("no backup", at)) != std::string::npos; at++) backup_lines++;
    EXPECT_EQ(backup_lines, 1u) << log;
    EXPECT_EQ(only_file_text(path("home/state/papyro"), "legacy-"), "caf\xC3\xA9 au lait, s'il vous pla\xC3\xAEt");
    EXPECT_NE(log.find(path("home/state/papyro/legacy-")), std::string::npos) << log;
}

// Root saving a user's note (an administrator, a backup tool run as root)
// leaves it the user's: the user's next start must not find it read-only.
TEST_F(SafeNote, RootSavingAUsersNoteKeepsItsOwner) {
    settings(DEFAULT_SETTINGS);
    write_file("text.txt", "theirs");
    ASSERT_EQ(chown(path("text.txt").c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chmod(path("text.txt").c_str(), 0640), 0);
    xtest::XWindow window = start();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(xtest::press_keys("ctrl+End"));
    ASSERT_TRUE(xtest::type_text("!"));
    EXPECT_TRUE(file_becomes("text.txt", "theirs!"));
    EXPECT_EQ(close_and_wait(window), 0);
    FileState saved = file_state(path("text.txt"));
    EXPECT_EQ(saved.st.st_uid, NOBODY);
    EXPECT_EQ(saved.st.st_gid, NOBODY);
    EXPECT_EQ(saved.st.st_mode & 07777, 0640u);
}

// A small file system of its own, filled up, as the note's folder.
class FullDisk : public Note {
protected:
    void SetUp() override {
        Note::SetUp();
        ASSERT_EQ(mkdir(path("disk").c_str(), 0755), 0);
        if (mount("tmpfs", path("disk").c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a small file system here: " << strerror(errno);
        mounted_ = true;
        write_file("disk/papyro.ini", DEFAULT_SETTINGS);
        write_file("disk/text.txt", "before");
        ASSERT_TRUE(fill(path("disk/filler")));
    }
    void TearDown() override {
        if (note_) note_.reset();  // nothing may hold the disk
        if (mounted_) {
            EXPECT_EQ(umount2(path("disk").c_str(), MNT_DETACH), 0);
        }
        Note::TearDown();
    }
    static bool fill(const std::string& name) {
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return false;
        static const char block[4096] = {};
        for (size_t size = sizeof block; size > 0;)
            if (write(fd, block, size) < 0) size /= 2;  // ENOSPC: top up with smaller writes
        close(fd);
        return true;
    }
    // Types into the note, waits until a save has failed, closes it.
    std::optional<int> type_and_close(const Launch& launch, const std::string& typed) {
        xtest::XWindow window = start(launch);
        EXPECT_NE(window, 0u);
        EXPECT_TRUE(xtest::press_keys("ctrl+End"));
        EXPECT_TRUE(xtest::type_text(typed));
        EXPECT_TRUE(stderr_says("cannot save"));
        return close_and_wait(window);
    }
    bool mounted_ = false;
};

TEST_F(FullDisk, TextThatCannotBeSavedIsRescuedAtClose) {
    ASSERT_EQ(mkdir(path("state").c_str(), 0755), 0);
    const std::string typed = " and every key typed after it: 0123456789 \xC3\xA9\xE2\x82\xAC";
    EXPECT_EQ(type_and_close({"disk", {"XDG_STATE_HOME=" + path("state")}, {}}, typed), 0);
    EXPECT_EQ(read_file("disk/text.txt"), "before");
    EXPECT_EQ(listing(path("disk")), "filler\npapyro.ini\ntext.txt\n");  // no torn files left
    EXPECT_EQ(only_file_text(path("state/papyro"), "disk-"), "before" + typed);
    EXPECT_NE(said().find(path("state/papyro/disk-")), std::string::npos) << said();
}

// In a folder that takes no temporary file, saves go in place. On a full
// disk such a save claims its room before it changes a byte, so text.txt
// keeps one whole text however far the typing got, and its own failed
// save is never taken for another program's change: saves go on once
// there is room again.
TEST_F(FullDisk, SaveInPlaceThatFindsNoRoomLeavesTheOldTextWhole) {
    const std::string old(4088, 'a');  // within the one page "before" had
    write_file("disk/text.txt", old);
    for (const char* name : {"disk", "disk/text.txt", "disk/papyro.ini"})
        ASSERT_EQ(chown(path(name).c_str(), NOBODY, NOBODY), 0);
    Launch launch = as_nobody("disk");
    ASSERT_EQ(chmod(path("disk").c_str(), 0555), 0);
    xtest::XWindow window = start(launch);
    ASSERT_NE(window, 0u);
    const std::string typed = "HELLOWORLD";
    ASSERT_TRUE(xtest::press_keys("ctrl+Home"));
    ASSERT_TRUE(xtest::type_text(typed));
    ASSERT_TRUE(stderr_says("cannot save"));
    // Every later save is longer still, so none changes the file after this.
    std::string now = read_file("disk/text.txt");
    bool whole = false;
    for (size_t k = 0; k < typed.size(); k++) whole = whole || now == typed.substr(0, k) + old;
    EXPECT_TRUE(whole) << now.substr(0, 16) << "... (" << now.size() << " bytes)";

    ASSERT_EQ(unlink(path("disk/filler").c_str()), 0);
    ASSERT_TRUE(xtest::press_keys("shift"));  // any event lets the note try again
    EXPECT_TRUE(file_becomes("disk/text.txt", typed + old)) << read_file("disk/text.txt").substr(0, 16);
    EXPECT_EQ(close_and_wait(window), 0);
    EXPECT_NE(said().find("not crash-safe"), std::string::npos) << said();
}

TEST_F(FullDisk, NothingWrittenAnywhereExitsWithOne) {
    Launch launch{"disk", {"XDG_STATE_HOME=" + path("disk/state"), "TMPDIR=" + path("disk/tmp")}, {}};
    EXPECT_EQ(type_and_close(launch, "lost"), 1);
    EXPECT_EQ(read_file("disk/text.txt"), "before");
    EXPECT_NE(said().find("no rescue file could be written"), std::string::npos) << said();
}

}  // namespace
