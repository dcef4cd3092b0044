// Long text and binary values outside the fetch (requests 120 and 121):
// a select of the rows the statement tail names, one column bound on its
// own, and the value moved as the host's length-prefixed block (a 32-bit
// byte count, then the bytes) through the provider's stream or one buffer.

#include <cstring>
#include <string>

#include "ole_command.h"
#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_memory_stream.h"
#include "ole_rowset.h"
#include "ole_session.h"
#include "ole_text.h"
#include "ole_wide.h"
#include "qsvm/qsvm.h"

namespace {

// The pieces in which a stream is read.
constexpr ULONG kPiece = 4096;
// The block's 32-bit length before the value.
constexpr DBBYTEOFFSET kBlockPrefix = 4;

DBBYTEOFFSET RoundUp8(DBBYTEOFFSET n) { return (n + 7) & ~DBBYTEOFFSET(7); }

bool WordCharacter(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; }

// True when the text has the word WHERE outside quotes, brackets and
// comments.
bool HasWhereClause(const char* text) {
    if (!text) return false;
    for (const char* p = text; *p;) {
        char c = *p;
        if (c == '\'' || c == '"' || c == '[' || c == '`') {
            char close = c == '[' ? ']' : c;
            for (++p; *p && *p != close; ++p) {
            }
            if (*p) ++p;
        } else if (c == '-' && p[1] == '-') {
            while (*p && *p != '\n') ++p;
        } else if (c == '/' && p[1] == '*') {
            const char* end = strstr(p + 2, "*/");
            p = end ? end + 2 : p + strlen(p);
        } else if (WordCharacter(c)) {
            const char* start = p;
            while (WordCharacter(*p)) ++p;
            if (p - start == 5 && OleStartsWith(start, "where")) return true;
        } else {
            ++p;
        }
    }
    return false;
}

void Message(HostRequest* r, const char* text) {
    snprintf(r->messageText, kHostMessageSize, "%s", text);
    r->returnCode = 999;
}

} // namespace

// --- The rowset's single column ---------------------------------------------------------

OleRowset::SingleColumnLayout OleRowset::LayoutSingleColumn(bool asStream, DBLENGTH size) {
    if (asStream) return {0, 8, 16, 16 + sizeof(void*)};
    // The value after the block's length word (with room for a text's
    // terminator); the provider's own length and status after the value.
    DBBYTEOFFSET after = RoundUp8(kBlockPrefix + size + 2);
    return {after + 8, after, kBlockPrefix, after + 16};
}

