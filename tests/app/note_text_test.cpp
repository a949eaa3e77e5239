// The note's text on disk, in a fresh folder per test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/note.h"
#include "app/note_bar.h"
#include "app/note_rescue.h"
#include "app/program.h"
#include "runtime/file/files.h"
#include "runtime/text/encoding.h"
#include "tests/app/program_fixture.h"

namespace {

std::string utf8(String16 s) {
    char* text = to_utf8_alloc(s);
    std::string result = text;
    utf8_free(text);
    return result;
}

class NoteFolder : public InNoteFolder {
protected:
    NoteFolder() : InNoteFolder("note") {}
    // The test runs inside the folder: names are relative to it.
    void write_file(const std::string& name, const std::string& bytes) const { folder_.write(name, bytes); }
    std::string read_file(const std::string& name) const {
        return name[0] == '/' ? folder_.read(name.substr(folder_.path().size() + 1)) : folder_.read(name);
    }
    bool exists(const std::string& name) const { return folder_.exists(name); }
    void set_text(const char* text) {
        char16_t* value = utf8_to_string_alloc(text);
        str_assign(&program.note.words.text, value);
        free(value);
    }
};

TEST_F(NoteFolder, TextIsLinesJoinedWithLineFeeds) {
    const struct {
        const char* bytes;
        size_t length;  // 0: up to the terminator
        const char* text;
        int32_t backup;  // the editor cannot give these bytes back
    } cases[] = {
        {"a\nb\n", 0, "a\nb", 0},
        {"a\r\nb", 0, "a\nb", 0},
        {"a\rb\n\n", 0, "a\nb\n", 0},
        {"", 0, "", 0},
        {"\n", 0, "", 0},
        {"\n\n", 0, "\n", 0},
        {"\r\n\r", 0, "\n", 0},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 0, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 0},
        {"\xEF\xBB\xBFmark", 0, "\xEF\xBB\xBFmark", 0},  // a byte-order mark stays
        {"a\0b\r\0\xC3\xA9", 7, "a\nb\n\n\xC3\xA9", 1},    // NUL ends a line; UTF-8 around it stays
        // Not UTF-8: the bytes that are no UTF-8 are Windows-1252, lines as above.
        {"caf\xE9 au lait\r\n", 0, "caf\xC3\xA9 au lait", 1},
        {"caf\xC3\xA9 \xE9", 0, "caf\xC3\xA9 \xC3\xA9", 1},  // one stray byte spoils nothing else
        {"\xFF\xFE\xE9\0\n\0", 6, "\xC3\xA9", 1},                // UTF-16 after its mark
        {"\x80\x8A\x9F\xA0\xFF", 0, "\xE2\x82\xAC\xC5\xA0\xC5\xB8\xC2\xA0\xC3\xBF", 1},
        {"\x81\x8D\x8F\x90\x9D", 0, "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D", 1},  // undefined: C1 controls
        {"\xE9\0x", 3, "\xC3\xA9\nx", 1},
        {"a\xED\xA0\x80", 0, "a\xC3\xAD\xC2\xA0\xE2\x82\xAC", 1},  // an encoded surrogate is not UTF-8
        {"\xC0\xAF", 0, "\xC3\x80\xC2\xAF", 1},                     // nor is an overlong form
    };
    for (auto c : cases) {
        std::string bytes(c.bytes, c.length ? c.length : strlen(c.bytes));
        SCOPED_TRACE(testing::PrintToString(bytes));
        write_file("text.txt", bytes);
        reset_program();
        note_load_text();
        EXPECT_EQ(utf8(program.note.words.text), c.text);
        EXPECT_EQ(program.note.words.backup_pending, c.backup);
        EXPECT_EQ(program.note.words.read_only, 0);
    }
    unlink("text.txt");
    note_load_text();
    EXPECT_EQ(utf8(program.note.words.text), "");
    EXPECT_EQ(program.note.words.read_only, 0);
}

// Every byte above 0x7F that Windows-1252 defines reads as the system's own
// converter reads it.
TEST_F(NoteFolder, Windows1252AgreesWithTheSystemConverter) {
    std::string bytes;
    for (int b = 0x20; b < 0x100; b++)
        if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) bytes += static_cast<char>(b);
    gchar* expected = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", "WINDOWS-1252", nullptr,
                                nullptr, nullptr);
    ASSERT_NE(expected, nullptr);
    write_file("text.txt", bytes);
    note_load_text();
    EXPECT_EQ(utf8(program.note.words.text), expected);
    g_free(expected);
}

