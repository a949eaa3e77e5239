// The bmp2ppm tool run as a program: the PPM it writes, its one-line failure
// reports, and that a failure leaves the output untouched.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/image/bmp.h"
#include "runtime/image/decoders.h"
#include "tests/image/bmp_builder.h"

// Declared here so each spawned tool gets this process's environment through posix_spawn.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using bmp_test::Bytes;

// The result of one run. status stays -1 unless the child was spawned, reaped and exited normally,
// so a spawn failure or a signal matches neither 0 nor 1.
struct Outcome {
    int status = -1;
    std::string error;  // what the tool printed on stderr
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

class Bmp2ppm : public ::testing::Test {
protected:
    // Each test gets a fresh directory. mkdtemp rewrites the XXXXXX in place, so the pattern must
    // be a writable array rather than a literal.
    void SetUp() override {
        char pattern[] = "/tmp/bmp2ppm_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The tmpfs is detached first so that remove_all can delete the mount point itself. Only
        // one mount is remembered, so a test may mount at most once.
        if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
        fs::remove_all(dir_);
    }

    // A tmpfs of `size` at dir_/name, or an empty path where mounting is refused.
    fs::path mount_small(const std::string& name, const std::string& size) {
        fs::path at = dir_ / name;
        fs::create_directory(at);
        // Mounting needs privilege. On refusal the empty path lets the caller skip. The option
        // string, for example "size=256k", caps the tmpfs.
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return {};
        mounted_ = at;
        return at;
    }

    void write_bmp(const fs::path& path, const bmp_test::BmpLayout& layout) {
        Bytes bmp = bmp_test::make_bmp(layout);
        write_file(path, std::string(bmp.begin(), bmp.end()));
    }

    // args is taken by value because argv needs mutable char pointers into it, and those stay
    // valid while args lives.
    Outcome run(std::vector<std::string> args) {
        fs::path err = dir_ / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // File descriptor 2 of the child is opened onto err and truncated, so each run captures
        // only its own report.
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // argv[0] is the tool's own path.
        args.insert(args.begin(), BMP2PPM);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        Outcome r;
        pid_t pid;
        int wait_status = 0;
        // waitpid runs only after a successful spawn, and the status is read only for a normal
        // exit.
        if (posix_spawn(&pid, BMP2PPM, &actions, nullptr, argv.data(), environ) == 0 &&
            waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status))
            r.status = WEXITSTATUS(wait_status);
        posix_spawn_file_actions_destroy(&actions);
        r.error = read_text(err);
        // The capture file is removed so that listing() shows only what the test or the tool
        // wrote.
        fs::remove(err);
        return r;
    }

    // Only the files the test put there, so no temporary output was left.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        // The names are sorted so comparisons do not depend on directory order.
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    fs::path mounted_;
};

// A 24-bit image of `width` x `height` whose every byte differs from its
// neighbours, so that a misplaced row or channel shows.
bmp_test::BmpLayout gradient(int32_t width, int32_t height) {
    bmp_test::BmpLayout layout;
    layout.width = width;
    layout.height = height;
    // Byte i of row y is (i * 7 + y * 13) mod 256. For example, row 1, byte 2 is 14 + 13 = 27,
    // while its neighbours are 20 and 34.
    std::vector<Bytes> rows(height, Bytes(size_t(width) * 3));
    for (int32_t y = 0; y < height; y++)
        for (size_t i = 0; i < rows[y].size(); i++) rows[y][i] = uint8_t(i * 7 + y * 13);
    layout.pixels = bmp_test::padded_rows(rows);
    return layout;
}

// One line that names the file: "bmp2ppm: FILE: reason\n".
void expect_report(const Outcome& r, const std::string& file) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error.rfind("bmp2ppm: " + file + ": ", 0), 0u) << r.error;
    EXPECT_EQ(std::count(r.error.begin(), r.error.end(), '\n'), 1) << r.error;
    EXPECT_EQ(r.error.back(), '\n');
}

