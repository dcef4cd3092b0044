// The connection's statement requests: prepare, execute, describe, count,
// check and cancel, on the session's current command.

#include <cctype>
#include <cstring>

#include "dbcs.h"
#include "ole_command.h"
#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_module.h"
#include "ole_rowset.h"
#include "ole_session.h"
#include "ole_syntax_manager.h"
#include "ole_text.h"
#include "ole_type_map.h"
#include "qsvm/qsvm.h"
#include "w32/codepage.h"
#include "w32/mbstring.h"

namespace {

// Turns the host's statement requests into calls on the session's current command. Preparing gives
// up that command, takes a new one and either prepares the text or runs it at once; a later
// execution runs that same command. Describing reads the command's columns into a descriptor list
// on the host record. Answers go through the record's returnCode and result as well as the
// HRESULT. procedureMode, parametersBound and the slot list carry state from one request to the
// next, so the order of requests matters.
constexpr int32_t kIdentifierSensitive = 4;
constexpr int32_t kIdentifierMixed = 8;

} // namespace

// --- Classifiers ---------------------------------------------------------------------

// Loads message 1220 for a missing or blank statement; true when it did.
static bool NoCommand(HostRequest* r, OleErrorHolder* holder, const char* text) {
    if (text && *OleSkipWhite(text)) return false;
    if (holder) holder->LoadMessage(kMsgNoSqlCommand);
    else r->returnCode = 999;
    return true;
}

// Blank text is an error, not a plain no: the call fails and leaves the flag untouched. Otherwise
// the beginning of the text decides, so a query that opens with WITH gives 0.
HRESULT OleConnection::IsSelectStatement(const char* text, int32_t* flag) {
    if (NoCommand(record, errorHolder, text)) return E_FAIL;
    if (flag) *flag = OleStartsWith(OleSkipWhite(text), "select") ? 1 : 0;
    return S_OK;
}

HRESULT OleConnection::IsExecStatement(const char* text, int32_t* flag) {
    if (NoCommand(record, errorHolder, text)) return E_FAIL;
    const char* t = OleSkipWhite(text);
    if (flag) *flag = OleStartsWith(t, "execute") || OleStartsWith(t, "exec") ? 1 : 0;
    return S_OK;
}

// The answer is inverted: "delete from t" gives 0 and "insert into t" gives 1, which
// PrepareStatement takes as the sign to ask for multiple results.
HRESULT OleConnection::IsNotUpdateOrDelete(const char* text, int32_t* flag) {
    if (NoCommand(record, errorHolder, text)) return E_FAIL;
    const char* t = OleSkipWhite(text);
    if (flag) *flag = OleStartsWith(t, "update") || OleStartsWith(t, "delete") ? 0 : 1;
    return S_OK;
}

// --- Statements ---------------------------------------------------------------------------

HRESULT OleConnection::GetCommand(OleCommand** command) {
    if (command) *command = nullptr;
    return session ? session->GetCommand(command) : E_FAIL;
}

