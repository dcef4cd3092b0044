// Error objects and the system's message texts.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "com/errors.h"
#include "w32/codepage.h"

namespace {

// Keeps one current error object per thread, builds the error objects that go there, and turns
// system codes into text. SetErrorInfo stores an object in t_error and GetErrorInfo moves it out
// again, so t_error owns one reference while it is set and reading the error also clears it. An
// ErrorObject gathers records through add, reached from AddErrorRecord or com::add_error_record,
// and hands out a record's texts as a new SimpleErrorInfo. Texts are kept as u16string and leave
// as fresh BSTRs. FormatMessageA stands apart and searches a fixed table.
thread_local IErrorInfo* t_error = nullptr;

// The explicit length keeps embedded null characters. An empty string still gives a real BSTR of
// length zero, so null means that the allocation failed; out and first_text rely on this to report
// E_OUTOFMEMORY.
BSTR copy_bstr(const std::u16string& s) { return SysAllocStringLen(s.data(), UINT(s.size())); }

// An error object holding a source, a description and a GUID.
class SimpleErrorInfo : public com::Object<SimpleErrorInfo, IErrorInfo, ICreateErrorInfo> {
public:
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
        if (!guid) return E_INVALIDARG;
        *guid = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override { return out(source_, source); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override { return out(description_, description); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* help_file) override { return out(help_file_, help_file); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override {
        if (!context) return E_INVALIDARG;
        *context = help_context_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
        guid_ = guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR s) override { return set(source_, s); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR s) override { return set(description_, s); }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR s) override { return set(help_file_, s); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
        help_context_ = context;
        return S_OK;
    }

private:
    static HRESULT out(const std::u16string& s, BSTR* target) {
        if (!target) return E_INVALIDARG;
        *target = copy_bstr(s);
        return *target ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT set(std::u16string& field, LPOLESTR s) {
        field = s ? s : u"";
        return S_OK;
    }
    GUID guid_ = GUID_NULL;
    std::u16string source_, description_, help_file_;
    DWORD help_context_ = 0;
};

// One failure in an ErrorObject. custom is a counted reference, but Record does no counting
// itself: ErrorObject::add takes the reference and the destructor of ErrorObject gives it back.
// Releasing it in a destructor here would drop references when the vector moves its records.
struct Record {
    ERRORINFO info{};
    std::u16string source, description;
    IUnknown* custom = nullptr;
};

// The OLE DB error object: a list of records. Its own IErrorInfo answers
// for the first record, as callers that do not know records expect.
class ErrorObject : public com::Object<ErrorObject, IErrorInfo, IErrorRecords> {
public:
    ~ErrorObject() override {
        for (auto& r : records_)
            if (r.custom) r.custom->Release();
    }

    // Both ways of adding a record end here. The texts are copied and custom gets its own
    // reference, so the pointers in r need to live just for the call. Null texts become empty
    // strings.
    void add(const com::ErrorRecord& r) {
        Record rec;
        rec.info.hrError = r.hr;
        rec.info.dwMinor = r.minor;
        rec.info.clsid = r.clsid;
        rec.info.iid = r.iid;
        rec.source = r.source ? r.source : u"";
        rec.description = r.description ? r.description : u"";
        rec.custom = r.custom;
        if (rec.custom) rec.custom->AddRef();
        records_.push_back(std::move(rec));
    }

    // IErrorInfo of the object: the first record.
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
        if (!guid) return E_INVALIDARG;
        *guid = records_.empty() ? GUID_NULL : records_[0].info.iid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* s) override { return first_text(&Record::source, s); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* s) override { return first_text(&Record::description, s); }
    // Records hold no help file, so this succeeds with a null string, unlike SimpleErrorInfo,
    // which returns an empty one when none was set.
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* s) override {
        if (!s) return E_INVALIDARG;
        *s = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* c) override {
        if (!c) return E_INVALIDARG;
        *c = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AddErrorRecord(ERRORINFO* info, DWORD, DISPPARAMS* parameters, IUnknown* custom,
                                             DWORD) override {
        if (!info) return E_INVALIDARG;
        com::ErrorRecord r;
        r.hr = info->hrError;
        r.minor = info->dwMinor;
        r.clsid = info->clsid;
        r.iid = info->iid;
        // Without a lookup service, a first text parameter is the description.
        if (parameters && parameters->cArgs > 0 && parameters->rgvarg && parameters->rgvarg[0].vt == VT_BSTR)
            r.description = parameters->rgvarg[0].bstrVal;
        r.custom = custom;
        add(r);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBasicErrorInfo(ULONG record, ERRORINFO* info) override {
        if (!info) return E_INVALIDARG;
        if (record >= records_.size()) return DB_E_BADRECORDNUM;
        *info = records_[record].info;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCustomErrorObject(ULONG record, REFIID iid, IUnknown** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        if (record >= records_.size()) return DB_E_BADRECORDNUM;
        // No custom object is a success with a null answer.
        if (!records_[record].custom) return S_OK;
        HRESULT hr = records_[record].custom->QueryInterface(iid, reinterpret_cast<void**>(object));
        // An object without the wanted interface is treated like a missing one, so callers must
        // test the pointer as well as the result.
        return hr == E_NOINTERFACE ? S_OK : hr;
    }
    // Wraps one record in a new SimpleErrorInfo, which has its own copies and can outlive this
    // object. Record numbers start at 0: with two records, 0 and 1 are valid and 2 gives
    // DB_E_BADRECORDNUM.
    HRESULT STDMETHODCALLTYPE GetErrorInfo(ULONG record, LCID, IErrorInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        if (record >= records_.size()) return DB_E_BADRECORDNUM;
        auto* e = new SimpleErrorInfo;
        e->SetGUID(records_[record].info.iid);
        e->SetSource(records_[record].source.data());
        e->SetDescription(records_[record].description.data());
        *info = e;
        return S_OK;
    }
    // The parameters given to AddErrorRecord are not kept, so a valid record number answers with a
    // zeroed DISPPARAMS, meaning no arguments.
    HRESULT STDMETHODCALLTYPE GetErrorParameters(ULONG record, DISPPARAMS* parameters) override {
        if (!parameters) return E_INVALIDARG;
        if (record >= records_.size()) return DB_E_BADRECORDNUM;
        memset(parameters, 0, sizeof *parameters);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRecordCount(ULONG* count) override {
        if (!count) return E_INVALIDARG;
        *count = ULONG(records_.size());
        return S_OK;
    }

private:
    static constexpr HRESULT DB_E_BADRECORDNUM = HRESULT(0x80040E5CL);

    // The member pointer picks the text to read, which lets GetSource and GetDescription share
    // this code. Without records the caller gets an empty BSTR, not an error.
    HRESULT first_text(std::u16string Record::*field, BSTR* s) {
        if (!s) return E_INVALIDARG;
        *s = copy_bstr(records_.empty() ? std::u16string() : records_[0].*field);
        return *s ? S_OK : E_OUTOFMEMORY;
    }
    std::vector<Record> records_;
};

class SqlErrorInfo : public com::Object<SqlErrorInfo, ISQLErrorInfo> {
public:
    SqlErrorInfo(const char16_t* state, LONG native) : has_state_(state != nullptr), state_(state ? state : u""), native_(native) {}
    HRESULT STDMETHODCALLTYPE GetSQLInfo(BSTR* state, LONG* native) override {
        if (!state || !native) return E_INVALIDARG;
        *state = has_state_ ? copy_bstr(state_) : nullptr;
        *native = native_;
        return S_OK;
    }

private:
    // Tells a null state from an empty one, since state_ is empty in both cases: null comes back
    // as a null BSTR, an empty text as a BSTR of length zero.
    bool has_state_;
    std::u16string state_;
    LONG native_;
};

// Pairs a code with its text. HRESULTs are cast to DWORD in the table so that they compare with
// the unsigned message id.
struct SystemText {
    DWORD code;
    const char* text;
};

// The system's texts for the codes this system reports.
const SystemText kSystemTexts[] = {
    {DWORD(E_FAIL), "Unspecified failure."},
    {DWORD(E_NOTIMPL), "The operation is not implemented."},
    {DWORD(E_NOINTERFACE), "The object does not support the interface asked for."},
    {DWORD(E_POINTER), "A required pointer is missing."},
    {DWORD(E_ABORT), "The operation was aborted."},
    {DWORD(E_UNEXPECTED), "A failure that should not happen has occurred."},
    {DWORD(E_ACCESSDENIED), "Access is denied."},
    {DWORD(E_HANDLE), "The handle is not valid."},
    {DWORD(E_OUTOFMEMORY), "There is not enough memory to complete the operation."},
    {DWORD(E_INVALIDARG), "One or more arguments are not valid."},
    {DWORD(REGDB_E_CLASSNOTREG), "The class is not registered."},
    {DWORD(CLASS_E_NOAGGREGATION), "The class cannot be created as part of an aggregate."},
    {DWORD(CO_E_CLASSSTRING), "The class name or class id is not valid."},
    {DWORD(DISP_E_TYPEMISMATCH), "The value has the wrong type."},
    {DWORD(DISP_E_OVERFLOW), "The value is out of range."},
    {DWORD(STG_E_FILENOTFOUND), "The file cannot be found."},
    {DWORD(STG_E_ACCESSDENIED), "Access to the file is denied."},
    {DWORD(STG_E_FILEALREADYEXISTS), "The file already exists."},
    {2, "The file cannot be found."},
    {3, "The path cannot be found."},
    {5, "Access is denied."},
    {8, "There is not enough memory to complete the operation."},
    {87, "A parameter is not valid."},
};

} // namespace

STDAPI SetErrorInfo(ULONG, IErrorInfo* info) {
    // AddRef must come before the Release below: if info is already the stored object, releasing
    // it first could destroy it.
    if (info) info->AddRef();
    if (t_error) t_error->Release();
    t_error = info;
    return S_OK;
}

// Hands the stored reference to the caller, without AddRef, and empties the slot. A second call in
// a row therefore gives S_FALSE and null.
STDAPI GetErrorInfo(ULONG, IErrorInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = t_error;
    t_error = nullptr;
    return *info ? S_OK : S_FALSE;
}

STDAPI CreateErrorInfo(ICreateErrorInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = new SimpleErrorInfo;
    return S_OK;
}

// Copies the text of a system code and a line end into the caller's buffer. Message source,
// language and arguments are ignored. A result of 0 means failure, with the reason left in
// SetLastError.
COM_EXPORT DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD message_id, DWORD, LPSTR buffer, DWORD size, void*) {
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const auto& t : kSystemTexts) {
        if (t.code != message_id) continue;
        std::string text = std::string(t.text) + "\r\n";
        // The size must also cover the terminator, which the returned length leaves out. For code
        // 5 the text has 17 characters, 19 with the line end, so size must be at least 20 and the
        // result is 19.
        if (text.size() + 1 > size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        memcpy(buffer, text.c_str(), text.size() + 1);
        return DWORD(text.size());
    }
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}

namespace com {

IErrorInfo* make_error_object() { return new ErrorObject; }

HRESULT add_error_record(IErrorInfo* object, const ErrorRecord& record) {
    if (!object) return E_INVALIDARG;
    // Only objects of make_error_object can take records this way.
    IErrorRecords* records = nullptr;
    if (FAILED(object->QueryInterface(IID_IErrorRecords, reinterpret_cast<void**>(&records)))) return E_INVALIDARG;
    // Another class could implement IErrorRecords too, so the cast checks that this is an
    // ErrorObject, whose add is needed here. A foreign object ends in E_INVALIDARG, after its
    // reference has been released.
    auto* target = dynamic_cast<ErrorObject*>(records);
    if (target) target->add(record);
    records->Release();
    return target ? S_OK : E_INVALIDARG;
}

// sql_state may be null and is then reported as a null state. The IUnknown result has the type
// that ErrorRecord takes as custom.
IUnknown* make_sql_error_info(const char16_t* sql_state, LONG native_error) {
    auto* e = new SqlErrorInfo(sql_state, native_error);
    return e->unknown();
}

} // namespace com
