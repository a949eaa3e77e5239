// The lifecycle linked against recording fakes of every layer: the order of
// the start and end steps cannot change without this test noticing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/lifecycle.h"
#include "app/program.h"

namespace {
// Each fake appends its own name here, so a test can compare the whole sequence of start and end
// calls at once.
std::vector<std::string> calls;
// The addresses the fake toolkit_start received, so a test can check that they point at the
// program's own argc and argv.
int* toolkit_argc = nullptr;
char*** toolkit_argv = nullptr;
// What the fake command-line step returns. COMMAND_LINE_RUN lets the lifecycle go on, and the last
// test tries 0, 1 and 2 in turn.
int32_t command_line_status = COMMAND_LINE_RUN;
}  // namespace

int32_t note_command_line(int*, char***) {
    calls.push_back("note_command_line");
    return command_line_status;
}

void strings_start() { calls.push_back("strings_start"); }
void toolkit_start(int* argc, char*** argv) {
    calls.push_back("toolkit_start");
    toolkit_argc = argc;
    toolkit_argv = argv;
}
void decoders_start() { calls.push_back("decoders_start"); }
int bmp_decoder_register() {
    calls.push_back("bmp_decoder_register");
    return 1;
}
void images_start() { calls.push_back("images_start"); }
void events_start() { calls.push_back("events_start"); }
void windows_start() { calls.push_back("windows_start"); }
void gadgets_start() { calls.push_back("gadgets_start"); }
void fonts_start() { calls.push_back("fonts_start"); }
void files_start() { calls.push_back("files_start"); }
// Setting this to false makes the folder claim fail, as it would when another note already holds
// the folder. The test that sets it restores it to true.
bool claim_succeeds = true;
bool note_claim_folder() {
    calls.push_back("note_claim_folder");
    return claim_succeeds;
}
void note_load_settings() { calls.push_back("note_load_settings"); }
void note_load_text() { calls.push_back("note_load_text"); }
void note_window_run() { calls.push_back("note_window_run"); }
void files_end() { calls.push_back("files_end"); }
void fonts_end() { calls.push_back("fonts_end"); }
void windows_end() { calls.push_back("windows_end"); }
void images_end() { calls.push_back("images_end"); }

TEST(Lifecycle, StartsRunsAndEndsInTheFixedOrder) {
    calls.clear();
    char arg0[] = "papyro";
    char* argv[] = {arg0, nullptr};
    program.exit_status = 7;  // cleared at entry

    EXPECT_EQ(program_run(1, argv), 0);

    // Only files, fonts, windows and images have end steps, and they run in the reverse of their
    // start order.
    const std::vector<std::string> expected = {
        "note_command_line", "strings_start", "toolkit_start", "decoders_start", "bmp_decoder_register", "images_start",
        "events_start", "windows_start", "gadgets_start", "fonts_start", "files_start",
        "note_claim_folder", "note_load_settings", "note_load_text", "note_window_run",
        "files_end", "fonts_end", "windows_end", "images_end"};
    EXPECT_EQ(calls, expected);
}

TEST(Lifecycle, ASecondNoteInTheFolderEndsAfterTheClaim) {
    calls.clear();
    claim_succeeds = false;
    char arg0[] = "papyro";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(program_run(1, argv), 0);
    claim_succeeds = true;
    // After a failed claim, the settings, text and window steps are skipped, but every layer that
    // started still ends.
    const std::vector<std::string> expected = {
        "note_command_line", "strings_start", "toolkit_start", "decoders_start", "bmp_decoder_register",
        "images_start", "events_start", "windows_start", "gadgets_start", "fonts_start", "files_start",
        "note_claim_folder", "files_end", "fonts_end", "windows_end", "images_end"};
    EXPECT_EQ(calls, expected);
}

TEST(Lifecycle, ToolkitGetsTheAddressesOfTheKeptArguments) {
    char arg0[] = "papyro";
    char* argv[] = {arg0, nullptr};
    program_run(1, argv);
    EXPECT_EQ(toolkit_argc, &program.argc);
    EXPECT_EQ(toolkit_argv, &program.argv);
    // The fake toolkit takes out no options, so the kept count and vector stay as they were passed
    // in.
    EXPECT_EQ(program.argc, 1);
    EXPECT_EQ(program.argv, argv);
}

TEST(Lifecycle, ACommandLineThatEndsTheProgramStartsNoLayer) {
    char arg0[] = "papyro";
    char* argv[] = {arg0, nullptr};
    // Each status that ends the program becomes the result of program_run, and only the
    // command-line step is recorded.
    for (int32_t status : {0, 1, 2}) {
        calls.clear();
        command_line_status = status;
        EXPECT_EQ(program_run(1, argv), status);
        EXPECT_EQ(calls, std::vector<std::string>{"note_command_line"});
    }
    // Restored so that tests that run afterwards go through the whole lifecycle.
    command_line_status = COMMAND_LINE_RUN;
}
