/*
 * Turns failed OLE DB and system calls into the message text and return code of one host request
 * record. ReportOleError does the most work: it takes the thread's error object, walks its
 * records, traces them and writes the message, and it falls back to the driver's string table
 * through LoadMessage when they give no text. Texts pass through fixed buffers and are cut to fit
 * by to_buffer and append. The holder is reference counted and lives in the host's object memory;
 * it uses the record but does not free it.
 */
#include "ole_error_holder.h"

#include <cstring>
#include <new>
#include <string>

#include "dbcs.h"
#include "ole_module.h"
#include "qsvm/qsvm.h"
#include "w32/codepage.h"
#include "w32/resource.h"
#include "w32/sync.h"

namespace {

constexpr size_t kTextBuffer = 255;          // source, description, SQLSTATE
constexpr size_t kMessageLimit = kHostMessageSize - 1;
constexpr int32_t kTraceLevel = 502;

// A BSTR into an ANSI buffer of kTextBuffer bytes (at most 254 bytes of text).
void to_buffer(BSTR text, char* buffer) {
    // The buffer starts empty, so a null text or a failed conversion leaves an empty string, which
    // ReportOleError tests by its first byte.
    buffer[0] = 0;
    if (!text) return;
    // This call only measures. With a length of -1 the count includes the terminating zero, so 1
    // means an empty text and 0 a failure.
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return;
    std::string ansi(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, ansi.data(), n, nullptr, nullptr);
    size_t keep = DbcsFittingLength(ansi.c_str(), size_t(n - 1), kTextBuffer - 1);
    memcpy(buffer, ansi.data(), keep);
    buffer[keep] = 0;
}

// Appends text to messageText within its limit.
void append(char* message, const char* text) {
    // The message must already end in a zero, since the new text goes where the old one stops.
    // Text that does not fit is cut.
    size_t used = strlen(message);
    if (used >= kMessageLimit) return;
    size_t keep = DbcsFittingLength(text, strlen(text), kMessageLimit - used);
    memcpy(message + used, text, keep);
    message[used + keep] = 0;
}

} // namespace

OleErrorHolder* OleErrorHolder::Create(HostRequest* record) {
    void* memory = qsvm_New(sizeof(OleErrorHolder));
    // Placement new, because the memory is the host's; Release pairs it with an explicit
    // destructor call and qsvm_Delete, and a plain delete would use the wrong allocator.
    return memory ? new (memory) OleErrorHolder(record) : nullptr;
}

OleErrorHolder::OleErrorHolder(HostRequest* r)
    : heap(r ? r->hostHeap : nullptr), heapTag(r ? r->heapTag : 0), record(r) {}

OleErrorHolder::~OleErrorHolder() {
    Clear();
    if (supportErrorInfo) supportErrorInfo->Release();
}

LONG OleErrorHolder::AddRef() { return InterlockedIncrement(&refCount); }

LONG OleErrorHolder::Release() {
    LONG n = InterlockedDecrement(&refCount);
    if (n == 0) {
        this->~OleErrorHolder();
        qsvm_Delete(this);
    }
    // The count comes from the local copy, since the members are gone once the holder is
    // destroyed.
    return n;
}

HostRequest* OleErrorHolder::LoadMessage(UINT id) {
    LoadStringA(DriverInstance(), id, record->messageText, kHostMessageSize);
    record->returnCode = 999;
    return record;
}

void OleErrorHolder::ReportMissingInterface(const char* name) {
    // LoadMessage overwrites messageText, so it must run before the name is appended.
    LoadMessage(kMsgInterfaceNotSupported);
    append(record->messageText, " ");
    append(record->messageText, name);
}

void OleErrorHolder::ReportSystemError(HRESULT hr) {
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, DWORD(hr), 0, record->messageText,
                        kHostMessageSize - 1, nullptr))
        LoadStringA(DriverInstance(), kMsgNoErrorText, record->messageText, kHostMessageSize - 1);
    record->returnCode = 999;
}

// A line goes to the host's trace only while the host traces.
#define TRACE(...)                                                                \
    do {                                                                          \
        HostTraceContext* context_ = qsvm_TraceContext();                         \
        if ((context_ && context_->enabled) || qsvm_TraceActive()) {              \
            qsvm_TraceSelect(context_);                                           \
            qsvm_TracePrintf(kTraceLevel, __VA_ARGS__);                           \
        }                                                                         \
    } while (0)

