#include "mss_buffers.h"

#include <cstring>
#include <strings.h>

#include "dblib/dblib.h"
#include "mss_context.h"
#include "mss_dispatch.h"
#include "mss_exec.h"
#include "mss_messages.h"
#include "mss_module.h"
#include "mss_results.h"
#include "mss_values.h"
#include "qsvm/qsvm.h"

namespace {

constexpr DBINT kNumberRoom = 44;
// A decimal or money value is written as the host's decimal less its last
// 16 bits: a buffer the host made shorter cannot take one.
constexpr uint32_t kDecimalRoom = sizeof(HostDecimal) - 2;

bool ShortDecimalBuffer(const HostColumnBuffer* e) {
    return (e->hostType == kHostTypeDecimal || e->hostType == kHostTypeMoney) && e->length < kDecimalRoom;
}

struct Binding {
    int type;
    DBINT length;
};

bool IsCursorContext(const MssContext* c) { return (c->flags & kMssCursorContext) != 0; }
PDBCURSOR CursorOf(const MssContext* c) { return static_cast<PDBCURSOR>(c->cursorHandle); }

// The context of a record whose column buffers can be served: a connected
// record, and on a cursor context one with an open cursor.
MssContext* BufferContext(HostRequest* r) {
    MssContext* c = ConnectedContext(r);
    if (c && IsCursorContext(c) && !c->cursorHandle) {
        LoadRequestMessage(r, kMssNeedsCursor);
        return nullptr;
    }
    return c;
}

uint32_t BufferCount(const HostRequest* r) { return r->columnBuffers ? r->columnBufferCount : 0; }

uint32_t LongLength(DBINT length) { return length > 32763 ? 32767 : uint32_t(length) + 4; }

// The column information of column i: of the cursor on a cursor context,
// else of the pending result.
bool ColumnInfo(HostRequest* r, const MssContext* c, int column, DBCOL* info) {
    *info = DBCOL{};
    info->SizeOfStruct = sizeof *info;
    bool ok = IsCursorContext(c) ? dbcolinfo(CursorOf(c), CI_CURSOR, column, 0, info) != FAIL
                                 : dbcolinfo(ConnectionOf(r), CI_REGULAR, column, 0, info) != FAIL;
    if (!ok) DiscardServerMessages(r);
    return ok;
}

void MapBufferType(HostRequest* r, const MssContext* c, HostColumnBuffer* e, int column, int type, DBINT length,
                   const char* name) {
    // The type code is set for some types and left as it is for others.
    auto set = [e](uint32_t hostType, uint32_t len, uint32_t typeCode = 0) {
        e->hostType = hostType;
        e->length = len;
        if (typeCode) e->typeCode = typeCode;
    };
    switch (type) {
    case SQLDATETIME: case SQLDATETIMN: set(9, 20, 13); break;
    case SQLDATETIM4: set(9, 20, 17); break;
    case SQLFLT8: case SQLFLTN: set(3, kNumberRoom, 6); break;
    case SQLFLT4: set(21, kNumberRoom, 6); break;
    case SQLBINARY:
    case SQLVARBINARY:
        // A timestamp is shown as "0x" and 16 hexadecimal digits.
        if (name && strcasecmp(name, "timestamp") == 0 && length == 8) set(18, 19);
        else set(15, uint32_t(length) + 4);
        break;
    case SQLTEXT: set(14, LongLength(length)); break;
    case SQLIMAGE: set(15, LongLength(length)); break;
    case SQLMONEY: case SQLMONEYN: set(4, kNumberRoom, 12); break;
    case SQLMONEY4: set(4, kNumberRoom, 16); break;
    case SQLDECIMAL:
    case SQLNUMERIC: {
        DBCOL info;
        uint32_t room = kNumberRoom;
        if (ColumnInfo(r, c, column, &info) && info.Precision != 255 && info.Precision + 2u > room)
            room = info.Precision + 2u;
        set(4, room, 18);
        break;
    }
    case SQLINTN: case SQLINT4: set(5, 4); break;
    case SQLINT2: set(6, 2); break;
    case SQLINT1: set(11, 1); break;
    case SQLBIT: set(16, uint32_t(length)); break;
    default: set(1, uint32_t(length) + 1); break;
    }
}

// On a cursor context a buffer whose typeCode is not known yet learns it
// from the cursor's column.
void DeriveCursorTypeCode(const MssContext* c, HostColumnBuffer* e, int column) {
    if (!IsCursorContext(c) || e->typeCode != 0) return;
    if (e->hostType == kHostTypeDouble || e->hostType == kHostTypeReal) {
        int type = 0;
        if (dbcursorcolinfo(CursorOf(c), column, nullptr, &type, nullptr, nullptr) != FAIL &&
            (type == SQLDECIMAL || type == SQLNUMERIC))
            e->typeCode = 18;
    } else if (e->hostType == kHostTypeDecimal || e->hostType == kHostTypeMoney) {
        DBCOL info{};
        info.SizeOfStruct = sizeof info;
        if (dbcolinfo(CursorOf(c), CI_CURSOR, column, 0, &info) == FAIL) return;
        switch (info.Type) {
        case SQLMONEY: case SQLMONEYN: e->typeCode = 12; break;
        case SQLMONEY4: e->typeCode = 16; break;
        case SQLFLT8: case SQLFLTN: case SQLFLT4: e->typeCode = 6; break;
        default: break;
        }
    }
}

Binding BufferBinding(const MssContext* c, const HostColumnBuffer* e) {
    bool comma = c->decimalSeparator == ',';
    DBINT length = DBINT(e->length);
    switch (e->hostType) {
    case kHostTypeDouble:
        return e->typeCode == 18 && comma ? Binding{NTBSTRINGBIND, length} : Binding{FLT8BIND, kNumberRoom};
    case kHostTypeReal:
        return e->typeCode == 18 && comma ? Binding{NTBSTRINGBIND, length} : Binding{FLT4BIND, kNumberRoom};
    case kHostTypeInt: case kHostTypeUInt: case kHostTypeLong: return {INTBIND, kNumberRoom};
    case kHostTypeSmallint: case kHostTypeUSmallint: return {SMALLBIND, kNumberRoom};
    // A tinyint takes 16 bits only where its buffer has room for them.
    case kHostTypeTinyint: return {length >= 2 ? SMALLBIND : TINYBIND, kNumberRoom};
    case kHostTypeDateTime: return {e->typeCode == 17 ? SMALLDATETIBIND : DATETIMEBIND, 20};
    // The text "0x..." and its terminator fit the described length.
    case kHostTypeRowVersion: return {NTBSTRINGBIND, length};
    case kHostTypeBinary: return {BINARYBIND, length};
    // A bit is its one byte, 0 or 1, in the one byte described.
    case kHostTypeBit: return {TINYBIND, length};
    case kHostTypeDecimal:
    case kHostTypeMoney:
        // Bound as its text within the buffer, never as a fixed number
        // longer than it; the conversion then refuses it.
        if (ShortDecimalBuffer(e)) return {NTBSTRINGBIND, length};
        if (e->typeCode == 16) return {SMALLMONEYBIND, kNumberRoom};
        if (e->typeCode == 12) return {MONEYBIND, kNumberRoom};
        if (e->typeCode == 6) return {FLT8BIND, kNumberRoom};
        // Any decimal's text: a buffer shorter than that is bound to a text
        // of the driver's in its place (see BindBufferColumns).
        return {NTBSTRINGBIND, length < kNumberRoom ? kNumberRoom : length};
    default: return {NTBSTRINGBIND, length};
    }
}

// The record of what request 55 bound, grown to the buffers' count.
MssBoundBuffer* BoundBuffers(HostRequest* r, MssContext* c, uint32_t count) {
    if (c->boundBufferCount >= count) return c->boundBuffers;
    void* grown = qsvm_HeapRealloc(r->hostHeap, c->boundBuffers, count * sizeof(MssBoundBuffer));
    if (!grown) return nullptr;
    c->boundBuffers = static_cast<MssBoundBuffer*>(grown);
    memset(c->boundBuffers + c->boundBufferCount, 0, (count - c->boundBufferCount) * sizeof(MssBoundBuffer));
    c->boundBufferCount = count;
    return c->boundBuffers;
}

void ConvertBufferRow(HostRequest* r, MssContext* c) {
    bool cursor = IsCursorContext(c);
    for (uint32_t i = 1; i <= BufferCount(r); ++i) {
        HostColumnBuffer* e = &r->columnBuffers[i - 1];
        // A cursor writes -1 for a null; without a length it is not known
        // whether there is a value, and nothing is converted.
        int32_t length;
        if (cursor) length = e->lengthOut ? *e->lengthOut : -1;
        else length = FetchedLength(ConnectionOf(r), int(i));
        const MssBoundBuffer* b =
            i <= c->boundBufferCount && c->boundBuffers[i - 1].data == e->data ? &c->boundBuffers[i - 1] : nullptr;
        int bindType = b ? b->bindType : BufferBinding(c, e).type;
        if (length >= 0 && ShortDecimalBuffer(e)) {
            LoadRequestMessage(r, kMssShortDecimalBuffer);
            continue;
        }
        if (b && b->text) {
            // The decimal's whole text, read into the host's decimal.
            int32_t indicator = FetchedIndicator(r, e->length, length);
            if (e->lengthOut) *e->lengthOut = indicator;
            if (indicator == 0 && e->data) DecimalTextToHost(r, static_cast<uint8_t*>(e->data), b->text);
            continue;
        }
        FetchedValue v{static_cast<uint8_t*>(e->data), e->length, e->hostType, e->typeCode, e->scale,
                       bindType, length, e->lengthOut};
        ConvertFetchedValue(r, v, true);
    }
}

// A row was read: its messages, its conversion, and the row count that
// request 38 answers.
void TakeBufferRow(HostRequest* r, MssContext* c) {
    if (CheckRowMessages(r)) ConvertBufferRow(r, c);
    c->pendingRowCount = 1;
}

MssContext* ScrollContext(HostRequest* r) {
    MssContext* c = BufferContext(r);
    if (c && !IsCursorContext(c)) {
        LoadRequestMessage(r, kMssNeedsCursor);
        return nullptr;
    }
    return c;
}

} // namespace

