// The client's side of the hand-over: results and rows in order.
#include "reader.h"

#include <new>
#include <stdexcept>

namespace dblib {

// Walks a batch's items on the client's side, in the order the worker gives them. A start puts the
// phase to Sent, open moves it to Reading, and the Done item brings it back to Idle through
// finish. In between, next_result looks for a Begin and next_row steps through that result's rows,
// either in a block or straight from a statement the worker lends. An item looked at too early
// waits in ahead_ and is used before the worker is asked again. Only drain and cancel consume the
// rest of a batch; finish just clears this side.
void ResultReader::start(const std::string& batch) {
    finish();
    phase_ = Phase::Sent;
    worker_.send(batch);
}

void ResultReader::start(const std::string& batch, std::vector<Statement> statements) {
    finish();
    phase_ = Phase::Sent;
    worker_.send(batch, std::move(statements));
}

void ResultReader::start_here(const std::string& batch, std::vector<Statement> statements) {
    finish();
    phase_ = Phase::Sent;
    worker_.send_here(batch, std::move(statements));
}

void ResultReader::start(const ProcedureCall& call) {
    finish();
    phase_ = Phase::Sent;
    worker_.send(call);
}

void ResultReader::run_here(const std::vector<Statement>& statements) {
    finish();
    phase_ = Phase::Sent;
    worker_.run_here(statements);
}

bool ResultReader::ready() { return phase_ != Phase::Sent || worker_.settled(); }

Item ResultReader::open() {
    worker_.settle();
    phase_ = Phase::Reading;
    Item item = next_item();
    // The first item goes to the caller and is not kept; if it is Done, the batch is already over.
    if (item.kind == Item::Done) finish();
    return item;
}

Item ResultReader::next_item(bool live) {
    // The item set aside is older than anything the worker still holds, so it must go first.
    if (ahead_) {
        Item item = std::move(*ahead_);
        ahead_.reset();
        return item;
    }
    return worker_.take(live);
}

// Ends the lending but keeps the current row, now row 0 of block_. Whatever looks past the current
// row calls this first.
void ResultReader::settle_live() {
    if (!live_) return;
    live_ = false;
    block_ = worker_.lent_row();
    at_ = 0;
}

const ResultHead* ResultReader::upcoming() {
    if (phase_ != Phase::Reading) return nullptr;
    settle_live();
    if (!ahead_) ahead_ = worker_.take();
    // Points into ahead_, so it holds only until that item is taken or cleared.
    return ahead_->kind == Item::Begin ? &ahead_->head : nullptr;
}

void ResultReader::finish() {
    drop_block();
    ahead_.reset();
    have_result_ = false;
    rows_done_ = true;
    end_ready_ = false;
    at_row_ = false;
    phase_ = Phase::Idle;
}

void ResultReader::drop_block() {
    worker_.recycle(std::move(block_));
    at_ = 0;
    at_row_ = false;
}

bool ResultReader::next_result() {
    if (phase_ != Phase::Reading) return false;
    // Rows left unread stand before the next Begin and have to go first.
    skip_rows();
    drop_block();
    for (;;) {
        Item item = next_item();
        if (item.kind == Item::Begin) {
            head_ = std::move(item.head);
            have_result_ = true;
            rows_done_ = !head_.streams;
            // An end that take_end has not collected by now is lost.
            end_ = ResultEnd{};
            end_ready_ = false;
            return true;
        }
        if (item.kind == Item::Done) {
            finish();
            return false;
        }
        worker_.recycle(std::move(item.block));   // nothing else stands between results
    }
}

// Tries the lent statement, then the block in hand, then a new item. Without conversion the row
// can be read only through raw_cell.
bool ResultReader::next_row(bool converted) {
    at_row_ = false;
    if (!have_result_ || rows_done_) return false;
    auto take = [&] {
        if (converted) return convert();
        at_row_ = raw_only_ = true;
        return true;
    };
    if (live_) {
        if (worker_.step_lent()) return take();
        live_ = false;   // given back: the result's end follows as an item
    } else if (block_ && at_ + 1 < block_->rows()) {
        ++at_;
        return take();
    }
    drop_block();
    // The one place that accepts a lent statement; elsewhere rows are asked for as blocks.
    Item item = next_item(true);
    if (item.kind == Item::Live) {
        // Lent the select: its rows are read from the statement itself,
        // without a copy.
        live_ = true;
        if (worker_.step_lent()) return take();
        live_ = false;
        item = next_item();
    }
    if (item.kind == Item::Rows) {
        block_ = std::move(item.block);
        at_ = 0;
        // Reads row 0 without checking rows(), so a Rows item must hold at least one row.
        return take();
    }
    ended(item);
    return false;
}

// Gives an empty RawValue when there is no current row or the column is out of range.
RawValue ResultReader::raw_cell(size_t column) const {
    if (at_row_ && live_) return column < worker_.lent_columns() ? worker_.lent_value(column) : RawValue{};
    if (!at_row_ || !block_ || column >= block_->columns()) return RawValue{};
    return block_->raw(at_, column);
}

bool ResultReader::convert() {
    raw_only_ = false;
    Message failure;
    bool converted = false;
    // The server's conversion runs on the client's thread here: what it
    // throws ends the result with its message, as a value that does not
    // convert does.
    try {
        converted = live_ ? convert_statement_row(worker_.lent_statement(), 0, head_.columns, head_.textsize, row_,
                                                  failure)
                          : convert_row(*block_, at_, head_, row_, failure);
    } catch (const std::bad_alloc&) {
        failure = insufficient_memory();
    } catch (const std::length_error&) {
        failure = insufficient_memory();
    } catch (const std::exception&) {
        failure = unexpected_failure();
    }
    if (converted) {
        at_row_ = true;
        return true;
    }
    // The rest of the result goes unread, and the result fails.
    at_row_ = false;
    // Must come before the lines below: skipping reaches ended, which overwrites end_. An end with
    // message A and count 500 becomes failure, A and count -1.
    skip_rows();
    end_.messages.insert(end_.messages.begin(), failure);
    end_.failed = true;
    end_.count = -1;
    end_ready_ = true;
    return false;
}

void ResultReader::ended(Item& item) {
    rows_done_ = true;
    if (item.kind == Item::End) {
        end_.messages = std::move(item.head.messages);
        end_.failed = item.head.failed;
        end_.count = item.head.count;
        end_ready_ = true;
    } else {
        ahead_ = std::move(item);   // a cancelled batch ends without the result's end
    }
}

// Hands the end out once. The count stays in end_, so end_count can still answer afterwards.
std::optional<ResultEnd> ResultReader::take_end() {
    if (!end_ready_) return std::nullopt;
    end_ready_ = false;
    ResultEnd out;
    out.messages = std::move(end_.messages);
    out.failed = end_.failed;
    out.count = end_.count;
    return out;
}

std::optional<DBINT> ResultReader::end_count() {
    if (!have_result_) return std::nullopt;
    settle_live();
    // A result without rows brought its count with its Begin; one with rows has it only at its
    // end.
    if (rows_done_) return head_.streams ? end_.count : head_.count;
    if (ahead_) return ahead_->kind == Item::End ? std::optional<DBINT>(ahead_->head.count) : std::nullopt;
    // Looks at the queue without taking from it, so the rows stay to be read.
    return worker_.queued_end_count();
}

bool ResultReader::pending() {
    if (phase_ == Phase::Sent) return true;
    if (phase_ == Phase::Idle) return false;
    settle_live();
    if (have_result_ && !rows_done_) {
        if (block_ && at_ + 1 < block_->rows()) return true;
        if (!ahead_) ahead_ = worker_.take();
        // Any other item is the end, or Done after a cancel. The next_row below passes it to
        // ended, which also drops the current row.
        if (ahead_->kind == Item::Rows) return true;
        // The result's rows are all read.
        next_row();
    }
    if (!ahead_) ahead_ = worker_.take();
    if (ahead_->kind == Item::Done) {
        // Back to Idle, so a later call answers false without asking the worker.
        finish();
        return false;
    }
    return true;
}

void ResultReader::skip_rows() {
    settle_live();
    if (!have_result_ || rows_done_) return;
    drop_block();
    for (;;) {
        Item item = next_item();
        if (item.kind == Item::Rows) {
            worker_.recycle(std::move(item.block));
            continue;
        }
        // The end is kept just as if the rows had been read, ready for take_end.
        ended(item);
        return;
    }
}

void ResultReader::drain() {
    settle_live();
    if (phase_ == Phase::Idle) return;
    if (phase_ == Phase::Sent) worker_.settle();
    drop_block();
    // Done has already been taken; the loop below would look for a second one.
    if (ahead_ && ahead_->kind == Item::Done) {
        finish();
        return;
    }
    // A block set aside goes back to the worker too, before the item is cleared.
    if (ahead_) worker_.recycle(std::move(ahead_->block));
    ahead_.reset();
    for (;;) {
        Item item = worker_.take();
        if (item.kind == Item::Done) break;
        worker_.recycle(std::move(item.block));
    }
    finish();
}

void ResultReader::cancel() {
    if (phase_ == Phase::Idle) return;
    // Cancelled first, then drained up to Done, so that nothing of this batch is left for the
    // next.
    worker_.cancel();
    drain();
}

} // namespace dblib
