// The worker of a connection: one thread for the connection's whole life
// that runs its batches on the session, and the bounded hand-over of what
// they answer to the client. The worker steps a select's statement only as
// far as the client has read: when the hand-over holds kMaxBlocks blocks of
// rows (or kMaxItems items) it waits, so a large result costs the same
// memory as a small one. It then sleeps until the client has read all but
// kResumeBlocks of them, so that either side wakes the other once for
// several blocks, not for each. A client that finds no rows to read and
// would wait for them is lent the select instead: the worker stops at the
// next row and the client steps the statement itself, without a hand-over,
// until the rows end (or it stops reading them); then the worker goes on
// with the batch.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dbserver/rows.h"
#include "fiber.h"
#include "internal.h"

namespace dblib {

// One thing a batch answers, in the order the client reads them: first an
// opening, then for each result a begin (with, when it streams, blocks of
// rows and an end), and last a done. A client lent the select reads the
// rows that follow from its statement (Live), then goes on with the items.
struct Item {
    enum Kind : uint8_t { Opening, Begin, Rows, End, Done, Live };
    Kind kind = Done;
    // Opening: failed when the batch was refused before its first
    // statement ran, and the messages that come with dbsqlok. Begin: the
    // result. End: its messages, failure and count.
    ResultHead head;
    std::unique_ptr<RowBlock> block;   // Rows
};

// Where one side of the hand-over sleeps until the other rings: a word of
// its own the kernel sleeps on (a futex), so that neither a ring nor a
// wake-up takes a lock. A sleeper reads its ticket before it looks at what
// it waits for, and sleeps only while the word still holds that ticket: a
// ring between the look and the sleep is not lost.
class Bell {
public:
    uint32_t ticket() { return std::atomic_ref<uint32_t>(word_).load(); }
    // Sleeps unless the bell rang since the ticket was read, for at most
    // timeout when there is one; it may return early for no reason.
    void sleep(uint32_t ticket, std::chrono::nanoseconds* timeout);
    // Wakes the sleepers, if any.
    void ring();

    std::atomic<int> sleeping{0};

private:
    alignas(std::atomic_ref<uint32_t>::required_alignment) uint32_t word_ = 0;
};

class Worker final : private BatchSink {
public:
    static constexpr size_t kMaxBlocks = 4;
    static constexpr size_t kResumeBlocks = 1;
    static constexpr size_t kMaxItems = 256;
    // A block is handed over when it holds this many rows or values (or
    // kBlockBytes bytes of them).
    static constexpr size_t kHandOverRows = 1024;
    static constexpr size_t kHandOverValues = 8192;
    // The first kMaxBlocks blocks of a result are an eighth of that size:
    // the answer to a batch is ready once the hand-over is full, and it
    // should not wait for thousands of rows nobody may read.
    static constexpr unsigned kFirstBlocksShift = 3;

    explicit Worker(Session& session);
    // Cancels the running batch and ends the thread.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // The client's side (one thread at a time). send starts a batch; the
    // previous one must have been read to its done.
    void send(const std::string& batch);
    // The same for a batch the client has split already: its statements
    // (views into batch) go over with it, so that the worker does not read
    // the batch a second time.
    void send(const std::string& batch, std::vector<Statement> statements);
    // The same for a remote procedure call.
    void send(const ProcedureCall& call);
    // Runs a batch that returns no rows on the calling thread, as the
    // worker would (the caller waits for it anyway); the worker is idle.
    void run_here(const std::vector<Statement>& statements);
    // Starts a batch (split already) that the caller will wait for, to run
    // on the calling thread on a stack of its own: it goes on whenever the
    // client waits for it (settle, take) and stops where the worker would
    // wait for the client to read, so that its rows still go over in
    // bounded blocks and no thread is woken for it.
    void send_here(const std::string& batch, std::vector<Statement> statements);
    // Whether the worker has stopped for now: the batch is done or waits
    // for the client to read.
    bool settled() const { return state_.load() != State::Running; }
    void settle();
    // The next item, waiting for it. Lent the select, the client steps it
    // on this thread: the next block of its rows, or with live a Live item
    // (the rows are then read from the statement, with step_lent).
    Item take(bool live = false);
    // Lent the select (a Live item was taken): steps it to its next row;
    // false, and the select given back, when its rows ended.
    bool step_lent();
    // The lent select's current row: a value as a block keeps it, the
    // statement, and the row written into a block of its own.
    RawValue lent_value(size_t column) const { return producer_->value(column); }
    size_t lent_columns() const { return producer_->cut.size(); }
    sqlite3_stmt* lent_statement() const { return producer_->st; }
    std::unique_ptr<RowBlock> lent_row();
    // The count at the end of the result being read, when the end is
    // already handed over (the caller has read the result's head).
    std::optional<DBINT> queued_end_count();
    // Stops the running batch: the statement is interrupted and nothing
    // more is handed over but the done.
    void cancel();
    // A block the client has read, for the worker to fill again.
    void recycle(std::unique_ptr<RowBlock> block);

private:
    enum class State { Idle, Running, Blocked };