// With both flags zero the text runs at once; with either set it is only prepared. Once the text
// has passed the checks, the session's current command is given up for a new one.
HRESULT OleConnection::PrepareStatement(const char* text, int32_t prepareFlag, int32_t parametersFlag) {
    record->returnCode = 0;
    record->result = 0;
    HostRequest* owner = record->parentRequest ? record->parentRequest : record;
    // Parameters count only if the owning request has a non-empty procedureList. With prepareFlag
    // 0, parametersFlag 1 and an empty list, both flags end up 0 and the statement is executed
    // here.
    if (parametersFlag && (!owner->procedureList || owner->procedureList->count == 0)) parametersFlag = 0;
    parametersBound = 0;
    if (text && (OleStartsWith(text, "execute") || OleStartsWith(text, "exec"))) {
        dynamicStatements = 0;
        procedureMode = 1;
    }
    int32_t select = 0, multiple = 0;
    // In procedure mode the text is not classified, so select and multiple stay 0; Prepare still
    // gets a true second argument because procedureMode is or-ed in.
    if (!procedureMode) {
        HRESULT hr = IsSelectStatement(text, &select);
        if (FAILED(hr)) return hr;
        if (!select && dynamicStatements) {
            hr = IsNotUpdateOrDelete(text, &multiple);
            if (FAILED(hr)) return hr;
        }
    }
    if (!session) return E_FAIL;
    // Must come before GetCommand, which would otherwise hand back the earlier statement's
    // command.
    HRESULT hr = session->ReleaseCurrentCommand();
    if (FAILED(hr)) return hr;
    OleCommand* command = nullptr;
    hr = session->GetCommand(&command);
    if (FAILED(hr) || !command) return FAILED(hr) ? hr : E_FAIL;
    // The property is set before the command runs, since a rowset takes its properties when it is
    // opened. Eight characters of the provider name are compared, so "SQLOLEDB.1" passes too.
    if (dynamicStatements && select && dbmsName && OleSameText(dbmsName, "Microsoft SQL SERVER") && providerName &&
        _strnicmp(providerName, "SQLOLEDB", 8) == 0)
        command->SetRowsetBoolProperty(DBPROP_SERVERCURSOR, 1);
    if (prepareFlag || parametersFlag) return command->Prepare(text, select || procedureMode);
    command->SetRowsetWanted();
    if (multiple) command->SetMultipleResultsWanted();
    hr = command->ExecuteText(text);
    command->SetOpened(1);
    return hr;
}

HRESULT OleConnection::ExecuteImmediate(const char* text) { return PrepareStatement(text, 0, 0); }

// The text is needed even when the command runs as prepared: it sets procedureMode afresh, and a
// blank one fails before anything is executed.
HRESULT OleConnection::ExecutePrepared(const char* text) {
    record->returnCode = 0;
    record->result = 0;
    HRESULT hr = E_FAIL;
    OleCommand* command = nullptr;
    if (session && SUCCEEDED(hr = session->GetCommand(&command)) && command) {
        procedureMode = 0;
        int32_t select = 0, exec = 0;
        hr = IsSelectStatement(text, &select);
        if (SUCCEEDED(hr)) hr = IsExecStatement(text, &exec);
        if (SUCCEEDED(hr)) {
            procedureMode = exec;
            command->SetRowsetWanted();
            hr = reSetText ? command->ExecuteText(text) : command->Execute();
        }
    }
    if (slotListReplaced) {
        // The slots of a first binding serve its one execution.
        qsvm_DescListRelease(&slotList);
        slotListReplaced = 0;
    }
    // A binding counts for one execution, even a failed one; without a new binding the next
    // ExecuteStatement runs its text immediately.
    parametersBound = 0;
    return hr;
}

// With parameters bound, the command that holds them must survive. ExecuteImmediate would release
// it, so the text goes through ExecutePrepared, which keeps the command and sets the text on it
// again.
HRESULT OleConnection::ExecuteStatement(const char* text) {
    if (!parametersBound) return ExecuteImmediate(text);
    reSetText = 1;
    HRESULT hr = ExecutePrepared(text);
    reSetText = 0;
    return hr;
}

// Checks a statement by preparing it without running it, then releases the command. The session's
// earlier command is gone afterwards too, and a prepare error is returned ahead of a release
// error.
HRESULT OleConnection::ParseStatement(const char* text) {
    const char* t = text ? OleSkipWhite(text) : "";
    if (OleStartsWith(t, "execute") || OleStartsWith(t, "exec")) {
        OleSyntaxManager* syntax = GetSyntaxManager();
        int32_t equal = 0;
        // With QSParseProcs set to NO, a procedure call is accepted without being prepared; the
        // current command is released all the same.
        HRESULT hr = syntax ? syntax->DbmsKeyEquals("QSParseProcs", "NO", &equal) : E_FAIL;
        if (FAILED(hr) || equal) {
            HRESULT dropped = session ? session->ReleaseCurrentCommand() : S_OK;
            return FAILED(hr) ? hr : dropped;
        }
    }
    HRESULT hr = PrepareStatement(text, 1, 0);
    HRESULT dropped = session ? session->ReleaseCurrentCommand() : S_OK;
    return FAILED(hr) ? hr : dropped;
}

