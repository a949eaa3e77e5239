/*
 * PieceWriter gathers a save's bytes into buffers of up to a megabyte and writes them to fd_ on a
 * second thread, so that filling and writing overlap. add copies pieces into filling_; a full
 * buffer goes to queued_, where run writes it and returns it to spare_, with at most three buffers
 * made. The first error is kept in error_ and no later bytes are written. finish waits for all
 * that is queued, frees the buffers and reports the error through errno. Without a thread or
 * memory, bytes are written on the caller's thread.
 */
#include "app/piece_writer.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "app/note_files.h"

namespace {

constexpr size_t BUFFER_BYTES = size_t{1} << 20;
// The first buffer of a save starts as large as the text is expected to be,
// and grows from there: a short note never pays for a whole one.
constexpr size_t FIRST_BUFFER_BYTES = size_t{64} << 10;
constexpr int MAX_BUFFERS = 3;  // one filling, one writing, one waiting

}  // namespace

PieceWriter::~PieceWriter() {
    if (thread_.joinable()) finish();
}

bool PieceWriter::write_now(const char* bytes, size_t length) {
    if (!write_all(fd_, bytes, length)) return false;
    // Starts the written range on its way to disk without waiting for it.
    sync_file_range(fd_, written_, static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
    written_ += static_cast<off_t>(length);
    return true;
}

void PieceWriter::run() {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        changed_.wait(held, [this] { return !queued_.empty() || closing_; });
        // closing_ ends the loop only once the queue is empty, so every buffer handed over is
        // written before the join.
        if (queued_.empty()) return;
        Buffer buffer = std::move(queued_.front());
        queued_.pop_front();
        // After an error, queued buffers are dropped unwritten but still go back to spare_, so a
        // caller waiting in hand_over is woken.
        bool failed = error_ != 0;
        held.unlock();
        int error = 0;
        if (!failed && !write_now(buffer.data(), buffer.size())) error = errno ? errno : EIO;
        buffer.clear();
        held.lock();
        if (error && !error_) error_ = error;
        spare_.push_back(std::move(buffer));
        changed_.notify_all();
    }
}

void PieceWriter::hand_over() {
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&PieceWriter::run, this);
        } catch (const std::system_error&) {
            // No second thread: the text is written here, in turn.
            if (!error_ && !write_now(filling_.data(), filling_.size())) error_ = errno ? errno : EIO;
            filling_.clear();
            return;
        }
    }
    std::unique_lock<std::mutex> held(lock_);
    queued_.push_back(std::move(filling_));
    filling_ = Buffer();
    changed_.notify_all();
    // buffers_ counts buffers made, not buffers in use: once three exist and none is spare, the
    // caller waits until run returns one.
    if (spare_.empty() && buffers_ >= MAX_BUFFERS) changed_.wait(held, [this] { return !spare_.empty(); });
    if (!spare_.empty()) {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
    }
}

bool PieceWriter::make_room() {
    if (filling_.capacity() == BUFFER_BYTES) {
        hand_over();
        // Capacity 0 means nothing came back because fewer than three buffers exist, so a new one
        // is reserved below.
        if (filling_.capacity() > 0) return true;  // a written one back
    }
    try {
        if (filling_.capacity() == 0) {
            bool first = !thread_.joinable();
            // For example, an expected 10 KB gets 64 KiB, which then grows fourfold (256 KiB, then
            // 1 MiB) while the save goes on.
            filling_.reserve(first ? std::clamp(expected_, FIRST_BUFFER_BYTES, BUFFER_BYTES) : BUFFER_BYTES);
            buffers_++;
        } else {
            filling_.reserve(std::min(filling_.capacity() * 4, BUFFER_BYTES));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool PieceWriter::add(const char* bytes, size_t length) {
    while (length > 0) {
        if (filling_.size() == filling_.capacity() && !make_room()) {
            // No memory for a buffer: what is queued goes first, then the
            // piece itself, in turn.
            drain();
            if (!error_ && !write_now(bytes, length)) error_ = errno ? errno : EIO;
            return error_ == 0;
        }
        size_t room = filling_.capacity() - filling_.size();
        size_t n = length < room ? length : room;
        filling_.insert(filling_.end(), bytes, bytes + n);
        bytes += n;
        length -= n;
    }
    // run may set error_ at the same time.
    std::lock_guard<std::mutex> held(lock_);
    return error_ == 0;
}

void PieceWriter::drain() {
    if (!filling_.empty()) {
        if (thread_.joinable()) {
            hand_over();
        } else {
            if (!error_ && !write_now(filling_.data(), filling_.size())) error_ = errno ? errno : EIO;
            filling_.clear();
        }
    }
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> held(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
    // Cleared after the join so that a later save can start a thread again.
    closing_ = false;
}

bool PieceWriter::finish() {
    drain();
    queued_.clear();
    spare_.clear();
    filling_ = Buffer();
    buffers_ = 0;
    if (error_) errno = error_;
    return error_ == 0;
}
