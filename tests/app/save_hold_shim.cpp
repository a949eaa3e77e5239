// Loaded into the note with LD_PRELOAD, holds one of its saves at a chosen
// call, so that a test can land another program's write inside the save.
// SAVE_HOLD_CALL names the call ("fsync", or "rename" for the rename or
// exchange that puts the file in place), SAVE_HOLD_DIR a folder. The first
// such call on the save's temporary file makes "held" there and waits until
// the test makes "go"; every later call goes through.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr int WAIT_MS = 10000;  // the test fails long before this

bool is_temporary(const char* path) { return path && strstr(path, ".text.txt.papyro-") != nullptr; }

void hold(const char* call) {
    const char* wanted = getenv("SAVE_HOLD_CALL");
    const char* folder = getenv("SAVE_HOLD_DIR");
    if (!wanted || !folder || strcmp(wanted, call) != 0) return;
    std::string go = std::string(folder) + "/go";
    if (access(go.c_str(), F_OK) == 0) return;
    int held = open((std::string(folder) + "/held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (held >= 0) close(held);
    for (int waited = 0; waited < WAIT_MS && access(go.c_str(), F_OK) != 0; waited += 5) {
        timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    char link[4096] = "";
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(self.c_str(), link, sizeof link - 1);
    if (n > 0 && is_temporary(link)) hold("fsync");
    static auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
    if (is_temporary(from)) hold("rename");
    static auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

// The save may put its file in place by exchanging names.
extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
    if (is_temporary(from)) hold("rename");
    static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(from_folder, from, to_folder, to, flags);
}