HRESULT OleRowset::BindSingleColumn(bool withStatus, bool asStream, DBLENGTH size, const DBCOLUMNINFO* column,
                                    DBORDINAL) {
    if (!rowInterface || !column) return E_FAIL;
    auto* binding = static_cast<DBBINDING*>(qsvm_HeapAlloc(heap, sizeof(DBBINDING), 0));
    auto* status = static_cast<uint32_t*>(qsvm_HeapAlloc(heap, sizeof(uint32_t), 0));
    if (!binding || !status) {
        qsvm_HeapFree(heap, binding);
        qsvm_HeapFree(heap, status);
        if (errorHolder) errorHolder->ReportSystemError(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    memset(binding, 0, sizeof *binding);
    *status = 0;
    qsvm_HeapFree(heap, bindings);
    qsvm_HeapFree(heap, accessorStatus);
    bindings = binding;
    accessorStatus = status;
    boundColumns = 1;
    SingleColumnLayout layout = LayoutSingleColumn(asStream, size);
    binding->iOrdinal = column->iOrdinal;
    binding->obStatus = layout.status;
    binding->obLength = layout.length;
    binding->obValue = layout.value;
    binding->dwPart = DBPART_VALUE | DBPART_LENGTH | (withStatus ? DBPART_STATUS : 0);
    binding->dwMemOwner = DBMEMOWNER_CLIENTOWNED;
    if (asStream) {
        binding->wType = DBTYPE_IUNKNOWN;
        binding->cbMaxLen = sizeof(void*);
        binding->pObject = &storageObject;
    } else {
        // A text has room for its terminator after the size.
        binding->wType = column->wType;
        binding->cbMaxLen = size;
        if (withStatus && column->wType == DBTYPE_STR) binding->cbMaxLen = size + 1;
        if (withStatus && column->wType == DBTYPE_WSTR) binding->cbMaxLen = size + 2;
    }
    rowSize = layout.rowSize;
    IAccessor* made = nullptr;
    HRESULT hr = rowInterface->QueryInterface(IID_IAccessor, reinterpret_cast<void**>(&made));
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(rowInterface, IID_IRowset);
        return hr;
    }
    if (accessorHandle) made->ReleaseAccessor(accessorHandle, nullptr);
    accessorHandle = DB_NULL_HACCESSOR;
    hr = made->CreateAccessor(DBACCESSOR_ROWDATA, 1, binding, rowSize, &accessorHandle, accessorStatus);
    if (FAILED(hr)) {
        accessorHandle = DB_NULL_HACCESSOR;
        if (errorHolder) errorHolder->ReportOleError(made, IID_IAccessor);
    } else {
        batchSize = 1;
    }
    made->Release();
    return hr;
}

HRESULT OleRowset::FetchRaw(DBCOUNTITEM* obtained) {
    record->returnCode = 0;
    record->result = 0;
    if (obtained) *obtained = 0;
    if (!rowInterface || !rowBuffer || !accessorHandle) return E_FAIL;
    if (batchCursor >= batchObtained) {
        ReleaseFetchedRows();
        DBCOUNTITEM got = 0;
        HRESULT hr = rowInterface->GetNextRows(DB_NULL_HCHAPTER, 0, batchSize, &got, &rowHandles);
        if (FAILED(hr)) {
            if (errorHolder) errorHolder->ReportOleError(rowInterface, IID_IRowset);
            return hr;
        }
        batchObtained = got;
        batchCursor = 0;
        if (obtained) *obtained = got;
        if (got == 0) {
            record->busyState = kBusyIdle;
            record->returnCode = 1;
            return S_OK;
        }
    }
    HRESULT hr = rowInterface->GetData(rowHandles[batchCursor], accessorHandle, rowBuffer);
    // A value cut to its buffer still came: its status tells the caller.
    if (SUCCEEDED(hr)) ++batchCursor;
    else if (errorHolder) errorHolder->ReportOleError(rowInterface, IID_IRowset);
    return hr;
}

HRESULT OleRowset::ReleaseFetchedRows() {
    if (batchCursor < batchObtained || !rowInterface || !rowHandles) return S_OK;
    HRESULT hr = batchObtained ? rowInterface->ReleaseRows(batchObtained, rowHandles, nullptr, nullptr, nullptr) : S_OK;
    if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(rowInterface, IID_IRowset);
    CoTaskMemFree(rowHandles);
    rowHandles = nullptr;
    handleCapacity = 0;
    batchCursor = 0;
    batchObtained = 0;
    return hr;
}

HRESULT OleRowset::WriteLongValue(int32_t mode, uint32_t length, const uint8_t* value, int32_t* updated) {
    *updated = 0;
    if (!rowInterface || !accessorHandle) return E_FAIL;
    SingleColumnLayout layout = LayoutSingleColumn(mode == 0, length);
    // The row the provider reads: the stream's, or the value with its length.
    auto* row = static_cast<uint8_t*>(qsvm_HeapAlloc(heap, size_t(layout.rowSize), 0));
    if (!row) {
        if (errorHolder) errorHolder->ReportSystemError(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    memset(row, 0, size_t(layout.rowSize));
    DBLENGTH rowLength = length;
    if (mode == 1) {
        memcpy(row, &length, sizeof length);
        if (length) memcpy(row + layout.value, value, length);
        memcpy(row + layout.length, &rowLength, sizeof rowLength);
    }
    DBCOUNTITEM got = 0;
    HROW* rows = nullptr;
    HRESULT hr = rowInterface->GetNextRows(DB_NULL_HCHAPTER, 0, 1, &got, &rows);
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(rowInterface, IID_IRowset);
        qsvm_HeapFree(heap, row);
        return hr;
    }
    *updated = int32_t(got);
    IRowsetChange* change = nullptr;
    if (FAILED(hr = rowInterface->QueryInterface(IID_IRowsetChange, reinterpret_cast<void**>(&change)))) {
        change = nullptr;
        if (errorHolder) errorHolder->ReportOleError(rowInterface, IID_IRowsetChange);
    }
    while (change && got > 0) {
        HRESULT set;
        if (mode == 0) {
            MemoryStream* stream = MemoryStream::Create();
            if (!stream || FAILED(stream->Write(value, length, nullptr))) {
                if (stream) stream->Release();
                if (errorHolder) errorHolder->ReportSystemError(E_OUTOFMEMORY);
                hr = E_OUTOFMEMORY;
                break;
            }
            DBLENGTH size = stream->Size();
            ISequentialStream* handed = stream;
            memcpy(row + layout.length, &size, sizeof size);
            memcpy(row + layout.value, &handed, sizeof handed);
            stream->SetPosition(0);
            // The provider takes over the stream's reference.
            set = change->SetData(rows[0], accessorHandle, row);
        } else {
            set = change->SetData(rows[0], accessorHandle, row);
        }
        if (FAILED(set) || set == DB_S_ERRORSOCCURRED) {
            if (errorHolder) errorHolder->ReportOleError(change, IID_IRowsetChange);
            hr = FAILED(set) ? set : E_FAIL;
            break;
        }
        rowInterface->ReleaseRows(got, rows, nullptr, nullptr, nullptr);
        CoTaskMemFree(rows);
        rows = nullptr;
        got = 0;
        hr = rowInterface->GetNextRows(DB_NULL_HCHAPTER, 0, 1, &got, &rows);
        if (FAILED(hr)) {
            if (errorHolder) errorHolder->ReportOleError(rowInterface, IID_IRowset);
            got = 0;
            break;
        }
        *updated += int32_t(got);
    }
    if (change) change->Release();
    if (rows && got) rowInterface->ReleaseRows(got, rows, nullptr, nullptr, nullptr);
    CoTaskMemFree(rows);
    qsvm_HeapFree(heap, row);
    return FAILED(hr) ? hr : S_OK;
}

// --- The command's changeable rowset ----------------------------------------------------

HRESULT OleCommand::ExecuteForChange(const char* text) {
    if (!commandText) {
        ReportMissingInterface("ICommandText");
        return E_NOINTERFACE;
    }
    char16_t* wide = qsvm_AnsiToWide(heap, text, heapTag);
    HRESULT hr = SetText(wide);
    qsvm_HeapFree(heap, wide);
    if (FAILED(hr)) return hr;
    IRowsetChange* change = nullptr;
    hr = commandText->Execute(nullptr, IID_IRowsetChange, nullptr, nullptr, reinterpret_cast<IUnknown**>(&change));
    if (FAILED(hr) || !change) {
        if (errorHolder) errorHolder->ReportOleError(commandText, IID_ICommandText);
        return FAILED(hr) ? hr : E_FAIL;
    }
    IRowset* rowset = nullptr;
    hr = change->QueryInterface(IID_IRowset, reinterpret_cast<void**>(&rowset));
    if (FAILED(hr)) {
        if (errorHolder) errorHolder->ReportOleError(change, IID_IRowsetChange);
        change->Release();
        return hr;
    }
    hr = ReleaseRowset();
    if (SUCCEEDED(hr)) {
        currentRowset = OleRowset::Create(record, this, rowset);
        if (currentRowset) currentRowset->SetChangeInterface(change);
    }
    rowset->Release();
    change->Release();
    return hr;
}

// --- Requests 120 and 121 ---------------------------------------------------------------

HRESULT OleConnection::PrepareLongValueSelect(OleCommand* command, OleRowset** rowset, DBCOLUMNINFO** info,
                                              OLECHAR** strings, DBORDINAL* column, int32_t* streamWanted) {
    *rowset = nullptr;
    *info = nullptr;
    *strings = nullptr;
    *column = 0;
    *streamWanted = 0;
    std::string text = std::string("select ") + " * " + (record->statementText ? record->statementText : "");
    HRESULT hr = command->SetRowsetLongProperty(DBPROP_UPDATABILITY, DBPROPVAL_UP_CHANGE | DBPROPVAL_UP_INSERT);
    if (SUCCEEDED(hr)) hr = command->SetRowsetBoolProperty(DBPROP_IRowsetChange, 1);
    if (FAILED(hr)) return hr;
    int32_t storage = 0;
    if ((infoSupport & kInfoStructuredStorage) &&
        SUCCEEDED(GetLongProperty(DBPROP_STRUCTUREDSTORAGE, DBPROPSET_DATASOURCEINFO, &storage)) &&
        (storage & DBPROPVAL_SS_ISEQUENTIALSTREAM)) {
        *streamWanted = 1;
        if (FAILED(command->SetRowsetBoolProperty(DBPROP_ISequentialStream, 1))) record->returnCode = 0;
    }
    hr = command->ExecuteForChange(text.c_str());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = command->GetRowset(rowset))) return hr;
    DBORDINAL count = 0;
    hr = (*rowset)->GetColumnInfo(&count, info, strings);
    if (FAILED(hr)) return hr;
    if (FAILED(FindColumnOrdinal(*info, count, column))) {
        Message(record, "Blob Column doesn't exist.");
        return E_FAIL;
    }
    return S_OK;
}

