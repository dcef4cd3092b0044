// Exec statements made procedure calls: the text read (exec_statement.h),
// the procedure's parameters looked up in the provider's
// PROCEDURE_PARAMETERS schema rowset, the named arguments matched to them,
// and the argument records built as the host would build them for a call.
// A text that cannot be read this way runs as written.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "com/variant.h"
#include "dbcs.h"
#include "exec_statement.h"
#include "ole_command.h"
#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_text.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"

namespace {

// A declared length above this lets the argument's buffer grow to the text given; up to it, a
// longer text is cut to the declared length.
constexpr uint32_t kLongArgumentLimit = 320000;
constexpr uint32_t kNumericTextSize = 44;
static_assert(kNumericTextSize >= sizeof(HostDecimal), "a decimal output is delivered into the room of its text");
// ArgumentValue copies a whole HostDateTime into a buffer of this size, so the structure must not
// be larger.
constexpr uint32_t kHostDateTimeSize = 12;

void Fail(HostRequest* r, const char* text) {
    // The text goes in as an argument of "%s", so a percent sign in it is plain text; what exceeds
    // messageText is cut.
    snprintf(r->messageText, kHostMessageSize, "%s", text);
    r->returnCode = 999;
}

// A list of descriptors made here, freed as the host frees its own.
void FreeDescriptors(HostRequest* r, HostList* list) {
    if (!list) return;
    // qsvm_DescriptorsFree works on the record's own list, so the list to free takes its place for
    // the call and the record's list is put back afterwards.
    HostList* saved = r->resultDescriptors;
    r->resultDescriptors = list;
    qsvm_DescriptorsFree(r);
    r->resultDescriptors = saved;
}

bool WholeNumber(const std::string& text, long long* value) {
    if (text.empty()) return false;
    // strtoll reports overflow only through errno, which must be cleared first. The end pointer
    // refuses trailing characters, so "12" passes and "12x" does not.
    errno = 0;
    char* end = nullptr;
    *value = strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == 0;
}

// A finite real: a text past the type's range (or "inf", "nan") is not
// one.
bool RealNumber(const std::string& text, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = strtod(text.c_str(), &end);
    // errno is not looked at: a number too small for a double is accepted as what strtod makes of
    // it.
    return end && *end == 0 && std::isfinite(*value);
}

// The values of a host integer type as its argument is bound: a number
// outside them would reach the provider as another number.
bool IntegerFits(uint32_t hostType, long long v) {
    // For example, 300 is refused for a tinyint and -1 for an unsigned type. The default covers
    // the types bound as signed 32-bit numbers.
    switch (hostType) {
    case kHostTypeSmallint: case kHostTypeBit: return v >= INT16_MIN && v <= INT16_MAX; // a boolean is bound in 16 bits
    case kHostTypeUSmallint: return v >= 0 && v <= UINT16_MAX;
    case kHostTypeTinyint: return v >= 0 && v <= UINT8_MAX;
    case kHostTypeUInt: return v >= 0 && v <= UINT32_MAX;
    default: return v >= INT32_MIN && v <= INT32_MAX;
    }
}

// A zero-filled host-heap block.
void* Zeroed(HostHeap* heap, size_t size, uint32_t tag) {
    // A size of 0 still asks for one byte, so a null result means that memory ran out.
    void* block = qsvm_HeapAlloc(heap, size ? size : 1, tag);
    if (block) memset(block, 0, size ? size : 1);
    return block;
}

} // namespace

// --- The current catalog -------------------------------------------------------------------

HRESULT OleConnection::SetCurrentCatalog(const char* name) {
    HRESULT hr = EnsureProperties();
    if (FAILED(hr)) return hr;
    char16_t* wide = qsvm_AnsiToWide(heap, name ? name : "", heapTag);
    if (!wide) return E_OUTOFMEMORY;
    DBPROP prop{};
    prop.dwPropertyID = DBPROP_CURRENTCATALOG;
    // Marked as required, the property makes SetProperties fail when the provider cannot set it,
    // so the caller does not go on in the wrong catalog.
    prop.dwOptions = DBPROPOPTIONS_REQUIRED;
    prop.colid = DB_NULLID;
    VariantInit(&prop.vValue);
    prop.vValue.vt = VT_BSTR;
    // SysAllocString makes its own copy, so the wide text can be freed at once; VariantClear later
    // frees the copy.
    prop.vValue.bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(wide));
    qsvm_HeapFree(heap, wide);
    DBPROPSET set{&prop, 1, DBPROPSET_DATASOURCE};
    hr = prop.vValue.bstrVal ? properties->SetProperties(1, &set) : E_OUTOFMEMORY;
    VariantClear(&prop.vValue);
    if (FAILED(hr) && errorHolder) errorHolder->ReportOleError(properties, IID_IDBProperties);
    return hr;
}

