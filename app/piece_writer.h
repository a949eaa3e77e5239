// Writes a text that arrives in pieces to a file, the writing done on a
// second thread while the caller produces the next pieces: reading a large
// note out of the editor and putting it into the file then overlap instead
// of taking turns. A short text never starts the thread. The disk is asked
// to start on each written stretch at once, so the sync at the end waits for
// the tail only.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class PieceWriter {
public:
    // `expected` is about how many bytes will come (the last save's size):
    // the first buffer is made to fit them, within the usual bounds.
    // `start` is where the file's offset stands, past bytes put there before.
    PieceWriter(int fd, size_t expected, off_t start = 0) : fd_(fd), expected_(expected), written_(start) {}
    ~PieceWriter();
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    // Takes a copy of the bytes; false once a write has failed.
    bool add(const char* bytes, size_t length);
    // Writes what is left and waits for every write; false with errno set
    // when any write failed.
    bool finish();

private:
    using Buffer = std::vector<char>;
    bool make_room();  // false when no buffer can be had
    void hand_over();
    void drain();  // writes everything taken so far and ends the thread
    bool write_now(const char* bytes, size_t length);
    void run();

    int fd_;
    size_t expected_;
    off_t written_ = 0;
    Buffer filling_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Buffer> queued_;   // full buffers, oldest first
    std::vector<Buffer> spare_;   // written buffers to fill again
    int buffers_ = 0;             // buffers made so far
    bool closing_ = false;
    int error_ = 0;               // errno of the first failed write; the writer's until joined
};