namespace {

// Reads a stream to its end into a new length-prefixed block, in pieces,
// straight into the block (of the stream's length when it gives one); a
// failing read fails the whole. A value of no bytes gives no block.
HRESULT ReadStreamBlock(ISequentialStream* stream, DBLENGTH hint, HostHeap* heap, uint32_t tag, uint8_t** out,
                        OleErrorHolder* holder) {
    *out = nullptr;
    size_t capacity = hint && hint < 0x7ffffff0 ? size_t(hint) : kPiece;
    auto* block = static_cast<uint8_t*>(qsvm_HeapAlloc(heap, kBlockPrefix + capacity, tag));
    if (!block) return E_OUTOFMEMORY;
    size_t total = 0;
    uint8_t probe[kPiece];
    for (;;) {
        // A piece into the block while it has room, else into the probe,
        // which grows the block only when the stream has more.
        size_t room = capacity - total;
        uint8_t* into = room ? block + kBlockPrefix + total : probe;
        ULONG ask = ULONG(room && room < kPiece ? room : kPiece);
        ULONG got = 0;
        HRESULT hr = stream->Read(into, ask, &got);
        if (FAILED(hr)) {
            if (holder) holder->ReportOleError(stream, IID_ISequentialStream);
            qsvm_HeapFree(heap, block);
            return hr;
        }
        if (got > ask) got = ask;
        if (!room && got) {
            size_t grown = capacity * 2 > capacity + got ? capacity * 2 : capacity + got;
            auto* bigger = static_cast<uint8_t*>(qsvm_HeapRealloc(heap, block, kBlockPrefix + grown));
            if (!bigger) {
                qsvm_HeapFree(heap, block);
                return E_OUTOFMEMORY;
            }
            block = bigger;
            capacity = grown;
            memcpy(block + kBlockPrefix + total, probe, got);
        }
        total += got;
        // The stream is done when a read gives nothing or says it ended.
        if (got == 0 || hr == S_FALSE) break;
    }
    if (total == 0) {
        qsvm_HeapFree(heap, block);
        return S_OK;
    }
    uint32_t length = uint32_t(total);
    memcpy(block, &length, sizeof length);
    *out = block;
    return S_OK;
}

// The command, rowset and column of a long-value request.
struct LongValueSelect {
    OleCommand* command = nullptr;
    OleRowset* rowset = nullptr;
    DBCOLUMNINFO* info = nullptr;
    OLECHAR* strings = nullptr;
    DBORDINAL column = 0;
    int32_t streamWanted = 0;

