// The program's state block in a folder of its own, for tests that call the
// note's steps in this process: the layers they need are started once, each
// test runs inside a fresh folder, and the state is given back and cleared
// before and after it as the entry clears it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/program.h"
#include "runtime/file/files.h"
#include "runtime/gadget/fonts.h"
#include "runtime/gadget/gadgets.h"
#include "runtime/text/strings.h"
#include "runtime/window/events.h"
#include "runtime/window/toolkit.h"
#include "runtime/window/windows.h"
#include "tests/support/temp_folder.h"

// Every layer a note window needs, started in this process as the entry
// starts them, for tests that build the window here.
inline void start_window_layers() {
    static char name[] = "papyro_test";
    static char* arguments[] = {name, nullptr};
    static int count = 1;
    static char** vector = arguments;
    strings_start();
    toolkit_start(&count, &vector);
    events_start();
    windows_start();
    gadgets_start();
    fonts_start();
    files_start();
}

class InNoteFolder : public ::testing::Test {
protected:
    explicit InNoteFolder(const char* name) : folder_(name) {}
    void SetUp() override {
        static bool started = false;
        if (!started) {
            strings_start();
            files_start();
            started = true;
        }
        ASSERT_FALSE(folder_.path().empty());
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        ASSERT_EQ(chdir(folder_.path().c_str()), 0);
        reset_program();
    }
    void TearDown() override {
        reset_program();
        ASSERT_EQ(chdir(previous_), 0);
    }
    static void reset_program() {
        NoteState& note = program.note;
        for (StringVar& line : note.look.settings) str_assign(&line, nullptr);
        str_assign(&note.words.text, nullptr);
        program = ProgramState{};
    }

    xtest::TempFolder folder_;
    char previous_[4096];
};