// --- The exec statement --------------------------------------------------------------------

HRESULT OleCommand::UseDatabase(const char* name) {
    OleConnection* connection = nullptr;
    GetConnection(&connection);
    if (!connection) return E_FAIL;
    return connection->SetCurrentCatalog(name);
}

// Repeats the parameter lookup with the session moved to another catalog for a moment. The
// record's procedure item must already hold the name to look up. On failure of the lookup itself,
// the caller's list is left as it was.
HRESULT OleCommand::LookupInSystemDatabase(HostList** out, const char* database) {
    OleConnection* connection = nullptr;
    GetConnection(&connection);
    if (!connection) {
        Fail(record, "Can't get DataSource. ");
        return E_FAIL;
    }
    char* catalog = nullptr;
    HRESULT hr = connection->GetStringProperty(DBPROP_CURRENTCATALOG, DBPROPSET_DATASOURCE, &catalog);
    if (FAILED(hr)) return hr;
    // The session is already in that database, where the caller's own lookup has just run, so
    // there is nothing to repeat and the list stays unchanged.
    if (catalog && OleSameText(catalog, database)) {
        qsvm_HeapFree(heap, catalog);
        return S_OK;
    }
    hr = UseDatabase(database);
    if (SUCCEEDED(hr)) {
        HostList* list = nullptr;
        hr = connection->ListProcedureParameters(&list);
        if (SUCCEEDED(hr)) {
            // The old list is freed only once a new one has been obtained.
            FreeDescriptors(record, *out);
            *out = list;
        } else {
            FreeDescriptors(record, list);
        }
        // The session goes back to its catalog whatever the lookup gave.
        HRESULT back = UseDatabase(catalog ? catalog : "");
        // An error of the lookup outranks one of the way back. If only the way back fails, the new
        // list is already in the caller's hands and is freed by ParseProcedureCall.
        if (SUCCEEDED(hr)) hr = back;
    }
    qsvm_HeapFree(heap, catalog);
    return hr;
}

// Looks up the procedure as named, then for two DBMS families under the owner dbo and in a system
// database. Needs the procedure item in requestArgs[1]. Finding neither parameters nor a return
// value counts as failure, because the call could not be matched to anything.
HRESULT OleCommand::LookupProcedureParameters(HostList** out, const char* dbms) {
    *out = nullptr;
    OleConnection* connection = nullptr;
    GetConnection(&connection);
    if (!connection) {
        Fail(record, "Can't get DataSource. ");
        return E_FAIL;
    }
    auto* item = reinterpret_cast<HostProcedureItem*>(record->requestArgs[1]);
    HRESULT hr = connection->ListProcedureParameters(out);
    if (FAILED(hr)) return hr;
    if (!*out && !item->hasReturnValue) {
        // The order of the tests matters: "MICROSOFT SQL SERVER" contains both texts and must get
        // master, while a name with only "SQL SERVER" gets vrnsystemprocs.
        const char* system = OleContains(dbms, "MICROSOFT") ? "master" : OleContains(dbms, "SQL SERVER") ? "vrnsystemprocs"
                                                                                                          : nullptr;
        if (!system) return E_FAIL;
        const char* dot = reinterpret_cast<const char*>(_mbschr(reinterpret_cast<const unsigned char*>(item->name), '.'));
        if (dot) {
            // Only a name with one dot that starts with dbo.sp_ is tried in the system database:
            // "dbo.sp_who" is, "sales.dbo.sp_who" and "sales.report" are not.
            if (!_mbschr(reinterpret_cast<const unsigned char*>(dot + 1), '.') && OleStartsWith(item->name, "dbo.sp_"))
                hr = LookupInSystemDatabase(out, system);
        } else {
            // A name without an owner gets one: "sp_who" becomes "dbo.sp_who". It is written back
            // into the item because the next lookups read it there; a result that leaves no room
            // for the terminating zero is refused.
            std::string owned = std::string("dbo.") + item->name;
            if (owned.size() >= sizeof item->name) return E_FAIL;
            memcpy(item->name, owned.c_str(), owned.size() + 1);
            char user[256] = {};
            connection->CopyUserName(user, sizeof user);
            // The second lookup is for users other than dbo; for dbo itself only the system
            // database is left to try.
            if (strcmp(user, "dbo") != 0) hr = connection->ListProcedureParameters(out);
            if (SUCCEEDED(hr) && !*out && !item->hasReturnValue && OleStartsWith(item->name, "dbo.sp_"))
                hr = LookupInSystemDatabase(out, system);
        }
        if (FAILED(hr)) return hr;
    }
    if (!*out && !item->hasReturnValue) return E_FAIL;
    // This count is provisional: ParseProcedureCall replaces it with the number of outputs when it
    // succeeds.
    parameterCount = *out ? (*out)->count : 0;
    return S_OK;
}

