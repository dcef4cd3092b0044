#include "mss_blob.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dblib/dblib.h"
#include "mss_connect.h"
#include "mss_context.h"
#include "mss_dispatch.h"
#include "mss_exec.h"
#include "mss_messages.h"
#include "mss_module.h"
#include "mss_rpc.h"
#include "mss_values.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"

namespace {

// Read in pieces of this size.
constexpr DBINT kChunk = 32767;

bool IsNameChar(unsigned char c) { return isalnum(c) || c == '_' || c == '@' || c == '#' || c == '$' || c >= 0x80; }

// The record that reads or writes the long value: the record itself, the
// host's second record, or one made for the request (and released after).
struct Working {
    HostRequest* record = nullptr;
    HostRequest* made = nullptr;

    ~Working() {
        if (made) qsvm_RecordRelease(made);
    }
    PDBPROCESS connection() const { return ConnectionOf(record); }
};

// A failure on the working record, reported there and copied into the
// request's record.
void ReportOn(HostRequest* r, HostRequest* w) {
    ReportServerMessage(w);
    if (w == r) return;
    r->returnCode = w->returnCode;
    memcpy(r->messageText, w->messageText, sizeof r->messageText);
    r->messageText[sizeof r->messageText - 1] = 0;
}

// The text size the record's connection is set up with again: its
// DBTEXTLIMIT, or the server's default.
void RestoreTextSize(HostRequest* w) {
    MssContext* c = ContextOf(w);
    PDBPROCESS dbproc = ConnectionOf(w);
    if (!c || !dbproc) return;
    dbcancel(dbproc);   // whatever a failure left pending
    uint32_t limit = 0;
    if (c->textLimit && strcmp(c->textLimit, "0") != 0 && ParseTextLimit(c->textLimit, &limit))
        dbsetopt(dbproc, DBTEXTSIZE, c->textLimit);
    else
        dbclropt(dbproc, DBTEXTSIZE, nullptr);
    if (dbsqlexec(dbproc) == FAIL || DrainResults(dbproc) == FAIL) DiscardServerMessages(w);
}

bool MakeSecondRecord(HostRequest* r, Working& w) {
    HostRequest* second = nullptr;
    if (qsvm_RecordCreate(r->hostHeap, r->recordCreateArea, r->serverName, r->loginId, r->loginPassword,
                          r->connectParameters, r->hostFlags, &second) != 0 ||
        !second) {
        MssLoadMessage(r, kMssSecondConnect);
        return false;
    }
    w.made = w.record = second;
    if (qsvm_RecordConnect(second, r->databaseName, r->userName, r->connectOption, r->lockText) != 0) {
        r->returnCode = second->returnCode ? second->returnCode : 999;
        memcpy(r->messageText, second->messageText, sizeof r->messageText);
        r->messageText[sizeof r->messageText - 1] = 0;
        return false;
    }
    return true;
}

} // namespace

char* BinaryToHexText(const void* block, HostHeap* heap, uint32_t tag) {
    if (!block) return nullptr;
    int32_t n;
    memcpy(&n, block, sizeof n);
    if (n < 0) return nullptr;
    auto* text = static_cast<char*>(qsvm_HeapAlloc(heap, 2 * size_t(n) + 3, tag));
    if (!text) return nullptr;
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const uint8_t*>(block) + 4;
    text[0] = '0';
    text[1] = 'x';
    for (int32_t i = 0; i < n; ++i) {
        text[2 + 2 * i] = digits[bytes[i] >> 4];
        text[3 + 2 * i] = digits[bytes[i] & 15];
    }
    text[2 + 2 * n] = 0;
    return text;
}

const char* FindWhereClause(const char* tail) {
    if (!tail) return nullptr;
    for (const char* p = tail; *p; ++p) {
        if (*p == '\'' || *p == '"' || *p == '[') {
            const char close = *p == '[' ? ']' : *p;
            const char* end = strchr(p + 1, close);
            if (!end) return nullptr;
            p = end;
            continue;
        }
        if ((p == tail || !IsNameChar(static_cast<unsigned char>(p[-1]))) && _strnicmp(p, "where", 5) == 0 &&
            IsSqlBlank(p[5]))
            return p;
    }
    return nullptr;
}