// A text.txt that is no plain file of sensible size makes the note
// read-only: nothing is read from it (a FIFO or device must not block the
// start) and nothing ever replaces it.
TEST_F(NoteFolder, TextThatIsNoPlainFileMakesTheNoteReadOnly) {
    const struct {
        const char* name;
        int (*make)();
        const char* trouble;
    } cases[] = {
        {"fifo", [] { return mkfifo("text.txt", 0600); }, "Cannot open text.txt: not a regular file: opened read-only"},
        {"folder", [] { return mkdir("text.txt", 0700); }, "Cannot open text.txt: not a regular file: opened read-only"},
        {"device", [] { return symlink("/dev/zero", "text.txt"); },
         "Cannot open text.txt: not a regular file: opened read-only"},
        {"too large",
         [] {  // sparse: no disk space taken
             int fd = creat("text.txt", 0600);
             int result = fd < 0 ? -1 : ftruncate(fd, TEXT_SIZE_CAP + 1);
             close(fd);
             return result;
         },
         "Cannot open text.txt: larger than 256 MiB: opened read-only"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.make(), 0) << strerror(errno);
        struct stat before;
        ASSERT_EQ(lstat("text.txt", &before), 0);
        reset_program();
        testing::internal::CaptureStderr();
        note_load_text();
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(utf8(program.note.words.text), "");
        EXPECT_NE(program.note.words.read_only, 0);
        EXPECT_EQ(note_trouble(), c.trouble);
        EXPECT_EQ(said, "papyro: c" + std::string(c.trouble + 1) + "\n");
        set_text("typed");
        EXPECT_EQ(save_note(), 0);
        struct stat after;
        ASSERT_EQ(lstat("text.txt", &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(system("ls -A | grep -v '^text.txt$' | grep -q ."), 256) << "something was written";
        EXPECT_EQ(system("rm -rf text.txt"), 0);
    }
}

TEST_F(NoteFolder, SaveWritesUtf8WithoutMarkOrFinalLineEnd) {
    set_text("a\nb \xE2\x82\xAC\xF0\x9F\x98\x80");
    ASSERT_EQ(save_note(), 1);
    EXPECT_EQ(read_file("text.txt"), "a\nb \xE2\x82\xAC\xF0\x9F\x98\x80");
    set_text("");
    ASSERT_EQ(save_note(), 1);
    EXPECT_TRUE(exists("text.txt"));
    EXPECT_EQ(read_file("text.txt"), "");
    EXPECT_EQ(system("ls -A | grep -v '^text.txt$' | grep -q ."), 256) << "a temporary file was left behind";
}

// Reading takes a file's last line end for the end of its last line. A
// text read from a file that ended with a line end is saved with one, and a
// text ending in an empty line gets one more line end either way: every text
// comes back as it was, and saving it again changes no byte.
TEST_F(NoteFolder, EveryTextComesBackFromItsFileWhole) {
    const struct {
        const char* text;
        int32_t final_line_end;  // the file it came from ended with one
        const char* file;
    } cases[] = {
        {"", 0, ""},      {"a", 0, "a"},         {"a\n", 0, "a\n\n"}, {"a\n\n", 0, "a\n\n\n"},
        {"\n", 0, "\n\n"}, {"a\nb", 0, "a\nb"},   {"", 1, ""},        {"a", 1, "a\n"},
        {"a\n", 1, "a\n\n"}, {"a\nb", 1, "a\nb\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + (c.final_line_end ? " ending" : ""));
        set_text(c.text);
        program.note.words.final_line_end = c.final_line_end;
        ASSERT_EQ(save_note(), 1);
        EXPECT_EQ(read_file("text.txt"), c.file);
        EXPECT_EQ(program.note.words.saved_digest, text_digest(program.note.words.text));  // the text's, line end aside
        note_load_text();
        EXPECT_EQ(utf8(program.note.words.text), c.text);
        EXPECT_EQ(program.note.words.final_line_end, c.final_line_end);  // its own save read back changes nothing
        ASSERT_EQ(save_note(), 1);
        EXPECT_EQ(read_file("text.txt"), c.file);
    }
}

// A file kept by line-based tools stays one whatever is typed; a file that
// did not end with a line end gets none.
TEST_F(NoteFolder, FinalLineEndIsKeptAsFound) {
    for (const char* file : {"one\ntwo\n", "one\r\ntwo\r\n", "one\ntwo"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(file)));
        write_file("text.txt", file);
        reset_program();
        note_load_text();
        set_text("one\ntwo\nthree");
        ASSERT_EQ(save_note(), 1);
        std::string ending = file[strlen(file) - 1] == '\n' ? "\n" : "";
        EXPECT_EQ(read_file("text.txt"), "one\ntwo\nthree" + ending);
    }
}

// A pass saves only a text that differs from the one saved last, or any
// text while saves are failing; deciding leaves nothing behind.
TEST_F(NoteFolder, SaveIfChangedWritesOnlyWhatDiffers) {
    NoteState& note = program.note;
    EXPECT_EQ(save_note_if_changed(), SaveOutcome::UNCHANGED);  // nothing held, nothing saved
    EXPECT_FALSE(exists("text.txt"));

    const std::string text = std::string(70000, 'a') + "\xC3\xA9";  // several pieces
    set_text(text.c_str());
    EXPECT_EQ(save_note_if_changed(), SaveOutcome::SAVED);
    EXPECT_EQ(read_file("text.txt"), text);
    TextHasher hasher;
    hasher.add(text.data(), text.size());
    EXPECT_EQ(note.words.saved_digest, hasher.digest());
    EXPECT_EQ(note.words.saved_digest, text_digest(note.words.text));

    struct stat before, after;
    ASSERT_EQ(stat("text.txt", &before), 0);
    EXPECT_EQ(save_note_if_changed(), SaveOutcome::UNCHANGED);
    note.words.save_failing = 1;  // a failed save left text.txt as it was: nothing to write, no failure
    EXPECT_EQ(save_note_if_changed(), SaveOutcome::UNCHANGED);
    EXPECT_EQ(note.words.save_failing, 0);
    note.words.saved_digest = UNKNOWN_TEXT_DIGEST;  // a save tore it: written again
    EXPECT_EQ(save_note_if_changed(), SaveOutcome::SAVED);
    ASSERT_EQ(stat("text.txt", &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);

    set_text((text + "b").c_str());
    EXPECT_EQ(save_note_if_changed(), SaveOutcome::SAVED);
    EXPECT_EQ(read_file("text.txt"), text + "b");
    set_text("");
    EXPECT_EQ(save_note_if_changed(), SaveOutcome::SAVED);
    EXPECT_EQ(read_file("text.txt"), "");
    EXPECT_EQ(note.words.saved_digest, EMPTY_TEXT_DIGEST);
    EXPECT_EQ(system("ls -A | grep -v '^text.txt$' | grep -q ."), 256) << "a temporary file was left behind";
}

TEST_F(NoteFolder, SaveKeepsLinksAndPermissions) {
    ASSERT_EQ(mkdir("real", 0755), 0);
    write_file("real/note", "old");
    ASSERT_EQ(chmod("real/note", 0640), 0);
    ASSERT_EQ(symlink("real/note", "text.txt"), 0);
    set_text("new");
    ASSERT_EQ(save_note(), 1);
    struct stat st;
    ASSERT_EQ(lstat("text.txt", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file("real/note"), "new");
    ASSERT_EQ(stat("real/note", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(NoteFolder, FailedSaveKeepsTheOldFileAndSaysSoOnce) {
    ASSERT_EQ(mkdir("text.txt", 0755), 0);  // nothing can be renamed over a folder
    set_text("typed");
    testing::internal::CaptureStderr();
    EXPECT_EQ(save_note(), 0);
    EXPECT_EQ(save_note(), 0);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("text.txt"), std::string::npos);
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;  // one line for the whole run of failures
    EXPECT_EQ(system("ls -A | grep -v '^text.txt$' | grep -q ."), 256) << "a temporary file was left behind";
    EXPECT_EQ(note_trouble(), "Cannot save text.txt: Is a directory: retrying");

    ASSERT_EQ(rmdir("text.txt"), 0);
    EXPECT_EQ(save_note(), 1);
    EXPECT_EQ(read_file("text.txt"), "typed");
    EXPECT_EQ(note_trouble(), "");
}

TEST_F(NoteFolder, UndecodableTextIsKeptBesideBeforeTheFirstSave) {
    static const char raw[] = "caf\xE9 ok\nnul\0byte\n";
    const std::string original(raw, sizeof raw - 1);
    write_file("text.txt", original);
    write_file("text.txt.bak", "an older backup");
    while (!note_notice_current().empty()) note_notice_dismiss();
    note_load_text();
    EXPECT_EQ(program.note.words.backup_pending, 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(save_note(), 1);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("text.txt.bak.1"), std::string::npos) << said;
    EXPECT_EQ(note_notice_current(), "text.txt was not valid UTF-8: converted, original in text.txt.bak.1");
    EXPECT_EQ(read_file("text.txt.bak.1"), original);
    EXPECT_EQ(read_file("text.txt.bak"), "an older backup");
    note_notice_dismiss();
    ASSERT_EQ(save_note(), 1);
    EXPECT_FALSE(exists("text.txt.bak.2"));  // one backup per load
    EXPECT_EQ(note_notice_current(), "");    // and one notice
}

// With no backup possible the text is not saved over it; the failure is said
// once for the run, however often saves try again.
TEST_F(NoteFolder, BackupThatCannotBeWrittenIsSaidOnce) {
    write_file("text.txt", "caf\xE9");
    write_file("text.txt.bak", "");
    for (int n = 1; n < 1000; n++) write_file("text.txt.bak." + std::to_string(n), "");  // every name taken
    note_load_text();
    set_text("caf\xC3\xA9!");
    testing::internal::CaptureStderr();
    for (int pass = 0; pass < 3; pass++) EXPECT_EQ(save_note(), 0);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_EQ(read_file("text.txt"), "caf\xE9");
    EXPECT_EQ(note_trouble(), "Cannot back up text.txt before saving: File exists: retrying");

    ASSERT_EQ(unlink("text.txt.bak.500"), 0);
    EXPECT_EQ(save_note(), 1);
    EXPECT_EQ(read_file("text.txt.bak.500"), "caf\xE9");
    EXPECT_EQ(read_file("text.txt"), "caf\xC3\xA9!");
    EXPECT_EQ(note_trouble(), "");
}

// Puts `value` into the environment variable for the test's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_.empty())
            unsetenv(name_);
        else
            setenv(name_, old_.c_str(), 1);
    }

private:
    const char* name_;
    std::string old_;
};

// The one file in `folder`, or empty when there is not exactly one.
std::string only_file(const std::string& folder) {
    std::string names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names += (names.empty() ? "" : "\n") + std::string(entry->d_name);
        closedir(dir);
    }
    return names.find('\n') == std::string::npos && !names.empty() ? folder + "/" + names : "";
}

// Text the last save could not keep goes beside text.txt, else to the state
// folder, else to the temporary folder; only when none takes it does the
// exit status say so.
TEST_F(NoteFolder, UnsavedTextIsRescuedWhereverItFits) {
    // Long enough for several pieces, with a pair across a piece boundary
    // and a lone surrogate that has no UTF-8 form.
    std::string text = std::string(4095, 'a') + "\xF0\x9F\x98\x80" + std::string(5000, 'b');
    set_text((text + "\xED\xA0\x80" "end").c_str());
    text += "\xEF\xBF\xBD" "end";
    const std::string here = folder_.path();
    ScopedEnv state("XDG_STATE_HOME", here + "/state");  // the rescues are recorded there

    program.note.words.saved_digest = text_digest(program.note.words.text);  // text.txt holds it: nothing to rescue
    note_rescue_unsaved();
    EXPECT_FALSE(exists("text.txt.unsaved"));
    program.note.words.saved_digest = EMPTY_TEXT_DIGEST;

    testing::internal::CaptureStderr();
    note_rescue_unsaved();
    note_rescue_unsaved();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file("text.txt.unsaved"), text);
    EXPECT_EQ(read_file("text.txt.unsaved.1"), text);
    EXPECT_NE(said.find(here + "/text.txt.unsaved.1\n"), std::string::npos) << said;
    EXPECT_EQ(program.exit_status, 0);

    // A folder that is gone takes no file; nor does a path through a file.
    ASSERT_EQ(mkdir("gone", 0700), 0);
    ASSERT_EQ(chdir("gone"), 0);
    ASSERT_EQ(rmdir((here + "/gone").c_str()), 0);
    ScopedEnv temporary("TMPDIR", here + "/tmp");
    testing::internal::CaptureStderr();
    note_rescue_unsaved();
    said = testing::internal::GetCapturedStderr();
    std::string rescued = only_file(here + "/state/papyro");
    ASSERT_NE(rescued, "");
    EXPECT_EQ(read_file(rescued), text);
    EXPECT_NE(said.find(rescued), std::string::npos) << said;

    write_file("file", "");
    setenv("XDG_STATE_HOME", (here + "/file").c_str(), 1);
    note_rescue_unsaved();
    rescued = only_file(here + "/tmp");
    ASSERT_NE(rescued, "");
    EXPECT_EQ(read_file(rescued), text);
    EXPECT_EQ(program.exit_status, 0);

    setenv("TMPDIR", (here + "/file").c_str(), 1);
    testing::internal::CaptureStderr();
    note_rescue_unsaved();
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(program.exit_status, 1);
    EXPECT_NE(said.find("no rescue file could be written"), std::string::npos) << said;
}

// Rescue names in a shared folder fit in a file name however long the note
// folder's name: cut on a character boundary, with a mark that keeps apart
// the names that differ only past the cut.
TEST_F(NoteFolder, RescueNamesFitAFileName) {
    const std::string when = "20240102-030405";
    const std::string e_acute = "\xC3\xA9", smile = "\xF0\x9F\x98\x80";
    auto times = [](const std::string& piece, size_t count) {
        std::string s;
        while (count--) s += piece;
        return s;
    };
    const struct {
        std::string note_name;
        int n;
        std::string expected;  // empty: cut, checked below
    } cases[] = {
        {"shopping", 0, "shopping-20240102-030405.txt"},
        {"shopping", 12, "shopping-20240102-030405-12.txt"},
        {"caf" + e_acute, 1, "caf" + e_acute + "-20240102-030405-1.txt"},
        {std::string(235, 'a'), 0, std::string(235, 'a') + "-20240102-030405.txt"},  // just fits
        {std::string(236, 'a'), 0, ""},
        {std::string(234, 'a'), 3, ""},  // the number of the try pushes it over
        {std::string(255, 'a'), 999, ""},
        {times(e_acute, 127) + "x", 0, ""},   // two-byte characters
        {"ab" + times(smile, 63), 0, ""},     // four-byte characters, cut at every offset
        {"abc" + times(smile, 63), 0, ""},
        {"abcd" + times(smile, 63), 0, ""},
    };
    std::vector<std::string> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note_name);
        std::string name = note_rescue_name(c.note_name, when, c.n);
        names.push_back(name);
        EXPECT_LE(name.size(), size_t{NAME_MAX});
        if (!c.expected.empty()) {
            EXPECT_EQ(name, c.expected);
            continue;
        }
        size_t mark = name.rfind('~');
        ASSERT_NE(mark, std::string::npos) << name;
        EXPECT_GT(mark, 200u) << name;  // most of the name is kept
        EXPECT_EQ(c.note_name.compare(0, mark, name, 0, mark), 0) << name;
        EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) << name;
        std::string tail = "-" + when + (c.n ? "-" + std::to_string(c.n) : "") + ".txt";
        EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0) << strerror(errno);
        if (fd >= 0) close(fd);
    }
    // Long names that differ only past the cut.
    EXPECT_NE(note_rescue_name(std::string(250, 'a') + "1", when, 0),
              note_rescue_name(std::string(250, 'a') + "2", when, 0));
}