void OleCommand::ProcedureCallError(const exec_text::ExecError& error, const char* procedure) {
    std::string text = exec_text::ExecErrorMessage(error, procedure ? procedure : "");
    Fail(record, text.c_str());
}

// Gives back all that ParseProcedureCall leaves behind on success: the argument list, the return
// value in requestArgs[3] and the procedure name in requestArgs[2]. The pointers are cleared, so a
// second call finds nothing to free.
void OleCommand::FreeProcedureParameters(HostList** list) {
    if (list && *list) {
        // Each value is a block of its own and can be reached only through its node, so the values
        // go before the list does.
        for (HostListNode* n = (*list)->first; n; n = n->next)
            if (auto* p = static_cast<ProcedureParameter*>(n->item)) qsvm_HeapFree(heap, p->value);
        qsvm_ListDestroyAll(*list);
        *list = nullptr;
    }
    if (auto* p = reinterpret_cast<ProcedureParameter*>(record->requestArgs[3])) {
        qsvm_HeapFree(heap, p->value);
        qsvm_HeapFree(heap, p);
    }
    record->requestArgs[3] = 0;
    qsvm_HeapFree(heap, reinterpret_cast<char*>(record->requestArgs[2]));
    record->requestArgs[2] = 0;
}

namespace {

// The value of one argument in the buffer of its host type; false when
// the text is not a value of that type.
bool ArgumentValue(HostHeap* heap, ProcedureParameter* p, const HostDescriptor* d, const exec_text::ExecArgument* arg,
                   bool wideText) {
    // Only an unquoted NULL or an unquoted empty value is null; the quoted text 'null' is an
    // ordinary string.
    bool null = !arg || (!arg->quoted && (arg->value.empty() || OleSameText(arg->value.c_str(), "null")));
    const std::string text = arg ? arg->value : std::string();
    uint32_t size = 0;
    switch (p->hostType) {
    case kHostTypeInt: case kHostTypeSmallint: case kHostTypeTinyint: case kHostTypeBit: case kHostTypeUSmallint:
    case kHostTypeUInt: case kHostTypeLong: size = 4; break;
    case kHostTypeBigint: case kHostTypeDouble: case kHostTypeReal: size = 8; break;
    case kHostTypeDecimal: case kHostTypeMoney: size = kNumericTextSize; break;
    case kHostTypeDate: case kHostTypeTime: case kHostTypeDateTime: size = kHostDateTimeSize; break;
    case kHostTypeBinary: size = d->length + 4; break;
    default:
        // A declared length of 0 takes the text's own length. A declared 8000 with 9000 bytes
        // given stays at 8000, while a declared 400000 with 500000 given grows to 500000; one byte
        // is added for the zero.
        size = d->length ? d->length : uint32_t(text.size());
        if (size > kLongArgumentLimit && text.size() > size) size = uint32_t(text.size());
        size += 1;
        break;
    }
    // The buffer is attached to the parameter before the text is read. The caller relies on this:
    // a null value after a failure means no memory, otherwise the text was wrong. The buffer is
    // then freed with the parameter.
    p->value = Zeroed(heap, size, 0);
    if (!p->value) return false;
    p->size = size;
    // A null argument still gets its full zero-filled buffer, which an output parameter needs for
    // the value that comes back.
    p->nullIndicator = null ? -1 : 0;
    auto* out = static_cast<uint8_t*>(p->value);
    switch (p->hostType) {
    case kHostTypeInt: case kHostTypeSmallint: case kHostTypeTinyint: case kHostTypeBit: case kHostTypeUSmallint:
    case kHostTypeUInt: case kHostTypeLong: {
        long long v = 0;
        if (null) return true;
        if (!WholeNumber(text, &v) || !IntegerFits(p->hostType, v)) return false;
        // The number in the host type's own bytes, in a 32-bit buffer.
        if (p->hostType == kHostTypeUInt) {
            uint32_t n = uint32_t(v);
            memcpy(out, &n, sizeof n);
        } else {
            int32_t n = int32_t(v);
            memcpy(out, &n, sizeof n);
        }
        return true;
    }
    case kHostTypeBigint: {
        long long v = 0;
        if (null) return true;
        if (!WholeNumber(text, &v)) return false;
        int64_t n = v;
        memcpy(out, &n, sizeof n);
        return true;
    }
    case kHostTypeDouble: case kHostTypeReal: {
        double v = 0;
        if (null) return true;
        if (!RealNumber(text, &v)) return false;
        // A real is bound in its own four bytes.
        if (p->hostType == kHostTypeReal) {
            float f = float(v);
            // A number may fit a double and not a float: 1e300 passes RealNumber but is refused
            // here.
            if (!std::isfinite(f)) return false;
            memcpy(out, &f, sizeof f);
        } else {
            memcpy(out, &v, sizeof v);
        }
        return true;
    }
    case kHostTypeDecimal: case kHostTypeMoney:
        // A decimal goes as its text, which the provider converts.
        p->precision = d->precision;
        p->scale = d->scale;
        // From here on the parameter is a varchar, and numericText is what still marks it as a
        // number. The 44-byte buffer holds at most 43 bytes of text.
        p->hostType = kHostTypeVarchar;
        p->numericText = 1;
        if (!null) memcpy(out, text.c_str(), DbcsFittingLength(text.c_str(), text.size(), size - 1));
        return true;
    case kHostTypeDate: case kHostTypeTime: case kHostTypeDateTime: {
        if (null) return true;
        HostDateTime h{};
        // A date is read as a full date and time, like a datetime; only the time type is read as a
        // time.
        int kind = p->hostType == kHostTypeTime ? kHostTimeValue : kHostDateTimeValue;
        if (qsvm_DateTimeFromText(&h, text.c_str(), kind) != 0)
            return false;
        memcpy(out, &h, sizeof h);
        return true;
    }
    case kHostTypeBinary: {
        // As the host holds a binary value: its count, then the bytes given
        // (at most the declared length); the buffer has room for an output
        // of the declared length.
        uint32_t n = uint32_t(text.size() < d->length ? text.size() : d->length);
        if (!null) {
            memcpy(out, &n, sizeof n);
            memcpy(out + sizeof n, text.data(), n);
        }
        return true;
    }
    default:
        // Texts stay in the ANSI code page here; a wide parameter is
        // converted when it is bound.
        if (wideText) p->oledbType = DBTYPE_WSTR;
        if (!null) memcpy(out, text.c_str(), DbcsFittingLength(text.c_str(), text.size(), size - 1));
        return true;
    }
}

} // namespace

