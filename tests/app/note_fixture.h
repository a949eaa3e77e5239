// The built papyro, run as a user runs it: in a folder of its own, under a
// private X server and window manager, driven and checked from outside. The
// test binary registers the display environment itself.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/xtest.h"

namespace note_test {

constexpr int FILE_TIMEOUT_MS = 3000;
constexpr int EXIT_TIMEOUT_MS = 5000;

constexpr char DEFAULT_SETTINGS[] = "100\n80\n300\n200\nDejaVu Sans\n12\n0\n0\n000000\n";

// The user permissions bind: tests run as root, whom they do not.
constexpr uid_t NOBODY = 65534;

inline std::string read_path(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes of the one file in `folder` whose name begins with `prefix`;
// empty when there is not exactly one.
inline std::string only_file_text(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().string());
    return found.size() == 1 ? read_path(found[0]) : "";
}

// How a note is started: in the test's folder or a folder below it, with
// extra environment, under a command that runs it (setpriv, for instance).
struct Launch {
    std::string folder;                // below the test's folder; empty: the folder itself
    std::vector<std::string> env;      // "KEY=VALUE"
    std::vector<std::string> wrapper;  // put before the program
    std::string program = PAPYRO_BIN;
    int wait_ms = 0;  // for the window and the focus; 0: the harness's usual waits
};

class Note : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
    void TearDown() override {
        if (HasFailure()) std::cerr << "papyro's stderr:\n" << said() << "\n";
    }
    std::string path(const std::string& name) const { return folder_.path(name); }
    void write_file(const std::string& name, const std::string& bytes) const { folder_.write(name, bytes); }
    std::string read_file(const std::string& name) const { return folder_.read(name); }
    bool exists(const std::string& name) const { return folder_.exists(name); }
    void settings(const std::string& lines) { write_file("papyro.ini", lines); }

    // Starts the note and waits for its window and, when asked, the focus.
    xtest::XWindow start(bool focus = true) { return start(Launch{}, focus); }
    xtest::XWindow start(const Launch& launch, bool focus = true) {
        xtest::SpawnOptions options;
        options.cwd = launch.folder.empty() ? folder_.path() : path(launch.folder);
        options.env = launch.env;
        options.output_path = path("stderr.log");
        std::vector<std::string> argv = launch.wrapper;
        argv.push_back(launch.program);
        note_.emplace();  // a fresh process each start
        EXPECT_TRUE(note_->start(argv, options));
        xtest::XWindow window =
            xtest::find_window(note_->pid(), launch.wait_ms ? launch.wait_ms : xtest::START_TIMEOUT_MS);
        EXPECT_NE(window, 0u) << "no window appeared";
        if (window && focus) {
            EXPECT_TRUE(xtest::focus_window(window, launch.wait_ms ? launch.wait_ms : xtest::FOCUS_TIMEOUT_MS));
        }
        return window;
    }
    bool file_becomes(const std::string& name, const std::string& expected) {
        return xtest::wait_until([&] { return exists(name) && read_file(name) == expected; },
                                 FILE_TIMEOUT_MS);
    }
    bool stderr_says(const std::string& words) {
        return xtest::wait_until([&] { return said().find(words) != std::string::npos; }, FILE_TIMEOUT_MS);
    }
    std::optional<int> close_and_wait(xtest::XWindow window) {
        EXPECT_TRUE(xtest::wm_close(window));
        return note_->wait_exit(EXIT_TIMEOUT_MS);
    }
    std::string said() const { return read_file("stderr.log"); }

    // A folder below the test's, with the settings in it, both owned by nobody.
    std::string nobody_folder(const std::string& name) {
        EXPECT_EQ(mkdir(path(name).c_str(), 0755), 0);
        write_file(name + "/papyro.ini", DEFAULT_SETTINGS);
        EXPECT_EQ(chown(path(name).c_str(), NOBODY, NOBODY), 0);
        EXPECT_EQ(chown(path(name + "/papyro.ini").c_str(), NOBODY, NOBODY), 0);
        return name;
    }
    // Runs the note as nobody in `folder`, with a home and a state folder of
    // its own. The build may lie where nobody cannot reach it (a clone under
    // /root), so nobody runs a copy of the program.
    Launch as_nobody(const std::string& folder) {
        if (!exists("papyro")) {
            EXPECT_EQ(chmod(folder_.path().c_str(), 0755), 0);  // nobody must reach its folders
            nobody_folder("home");
            std::filesystem::copy_file(PAPYRO_BIN, path("papyro"));
            EXPECT_EQ(chmod(path("papyro").c_str(), 0755), 0);
        }
        return {folder,
                {"HOME=" + path("home"), "XDG_STATE_HOME=" + path("home/state")},
                {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                path("papyro")};
    }

    // Members end in reverse order: the note is ended before its folder goes.
    xtest::TempFolder folder_{"e2e"};
    std::optional<xtest::Process> note_;
};

}  // namespace note_test