void OleErrorHolder::Clear() {
    if (errorRecords) errorRecords->Release();
    if (errorInfo) errorInfo->Release();
    errorRecords = nullptr;
    errorInfo = nullptr;
    recordCount = 0;
}

void OleErrorHolder::ReportOleError(IUnknown* object, REFIID iid) {
    char source[kTextBuffer] = {}, description[kTextBuffer] = {}, sqlState[kTextBuffer] = {};
    LCID locale = GetUserDefaultLCID();
    LONG nativeError = 0;
    bool reported = false;

    // Does the object report errors for this interface at all?
    bool supported = false;
    if (object && SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&supportErrorInfo)))) {
        supported = SUCCEEDED(supportErrorInfo->InterfaceSupportsErrorInfo(iid));
        // The interface answers just one question; the member goes back to null so that the
        // destructor does not release it again.
        supportErrorInfo->Release();
        supportErrorInfo = nullptr;
    }

    // GetErrorInfo answers S_FALSE when the thread has no error object, which SUCCEEDED would
    // accept, hence the comparison with S_OK. The pointers are kept in members, so Clear releases
    // them whichever step fails.
    if (supported && GetErrorInfo(0, &errorInfo) == S_OK && errorInfo &&
        SUCCEEDED(errorInfo->QueryInterface(IID_IErrorRecords, reinterpret_cast<void**>(&errorRecords))) &&
        SUCCEEDED(errorRecords->GetRecordCount(&recordCount))) {
        bool several = recordCount > 1;
        if (several) TRACE("Multiple Error Records To Follow:\n");
        HRESULT last = S_OK;
        for (ULONG i = 0; i < recordCount; ++i) {
            ERRORINFO basic;
            // last follows the record read most recently, and the message is built only if the
            // final one was read. With two records, a failure on the second leads to the fallback
            // text.
            if (FAILED(last = errorRecords->GetBasicErrorInfo(i, &basic))) continue;
            IErrorInfo* info = nullptr;
            if (FAILED(last = errorRecords->GetErrorInfo(i, locale, &info)) || !info) {
                if (SUCCEEDED(last)) last = E_FAIL;
                continue;
            }
            BSTR text = nullptr;
            if (SUCCEEDED(last = info->GetSource(&text))) {
                to_buffer(text, source);
                SysFreeString(text);
                text = nullptr;
                if (SUCCEEDED(last = info->GetDescription(&text))) {
                    to_buffer(text, description);
                    SysFreeString(text);
                    if (several) TRACE("Error: %s\n", description);
                    IUnknown* custom = nullptr;
                    // The custom object is optional: its failure does not touch last, so source
                    // and description are still reported without a SQLSTATE.
                    if (SUCCEEDED(errorRecords->GetCustomErrorObject(i, IID_ISQLErrorInfo, &custom)) && custom) {
                        ISQLErrorInfo* sql = nullptr;
                        if (SUCCEEDED(custom->QueryInterface(IID_ISQLErrorInfo, reinterpret_cast<void**>(&sql)))) {
                            BSTR state = nullptr;
                            if (SUCCEEDED(sql->GetSQLInfo(&state, &nativeError))) {
                                to_buffer(state, sqlState);
                                SysFreeString(state);
                                if (sqlState[0]) {
                                    // A single record's description was not traced above, so it is
                                    // written here, ahead of the line that refers to it.
                                    if (!several) TRACE("Error: %s\n", description);
                                    TRACE("For Preceeding Error - SQLState: %s SQLErrorNum: %d\n", sqlState, int(nativeError));
                                }
                            }
                            sql->Release();
                        }
                        custom->Release();
                    }
                }
            }
            info->Release();
        }
        if (several) TRACE("End of Multiple Error Records.\n");

        if (SUCCEEDED(last)) {
            char* message = record->messageText;
            // With SQLSTATE 42S02 the message reads "SQLSTATE = 42S02", then source and
            // description, each on a line of its own.
            if (sqlState[0]) {
                message[0] = 0;
                append(message, "SQLSTATE = ");
                append(message, sqlState);
            }
            for (const char* piece : {source, description}) {
                if (!piece[0] || strlen(message) >= kMessageLimit) continue;
                append(message, "\r\n");
                append(message, piece);
            }
            message[kMessageLimit] = 0;
            // The native error becomes the return code except for 0, 1 and 3: 208 stays 208, while
            // 1 becomes 999.
            record->returnCode = nativeError != 0 && nativeError != 1 && nativeError != 3 ? nativeError : 999;
            reported = true;
        }
    }
    if (!reported) LoadMessage(kMsgNoErrorText);
    Clear();
}
