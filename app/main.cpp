// papyro: a desktop note kept above all windows, saved after every change.
// To understand everything else, start reading program_run() in lifecycle.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/lifecycle.h"

namespace {

// Started with a standard stream closed (`2>&-`, some launchers and cron),
// the next descriptor opened would take its number: the display connection
// would become "stderr", and the first line written there would corrupt the
// X protocol and freeze the note. /dev/null holds those numbers instead.
void fill_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is this one, as the lower ones are open by now.
        int opened = open("/dev/null", O_RDWR);
        if (opened > STDERR_FILENO) close(opened);
        if (opened < 0) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    fill_standard_streams();
    std::exit(program_run(argc, argv));
}