    // The request's answer once the rows, the column information and the
    // command are let go: the first failure.
    HRESULT Finish(OleSession* session, HRESULT hr) {
        if (rowset) {
            HRESULT released = rowset->ReleaseFetchedRows();
            if (hr == S_OK) hr = released;
        }
        CoTaskMemFree(info);
        CoTaskMemFree(strings);
        HRESULT freed = session->ReleaseCommand(command);
        return hr == S_OK ? freed : hr;
    }
};

} // namespace

HRESULT OleConnection::ReadLongValue() {
    longValueRowCount = 0;
    record->sqlCode = 0;
    if (!session) return E_FAIL;
    LongValueSelect q;
    HRESULT hr = session->CreateCommand(&q.command);
    if (!q.command) return FAILED(hr) ? hr : E_FAIL;
    OleRowset*& rowset = q.rowset;
    uint8_t* row = nullptr; // a buffer-path row not handed to the host
    if (SUCCEEDED(hr)) hr = PrepareLongValueSelect(q.command, &q.rowset, &q.info, &q.strings, &q.column, &q.streamWanted);
    if (SUCCEEDED(hr)) {
        const DBCOLUMNINFO& c = q.info[q.column];
        DBORDINAL column = q.column;
        bool stream = q.streamWanted && q.command->IsRowsetPropertySupported(DBPROP_ISequentialStream) &&
                      (c.dwFlags & DBCOLUMNFLAGS_ISLONG);
        DBCOUNTITEM got = 0;
        if (stream) {
            // The stream's blocks come from the heap the host names.
            auto* blockHeap = reinterpret_cast<HostHeap*>(record->requestArgs[4]);
            uint32_t blockTag = uint32_t(record->requestArgs[6]);
            if (!blockHeap) blockHeap = heap, blockTag = heapTag;
            OleRowset::SingleColumnLayout layout = OleRowset::LayoutSingleColumn(true, 0);
            alignas(8) uint8_t local[32] = {};
            hr = rowset->BindSingleColumn(true, true, 0, &c, column + 1);
            if (SUCCEEDED(hr)) {
                rowset->SetRowBuffer(local);
                hr = rowset->FetchRaw(&got);
                rowset->SetRowBuffer(nullptr);
                longValueRowCount = int32_t(got);
            }
            DBSTATUS status = 0;
            memcpy(&status, local + layout.status, sizeof status);
            ISequentialStream* value = nullptr;
            memcpy(&value, local + layout.value, sizeof value);
            if (SUCCEEDED(hr) && record->returnCode != 1 && status == DBSTATUS_S_OK && value) {
                DBLENGTH length = 0;
                memcpy(&length, local + layout.length, sizeof length);
                uint8_t* block = nullptr;
                hr = ReadStreamBlock(value, length, blockHeap, blockTag, &block, errorHolder);
                if (hr == E_OUTOFMEMORY && errorHolder) errorHolder->ReportSystemError(hr);
                record->result = reinterpret_cast<intptr_t>(block);
            }
            if (value) value->Release();
        } else {
            DBLENGTH size = c.ulColumnSize < DBLENGTH(maxBlobSize) ? c.ulColumnSize : DBLENGTH(maxBlobSize);
            OleRowset::SingleColumnLayout layout = OleRowset::LayoutSingleColumn(false, size);
            hr = rowset->BindSingleColumn(true, false, size, &c, column + 1);
            if (SUCCEEDED(hr)) {
                row = static_cast<uint8_t*>(qsvm_HeapAlloc(heap, size_t(layout.rowSize), heapTag));
                if (!row) {
                    if (errorHolder) errorHolder->ReportSystemError(E_OUTOFMEMORY);
                    hr = E_OUTOFMEMORY;
                }
            }
            if (SUCCEEDED(hr)) {
                memset(row, 0, size_t(layout.rowSize));
                rowset->SetRowBuffer(row);
                hr = rowset->FetchRaw(&got);
                rowset->SetRowBuffer(nullptr);
                longValueRowCount = int32_t(got);
            }
            if (SUCCEEDED(hr) && row && record->returnCode != 1) {
                DBSTATUS status = 0;
                DBLENGTH length = 0;
                memcpy(&status, row + layout.status, sizeof status);
                memcpy(&length, row + layout.length, sizeof length);
                uint32_t word = uint32_t(length < size ? length : size);
                switch (status & 0xff) {
                case DBSTATUS_S_OK:
                    memcpy(row, &word, sizeof word);
                    record->result = reinterpret_cast<intptr_t>(row);
                    row = nullptr;
                    break;
                case DBSTATUS_S_TRUNCATED:
                    word = uint32_t(size);
                    memcpy(row, &word, sizeof word);
                    record->result = reinterpret_cast<intptr_t>(row);
                    record->returnCode = 2;
                    row = nullptr;
                    break;
                default: break;
                }
            }
        }
    }
    qsvm_HeapFree(heap, row);
    return q.Finish(session, hr);
}