// A rescue is recorded outside the note's folder, told by a notice at the
// next start until that notice is closed, and forgotten once its file is
// gone.
TEST_F(NoteFolder, RescueIsToldAtTheNextStartUntilDismissed) {
    const std::string here = folder_.path();
    ScopedEnv state("XDG_STATE_HOME", here + "/state");
    ScopedEnv temporary("TMPDIR", here + "/tmp");
    set_text("words");
    testing::internal::CaptureStderr();
    note_rescue_unsaved();
    note_rescue_unsaved();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(exists("text.txt.unsaved.1"));
    auto recorded = [&] {
        bool found = false;
        if (DIR* dir = opendir((here + "/state/papyro").c_str())) {
            while (dirent* entry = readdir(dir)) found = found || strncmp(entry->d_name, ".rescued-", 9) == 0;
            closedir(dir);
        }
        return found;
    };
    EXPECT_TRUE(recorded());

    note_rescue_notices();
    EXPECT_EQ(note_notice_current(), "Unsaved text was kept in " + here + "/text.txt.unsaved.1");
    note_notice_dismiss();
    EXPECT_EQ(note_notice_current(), "Unsaved text was kept in " + here + "/text.txt.unsaved");
    note_notice_dismiss();
    EXPECT_EQ(note_notice_current(), "");
    EXPECT_FALSE(recorded());
    note_rescue_notices();  // the next start: both were closed
    EXPECT_EQ(note_notice_current(), "");

    note_rescue_unsaved();
    ASSERT_EQ(unlink("text.txt.unsaved.2"), 0);  // the user took the words elsewhere
    EXPECT_TRUE(recorded());
    note_rescue_notices();
    EXPECT_EQ(note_notice_current(), "");
    EXPECT_FALSE(recorded());
}

}  // namespace
