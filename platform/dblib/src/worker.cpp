// The worker thread of a connection and its bounded hand-over: a ring of
// items written by the worker and read by the client, with atomics on the
// way of every row and batch, and sleeping when the other side is slow.
#include "worker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>
#include <stdexcept>

namespace dblib {

namespace {

// How long the client waits for rows before the worker hands over the rows
// it has (a slow query's first rows are not held back until a block is
// full).
constexpr auto kStarving = std::chrono::milliseconds(1);

} // namespace

Worker::Worker(Session& session) : session_(session), ring_(kMaxItems) {
    thread_ = std::thread([this] { loop(); });
    // The worker reads it only for a batch posted after this.
    thread_id_ = thread_.get_id();
}

Worker::~Worker() {
    cancel();
    // The batch's done, which the worker waits to hand over.
    while (done_ < posted_.load() + run_here_) take();
    stop_.store(true);
    wake(worker_bell_);
    thread_.join();
}

void Bell::sleep(uint32_t ticket, std::chrono::nanoseconds* timeout) {
    timespec left{};
    if (timeout) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*timeout);
        left.tv_sec = static_cast<time_t>(seconds.count());
        left.tv_nsec = static_cast<long>((*timeout - seconds).count());
    }
    // A ring since the ticket, a signal and the timeout all return at once.
    syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, ticket, timeout ? &left : nullptr, nullptr, 0);
}

