#include "frame_spool.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

#include "upload_stage.h"

namespace twengine {

namespace {

void put_be32(unsigned char* out, uint32_t v) {
    out[0] = uint8_t(v >> 24);
    out[1] = uint8_t(v >> 16);
    out[2] = uint8_t(v >> 8);
    out[3] = uint8_t(v);
}

// Moves size bytes at the offset by calls of op(done, left, offset) (a
// pread or pwrite) until all went; false when a call failed or the file
// ended first.
template <typename Op>
bool whole_at(Op op, size_t size, uint64_t at) {
    for (size_t done = 0; done < size;) {
        ssize_t n = op(done, size - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool write_at(int fd, const void* data, size_t size, uint64_t at) {
    const auto* p = static_cast<const char*>(data);
    return whole_at([&](size_t done, size_t left, off_t off) { return pwrite(fd, p + done, left, off); }, size, at);
}

bool read_at(int fd, void* data, size_t size, uint64_t at) {
    auto* p = static_cast<char*>(data);
    return whole_at([&](size_t done, size_t left, off_t off) { return pread(fd, p + done, left, off); }, size, at);
}

} // namespace

FrameSpool::~FrameSpool() {
    finish();
    if (file_) std::fclose(file_);
}

bool FrameSpool::send(const std::string& frame) {
    if (link_.send_frame(frame)) return true;
    std::lock_guard lock(mutex_);
    send_failed_ = true;
    return false;
}

bool FrameSpool::put(const std::string& frame) {
    if (direct_) return send(frame);
    if (!started_) {
        started_ = true;
        try {
            sender_ = std::thread([this] { send_all(); });
        } catch (const std::system_error&) {
            // No thread to be had: the frames go out from here.
            direct_ = true;
            return send(frame);
        }
    }
    std::unique_lock lock(mutex_);
    if (send_failed_ || !error_.empty()) return false;
    if (file_frames_ == 0 && (memory_.empty() || memory_bytes_ + frame.size() <= memory_limit_)) {
        memory_.push_back(frame);
        memory_bytes_ += frame.size();
        lock.unlock();
        queued_.notify_one();
        return true;
    }
    lock.unlock();
    // Behind the frames already in the file, or beyond the memory: into the
    // file, each frame after its length.
    std::string problem;
    if (!file_) file_ = temporary_file("the download", problem);
    unsigned char size[4];
    put_be32(size, uint32_t(frame.size()));
    if (file_ && !(write_at(fileno(file_), size, 4, file_end_) &&
                   write_at(fileno(file_), frame.data(), frame.size(), file_end_ + 4)))
        problem = std::string("the download cannot be staged: ") + std::strerror(errno);
    lock.lock();
    if (!problem.empty()) {
        error_ = problem;
        lock.unlock();
        queued_.notify_one();
        return false;
    }
    file_end_ += 4 + frame.size();
    ++file_frames_;
    lock.unlock();
    queued_.notify_one();
    return true;
}

void FrameSpool::send_all() {
    std::string frame;
    for (;;) {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [&] { return !memory_.empty() || file_frames_ > 0 || closed_ || !error_.empty(); });
        if (!error_.empty()) return;
        if (!memory_.empty()) {
            frame = std::move(memory_.front());
            memory_.pop_front();
            memory_bytes_ -= frame.size();
        } else if (file_frames_ > 0) {
            const uint64_t at = file_read_;
            lock.unlock();
            unsigned char size[4];
            bool read = read_at(fileno(file_), size, 4, at);
            if (read) {
                frame.resize(size_t(size[0]) << 24 | size_t(size[1]) << 16 | size_t(size[2]) << 8 | size[3]);
                read = read_at(fileno(file_), frame.data(), frame.size(), at + 4);
            }
            lock.lock();
            if (!read) {
                error_ = std::string("the staged download cannot be read back: ") + std::strerror(errno);
                return;
            }
            file_read_ = at + 4 + frame.size();
            --file_frames_;
        } else {
            return; // closed, and everything went out
        }
        lock.unlock();
        if (!send(frame)) return;
    }
}

bool FrameSpool::finish() {
    if (!finished_) {
        finished_ = true;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        queued_.notify_one();
        if (sender_.joinable()) sender_.join();
    }
    return !send_failed_ && error_.empty();
}

} // namespace twengine
