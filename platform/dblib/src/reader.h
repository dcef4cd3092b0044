// The client's reading of what a batch answers: its results one after the
// other, the rows of the current one as the worker hands them over. The
// DB-Library result calls are built on it; so can a cursor be (a result to
// step, with its columns).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "worker.h"

namespace dblib {

class ResultReader {
public:
    explicit ResultReader(Worker& worker) : worker_(worker) {}

    // Sends a batch; the previous one must be read or drained.
    void start(const std::string& batch);
    // The same for a batch already split into its statements (views into
    // batch).
    void start(const std::string& batch, std::vector<Statement> statements);
    // The same, run on this thread as its answer is read.
    void start_here(const std::string& batch, std::vector<Statement> statements);
    void start(const ProcedureCall& call);
    // The same for a batch that returns no rows, run on this thread.
    void run_here(const std::vector<Statement>& statements);
    // A batch sent whose opening has not been taken.
    bool sent() const { return phase_ == Phase::Sent; }
    // A batch whose done has not been read.
    bool active() const { return phase_ != Phase::Idle; }
    // Whether open() would not wait for the batch.
    bool ready();
    // Waits until the worker stops for now (the batch is done or waits for
    // the client to read) and takes the opening.
    Item open();
    // The head of the next result, read ahead without making it current;
    // null at the batch's end.
    const ResultHead* upcoming();

    // Makes the next result current (the rows left of this one are read
    // away); false at the batch's end.
    bool next_result();
    const ResultHead* head() const { return have_result_ ? &head_ : nullptr; }
    // Steps to the next row of the current result; false at its end. A row
    // taken without converting it has only its values as SQLite gave them
    // (raw_cell), as dbreadtext reads them.
    bool next_row(bool converted = true);
    // A value of the current row as SQLite gave it (column from 0, the
    // hidden ones after the result's columns); NULL when there is no row.
    RawValue raw_cell(size_t column) const;
    bool at_row() const { return at_row_; }
    bool rows_done() const { return !have_result_ || rows_done_; }
    // How the current result's rows ended, once they are read: answered
    // once (its messages are to be delivered then).
    std::optional<ResultEnd> take_end();
    // A value of the current row (column from 0) in the server's format;
    // null when there is no row.
    const RowBlock::Cell* cell(size_t column) const {
        if (!at_row_ || raw_only_ || column >= row_.columns()) return nullptr;
        return &row_.cell(0, column);
    }
    const char* data(const RowBlock::Cell& c) const { return row_.data(c); }
    // The count at the end of the current result, when the end is known
    // without reading its rows.
    std::optional<DBINT> end_count();
    // Whether a new batch must wait: rows of the current result or other
    // results are unread. A batch whose end is next is finished here.
    bool pending();

    void skip_rows();
    // Reads away everything up to the batch's done.
    void drain();
    // Stops the batch on the server, then drains.
    void cancel();

private:
    enum class Phase { Idle, Sent, Reading };

    Item next_item(bool live = false);
    // Lent the select, the current row is the statement's: it is kept in a
    // block of its own before anything that may step the statement on.
    void settle_live();
    // Converts the row at at_; a value that does not convert ends the
    // result with the server's message.
    bool convert();
    void ended(Item& item);
    void finish();
    void drop_block();

    Worker& worker_;
    Phase phase_ = Phase::Idle;
    std::optional<Item> ahead_;
    bool have_result_ = false;
    ResultHead head_;
    bool rows_done_ = true;
    ResultEnd end_;
    bool end_ready_ = false;
    std::unique_ptr<RowBlock> block_;   // rows as SQLite gave them
    size_t at_ = 0;                     // the current row in block_
    RowBlock row_;                      // the current row, converted
    bool at_row_ = false;
    bool raw_only_ = false;             // the current row was not converted
    bool live_ = false;                 // the current row is the lent select's
};

} // namespace dblib