TEST_F(Bmp2ppm, WritesBinaryPpmTopRowFirst) {
    bmp_test::BmpLayout layout;
    layout.width = 2;
    layout.height = 2;
    // The first row given is the bottom of the image, and each pixel is stored blue, green, red.
    // {255, 0, 0} is therefore blue, and it lands in the PPM's last row as 00 00 FF.
    layout.pixels = bmp_test::padded_rows({{255, 0, 0, 0, 255, 0}, {0, 0, 255, 255, 255, 255}});
    Bytes bmp = bmp_test::make_bmp(layout);
    write_file(dir_ / "in.bmp", std::string(bmp.begin(), bmp.end()));
    Outcome r = run({dir_ / "in.bmp", dir_ / "out.ppm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "");
    // The header "P6\n2 2\n255\n" is 11 bytes, plus 2 * 2 * 3 pixel bytes, for 23 in all. The
    // length is given because the data holds zero bytes.
    EXPECT_EQ(read_text(dir_ / "out.ppm"), std::string("P6\n2 2\n255\n"
                                                       "\xFF\x00\x00\xFF\xFF\xFF"
                                                       "\x00\x00\xFF\x00\xFF\x00",
                                                       23));
    // Nothing beyond input and output, so no temporary file was left next to the output.
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.bmp", "out.ppm"}));
}

// Large enough for the rows to be mapped ahead, with a row length that is
// no multiple of the page size.
TEST_F(Bmp2ppm, LargeImageMatchesTheDecoder) {
    // A row of 701 * 3 = 2103 bytes.
    const bmp_test::BmpLayout layout = gradient(701, 500);
    write_bmp(dir_ / "in.bmp", layout);
    ASSERT_EQ(run({dir_ / "in.bmp", dir_ / "out.ppm"}).status, 0);
    // The decoder is run in this process to compute the expected image independently. Each value
    // in d.pixels is 0xRRGGBB and is expanded into the three PPM bytes.
    decoders_start();
    bmp_decoder_register();
    bmp_test::Decoded d = bmp_test::decode(bmp_test::make_bmp(layout));
    std::string expected = "P6\n701 500\n255\n";
    for (uint32_t rgb : d.pixels) expected += {char(rgb >> 16), char(rgb >> 8), char(rgb)};
    // EXPECT_TRUE on == keeps a mismatch from printing both 1,051,500-byte pixel strings.
    EXPECT_TRUE(read_text(dir_ / "out.ppm") == expected);
}

TEST_F(Bmp2ppm, AFullDiskIsReportedAndLeavesNothing) {
    fs::path small = mount_small("small", "256k");
    if (small.empty()) GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
    // The 15-byte header plus 400 * 300 * 3 pixel bytes is more than the 256 KiB tmpfs holds.
    write_bmp(dir_ / "in.bmp", gradient(400, 300));  // a PPM of 360,015 bytes
    // Earlier content that must survive the failed write.
    write_file(small / "out.ppm", "keep");
    Outcome r = run({dir_ / "in.bmp", small / "out.ppm"});
    expect_report(r, small / "out.ppm");
    EXPECT_NE(r.error.find(std::strerror(ENOSPC)), std::string::npos) << r.error;
    EXPECT_EQ(read_text(small / "out.ppm"), "keep");
    // Only out.ppm remains in the mount, so no partial file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1);
}

TEST_F(Bmp2ppm, FailuresReportOneLineAndLeaveTheOutputAlone) {
    write_file(dir_ / "text.bmp", "this is not an image");
    write_file(dir_ / "out.ppm", "keep");
    bmp_test::BmpLayout layout;
    layout.pixels = bmp_test::padded_rows({{1, 2, 3}});
    Bytes bmp = bmp_test::make_bmp(layout);
    write_file(dir_ / "good.bmp", std::string(bmp.begin(), bmp.end()));
    struct Case {
        std::string in, out, named;
    };
    // The parent directory "no" does not exist.
    const std::string missing_dir_out = dir_ / "no" / "out.ppm";
    // The cases are a missing input, a non-BMP input, a directory as input, and an output in a
    // missing directory. named is the path the report must mention.
    for (const Case& c : {Case{dir_ / "absent.bmp", dir_ / "out.ppm", dir_ / "absent.bmp"},
                          Case{dir_ / "text.bmp", dir_ / "out.ppm", dir_ / "text.bmp"},
                          Case{dir_.string(), dir_ / "out.ppm", dir_.string()},
                          Case{dir_ / "good.bmp", missing_dir_out, missing_dir_out}}) {
        SCOPED_TRACE(c.in + " -> " + c.out);
        expect_report(run({c.in, c.out}), c.named);
        EXPECT_EQ(read_text(dir_ / "out.ppm"), "keep");
    }
    // No failing run created a file, and absent.bmp stays absent.
    EXPECT_EQ(listing(), (std::vector<std::string>{"good.bmp", "out.ppm", "text.bmp"}));
}

TEST_F(Bmp2ppm, WrongArgumentCountIsAFailure) {
    // With one argument there is no file to name, so only the single line is required.
    Outcome r = run({"only-one"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.error.begin(), r.error.end(), '\n'), 1);
}

TEST_F(Bmp2ppm, SuiteBadAndQuestionableFilesConvertOrReport) {
    const fs::path suite = BMPSUITE_DIR;
    // The test is skipped unless the suite's MANIFEST.tsv is present under BMPSUITE_DIR.
    if (!fs::exists(suite / "MANIFEST.tsv")) GTEST_SKIP() << "BMP suite not found at " << suite;
    for (const char* set : {"b", "q"}) {
        for (const auto& file : fs::directory_iterator(suite / set)) {
            SCOPED_TRACE(file.path().string());
            fs::path out = dir_ / "out.ppm";
            Outcome r = run({file.path(), out});
            if (r.status == 0) {
                std::string ppm = read_text(out);
                int width = 0, height = 0, consumed = 0;
                // %n stores how many characters the header took. It is not counted in the return
                // value, so a good header gives 2.
                ASSERT_EQ(sscanf(ppm.c_str(), "P6\n%d %d\n255\n%n", &width, &height, &consumed), 2);
                // The file must be exactly the header plus width * height * 3 bytes.
                EXPECT_EQ(ppm.size(), size_t(consumed) + size_t(width) * height * 3);
                EXPECT_EQ(r.error, "");
            } else {
                expect_report(r, file.path());
                // A refused input must not create the output.
                EXPECT_FALSE(fs::exists(out));
            }
            fs::remove(out);
            // Empty because out.ppm was just removed and run() deletes its capture file.
            EXPECT_TRUE(listing().empty());
        }
    }
}

}  // namespace