HRESULT OleConnection::CancelStatement() {
    if (!session) return S_OK;
    OleCommand* command = nullptr;
    HRESULT hr = session->GetCommand(&command);
    if (FAILED(hr)) return hr;
    return session->ReleaseCommand(command);
}

// Without a current command the count is left as it was, so the caller must preset it.
HRESULT OleConnection::GetRowCount(int32_t* count) {
    OleCommand* command = session ? session->CurrentCommand() : nullptr;
    if (!command) return S_OK;
    if (record->storedRowCount) {
        // The count a long-value update left, answered once.
        record->storedRowCount = 0;
        if (count) *count = longValueRowCount;
        return S_OK;
    }
    return command->GetRowsAffected(count);
}

// Answers through returnCode, not the HRESULT: 0 for a name usable as it stands, 1 for one that
// needs delimiters. Only a name read to its end gets 0. Thus "a 1" gives 0, as digits and blanks
// pass after the first character, while "1a", an empty name and a null pointer give 1.
HRESULT OleConnection::CheckIdentifier(int32_t withExtra) {
    record->returnCode = 1;
    const auto* p = reinterpret_cast<const unsigned char*>(record->requestArgs[1]);
    if (!p) return S_OK;
    const char* extra = withExtra ? GetIdentifierCharacters() : "";
    auto isExtra = [&](unsigned char c) { return c && extra && memchr(extra, c, strnlen(extra, 4)); };
    bool multiByte = IsMultiByteCodePage();
    if (!*p) return S_OK;
    // A two-byte character is stepped over whole, because its second byte can look like a
    // forbidden ASCII character. The test of p[1] keeps a lone lead byte at the end from carrying
    // p past the terminator.
    if (multiByte && IsDBCSLeadByte(*p) && p[1]) p += 2;
    else if (*p >= 0x80 || *p == '_' || isalpha(*p) || isExtra(*p)) ++p;
    else return S_OK;
    while (*p) {
        if (multiByte && IsDBCSLeadByte(*p) && p[1]) {
            p += 2;
            continue;
        }
        unsigned char c = *p;
        if (!(c >= 0x80 || c == '_' || c == '#' || c == '$' || isalnum(c) || c == ' ' || isExtra(c))) return S_OK;
        ++p;
    }
    record->returnCode = 0;
    return S_OK;
}

// Sets the flag to 1 or leaves it alone, so the caller must start it at 0. A type that has no row
// keeps that 0.
HRESULT OleConnection::IsTypeNotSearchable(uint16_t type, int32_t* flag) {
    for (HostListNode* n = providerTypes ? providerTypes->first : nullptr; n; n = n->next) {
        auto* row = static_cast<ProviderTypeRow*>(n->item);
        if (row && row->dataType == type && row->searchable != 3 && row->searchable != 4) {
            if (flag) *flag = 1;
            break;
        }
    }
    return S_OK;
}

HRESULT OleConnection::ReleaseSlotList() {
    qsvm_DescListRelease(&slotList);
    slotList = nullptr;
    return S_OK;
}

HRESULT OleConnection::ReleaseOutputList() {
    qsvm_DescListRelease(&outputList);
    outputList = nullptr;
    return S_OK;
}

HRESULT OleConnection::SetSlotList(HostList* list) {
    // Setting the list already held must not release it, or slotList would point at freed memory.
    if (slotList && slotList != list) qsvm_DescListRelease(&slotList);
    slotList = list;
    return S_OK;
}

// --- Describe --------------------------------------------------------------------------------

