// The worker of a connection: one thread for the connection's whole life
// that runs its batches on the session, and the bounded hand-over of what
// they answer to the client. The worker steps a select's statement only as
// far as the client has read: when the hand-over holds kMaxBlocks blocks of
// rows (or kMaxItems items) it waits, so a large result costs the same
// memory as a small one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rows.h"

namespace dblib {

// One thing a batch answers, in the order the client reads them: first an
// opening, then for each result a begin (with, when it streams, blocks of
// rows and an end), and last a done.
struct Item {
    enum Kind : uint8_t { Opening, Begin, Rows, End, Done };
    Kind kind = Done;
    // Opening: failed when the batch was refused before its first
    // statement ran, and the messages that come with dbsqlok. Begin: the
    // result. End: its messages, failure and count.
    ResultHead head;
    std::unique_ptr<RowBlock> block;   // Rows
};

// A sink for a whole batch: the opening comes before anything else.
class BatchSink : public ResultSink {
public:
    virtual void opening(bool aborted, std::vector<Message> messages) = 0;
};

class Worker final : private BatchSink {
public:
    static constexpr size_t kMaxBlocks = 2;
    static constexpr size_t kMaxItems = 256;

    explicit Worker(Session& session);
    // Cancels the running batch and ends the thread.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // The client's side. send starts a batch; the previous one must have
    // been read to its done.
    void send(std::string batch);
    // Whether the worker has stopped for now: the batch is done or waits
    // for the client to read.
    bool settled();
    void settle();
    // The next item, waiting for it.
    Item take();
    // The count at the end of the result being read, when the end is
    // already handed over (the caller has read the result's head).
    std::optional<DBINT> queued_end_count();
    // Whether the next item is the batch's done (after settle).
    bool done_is_next();
    // Stops the running batch: the statement is interrupted and nothing
    // more is handed over but the done.
    void cancel();
    // A block the client has read, for the worker to fill again.
    void recycle(std::unique_ptr<RowBlock> block);

private:
    enum class State { Idle, Running, Blocked };

    void loop();
    // Waits until ready() holds; spins a little first, because the other
    // side usually answers within microseconds.
    template <typename Ready>
    void await(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Ready ready,
               bool starve = false);
    void changed(std::condition_variable& cv);
    // Hands an item over, waiting for room; false when cancelled.
    bool push(Item item);
    void publish();

    // BatchSink, on the worker's thread.
    void opening(bool aborted, std::vector<Message> messages) override;
    void begin(ResultHead head) override;
    RowBlock& block() override;
    bool row_done() override;
    void end(ResultEnd end) override;

    Session& session_;
    std::mutex mutex_;
    std::condition_variable client_cv_;   // the client waits for items
    std::condition_variable worker_cv_;   // the worker waits for a batch or room
    std::atomic<uint32_t> version_{0};    // changes with every hand-over, for spinning
    std::atomic<bool> cancel_{false};
    std::atomic<bool> starving_{false};   // the client has waited long for rows

    // Under mutex_.
    std::deque<Item> queue_;
    size_t queued_blocks_ = 0;
    State state_ = State::Idle;
    std::optional<std::string> batch_;
    bool stop_ = false;
    std::vector<std::unique_ptr<RowBlock>> spare_;

    // The worker's own.
    std::unique_ptr<RowBlock> filling_;
    size_t columns_ = 0;

    std::thread thread_;
};

} // namespace dblib