// Reads the head of the statement, looks up the procedure, then builds the return value and the
// arguments. After the item is made, each step runs only while hr is a success, so all paths reach
// the common clean-up at the end. On success the caller holds the list and requestArgs[2] and [3],
// to be freed with FreeProcedureParameters; on failure nothing of these remains.
HRESULT OleCommand::ParseProcedureCall(const char* text, HostList** out) {
    *out = nullptr;
    record->requestArgs[2] = 0;
    record->requestArgs[3] = 0;
    parameterCount = 0;
    // The record is borrowed for the lookup: its descriptor list and procedure flag are saved here
    // and put back at the end, so the caller finds them unchanged.
    HostList* savedDescriptors = record->resultDescriptors;
    uint8_t savedFlag = record->procedureFlag;
    record->resultDescriptors = nullptr;
    OleConnection* connection = nullptr;
    GetConnection(&connection);
    if (!connection) {
        // Nothing but the descriptor list has been replaced so far, so it alone needs putting
        // back.
        record->resultDescriptors = savedDescriptors;
        return E_FAIL;
    }
    char dbms[128] = {};
    connection->CopyDbmsName(dbms, sizeof dbms);
    DbcsStrUpper(dbms);
    auto* item = static_cast<HostProcedureItem*>(Zeroed(heap, sizeof(HostProcedureItem), heapTag));
    HostList* descriptors = nullptr;
    HRESULT hr = item ? S_OK : E_OUTOFMEMORY;

    exec_text::ExecHead head;
    if (SUCCEEDED(hr) && (!exec_text::ParseExecHead(text, &head) || head.name.size() >= sizeof item->name))
        hr = E_FAIL;
    const char* rest = text + head.rest;
    if (SUCCEEDED(hr)) {
        memcpy(item->name, head.name.c_str(), head.name.size() + 1);
        // The name is copied apart from the item because the lookup may put "dbo." before the
        // item's name; error messages use this copy, the name as written.
        record->requestArgs[2] = reinterpret_cast<intptr_t>(qsvm_HeapStrDup(heap, head.name.c_str(), heapTag));
        record->requestArgs[1] = reinterpret_cast<intptr_t>(item);
        record->procedureFlag = 1;
        record->returnCode = 0;
        record->result = 0;
        // These DBMSs read their own exec statements.
        if (!head.returnForm && !head.outputArguments &&
            (OleContains(dbms, "TELMORA") || OleContains(dbms, "SQL SERVER")))
            hr = E_FAIL;
    }
    // A plain call with neither return value nor arguments has nothing to match, so it needs no
    // trip to the provider.
    if (SUCCEEDED(hr) && (head.returnForm || *rest)) hr = LookupProcedureParameters(&descriptors, dbms);

    // The return value.
    ProcedureParameter* returned = nullptr;
    if (SUCCEEDED(hr)) {
        // A return value that the statement does not ask for is an error for Oracle alone; for
        // other DBMSs it is passed over and no record is made for it.
        if (!item->hasReturnValue && head.returnForm) {
            Fail(record, "The Procedure Has No Return Value. ");
            hr = E_FAIL;
        } else if (item->hasReturnValue && !head.returnForm && OleContains(dbms, "ORACLE")) {
            Fail(record, "The Function needs Return Value. ");
            hr = E_FAIL;
        } else if (item->hasReturnValue && head.returnForm) {
            returned = static_cast<ProcedureParameter*>(Zeroed(heap, sizeof(ProcedureParameter), heapTag));
            uint32_t size = 0;
            switch (item->returnHostType) {
            case kHostTypeDouble: case kHostTypeReal: case kHostTypeBigint: size = 8; break;
            case kHostTypeDecimal: size = kNumericTextSize; break;
            case kHostTypeInt: case kHostTypeSmallint: case kHostTypeUSmallint: case kHostTypeUInt: case kHostTypeLong:
                size = 4; break;
            case kHostTypeDate: case kHostTypeTime: case kHostTypeDateTime: size = kHostDateTimeSize; break;
            // For other types the item's number serves as the text length: 30 gives a buffer of 31
            // bytes with the zero.
            default: size = item->number + 1; break;
            }
            if (returned) {
                // The record is stored before its value is checked, so that
                // FreeProcedureParameters finds it if that allocation failed.
                record->requestArgs[3] = reinterpret_cast<intptr_t>(returned);
                returned->value = Zeroed(heap, size, 0);
                returned->size = size;
                returned->position = 1;
                // The value counts as null until the call delivers one.
                returned->nullIndicator = -1;
                returned->hostType = item->returnHostType;
                if (item->returnHostType == kHostTypeDecimal) {
                    returned->hostType = kHostTypeVarchar;
                    returned->numericText = 1;
                }
            }
            if (!returned || !returned->value) hr = E_OUTOFMEMORY;
        }
    }

    // The arguments, matched by name to the parameters.
    uint32_t outputs = returned ? 1 : 0;
    if (SUCCEEDED(hr) && *rest) {
        // These pointers borrow from the descriptor list, which must outlive them. formal, given
        // and present share one index: the parameter's place in the procedure.
        std::vector<HostDescriptor*> formal;
        for (HostListNode* n = descriptors ? descriptors->first : nullptr; n; n = n->next)
            formal.push_back(static_cast<HostDescriptor*>(n->item));
        std::vector<exec_text::ExecArgument> given(formal.size());
        std::vector<bool> present(formal.size(), false);
        bool oracle = OleContains(dbms, "ORACLE");
        exec_text::ExecError error;
        bool matched = exec_text::ParseExecArguments(rest, [&](const exec_text::ExecArgument& arg) {
            const char* name = arg.name.c_str();
            // A leading '@' is skipped for Oracle, so that "@id" matches a parameter called id.
            if (oracle && *name == '@') ++name;
            for (size_t k = 0; k < formal.size(); ++k) {
                if (!formal[k]->name || !OleSameText(formal[k]->name, name)) continue;
                if (arg.direction == exec_text::Direction::Out && !formal[k]->isOutput) {
                    error = {exec_text::ExecError::NotOutput, arg.name};
                    return false;
                }
                // An argument not marked OUTPUT is passed as input only.
                if (arg.direction != exec_text::Direction::Out) formal[k]->isOutput = 0;
                given[k] = arg;
                present[k] = true;
                return true;
            }
            error = {exec_text::ExecError::NotParameter, arg.name};
            return false;
        }, &error);
        if (!matched) {
            ProcedureCallError(error, reinterpret_cast<const char*>(record->requestArgs[2]));
            hr = E_FAIL;
        }
        // The list is handed to the caller's pointer before it is filled, so the failure path
        // below also frees a list that is only half built.
        HostList* list = SUCCEEDED(hr) ? qsvm_ListCreate(heap, 0) : nullptr;
        if (SUCCEEDED(hr) && !list) hr = E_OUTOFMEMORY;
        *out = list;
        uint32_t first = returned ? 2 : 1;
        // Arguments are added in the procedure's order, whatever their order in the statement;
        // parameters not given are left out.
        for (size_t k = 0; SUCCEEDED(hr) && k < formal.size(); ++k) {
            if (!present[k]) continue;
            auto* p = static_cast<ProcedureParameter*>(Zeroed(heap, sizeof(ProcedureParameter), heapTag));
            if (!p || qsvm_ListAppend(list, p) != 0) {
                // The parameter is not in the list yet, so it must be freed here; once appended,
                // it is freed with the list.
                qsvm_HeapFree(heap, p);
                hr = E_OUTOFMEMORY;
                break;
            }
            p->outputFlag = formal[k]->isOutput ? 1 : 0;
            p->hostType = formal[k]->hostType;
            // The position counts parameters left out as well: with a return value and only the
            // third parameter given, first is 2, k is 2 and the position is 4.
            p->position = first + uint32_t(k);
            bool wide = formal[k]->typeCode == DBTYPE_WSTR;
            if (!ArgumentValue(heap, p, formal[k], &given[k], wide)) {
                if (!p->value) {
                    hr = E_OUTOFMEMORY;
                } else {
                    ProcedureCallError({exec_text::ExecError::Syntax, given[k].name},
                                       reinterpret_cast<const char*>(record->requestArgs[2]));
                    hr = E_FAIL;
                }
            }
            if (p->outputFlag) ++outputs;
        }
    }
    if (SUCCEEDED(hr)) {
        // From here parameterCount holds outputs only: a return value and one OUTPUT argument make
        // 2, however many inputs there are.
        parameterCount = outputs;
    } else {
        FreeProcedureParameters(out);
        // The reset must come before ReportSystemError, which sets the code to 999 again: running
        // out of memory is reported as an error, while other failures leave 0.
        record->returnCode = 0;
        if (hr == E_OUTOFMEMORY && errorHolder) errorHolder->ReportSystemError(hr);
    }
    // The arguments have copied the types, precision and scale they need, so the descriptors can
    // go.
    FreeDescriptors(record, descriptors);
    record->resultDescriptors = savedDescriptors;
    record->procedureFlag = savedFlag;
    // The item is freed next, so the record must not keep its address.
    record->requestArgs[1] = 0;
    qsvm_HeapFree(heap, item);
    return hr;
}