    void loop();
    // Takes a batch split already as the one to run.
    void adopt(const std::string& batch, std::vector<Statement> statements);
    // Runs a batch and hands over its done. A failure the batch did not
    // foresee (an exception: memory ran out, a fault) ends it with the
    // server's message for it, after what was handed over already, and
    // the connection goes on with its next batch.
    template <typename Run>
    void serve(Run run);
    void hand_over_failure(Message failure);
    // Waits until ready() holds, asleep on bell; ready() reads atomics
    // only. A starving client (one that waited long for rows) has the
    // worker hand over the rows it has.
    template <typename Ready>
    void wait(Bell& bell, Ready ready, bool starve = false);
    template <typename Ready>
    void sleep_on(Bell& bell, Ready ready, bool starve);
    void wake(Bell& bell);
    bool room(bool rows) const;
    // Whether a worker waiting for room may go on: the client has read
    // down to kResumeBlocks blocks and half the items.
    bool resumable() const;
    // Waits for room for an item (or, unless for the done, a cancel): the
    // client wakes a worker that waits so.
    void wait_for_room(bool rows, bool done = false);
    void put(Item&& item);
    // Hands an item over, waiting for room; false when cancelled.
    bool push(Item&& item);
    void publish();
    // On the fiber, for a full block of a select that has no room: the
    // worker's thread hands it over and steps the select to its end (the
    // client reading meanwhile); false when cancelled.
    bool hand_to_worker(std::unique_ptr<RowBlock> block);
    void step_for_fiber();   // the worker's side
    // Lends the select being stepped to the client and waits until it is
    // given back.
    void lend();
    // The client's side of a loan: the next block of rows it steps itself;
    // null (and the select given back) when there are no more.
    std::unique_ptr<RowBlock> borrowed_rows();
    void give_back();
    std::unique_ptr<RowBlock> spare_block();

    // BatchSink, on the worker's thread.
    void opening(bool aborted, std::vector<Message> messages) override;
    void begin(ResultHead head) override;
    RowBlock& block() override;
    bool row_done() override;
    void end(ResultEnd end) override;
    void streaming(RowProducer* producer) override { producer_ = producer; }

    Session& session_;

    // What the client writes and what the worker writes stand on cache
    // lines of their own, so that neither side's writes slow the other's reads.
    // The client's: the batch it posts (the worker takes it when posted_
    // moves), where it reads the items, and its requests.
    alignas(64) std::string batch_;
    std::optional<std::vector<Statement>> statements_;   // batch_'s, when split already
    std::optional<ProcedureCall> call_;   // posted instead of a batch
    std::atomic<uint64_t> posted_{0};
    std::atomic<size_t> head_{0};
    std::atomic<size_t> blocks_read_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> starving_{false};
    std::atomic<bool> wants_loan_{false};   // the client waits for rows
    // The client waits for items (take), not for the worker to stop for
    // now (settle): only then does an item handed over wake it.
    std::atomic<bool> wants_items_{false};
    uint64_t done_ = 0;             // dones read
    uint64_t run_here_ = 0;         // batches run on the client's thread
    std::unique_ptr<Fiber> fiber_;  // where send_here runs them, made at the first

    // The worker's: where it writes the items, and its state.
    alignas(64) std::atomic<size_t> tail_{0};
    std::atomic<size_t> blocks_written_{0};
    std::atomic<State> state_{State::Idle};
    std::atomic<bool> wants_room_{false};   // waiting for the client to read
    // The select is lent to the client: producer_ is the client's until it
    // clears this.
    std::atomic<bool> lent_{false};
    uint64_t taken_ = 0;            // batches taken

    // The items: the worker writes at tail_, the client reads at head_.
    alignas(64) std::vector<Item> ring_;

    // Where each side sleeps when the other has not moved.
    Bell worker_bell_;
    Bell client_bell_;

    std::mutex spare_mutex_;
    std::vector<std::unique_ptr<RowBlock>> spare_;

    // The worker's own.
    std::unique_ptr<RowBlock> filling_;
    size_t columns_ = 0;
    size_t result_blocks_ = 0;   // blocks of the current result handed over
    RowProducer* producer_ = nullptr;   // the select whose rows are stepped
    std::thread::id thread_id_;         // the worker's thread (a batch run by the client does not lend)
    // The worker's thread steps the select of the batch on the fiber,
    // which waits: set by the fiber, cleared by the worker.
    std::atomic<bool> stepping_{false};
    std::unique_ptr<RowBlock> handed_;  // the fiber's full block, the first the worker hands over
    // What of the batch being served was handed over: its opening, and a
    // result whose rows stream and whose end has not followed yet.
    bool opened_ = false;
    bool in_result_ = false;

    std::thread thread_;
};

} // namespace dblib