void CountCursorColumns(HostRequest* r) {
    MssContext* c = BufferContext(r);
    if (!c) return;
    if (!IsCursorContext(c)) {
        r->result = dbnumcols(ConnectionOf(r));
        return;
    }
    int count = 0;
    while (dbcursorcolinfo(CursorOf(c), count + 1, nullptr, nullptr, nullptr, nullptr) != FAIL) ++count;
    // The call past the last column was expected to fail.
    DiscardServerMessages(r);
    r->result = count;
}

void DescribeBufferColumns(HostRequest* r) {
    MssContext* c = BufferContext(r);
    if (!c) return;
    PDBPROCESS dbproc = ConnectionOf(r);
    for (uint32_t i = 1; i <= BufferCount(r); ++i) {
        HostColumnBuffer* e = &r->columnBuffers[i - 1];
        int type;
        DBINT length;
        const char* name;
        if (IsCursorContext(c)) {
            c->workArea[0] = 0;
            if (dbcursorcolinfo(CursorOf(c), int(i), c->workArea, &type, &length, nullptr) == FAIL) {
                ReportServerMessage(r);
                return;
            }
            name = c->workArea;
        } else {
            type = dbcoltype(dbproc, int(i));
            length = dbcollen(dbproc, int(i));
            name = dbcolname(dbproc, int(i));
        }
        MapBufferType(r, c, e, int(i), type, length, name);
        // Described anew: the next request 55 binds it.
        e->boundType = 0;
    }
}

