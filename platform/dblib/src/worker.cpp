// The worker thread of a connection and its bounded hand-over.
#include "worker.h"

#include <chrono>

namespace dblib {

namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// How long a side spins for the other's answer before it sleeps, and how
// long the client waits for rows before the worker hands over the rows it
// has (a slow query's first rows are not held back until a block is full).
constexpr auto kSpin = std::chrono::microseconds(50);
constexpr auto kStarving = std::chrono::milliseconds(1);

} // namespace

Worker::Worker(Session& session) : session_(session) {
    thread_ = std::thread([this] { loop(); });
}

Worker::~Worker() {
    cancel();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed(worker_cv_);
    thread_.join();
}

void Worker::changed(std::condition_variable& cv) {
    version_.fetch_add(1, std::memory_order_release);
    cv.notify_all();
}

template <typename Ready>
void Worker::await(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Ready ready,
                   bool starve) {
    const auto start = std::chrono::steady_clock::now();
    while (!ready()) {
        uint32_t seen = version_.load(std::memory_order_acquire);
        lock.unlock();
        bool moved = false;
        while (!moved && std::chrono::steady_clock::now() - start < kSpin) {
            for (int i = 0; i < 64; ++i) {
                if (version_.load(std::memory_order_acquire) != seen) {
                    moved = true;
                    break;
                }
                cpu_relax();
            }
        }
        lock.lock();
        if (!moved) break;
    }
    if (ready()) return;
    if (starve) {
        if (cv.wait_for(lock, kStarving, ready)) return;
        starving_.store(true, std::memory_order_relaxed);
        version_.fetch_add(1, std::memory_order_release);
        worker_cv_.notify_all();
    }
    cv.wait(lock, ready);
    if (starve) starving_.store(false, std::memory_order_relaxed);
}

void Worker::loop() {
    for (;;) {
        std::string batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            await(lock, worker_cv_, [&] { return batch_.has_value() || stop_; });
            if (!batch_) return;
            batch = std::move(*batch_);
            batch_.reset();
        }
        try {
            session_.run(batch, cancel_, *this);
        } catch (const std::exception&) {
            // Out of memory or the like: the client still gets its done.
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (filling_) spare_.push_back(std::move(filling_));
            queue_.push_back(Item{});   // done
            state_ = State::Idle;
        }
        changed(client_cv_);
    }
}

void Worker::send(std::string batch) {
    cancel_.store(false);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        queued_blocks_ = 0;
        batch_ = std::move(batch);
        state_ = State::Running;
    }
    changed(worker_cv_);
}

bool Worker::settled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ != State::Running;
}

void Worker::settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    await(lock, client_cv_, [&] { return state_ != State::Running; });
}

Item Worker::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    await(lock, client_cv_, [&] { return !queue_.empty(); }, true);
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (item.kind == Item::Rows) --queued_blocks_;
    lock.unlock();
    changed(worker_cv_);   // room for the worker
    return item;
}

std::optional<DBINT> Worker::queued_end_count() {
    settle();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Item& item : queue_) {
        if (item.kind == Item::Rows) continue;
        if (item.kind == Item::End) return item.head.count;
        break;
    }
    return std::nullopt;
}

bool Worker::done_is_next() {
    settle();
    std::lock_guard<std::mutex> lock(mutex_);
    return !queue_.empty() && queue_.front().kind == Item::Done;
}

void Worker::cancel() {
    cancel_.store(true);
    session_.interrupt();
    {
        std::lock_guard<std::mutex> lock(mutex_);   // orders the flag before a waiting worker's check
    }
    changed(worker_cv_);
}

void Worker::recycle(std::unique_ptr<RowBlock> block) {
    if (!block) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.size() <= kMaxBlocks) spare_.push_back(std::move(block));
}

bool Worker::push(Item item) {
    const bool rows = item.kind == Item::Rows;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto room = [&] {
            return cancel_.load() ||
                   (queue_.size() < kMaxItems && (!rows || queued_blocks_ < kMaxBlocks));
        };
        if (!room()) {
            state_ = State::Blocked;
            version_.fetch_add(1, std::memory_order_release);
            client_cv_.notify_all();
            await(lock, worker_cv_, room);
            state_ = State::Running;
        }
        if (cancel_.load()) {
            if (item.block && spare_.size() <= kMaxBlocks) spare_.push_back(std::move(item.block));
            return false;
        }
        if (rows) ++queued_blocks_;
        queue_.push_back(std::move(item));
    }
    changed(client_cv_);
    return true;
}

void Worker::publish() {
    if (!filling_ || filling_->rows() == 0) return;
    Item item;
    item.kind = Item::Rows;
    item.block = std::move(filling_);
    push(std::move(item));
}

void Worker::opening(bool aborted, std::vector<Message> messages) {
    Item item;
    item.kind = Item::Opening;
    item.head.failed = aborted;
    item.head.messages = std::move(messages);
    push(std::move(item));
}

void Worker::begin(ResultHead head) {
    columns_ = head.columns.size();
    Item item;
    item.kind = Item::Begin;
    item.head = std::move(head);
    push(std::move(item));
}

RowBlock& Worker::block() {
    if (!filling_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!spare_.empty()) {
                filling_ = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (!filling_) filling_ = std::make_unique<RowBlock>();
        filling_->reset(columns_);
    }
    return *filling_;
}

bool Worker::row_done() {
    if (cancel_.load(std::memory_order_relaxed)) return false;
    const RowBlock& b = *filling_;
    if (b.rows() >= kBlockRows || b.bytes() >= kBlockBytes ||
        starving_.load(std::memory_order_relaxed))
        publish();
    return !cancel_.load(std::memory_order_relaxed);
}

void Worker::end(ResultEnd end) {
    publish();
    Item item;
    item.kind = Item::End;
    item.head.messages = std::move(end.messages);
    item.head.failed = end.failed;
    item.head.count = end.count;
    push(std::move(item));
}

} // namespace dblib