void SelectLongValue(HostRequest* r) {
    MssContext* c = ConnectedContext(r);
    if (!c) return;
    const char* column = reinterpret_cast<const char*>(r->requestArgs[2]);
    const char* text = r->statementText;
    auto* heap = reinterpret_cast<HostHeap*>(r->requestArgs[4]);
    const auto tag = uint32_t(r->requestArgs[6]);
    if (!column || !text) {
        MssLoadMessage(r, kMssNullStatement);
        return;
    }
    EndDescribeOnly(r);
    Working w;
    if (c->flags & kMssOptSelectBlob) w.record = r;
    else if (r->blobRecord) w.record = r->blobRecord;
    else if (!MakeSecondRecord(r, w)) return;
    HostRequest* wr = w.record;
    PDBPROCESS dbproc = w.connection();
    EndDescribeOnly(wr);
    // A record that stays gets its text size back; one made for the
    // request goes with it.
    struct Restore {
        HostRequest* record;
        ~Restore() {
            if (record) RestoreTextSize(record);
        }
    } restore{w.made ? nullptr : wr};

    // First pass, under a small text size: the column's kind and whether
    // there is one row with a value.
    dbsetopt(dbproc, DBTEXTSIZE, "270");
    dbfcmd(dbproc, "SELECT %s %s", column, text);
    if (dbsqlexec(dbproc) == FAIL) return ReportOn(r, wr);
    int type = 0;
    uint8_t* block = nullptr;
    DBINT length = 0;
    bool anyRow = false;
    for (;;) {
        RETCODE rc = dbresults(dbproc);
        if (rc == NO_MORE_RESULTS) break;
        if (rc == FAIL) {
            if (block) qsvm_HeapFree(heap, block);
            r->result = 0;
            return ReportOn(r, wr);
        }
        if (!dbcmdrow(dbproc) || !dbrows(dbproc)) continue;
        type = dbcoltype(dbproc, 1);
        if (type == SQLBINARY || type == SQLVARBINARY) {
            DBINT size = dbcollen(dbproc, 1);
            block = static_cast<uint8_t*>(qsvm_HeapAlloc(heap, size_t(size) + 4, tag));
            if (!block || dbbind(dbproc, 1, BINARYBIND, size, block + 4) == FAIL) {
                if (block) qsvm_HeapFree(heap, block);
                CancelAndFlush(wr);
                return ReportOn(r, wr);
            }
        } else if (type != SQLIMAGE && type != SQLTEXT) {
            CancelAndFlush(wr);
            char format[128];
            MssLoadString(kMssNotLongColumn, format, sizeof format);
            snprintf(r->messageText, sizeof r->messageText, format, column);
            r->returnCode = 9999;
            return;
        }
        for (STATUS s = dbnextrow(dbproc); s != NO_MORE_ROWS && s != FAIL; s = dbnextrow(dbproc)) {
            if (anyRow) {
                // A second row: which of them is meant cannot be told.
                if (block) qsvm_HeapFree(heap, block);
                r->result = 0;
                CancelAndFlush(wr);
                if (wr->returnCode != 0) return ReportOn(r, wr);
                MssLoadString(kMssMultipleRows, r->messageText, 1024);
                r->returnCode = 9999;
                return;
            }
            anyRow = true;
            length = FetchedLength(dbproc, 1);
            if (block) {
                if (length < 0) {
                    qsvm_HeapFree(heap, block);
                    block = nullptr;
                } else {
                    memcpy(block, &length, sizeof length);
                    r->result = reinterpret_cast<intptr_t>(block);
                    c->pendingRowCount = 1;
                }
            }
        }
    }
    if (!anyRow) r->returnCode = 1;
    if (type == SQLBINARY || type == SQLVARBINARY || !anyRow || length < 0) return;
    if (length == 0) {
        // An empty text or image: its count 0, without a second pass.
        auto* empty = static_cast<uint8_t*>(qsvm_HeapAlloc(heap, 4, tag));
        if (!empty) return ReportOn(r, wr);
        memset(empty, 0, 4);
        r->result = reinterpret_cast<intptr_t>(empty);
        c->pendingRowCount = 1;
        return;
    }

    // Second pass: the whole value, in pieces, then one block.
    std::vector<std::pair<void*, DBINT>> chunks;
    size_t total = 0;
    auto freeChunks = [&] {
        for (auto& [chunk, n] : chunks) qsvm_HeapFree(heap, chunk);
        chunks.clear();
    };
    CancelAndFlush(wr);
    if (wr->returnCode != 0) return ReportOn(r, wr);
    dbsetopt(dbproc, DBTEXTSIZE, "2147483647");
    dbfcmd(dbproc, " select %s  %s", column, text);
    if (dbsqlexec(dbproc) == FAIL) return ReportOn(r, wr);
    for (;;) {
        RETCODE rc = dbresults(dbproc);
        if (rc == NO_MORE_RESULTS) break;
        if (rc == FAIL) {
            freeChunks();
            return ReportOn(r, wr);
        }
        if (!dbcmdrow(dbproc) || !dbrows(dbproc)) continue;
        for (;;) {
            void* chunk = qsvm_HeapAlloc(heap, size_t(kChunk), 0);
            if (!chunk) break;
            STATUS n = dbreadtext(dbproc, chunk, kChunk);
            if (n > 0) {
                chunks.emplace_back(chunk, n);
                total += size_t(n);
                continue;
            }
            qsvm_HeapFree(heap, chunk);
            if (n == 0) continue;   // the end of one value
            break;                  // no more rows, or a failure
        }
    }
    auto* answer = static_cast<uint8_t*>(qsvm_HeapAlloc(heap, total + 4, tag));
    if (!answer || total > size_t(INT32_MAX)) {
        if (answer) qsvm_HeapFree(heap, answer);
        freeChunks();
        ReportOn(r, wr);
        return;
    }
    int32_t count = int32_t(total);
    memcpy(answer, &count, sizeof count);
    size_t at = 4;
    for (auto& [chunk, n] : chunks) {
        qsvm_MemCopy(answer + at, chunk, size_t(n));
        at += size_t(n);
    }
    freeChunks();
    r->result = reinterpret_cast<intptr_t>(answer);
    c->pendingRowCount = 1;
}