HRESULT OleConnection::WriteLongValue() {
    const auto* block = reinterpret_cast<const uint8_t*>(record->requestArgs[1]);
    if (!block) {
        Message(record, "No value was given to write.");
        return E_INVALIDARG;
    }
    uint32_t length = 0;
    memcpy(&length, block, sizeof length);
    bool bufferOnly = DbmsNameContains("TELMORA");
    longValueRowCount = 0;
    // A tail without WHERE would write the value into every row.
    if (!HasWhereClause(record->statementText)) {
        Message(record, "The statement has no WHERE clause; the value would be written into every row.");
        return E_FAIL;
    }
    if (!session) return E_FAIL;
    LongValueSelect q;
    HRESULT hr = session->CreateCommand(&q.command);
    if (!q.command) return FAILED(hr) ? hr : E_FAIL;
    record->sqlCode = 0;
    if (SUCCEEDED(hr)) hr = PrepareLongValueSelect(q.command, &q.rowset, &q.info, &q.strings, &q.column, &q.streamWanted);
    if (SUCCEEDED(hr)) {
        const DBCOLUMNINFO& c = q.info[q.column];
        if (length > c.ulColumnSize) {
            // Refused before anything is written.
            snprintf(record->messageText, kHostMessageSize,
                     "Column size is too small to contain the data. The maximum size is  %d.",
                     int(c.ulColumnSize > 0x7fffffff ? 0x7fffffff : c.ulColumnSize));
            record->returnCode = 999;
            hr = E_FAIL;
        } else {
            bool stream = q.streamWanted && q.command->IsRowsetPropertySupported(DBPROP_ISequentialStream) &&
                          (c.dwFlags & DBCOLUMNFLAGS_ISLONG) && !bufferOnly;
            hr = q.rowset->BindSingleColumn(false, stream, stream ? 0 : length, &c, q.column + 1);
            if (SUCCEEDED(hr)) hr = q.rowset->WriteLongValue(stream ? 0 : 1, length, block + 4, &longValueRowCount);
            if (SUCCEEDED(hr)) {
                record->sqlCode = 0;
                record->storedRowCount = 1;
            } else {
                record->returnCode = -1;
            }
        }
    }
    return q.Finish(session, hr);
}