void BindBufferColumns(HostRequest* r) {
    MssContext* c = BufferContext(r);
    if (!c) return;
    MssBoundBuffer* bound = BoundBuffers(r, c, BufferCount(r));
    if (!bound && BufferCount(r)) {
        MssLoadMessage(r, kMssNoConnection);
        return;
    }
    for (uint32_t i = 1; i <= BufferCount(r); ++i) {
        HostColumnBuffer* e = &r->columnBuffers[i - 1];
        MssBoundBuffer* b = &bound[i - 1];
        // Bound already, to the same buffer: nothing to do.
        if (e->hostType == e->boundType && b->data == e->data && b->length == e->length &&
            b->lengthOut == e->lengthOut)
            continue;
        DeriveCursorTypeCode(c, e, int(i));
        Binding binding = BufferBinding(c, e);
        auto* data = static_cast<uint8_t*>(e->data);
        if (binding.type == NTBSTRINGBIND && binding.length > DBINT(e->length)) {
            if (!b->text) b->text = static_cast<char*>(qsvm_HeapAlloc(r->hostHeap, size_t(binding.length), 0));
            if (!b->text) {
                MssLoadMessage(r, kMssNoConnection);
                return;
            }
            data = reinterpret_cast<uint8_t*>(b->text);
        } else if (b->text) {
            qsvm_HeapFree(r->hostHeap, b->text);
            b->text = nullptr;
        }
        RETCODE rc = IsCursorContext(c)
                         ? dbcursorbind(CursorOf(c), int(i), binding.type, binding.length, e->lengthOut, data)
                         : dbbind(ConnectionOf(r), int(i), binding.type, binding.length, data);
        if (rc == FAIL) {
            ReportServerMessage(r);
            return;
        }
        e->boundType = e->hostType;
        *b = MssBoundBuffer{e->data, e->lengthOut, e->length, binding.type, b->text};
    }
}