void Bell::ring() {
    std::atomic_ref<uint32_t>(word_).fetch_add(1);
    syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

template <typename Ready>
void Worker::wait(Bell& bell, Ready ready, bool starve) {
    if (ready()) return;
    // A batch run on the client's thread takes turns with the client: the
    // side that must wait hands the thread to the other.
    if (&bell == &worker_bell_) {
        if (Fiber* fiber = Fiber::current()) {
            while (!ready()) fiber->suspend();
            return;
        }
    } else if (fiber_) {
        while (fiber_->busy()) {
            if (!stepping_.load()) {
                fiber_->resume();
            } else {
                // The worker steps the fiber's select: the client sleeps
                // until it hands over rows or gives the select back.
                sleep_on(bell, [&] { return ready() || !stepping_.load(); }, starve);
            }
            if (ready()) return;
        }
    }
    sleep_on(bell, ready, starve);
}

template <typename Ready>
void Worker::sleep_on(Bell& bell, Ready ready, bool starve) {
    // A side that must wait sleeps at once: rows go over in blocks, so a
    // wake-up is rare, and spinning for one cost a second processor's time.
    if (ready()) return;
    // The waker looks at sleeping after it made ready() true: either the
    // look below sees its change, or it sees this side sleeping and rings,
    // which moves the ticket read before the look.
    bell.sleeping.fetch_add(1);
    bool timed = starve;
    std::chrono::steady_clock::time_point deadline;
    if (timed) deadline = std::chrono::steady_clock::now() + kStarving;
    for (;;) {
        const uint32_t ticket = bell.ticket();
        if (ready()) break;
        if (!timed) {
            bell.sleep(ticket, nullptr);
            continue;
        }
        std::chrono::nanoseconds left = deadline - std::chrono::steady_clock::now();
        if (left.count() > 0) {
            bell.sleep(ticket, &left);
            continue;
        }
        starving_.store(true);
        timed = false;
    }
    bell.sleeping.fetch_sub(1);
    if (starve) starving_.store(false);
}

void Worker::wake(Bell& bell) {
    if (bell.sleeping.load() != 0) bell.ring();
}

void Worker::loop() {
    for (;;) {
        wait(worker_bell_, [&] { return posted_.load() != taken_ || stop_.load() || stepping_.load(); });
        if (stepping_.load()) {
            step_for_fiber();
            continue;
        }
        if (posted_.load() == taken_) return;   // stopped
        ++taken_;
        serve([&] {
            if (call_) dbserver::run(session_, *call_, cancel_, *this);
            else if (statements_) dbserver::run(session_, *statements_, cancel_, *this);
            else dbserver::run(session_, batch_, cancel_, *this);
        });
    }
}

template <typename Run>
void Worker::serve(Run run) {
    opened_ = in_result_ = false;
    // Nothing the server throws goes further than this: the client reads
    // the failure as a message, then the batch's done.
    std::optional<Message> failure;
    try {
        run();
    } catch (const std::bad_alloc&) {
        failure = insufficient_memory();
    } catch (const std::length_error&) {
        failure = insufficient_memory();   // a size no memory holds
    } catch (...) {
        failure = unexpected_failure();
    }
    if (failure) hand_over_failure(std::move(*failure));
    recycle(std::move(filling_));
    // Idle before the done is seen: the client may send the next batch as
    // soon as it has read the done.
    state_.store(State::Idle);
    if (!room(false)) wait_for_room(false, true);
    put(Item{});
}

void Worker::hand_over_failure(Message failure) {
    // The select being stepped went with the failure, and so does a row
    // half written.
    producer_ = nullptr;
    if (filling_) filling_->reset(columns_);
    if (!opened_) return opening(true, {std::move(failure)});
    if (in_result_) {
        ResultEnd failed;
        failed.failed = true;
        failed.messages.push_back(std::move(failure));
        return end(std::move(failed));
    }
    ResultHead failed;
    failed.failed = true;
    failed.messages.push_back(std::move(failure));
    begin(std::move(failed));
}

void Worker::send(const std::string& batch) {
    cancel_.store(false);
    call_.reset();
    statements_.reset();
    batch_.assign(batch);
    state_.store(State::Running);
    posted_.fetch_add(1);
    wake(worker_bell_);
}

void Worker::send(const std::string& batch, std::vector<Statement> statements) {
    adopt(batch, std::move(statements));
    state_.store(State::Running);
    posted_.fetch_add(1);
    wake(worker_bell_);
}

void Worker::adopt(const std::string& batch, std::vector<Statement> statements) {
    cancel_.store(false);
    call_.reset();
    batch_.assign(batch);
    // The statements read the worker's copy of the batch, at the same
    // places.
    for (Statement& s : statements)
        s.text = std::string_view(batch_).substr(static_cast<size_t>(s.text.data() - batch.data()), s.text.size());
    statements_ = std::move(statements);
}

void Worker::send_here(const std::string& batch, std::vector<Statement> statements) {
    if (!fiber_) {
        try {
            fiber_ = std::make_unique<Fiber>();
        } catch (const std::bad_alloc&) {
            return send(batch, std::move(statements));   // no stack to spare: the worker runs it
        }
    }
    adopt(batch, std::move(statements));
    ++run_here_;
    state_.store(State::Running);
    // It runs when the client first waits for it.
    fiber_->start([this] { serve([&] { dbserver::run(session_, *statements_, cancel_, *this); }); });
}

void Worker::send(const ProcedureCall& call) {
    cancel_.store(false);
    statements_.reset();
    call_ = call;
    state_.store(State::Running);
    posted_.fetch_add(1);
    wake(worker_bell_);
}

void Worker::run_here(const std::vector<Statement>& statements) {
    cancel_.store(false);
    ++run_here_;
    serve([&] { dbserver::run(session_, statements, cancel_, *this); });   // three items at most: room enough
}

void Worker::settle() {
    wait(client_bell_, [&] { return state_.load() != State::Running; });
}

Item Worker::take(bool live) {
    for (;;) {
        // No rows to read: the worker is asked to lend the select.
        if (head_.load() == tail_.load()) wants_loan_.store(true);
        wants_items_.store(true);
        wait(client_bell_, [&] { return head_.load() != tail_.load() || lent_.load(); }, true);
        wants_items_.store(false);
        if (head_.load() != tail_.load()) break;
        if (live) {
            Item item;
            item.kind = Item::Live;
            return item;
        }
        if (std::unique_ptr<RowBlock> block = borrowed_rows()) {
            Item item;
            item.kind = Item::Rows;
            item.block = std::move(block);
            return item;
        }
    }
    const size_t h = head_.load();
    Item item = std::move(ring_[h % kMaxItems]);
    if (item.kind == Item::Rows) blocks_read_.fetch_add(1);
    if (item.kind == Item::Done) ++done_;
    head_.store(h + 1);
    if (wants_room_.load() && resumable()) wake(worker_bell_);
    return item;
}

std::unique_ptr<RowBlock> Worker::borrowed_rows() {
    // The worker waits in lend(): the select and the rows' columns are this
    // thread's until lent_ is cleared.
    std::unique_ptr<RowBlock> block = spare_block();
    const size_t per_block = std::max<size_t>(1, std::min(kHandOverRows, kHandOverValues / std::max<size_t>(1, columns_)));
    if (producer_->fill(*block, per_block, kBlockBytes, cancel_) > 0) return block;
    recycle(std::move(block));
    give_back();
    return nullptr;
}

void Worker::give_back() {
    wants_loan_.store(false);
    lent_.store(false);
    wake(worker_bell_);
}

bool Worker::step_lent() {
    if (producer_->next(cancel_)) return true;
    give_back();
    return false;
}

std::unique_ptr<RowBlock> Worker::lent_row() {
    std::unique_ptr<RowBlock> block = spare_block();
    producer_->write(*block);
    return block;
}

std::optional<DBINT> Worker::queued_end_count() {
    settle();
    // The worker waits for room or is done: the items handed over stay put.
    for (size_t i = head_.load(), end = tail_.load(); i < end; ++i) {
        const Item& item = ring_[i % kMaxItems];
        if (item.kind == Item::Rows) continue;
        if (item.kind == Item::End) return item.head.count;
        break;
    }
    return std::nullopt;
}

void Worker::cancel() {
    cancel_.store(true);   // the session's progress handler stops a running statement
    wake(worker_bell_);   // a worker waiting for room sees the cancel
}

void Worker::recycle(std::unique_ptr<RowBlock> block) {
    // A block that grew for a large value (a long text) is not kept: the
    // memory of the connection stays that of its usual rows.
    if (!block || block->capacity() > 4 * kBlockBytes) return;
    std::lock_guard<std::mutex> lock(spare_mutex_);
    if (spare_.size() <= kMaxBlocks) spare_.push_back(std::move(block));
}

void Worker::wait_for_room(bool rows, bool done) {
    // Either the client's read after its move of head_ sees the flag, or
    // the check of room after the flag sees the move.
    wants_room_.store(true);
    wait(worker_bell_, [&] { return (!done && cancel_.load()) || (room(rows) && resumable()); });
    wants_room_.store(false);
}

bool Worker::room(bool rows) const {
    return tail_.load() - head_.load() < kMaxItems &&
           (!rows || blocks_written_.load() - blocks_read_.load() < kMaxBlocks);
}

bool Worker::resumable() const {
    return tail_.load() - head_.load() <= kMaxItems / 2 &&
           blocks_written_.load() - blocks_read_.load() <= kResumeBlocks;
}

void Worker::put(Item&& item) {
    const size_t t = tail_.load();
    if (item.kind == Item::Rows) blocks_written_.fetch_add(1);
    ring_[t % kMaxItems] = std::move(item);
    tail_.store(t + 1);
    // A client that waits for the worker to stop for now (settle) sleeps on
    // through the items of a running batch; it is woken when the worker
    // stops. Either the client's flag, set before it looks at tail_, is
    // seen here, or its look sees the item.
    if (wants_items_.load() || state_.load() != State::Running) wake(client_bell_);
}

bool Worker::push(Item&& item) {
    const bool rows = item.kind == Item::Rows;
    if (!cancel_.load() && !room(rows)) {
        if (rows && producer_ && Fiber::current()) return hand_to_worker(std::move(item.block));
        state_.store(State::Blocked);
        wake(client_bell_);
        wait_for_room(rows);
        state_.store(State::Running);
    }
    if (cancel_.load()) {
        recycle(std::move(item.block));
        return false;
    }
    put(std::move(item));
    return true;
}

bool Worker::hand_to_worker(std::unique_ptr<RowBlock> block) {
    // A select run on the fiber with more rows than the hand-over holds:
    // the worker's thread steps the rest while the client reads, as for a
    // batch it runs itself, and the batch goes on here when it is done.
    handed_ = std::move(block);
    state_.store(State::Blocked);
    stepping_.store(true);
    wake(worker_bell_);
    wait(worker_bell_, [&] { return !stepping_.load(); });
    state_.store(State::Running);
    return !cancel_.load();
}

void Worker::step_for_fiber() {
    // The fiber waits, its select and rows this thread's until stepping_
    // is cleared; the select's rows ended (or were cancelled) when it is.
    filling_ = std::move(handed_);
    publish();
    while (producer_->next(cancel_)) {
        producer_->write(block());
        if (!row_done()) break;
    }
    publish();
    state_.store(State::Blocked);
    stepping_.store(false);
    wake(client_bell_);
}

void Worker::publish() {
    if (!filling_ || filling_->rows() == 0) return;
    Item item;
    item.kind = Item::Rows;
    item.block = std::move(filling_);
    ++result_blocks_;
    push(std::move(item));
}

void Worker::opening(bool aborted, std::vector<Message> messages) {
    opened_ = true;
    Item item;
    item.kind = Item::Opening;
    item.head.failed = aborted;
    item.head.messages = std::move(messages);
    push(std::move(item));
}

void Worker::begin(ResultHead head) {
    in_result_ = head.streams;
    columns_ = head.columns.size() + head.hidden;
    result_blocks_ = 0;
    Item item;
    item.kind = Item::Begin;
    item.head = std::move(head);
    push(std::move(item));
}

std::unique_ptr<RowBlock> Worker::spare_block() {
    std::unique_ptr<RowBlock> block;
    {
        std::lock_guard<std::mutex> lock(spare_mutex_);
        if (!spare_.empty()) {
            block = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!block) block = std::make_unique<RowBlock>();
    block->reset(columns_);
    return block;
}

RowBlock& Worker::block() {
    if (!filling_) filling_ = spare_block();
    return *filling_;
}

bool Worker::row_done() {
    if (cancel_.load(std::memory_order_relaxed)) return false;
    const RowBlock& b = *filling_;
    const unsigned shift = result_blocks_ < kMaxBlocks ? kFirstBlocksShift : 0;
    if (b.rows() >= (kHandOverRows >> shift) || b.rows() * b.columns() >= (kHandOverValues >> shift) ||
        b.bytes() >= kBlockBytes || starving_.load(std::memory_order_relaxed))
        publish();
    if (producer_ && wants_loan_.load(std::memory_order_relaxed) && std::this_thread::get_id() == thread_id_) lend();
    return !cancel_.load(std::memory_order_relaxed);
}

void Worker::lend() {
    // The rows written so far go first.
    publish();
    if (cancel_.load()) return;
    state_.store(State::Blocked);
    lent_.store(true);
    wake(client_bell_);
    wait(worker_bell_, [&] { return !lent_.load(); });
    state_.store(State::Running);
}

void Worker::end(ResultEnd end) {
    in_result_ = false;
    publish();
    Item item;
    item.kind = Item::End;
    item.head.messages = std::move(end.messages);
    item.head.failed = end.failed;
    item.head.count = end.count;
    push(std::move(item));
}

} // namespace dblib