void UpdateLongValue(HostRequest* r) {
    MssContext* c = ConnectedContext(r);
    if (!c) return;
    const auto* value = reinterpret_cast<const uint8_t*>(r->requestArgs[1]);
    const char* column = reinterpret_cast<const char*>(r->requestArgs[2]);
    const char* table = reinterpret_cast<const char*>(r->requestArgs[3]);
    auto* heap = reinterpret_cast<HostHeap*>(r->requestArgs[4]);
    const auto tag = uint32_t(r->requestArgs[6]);
    const char* tail = r->statementText;
    if (!value || !column || !table || !tail) {
        MssLoadMessage(r, kMssNullStatement);
        return;
    }
    int32_t n;
    memcpy(&n, value, sizeof n);
    if (n < 0) {
        MssLoadMessage(r, kMssInvalidBinary);
        return;
    }
    // Without a WHERE the column of every row would be written.
    const char* where = FindWhereClause(tail);
    if (!where) {
        MssLoadMessage(r, kMssNoWhereClause);
        return;
    }
    EndDescribeOnly(r);
    PDBPROCESS dbproc = ConnectionOf(r);
    char* hex = nullptr;
    bool failed = false, answered = false;

    // The row: the select that gives its text pointer.
    auto select = [&] {
        dbfcmd(dbproc, "SELECT %s.%s %s", table, column, tail);
        if (dbsqlexec(dbproc) == FAIL) return false;
        for (;;) {
            RETCODE rc = dbresults(dbproc);
            if (rc == NO_MORE_RESULTS || rc == FAIL) return false;
            if (dbrows(dbproc)) return true;
        }
    };
    // A statement of the work area, built within its size.
    auto build = [&](const std::string& text) {
        if (text.size() >= kMssWorkAreaSize) {
            LoadRequestMessage(r, kMssTextTooLong);
            answered = true;
            return false;
        }
        memcpy(c->workArea, text.c_str(), text.size() + 1);
        return true;
    };
    auto oneRowOnly = [&] {
        if (dbnextrow(dbproc) == REG_ROW) {
            MssLoadMessage(r, kMssWriteManyRows);
            answered = true;
            return false;
        }
        return true;
    };

    do {
        if (!select()) {
            failed = true;
            break;
        }
        const int type = dbcoltype(dbproc, 1);
        if (type == SQLBINARY || type == SQLVARBINARY) {
            if (n > 255) {
                MssLoadMessage(r, kMssBinaryTooLong);
                answered = true;
                break;
            }
            if (dbnextrow(dbproc) == REG_ROW && !oneRowOnly()) break;
            hex = BinaryToHexText(value, heap, tag);
            if (!hex) {
                MssLoadMessage(r, kMssInvalidBinary);
                answered = true;
                break;
            }
            CancelAndFlush(r);
            if (r->returnCode != 0) {
                answered = true;
                break;
            }
            if (!build(std::string("update ") + table + " set " + column + " = " + hex + " " + where)) break;
            // Sent as it stands: a pattern of the where clause keeps its "%".
            dbcmd(dbproc, c->workArea);
            if (dbsqlexec(dbproc) == FAIL || dbresults(dbproc) == FAIL) {
                failed = true;
                break;
            }
            c->pendingRowCount = uint32_t(dbcount(dbproc));
            break;
        }
        if (type != SQLTEXT && type != SQLIMAGE) {
            failed = true;
            break;
        }
        dbbind(dbproc, 1, type == SQLTEXT ? CHARBIND : BINARYBIND, 100, reinterpret_cast<uint8_t*>(c->workArea));
        if (dbnextrow(dbproc) != REG_ROW) break;
        if (MssQueuedMessage* m = TakeWorstMessage(r)) FreeQueuedMessage(MessageSlotOf(r), m);
        if (!dbdata(dbproc, 1)) {
            // A value that was never written has no text pointer yet: an
            // update gives it one. Nothing is committed here: the write
            // below goes on this same connection, in the host's
            // transaction.
            if (!oneRowOnly()) break;
            CancelAndFlush(r);
            if (r->returnCode != 0) {
                answered = true;
                break;
            }
            const char* empty = c->serverVersion >= 70 ? (type == SQLTEXT ? " = ' ' " : " = 0x20 ") : " = null ";
            if (!build(std::string("update ") + table + " set " + column + empty + where)) break;
            dbcmd(dbproc, c->workArea);
            if (dbsqlexec(dbproc) == FAIL) {
                failed = true;
                break;
            }
            for (RETCODE rc = dbresults(dbproc); rc != NO_MORE_RESULTS && rc != FAIL; rc = dbresults(dbproc))
                dbcanquery(dbproc);
            if (!select() || dbnextrow(dbproc) != REG_ROW) {
                failed = true;
                break;
            }
        }
        // The pointer and timestamp are kept before the select's rows are
        // read away: the write then needs no second connection, and waits
        // on no row this connection holds.
        const uint8_t* pointer = dbtxptr(dbproc, 1);
        const uint8_t* stamp = dbtxtimestamp(dbproc, 1);
        if (!pointer) {
            failed = true;
            break;
        }
        uint8_t textPointer[DBTXPLEN], textStamp[DBTXTSLEN] = {};
        memcpy(textPointer, pointer, DBTXPLEN);
        if (stamp) memcpy(textStamp, stamp, DBTXTSLEN);
        if (!oneRowOnly()) break;
        CancelAndFlush(r);
        if (r->returnCode != 0) {
            answered = true;
            break;
        }
        char size[16];
        snprintf(size, sizeof size, "%lu", static_cast<unsigned long>(n));
        dbsetopt(dbproc, DBTEXTSIZE, size);
        if (dbsqlexec(dbproc) == FAIL || DrainResults(dbproc) == FAIL) {
            failed = true;
            break;
        }
        std::string name = std::string(table) + "." + column;
        if (dbwritetext(dbproc, name.c_str(), textPointer, DBTXPLEN, stamp ? textStamp : nullptr,
                        int(c->logTextUpdates & 0xff), n, value + 4) == FAIL) {
            failed = true;
            break;
        }
        c->pendingRowCount = 1;
    } while (false);

    // A failure is reported; what the select left pending goes either way.
    if (failed) ReportServerMessage(r);
    CancelAndFlush(r);
    if (answered) DiscardServerMessages(r);
    if (hex) qsvm_HeapFree(heap, hex);
    RestoreTextSize(r);
}
