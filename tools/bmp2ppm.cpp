// bmp2ppm IN.bmp OUT.ppm: decodes an image through the runtime's decoder
// chain and writes it as binary PPM (P6, maxval 255).
//
// The output appears whole or not at all: the PPM is built in a temporary
// file beside OUT, and only a fully written file is renamed onto OUT. Every
// failure is one line on stderr naming the file and the reason, with exit
// status 1.
//
// Pixels are not copied on the way: the input file is mapped and offered to
// the chain in place, and the rows are decoded straight into a mapping of the
// temporary file, after the PPM header. An input that cannot be mapped goes
// to the chain as a stream; an output that cannot be mapped is decoded into
// memory and written.
//
// The decoder reads the mapped input once, front to back, and every page it
// has read would stay in the resident set until the end: for a large image
// as much again as the output. While it runs, a helper thread lets go of the
// input's pages every few milliseconds. That is safe for a file mapping that
// is never written: a page still wanted is mapped again, with the same bytes,
// from the file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/image/bmp.h"
#include "runtime/image/decoders.h"

namespace {

// Run with a standard stream closed, the input or the temporary output would
// take its number, and a report meant for stderr could land in the output.
// /dev/null holds the numbers 0, 1 and 2 instead.
void fill_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int opened = open("/dev/null", O_RDWR);  // the lowest free number: this one
        if (opened > STDERR_FILENO) close(opened);
        if (opened < 0) return;
    }
}

constexpr const char* NOT_AN_IMAGE = "not an image this program can decode";

int fail(const char* file, const char* reason) {
    std::fprintf(stderr, "bmp2ppm: %s: %s\n", file, reason);
    return 1;
}

// The input file's mapping; empty when the file went to the chain as a stream.
struct Input {
    void* map = nullptr;
    size_t size = 0;
};

// Offers the file at `path` to the chain, mapped when it can be; on failure
// returns the reason.
const char* open_input(const char* path, Input* input) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat info;
    int error = fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (error) {
        close(fd);
        return std::strerror(error);
    }
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        size_t size = static_cast<size_t>(info.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            close(fd);  // the mapping keeps the file open
            *input = {map, size};
            return decoder_try_memory(map, size) ? nullptr : NOT_AN_IMAGE;
        }
    }
    FILE* stream = fdopen(fd, "rb");
    if (!stream) {
        error = errno;
        close(fd);
        return std::strerror(error);
    }
    return decoder_try_stream(stream) ? nullptr : NOT_AN_IMAGE;
}

// Lets go of the input's resident pages every few milliseconds for as long
// as it lives; nothing for inputs too small to matter.
class InputRelease {
public:
    explicit InputRelease(const Input& input) : input_(input) {
        if (input.map && input.size >= WORTHWHILE) helper_ = std::thread([this] { run(); });
    }
    ~InputRelease() {
        if (!helper_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        helper_.join();
    }

private:
    static constexpr size_t WORTHWHILE = size_t{8} << 20;

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(2), [this] { return done_; }))
            madvise(input_.map, input_.size, MADV_DONTNEED);
    }

    Input input_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread helper_;
};

// The temporary file that becomes OUT, sized for the whole PPM.
struct Output {
    std::string temporary;
    int fd = -1;
    size_t size = 0;
    uint8_t* map = nullptr;  // the whole file; null when it could not be mapped
};

void discard(Output* out) {
    if (out->map) munmap(out->map, out->size);
    if (out->fd >= 0) close(out->fd);
    unlink(out->temporary.c_str());
}

// Makes the temporary file beside `path`; on failure returns the reason.
const char* create_output(const char* path, size_t size, Output* out) {
    out->temporary = std::string(path) + ".XXXXXX";
    out->size = size;
    out->fd = mkstemp(out->temporary.data());
    if (out->fd < 0) return std::strerror(errno);
    // mkstemp makes the file private; give it the mode a plain create would.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(out->fd, 0666 & ~mask);
    // The room is claimed now, so that a full disk is a report here rather
    // than a fault in the middle of writing through the mapping.
    if (int error = posix_fallocate(out->fd, 0, static_cast<off_t>(size))) {
        discard(out);
        return std::strerror(error);
    }
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, out->fd, 0);
    out->map = map == MAP_FAILED ? nullptr : static_cast<uint8_t*>(map);
    return nullptr;
}