void FetchBufferRow(HostRequest* r) {
    MssContext* c = BufferContext(r);
    if (!c) return;
    if (IsCursorContext(c)) return CursorFetch(r, FETCH_NEXT);
    PDBPROCESS dbproc = ConnectionOf(r);
    STATUS s = dbnextrow(dbproc);
    if (s == FAIL) return ReportServerMessage(r);
    if (s != NO_MORE_ROWS) return TakeBufferRow(r, c);
    // The end of the rows: the next result with columns becomes current.
    r->returnCode = 1;
    for (;;) {
        RETCODE rc = dbresults(dbproc);
        if (rc == NO_MORE_RESULTS) {
            r->returnCode = 3;
            return;
        }
        if (rc == FAIL) {
            r->returnCode = 0;
            return ReportServerMessage(r);
        }
        if (dbnumcols(dbproc) != 0) return;
        ReadAllRows(dbproc);
    }
}

void CursorFetch(HostRequest* r, int fetchType) {
    MssContext* c = ScrollContext(r);
    if (!c) return;
    // At the end already: no fetch is sent.
    if (fetchType == FETCH_NEXT && (c->cursorRowStatus & FTC_ENDOFRESULTS)) {
        r->returnCode = 3;
        return;
    }
    if (dbcursorfetch(CursorOf(c), fetchType, 0) == FAIL) return ReportServerMessage(r);
    if (fetchType == FETCH_NEXT && (c->cursorRowStatus & FTC_ENDOFRESULTS) && !(c->cursorRowStatus & FTC_SUCCEED)) {
        r->returnCode = 3;
        return;
    }
    TakeBufferRow(r, c);
}

void CursorFetchFirst(HostRequest* r) { CursorFetch(r, FETCH_FIRST); }
void CursorFetchPrevious(HostRequest* r) { CursorFetch(r, FETCH_PREV); }
void CursorFetchLast(HostRequest* r) { CursorFetch(r, FETCH_LAST); }
void CursorFetchRandom(HostRequest* r) { CursorFetch(r, FETCH_RANDOM); }
void CursorFetchRelative(HostRequest* r) { CursorFetch(r, FETCH_RELATIVE); }
