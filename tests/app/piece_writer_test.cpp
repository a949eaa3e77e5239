// The threaded writer of the note's saves: every byte in order, whatever the
// pieces, and a failed write reported rather than lost.
#include "app/piece_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_folder.h"

namespace {

// Bytes that show a piece out of place: each position holds its own value.
std::string numbered_bytes(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; i++) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST(PieceWriter, WritesEveryByteInOrder) {
    xtest::TempFolder folder("pieces");
    // Below one buffer (no thread), exactly some buffers, and many buffers
    // in pieces that never line up with them.
    for (size_t length : {size_t{0}, size_t{5000}, size_t{2} << 20, (size_t{7} << 20) + 12345}) {
        std::string bytes = numbered_bytes(length);
        std::string path = folder.path() + "/out";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        PieceWriter writer(fd, length / 2);
        size_t piece = 1;
        for (size_t at = 0; at < length; piece = piece * 3 % 200003 + 1) {
            size_t n = std::min(piece, length - at);
            ASSERT_TRUE(writer.add(bytes.data() + at, n));
            at += n;
        }
        ASSERT_TRUE(writer.finish());
        close(fd);
        EXPECT_TRUE(folder.read("out") == bytes) << length << " bytes";
    }
}

TEST(PieceWriter, AFailedWriteIsReported) {
    for (size_t length : {size_t{100}, size_t{5} << 20}) {
        int fd = open("/dev/full", O_WRONLY);
        if (fd < 0) GTEST_SKIP() << "no /dev/full here";
        std::string bytes = numbered_bytes(length);
        PieceWriter writer(fd, length / 2);
        for (size_t at = 0; at < length; at += 65536)
            if (!writer.add(bytes.data() + at, std::min<size_t>(65536, length - at))) break;
        errno = 0;
        EXPECT_FALSE(writer.finish()) << length << " bytes";
        EXPECT_EQ(errno, ENOSPC);
        close(fd);
    }
}

}  // namespace