HRESULT OleConnection::DescribeColumn(DBORDINAL index, HostDescriptor* d, OleRowset* rowset,
                                      const DBCOLUMNINFO* column) {
    record->returnCode = 0;
    record->result = 0;
    ProviderTypeRow* row = nullptr;
    DBLENGTH size = column->ulColumnSize;
    HRESULT hr = rowset ? rowset->GetMatchedTypeAndSize(index, &row, &size) : S_OK;
    if (FAILED(hr)) return hr;
    // The provider's row is used only if it agrees with the type the caller put in typeCode;
    // otherwise the fixed type map decides.
    if (row && (d->typeCode == row->typeCode || d->typeCode == row->dataType)) {
        d->hostType = uint32_t(row->hostType);
        d->typeCode = row->typeCode ? row->typeCode : row->dataType;
        d->length = uint32_t(size);
        if (row->dataType == DBTYPE_STR || row->dataType == DBTYPE_WSTR) {
            if (row->isLong) {
                d->hostType = kHostTypeLongText;
                // One more for the terminator: a long text of 100 gives 101, one of 40000 gives
                // 32767.
                d->length = size > 32767 ? 32767 : uint32_t(size + 1);
            } else {
                d->length = uint32_t(size + 1);
            }
        } else if (row->dataType == DBTYPE_BYTES && (column->dwFlags & DBCOLUMNFLAGS_ISROWVER)) {
            d->hostType = kHostTypeRowVersion;
            d->length = 32;
        }
        // Must come before the binary step, which adds the four bytes of the count to whichever
        // length stands: 16 becomes 20 if maxBlobSize allows 16.
        if (row->hostLength) d->length = row->hostLength;
        if (d->hostType == kHostTypeBinary) {
            // The bytes, at most the largest binary value, behind their count.
            uint32_t bytes = d->length < uint32_t(maxBlobSize) ? d->length : uint32_t(maxBlobSize);
            d->length = bytes + 4;
        }
    } else {
        const TypeMapRow* map = TypeMapRows();
        for (int k = 0; k < TypeMapRowCount(); ++k) {
            if (map[k].oledbType != d->typeCode) continue;
            d->hostType = map[k].hostType;
            // A matching row without a fixed length lets the search go on, so a later row of the
            // same type can override its host type. If no row matches, the caller's host type and
            // length remain.
            if (map[k].hostLength) {
                d->length = map[k].hostLength;
                break;
            }
        }
    }
    // Needed again, since a length from the type row, the map or the caller has not met the limit,
    // and a size of exactly 32767 became 32768 above.
    if (d->hostType == kHostTypeLongText && d->length > 32767) d->length = 32767;
    // The fetch writes a number, boolean, date or time whole: the length
    // holds it (a bit is the host's 32-bit boolean, a date its 12-byte
    // record).
    if (uint32_t fixed = HostValueSize(d->hostType); d->length < fixed) d->length = fixed;
    return S_OK;
}

