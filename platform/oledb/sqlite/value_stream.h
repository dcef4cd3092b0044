// Long values as streams: a column value read through ISequentialStream
// in pieces straight from the database file (SQLite's incremental blob
// reads), and a consumer's stream read in pieces for a value to store.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>

#include "oledb/api.h"

namespace oledb {

// How the bytes of a stored value reach the reader: as stored (a blob), or
// a text (SQLite's UTF-8) in the ANSI code page or in UTF-16.
enum class StreamText { Raw, Ansi, Wide };

// A stream over the value of one column of one row. The handle is owned
// by the stream; a text is converted piece by piece, never whole. The
// stream holds the connection's lock (the session's) while it reads or
// closes the handle. Answers E_OUTOFMEMORY or null on failure.
HRESULT make_blob_stream(sqlite3_blob* blob, StreamText text, std::shared_ptr<std::recursive_mutex> lock,
                         ISequentialStream** stream);

// The bytes a consumer's stream gives, read in pieces until it says it is
// done; a failing read fails the whole.
HRESULT read_stream(ISequentialStream* stream, std::string* out);

// A consumer's stream written into an open blob of exactly size bytes:
// a stream that gives fewer or more bytes fails.
HRESULT write_stream_to_blob(ISequentialStream* stream, sqlite3_blob* blob, int64_t size);

} // namespace oledb