// A mapped file that shrinks while it is in use faults on the missing pages:
// the input when someone truncates it, the output only when someone truncates
// our temporary file. The handler does only what is safe in a signal
// handler: it reports, removes the temporary file and exits.
struct {
    const uint8_t* output;  // the output's mapping, null when not mapped
    size_t output_size;
    std::string input_message;
    std::string output_message;
    std::string temporary;
} bus_report;

void on_bus_error(int, siginfo_t* info, void*) {
    const auto* at = static_cast<const uint8_t*>(info->si_addr);
    bool in_output = bus_report.output && at >= bus_report.output && at < bus_report.output + bus_report.output_size;
    const std::string& message = in_output ? bus_report.output_message : bus_report.input_message;
    ssize_t ignored = write(2, message.data(), message.size());
    (void)ignored;
    unlink(bus_report.temporary.c_str());
    _exit(1);
}

void report_bus_errors(const char* in, const char* path, const Output& out) {
    bus_report = {out.map, out.size, std::string("bmp2ppm: ") + in + ": the file changed while it was read\n",
                  std::string("bmp2ppm: ") + path + ": the file changed while it was written\n", out.temporary};
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGBUS, &action, nullptr);
}

// Where a conversion failed: the file to name and the reason.
struct Failure {
    const char* file = nullptr;
    const char* reason = nullptr;
};

bool failed(Failure* f, const char* file, const char* reason) {
    *f = {file, reason};
    return false;
}

// 0, or the error number of the write that failed.
int write_all(int fd, const uint8_t* data, size_t size) {
    for (size_t done = 0; done < size;) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += size_t(n);
    }
    return 0;
}

// Decodes the recognised image into a new file that replaces `path`.
bool write_ppm(const Input& input, const char* in, const char* path, Failure* f) {
    const int32_t width = decoder_width(), height = decoder_height();
    char header[48];
    const size_t header_size = size_t(std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height));
    Output out;
    if (const char* reason = create_output(path, header_size + size_t(width) * 3 * height, &out)) {
        decoder_finish();
        return failed(f, path, reason);
    }
    uint8_t* file = out.map ? out.map : static_cast<uint8_t*>(std::calloc(out.size, 1));
    if (!file) {
        decoder_finish();
        discard(&out);
        return failed(f, in, "not enough memory for the image");
    }
    report_bus_errors(in, path, out);
    std::memcpy(file, header, header_size);
    bool ok;
    {
        InputRelease release(input);
        ok = decoder_decode(file + header_size, width * 3, 0) || failed(f, in, "the image could not be decoded");
    }
    if (!out.map) {
        if (int error = ok ? write_all(out.fd, file, out.size) : 0) ok = failed(f, path, std::strerror(error));
        std::free(file);
    }
    if (ok) {
        int closed = close(out.fd);
        out.fd = -1;
        if (closed != 0) ok = failed(f, path, std::strerror(errno));
    }
    if (ok && std::rename(out.temporary.c_str(), path) != 0) ok = failed(f, path, std::strerror(errno));
    if (!ok) discard(&out);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    fill_standard_streams();
    if (argc != 3) {
        std::fprintf(stderr, "usage: bmp2ppm IN.bmp OUT.ppm\n");
        return 1;
    }
    decoders_start();
    bmp_decoder_register();
    Input input;
    if (const char* reason = open_input(argv[1], &input)) return fail(argv[1], reason);
    Failure failure;
    return write_ppm(input, argv[1], argv[2], &failure) ? 0 : fail(failure.file, failure.reason);
}