// Rebuilds the record's descriptors from the current command, which is then released unless word 0
// of requestArgs is non-zero. Without a current command the existing descriptors are not touched.
HRESULT OleConnection::DescribeResult() {
    record->returnCode = 0;
    record->result = 0;
    // Word 1 is borrowed below to pass each column name to CheckIdentifier, so the host's value is
    // put back on both ways out.
    intptr_t savedArgument = record->requestArgs[1];
    intptr_t keepCommand = record->requestArgs[0];
    HRESULT hr = S_OK;
    OleCommand* command = session ? session->CurrentCommand() : nullptr;
    OleRowset* rowset = nullptr;
    if (command) command->GetRowset(&rowset);
    if (command && !rowset && command->GetProcedureCallFlag() && !command->GetOutputsDelivered()) {
        // Only a procedure call's output values are left.
        hr = command->DescribeOutputValues();
        record->requestArgs[1] = savedArgument;
        // Leaves without releasing the command, which still has to deliver the values just
        // described.
        return hr;
    }
    if (command) {
        qsvm_DescriptorsFree(record);
        DBORDINAL count = 0;
        DBCOLUMNINFO* info = nullptr;
        OLECHAR* strings = nullptr;
        ColumnMetadataRow* metadata = nullptr;
        hr = command->GetColumnInfo(&count, &info, &strings);
        if (SUCCEEDED(hr) && count) {
            metadata = static_cast<ColumnMetadataRow*>(qsvm_HeapAlloc(heap, count * sizeof(ColumnMetadataRow), heapTag));
            if (metadata) {
                memset(metadata, 0, count * sizeof(ColumnMetadataRow));
                if (rowset) rowset->ReadColumnMetadata(metadata, command->GetCommandText());
                // A provider without the columns rowset still has its columns.
                record->returnCode = 0;
                record->messageText[0] = 0;
            }
            record->resultDescriptors = qsvm_ListCreate(heap, heapTag);
            if (!record->resultDescriptors) hr = E_OUTOFMEMORY;
        }
        for (DBORDINAL k = 0; SUCCEEDED(hr) && k < count; ++k) {
            const DBCOLUMNINFO& c = info[k];
            // Ordinal 0 is the bookmark column, not a column of the statement. k still counts it,
            // because info and metadata share that index.
            if (c.iOrdinal == 0) continue;
            auto* d = static_cast<HostDescriptor*>(qsvm_HeapAlloc(heap, sizeof(HostDescriptor), heapTag));
            if (!d) {
                hr = E_OUTOFMEMORY;
                break;
            }
            memset(d, 0, sizeof *d);
            d->name = qsvm_WideToAnsi(heap, c.pwszName ? reinterpret_cast<const char16_t*>(c.pwszName) : u"", heapTag);
            record->requestArgs[1] = reinterpret_cast<intptr_t>(d->name);
            CheckIdentifier(1);
            if (record->returnCode == 1) d->needsDelimiters = 1;
            record->returnCode = 0;
            d->fixedValue1 = 4;
            d->fixedValue2 = 5;
            if (metadata) d->isIdentity = uint32_t(metadata[k].values[0]);
            d->typeCode = c.wType;
            d->hostType = kHostTypeChar;
            // The cap leaves room for the terminator: an unknown size, all bits set, becomes
            // 0xfffffffe and then at most 0xffffffff instead of wrapping to 0.
            d->length = uint32_t(c.ulColumnSize > 0xfffffffe ? 0xfffffffe : c.ulColumnSize);
            // A text's length holds its terminator; a wide text is
            // described in characters, so a value of the full size fits too.
            if (c.wType == DBTYPE_STR || c.wType == DBTYPE_WSTR) d->length += 1;
            // OLE DB gives 255 where precision or scale does not apply; the field then keeps its
            // zero.
            if (c.bPrecision != 255) d->precision = c.bPrecision;
            if (c.bScale != 255) d->scale = c.bScale;
            d->nullMode = (c.dwFlags & DBCOLUMNFLAGS_ISNULLABLE) ? 20 : 21;
            ProviderTypeRow* matched = nullptr;
            if ((specialTypesUsed || record->procedureFlag) && rowset) {
                rowset->GetMatchedType(k, &matched);
                if (matched) d->typeName = qsvm_WideToAnsi(heap, matched->typeName, heapTag);
            }
            HRESULT described = DescribeColumn(k, d, rowset, &c);
            if (FAILED(described)) {
                // This descriptor is not in the list yet and is freed here; those appended before
                // it stay with the record.
                qsvm_HeapFree(heap, d->name);
                qsvm_HeapFree(heap, d->typeName);
                qsvm_HeapFree(heap, d);
                hr = described;
                break;
            }
            if (d->hostType == kHostTypeMoney) d->scale = 4;
            if (d->hostType == kHostTypeBigint) d->scale = 0;
            if (identifierCase != kIdentifierSensitive && identifierCase != kIdentifierMixed && d->name) {
                if (IsMultiByteCodePage()) DbcsStrLower(d->name);
                else CharLowerA(d->name);
            }
            qsvm_ListAppend(record->resultDescriptors, d);
        }
        // The provider returns these two blocks in COM task memory, so they must not go to the
        // module's heap functions.
        CoTaskMemFree(info);
        CoTaskMemFree(strings);
        qsvm_HeapFree(heap, metadata);
    }
    record->requestArgs[1] = savedArgument;
    if (!keepCommand) {
        int32_t before = record->returnCode;
        HRESULT dropped = CancelStatement();
        if (before) record->returnCode = before;
        if (SUCCEEDED(hr)) hr = dropped;
    }
    return hr;
}
