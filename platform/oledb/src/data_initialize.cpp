// The data initialisation service: initialisation strings ("Provider=...;
// Data Source=...;..."), data-link files holding one name=value pair a
// line, and data sources made from either. A provider is only ever a class
// of the in-process table; no library is loaded for a name read from a
// string or a file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "data_link_text.h"
#include "provider.h"

namespace oledb {

namespace {

// One name=value piece of an initialisation string, with blanks trimmed off the name and quotes
// removed from the value. In a list filled by parse_init_string no name is empty and no two names
// differ by case alone. A value may be a password in plain text.
struct Pair {
    std::u16string name;
    std::u16string value;
};

// Splits an initialisation string into its pairs. A value may be quoted
// with " or ' (the quote doubled inside it) to hold ';'.
bool parse_init_string(const std::u16string& text, std::vector<Pair>* pairs) {
    // i is the start of the next piece. When the result is false, pairs may already hold the
    // pieces read before the bad one, so callers must drop the list.
    size_t i = 0;
    while (i < text.size()) {
        // A ';' found before the next '=' means that the current piece has no '='. In "A=1; ;B=2"
        // the middle piece is blank and is skipped.
        size_t eq = text.find(u'=', i);
        size_t semi = text.find(u';', i);
        if (eq == std::u16string::npos || (semi != std::u16string::npos && semi < eq)) {
            // A piece without '=' is allowed only when it is blank.
            size_t end = semi == std::u16string::npos ? text.size() : semi;
            if (!trim(text.substr(i, end - i)).empty()) return false;
            // After the last piece this is one past the end of the text, which ends the loop.
            i = end + 1;
            continue;
        }
        Pair p;
        p.name = trim(text.substr(i, eq - i));
        size_t j = eq + 1;
        while (j < text.size() && (text[j] == u' ' || text[j] == u'\t')) ++j;
        // A quote counts as such only as the first character behind the blanks; further in, it is
        // ordinary text.
        if (j < text.size() && (text[j] == u'"' || text[j] == u'\'')) {
            char16_t q = text[j++];
            for (;;) {
                // The text ended before the closing quote.
                if (j >= text.size()) return false;
                if (text[j] == q) {
                    // A doubled quote stands for one: "a"";b" in quotes gives a";b.
                    if (j + 1 < text.size() && text[j + 1] == q) {
                        p.value.push_back(q);
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                p.value.push_back(text[j++]);
            }
            // Behind the closing quote only blanks may come before the next ';', so "a"b is
            // refused rather than cut short.
            while (j < text.size() && text[j] != u';') {
                if (text[j] != u' ' && text[j] != u'\t') return false;
                ++j;
            }
        } else {
            // An unquoted value runs to the next ';' and may itself hold '=': X=a=b gives the
            // value a=b.
            size_t end = text.find(u';', j);
            if (end == std::u16string::npos) end = text.size();
            p.value = trim(text.substr(j, end - j));
            j = end;
        }
        if (p.name.empty()) return false;
        // A later pair of the same name wins.
        bool replaced = false;
        // The replaced pair keeps its place and the spelling of its first name; just the value
        // changes.
        for (auto& old : *pairs)
            if (equal_nocase(old.name, p.name)) old.value = p.value, replaced = true;
        if (!replaced) pairs->push_back(p);
        // Both branches leave j on the ';' or at the end of the text.
        i = j + 1;
    }
    return true;
}

// The counterpart of parse_init_string. A value is quoted when it holds a ';' or a quote, which
// could be misread, or when it begins or ends with a space, which trimming would remove. For
// example a;b"c becomes "a;b""c".
std::u16string quote_value(const std::u16string& v) {
    bool needs = v.find_first_of(u";\"'") != std::u16string::npos || (!v.empty() && (v.front() == u' ' || v.back() == u' '));
    if (!needs) return v;
    std::u16string out = u"\"";
    for (char16_t c : v) {
        // The double quote is the delimiter used here, so it alone is doubled; a ' goes through
        // unchanged.
        if (c == u'"') out.push_back(u'"');
        out.push_back(c);
    }
    return out + u"\"";
}

// The provider class named in an initialisation string: a class id or the
// program id (with or without its version) of a provider of the table.
bool provider_class(const std::u16string& name, CLSID* clsid) {
    GUID g;
    // A text that parses as a class id is decided here: if the table has no such provider, it is
    // not tried as a program id. The kind check keeps out the services registered in the same
    // table.
    if (IIDFromString(name.c_str(), &g) == S_OK) {
        com::ClassInfo info;
        if (!com::find_class(g, &info) || !info.kind || std::string(info.kind) != "provider") return false;
        *clsid = g;
        return true;
    }
    for (int i = 0, n = com::class_count(); i < n; ++i) {
        com::ClassInfo info;
        if (!com::class_at(i, &info) || !info.kind || std::string(info.kind) != "provider" || !info.prog_id) continue;
        std::u16string prog = widen(info.prog_id);
        // Cuts the last dotted part, so a program id A.B.1 is also found as A.B. Without a dot,
        // rfind gives npos and the whole name stays.
        std::u16string bare = prog.substr(0, prog.rfind(u'.'));
        // The first match in table order wins, which matters when two versions share a bare name.
        if (equal_nocase(prog, name) || equal_nocase(bare, name)) {
            *clsid = info.clsid;
            return true;
        }
    }
    return false;
}

// Named values of the numeric properties in initialisation strings.
bool named_number(DBPROPID id, const std::u16string& text, LONG* value) {
    // The id ties a name to its property, so a mode name such as "Read" is not accepted for the
    // prompt.
    struct Name {
        DBPROPID id;
        const char16_t* name;
        LONG value;
    };
    static const Name names[] = {
        {DBPROP_INIT_PROMPT, u"Prompt", DBPROMPT_PROMPT},
        {DBPROP_INIT_PROMPT, u"Complete", DBPROMPT_COMPLETE},
        {DBPROP_INIT_PROMPT, u"CompleteRequired", DBPROMPT_COMPLETEREQUIRED},
        {DBPROP_INIT_PROMPT, u"NoPrompt", DBPROMPT_NOPROMPT},
        {DBPROP_INIT_MODE, u"Read", DB_MODE_READ},
        {DBPROP_INIT_MODE, u"Write", DB_MODE_WRITE},
        {DBPROP_INIT_MODE, u"ReadWrite", DB_MODE_READWRITE},
        {DBPROP_INIT_MODE, u"Share Deny Read", DB_MODE_SHARE_DENY_READ},
        {DBPROP_INIT_MODE, u"Share Deny Write", DB_MODE_SHARE_DENY_WRITE},
        {DBPROP_INIT_MODE, u"Share Exclusive", DB_MODE_SHARE_EXCLUSIVE},
        {DBPROP_INIT_MODE, u"Share Deny None", DB_MODE_SHARE_DENY_NONE},
    };
    std::string s = narrow(text);
    char* end = nullptr;
    // Base 0 also takes prefixes: "0x10" is 16 and "010" is 8. The number must reach the end of
    // the text; otherwise the text is tried as names.
    long n = std::strtol(s.c_str(), &end, 0);
    if (!s.empty() && end && *end == 0) {
        *value = LONG(n);
        return true;
    }
    // Names joined by '|' add up.
    LONG total = 0;
    size_t pos = 0;
    // The <= gives an empty text one turn, and likewise the empty word behind a trailing '|'. Both
    // match no name and are refused.
    while (pos <= text.size()) {
        size_t bar = text.find(u'|', pos);
        if (bar == std::u16string::npos) bar = text.size();
        std::u16string word = trim(text.substr(pos, bar - pos));
        bool found = false;
        // Values are joined bit by bit, so a name given twice counts once.
        for (const auto& nm : names)
            if (nm.id == id && equal_nocase(word, nm.name)) total |= nm.value, found = true;
        // One unknown word refuses the whole text, and *value stays untouched.
        if (!found) return false;
        pos = bar + 1;
    }
    *value = total;
    return true;
}

// Turns the text of a value into the type that the provider declares for the property. On false, v
// is left VT_EMPTY and owns nothing, so the caller may drop it; on true, the caller must clear it.
bool to_variant(DBPROPID id, VARTYPE vt, const std::u16string& text, VARIANT* v) {
    VariantInit(v);
    switch (vt) {
    case VT_BSTR:
        v->vt = VT_BSTR;
        v->bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
        return true;
    case VT_BOOL: {
        // "-1" is accepted because it is the numeric value of VARIANT_TRUE.
        std::string s = lower(narrow(text));
        if (s == "true" || s == "yes" || s == "1" || s == "-1") v->boolVal = VARIANT_TRUE;
        else if (s == "false" || s == "no" || s == "0") v->boolVal = VARIANT_FALSE;
        else return false;
        v->vt = VT_BOOL;
        return true;
    }
    case VT_I2:
    case VT_I4: {
        LONG n;
        if (!named_number(id, text, &n)) return false;
        v->vt = vt;
        if (vt == VT_I2) v->iVal = SHORT(n);
        else v->lVal = n;
        return true;
    }
    // A property of another type cannot be set from a string; GetDataSource then reports its
    // keyword as unsupported.
    default: return false;
    }
}

// The way back from to_variant for the same four types. Numbers are written in decimal, not by
// name, and named_number reads them back. Any other type gives an empty text.
std::u16string from_variant(const VARIANT& v) {
    char buf[32];
    switch (v.vt) {
    // A null BSTR is an empty string. The length comes from the BSTR itself, so a zero character
    // inside does not cut it.
    case VT_BSTR: return v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
    case VT_BOOL: return v.boolVal ? u"True" : u"False";
    case VT_I2: std::snprintf(buf, sizeof buf, "%d", int(v.iVal)); return widen(buf);
    case VT_I4: std::snprintf(buf, sizeof buf, "%ld", long(v.lVal)); return widen(buf);
    default: return {};
    }
}

// Links a keyword of the initialisation string to the property it sets and the type its value must
// have. The keyword is the provider's own description of the property.
struct InfoEntry {
    DBPROPID id;
    VARTYPE vt;
    std::u16string keyword;
};

// The provider's initialisation properties and their keywords.
HRESULT init_property_info(IDBProperties* props, std::vector<InfoEntry>* out) {
    // The special set DBPROPSET_DBINITALL with an empty id list asks for the properties of all
    // initialisation sets at once.
    DBPROPIDSET all{nullptr, 0, DBPROPSET_DBINITALL};
    ULONG count = 0;
    DBPROPINFOSET* sets = nullptr;
    OLECHAR* text = nullptr;
    HRESULT hr = props->GetPropertyInfo(1, &all, &count, &sets, &text);
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < count; ++i) {
        for (ULONG k = 0; k < sets[i].cPropertyInfos; ++k) {
            const DBPROPINFO& p = sets[i].rgPropertyInfos[k];
            // Entries of other sets are left out because callers read and write DBPROPSET_DBINIT
            // alone. So are those with zero flags, which marks a property as unsupported, and
            // those without a description to serve as keyword.
            if (sets[i].guidPropertySet == DBPROPSET_DBINIT && p.dwFlags && p.pwszDescription)
                out->push_back({p.dwPropertyID, p.vtType, p.pwszDescription});
            // p is const, so a shallow copy is cleared in its place. It frees what the original
            // refers to, which must not be read afterwards.
            VARIANT copy = p.vValues;
            VariantClear(&copy);
        }
        CoTaskMemFree(sets[i].rgPropertyInfos);
    }
    CoTaskMemFree(sets);
    // The descriptions point into this block. It can go now because the keywords were copied into
    // strings above.
    CoTaskMemFree(text);
    return S_OK;
}

std::string file_name_of(LPCOLESTR name) { return narrow(name); }

// Converts between initialisation strings, data sources and data-link files. It holds no fields of
// its own, so calls share nothing through the object. GetDataSource and GetInitializationString
// are opposites, as are WriteStringToStorage and LoadStringFromStorage.
class DataInitialize : public com::Object<DataInitialize, IDataInitialize, ISupportErrorInfo> {
public:
    // Parses the string, creates the provider it names, translates the other pairs into properties
    // through the provider's own keywords, sets them in one call and only then asks for the
    // caller's interface. *data_source is null from the start, so early failures leave it null.
    HRESULT STDMETHODCALLTYPE GetDataSource(IUnknown* outer, DWORD context, LPCOLESTR init_string, REFIID iid,
                                            IUnknown** data_source) override {
        clear_error();
        if (!data_source) return E_INVALIDARG;
        *data_source = nullptr;
        // When aggregating, COM lets the outer object ask for IUnknown alone.
        if (outer && !(iid == IID_IUnknown)) return DB_E_NOAGGREGATION;
        if (HRESULT hr = hook_failure("GetDataSource"); FAILED(hr))
            return report_error(hr, IID_IDataInitialize, u"The data source could not be made.");
        std::vector<Pair> pairs;
        if (!init_string || !parse_init_string(init_string, &pairs))
            return report_error(DB_E_ERRORSOCCURRED, IID_IDataInitialize, u"The initialization string is not valid.");
        CLSID clsid = GUID_NULL;
        bool have_provider = false;
        // The parser has merged equal names, so at most one pair matches.
        for (const auto& p : pairs)
            if (equal_nocase(p.name, u"Provider")) {
                if (!provider_class(p.value, &clsid))
                    return report_error(REGDB_E_CLASSNOTREG, IID_IDataInitialize,
                                        u"The provider " + p.value + u" is not registered.");
                have_provider = true;
            }
        if (!have_provider)
            return report_error(DB_E_ERRORSOCCURRED, IID_IDataInitialize,
                                u"The initialization string names no provider.");
        IDBProperties* props = nullptr;
        // The interface for properties is asked for first, because they must be set before the
        // caller gets the object. A zero context means in-process.
        HRESULT hr = CoCreateInstance(clsid, outer, context ? context : CLSCTX_INPROC_SERVER, IID_IDBProperties,
                                      reinterpret_cast<void**>(&props));
        if (FAILED(hr)) return hr;
        std::vector<InfoEntry> info;
        hr = init_property_info(props, &info);
        std::vector<DBPROP> values;
        for (const auto& p : pairs) {
            // Also catches a failure of init_property_info. From here on errors leave by break
            // instead of return, so that the clean-up below runs.
            if (FAILED(hr)) break;
            if (equal_nocase(p.name, u"Provider")) continue;
            const InfoEntry* found = nullptr;
            for (const auto& e : info)
                if (equal_nocase(e.keyword, p.name)) found = &e;
            DBPROP prop{};
            if (!found || !to_variant(found->id, found->vt, p.value, &prop.vValue)) {
                // The message names the keyword but not its value, which may be a password.
                hr = report_error(DB_E_ERRORSOCCURRED, IID_IDataInitialize,
                                  u"The keyword " + p.name + u" or its value is not supported by the provider.");
                break;
            }
            prop.dwPropertyID = found->id;
            // Marks the property as one that must be set, not a mere wish.
            prop.dwOptions = DBPROPOPTIONS_REQUIRED;
            values.push_back(prop);
        }
        if (SUCCEEDED(hr) && !values.empty()) {
            // The set borrows the storage of values, which must not grow or be cleared before
            // SetProperties returns.
            DBPROPSET set{values.data(), ULONG(values.size()), DBPROPSET_DBINIT};
            hr = props->SetProperties(1, &set);
            // DB_S_ERRORSOCCURRED passes SUCCEEDED although some property was not set. Making it
            // an error keeps a half-configured data source from the caller.
            if (hr == DB_S_ERRORSOCCURRED) hr = DB_E_ERRORSOCCURRED;
        }
        // Runs after success and failure alike, as the variants own their strings.
        for (auto& v : values) {
            if (v.dwPropertyID == DBPROP_AUTH_PASSWORD && v.vValue.vt == VT_BSTR && v.vValue.bstrVal) {
                // Without volatile the compiler could drop these writes, since the memory is freed
                // right after.
                volatile OLECHAR* c = v.vValue.bstrVal;
                for (UINT i = 0, n = SysStringLen(v.vValue.bstrVal); i < n; ++i) c[i] = 0;
            }
            VariantClear(&v.vValue);
        }
        // The parsed pairs hold a second copy of the password, and all values are treated alike
        // whatever their names.
        for (auto& p : pairs) wipe(p.value);
        if (SUCCEEDED(hr)) hr = props->QueryInterface(iid, reinterpret_cast<void**>(data_source));
        // Gives up the local reference. After a successful query the caller's own reference keeps
        // the object alive; after a failure the object can go.
        props->Release();
        return hr;
    }

    // Rebuilds a string from a live data source: its class id gives the provider name, and its
    // current property values are matched by id with the provider's keywords. The result can be
    // parsed again by GetDataSource.
    HRESULT STDMETHODCALLTYPE GetInitializationString(IUnknown* data_source, BOOLEAN include_password,
                                                      LPOLESTR* init_string) override {
        clear_error();
        if (!data_source || !init_string) return E_INVALIDARG;
        *init_string = nullptr;
        IPersist* persist = nullptr;
        CLSID clsid;
        // IPersist is the way to the class id; a data source without it cannot be described as a
        // string.
        if (FAILED(data_source->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)))) return E_NOINTERFACE;
        HRESULT hr = persist->GetClassID(&clsid);
        persist->Release();
        if (FAILED(hr)) return hr;
        com::ClassInfo klass;
        if (!com::find_class(clsid, &klass) || !klass.prog_id) return REGDB_E_CLASSNOTREG;
        IDBProperties* props = nullptr;
        hr = data_source->QueryInterface(IID_IDBProperties, reinterpret_cast<void**>(&props));
        if (FAILED(hr)) return hr;
        std::vector<InfoEntry> info;
        hr = init_property_info(props, &info);
        DBPROPIDSET ids{nullptr, 0, DBPROPSET_DBINIT};
        ULONG count = 0;
        DBPROPSET* sets = nullptr;
        // The arrays returned belong to this method, so the interface can be released before they
        // are read.
        if (SUCCEEDED(hr)) hr = props->GetProperties(1, &ids, &count, &sets);
        props->Release();
        if (FAILED(hr)) return hr;
        // The password goes into the string only when it is asked for and
        // the data source allows its persistence.
        bool persist_sensitive = false;
        // A pass of its own, because the permission may stand behind the password in the arrays.
        // Without such a property the password stays out.
        for (ULONG i = 0; i < count; ++i)
            for (ULONG k = 0; k < sets[i].cProperties; ++k) {
                const DBPROP& p = sets[i].rgProperties[k];
                if (p.dwPropertyID == DBPROP_AUTH_PERSIST_SENSITIVE_AUTHINFO && p.vValue.vt == VT_BOOL)
                    persist_sensitive = p.vValue.boolVal != VARIANT_FALSE;
            }
        // The program id with its version, one of the forms provider_class accepts.
        std::u16string out = u"Provider=" + widen(klass.prog_id);
        for (ULONG i = 0; i < count; ++i) {
            for (ULONG k = 0; k < sets[i].cProperties; ++k) {
                DBPROP& p = sets[i].rgProperties[k];
                bool secret = p.dwPropertyID == DBPROP_AUTH_PASSWORD;
                // Unset properties are left out, and so are those for which the provider gave no
                // keyword.
                if (p.vValue.vt != VT_EMPTY && (!secret || (include_password && persist_sensitive)))
                    for (const auto& e : info)
                        if (e.id == p.dwPropertyID) out += u";" + e.keyword + u"=" + quote_value(from_variant(p.vValue));
                // The password is overwritten even when it was kept out of the string, and only
                // after the text above has been built from it.
                if (secret && p.vValue.vt == VT_BSTR && p.vValue.bstrVal) {
                    volatile OLECHAR* c = p.vValue.bstrVal;
                    for (UINT n = 0, len = SysStringLen(p.vValue.bstrVal); n < len; ++n) c[n] = 0;
                }
                VariantClear(&p.vValue);
            }
            // The inner arrays go before the outer one, which holds the pointers to them.
            CoTaskMemFree(sets[i].rgProperties);
        }
        CoTaskMemFree(sets);
        *init_string = task_string(out);
        // The local text may hold the password too.
        wipe(out);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateDBInstance(REFCLSID provider, IUnknown* outer, DWORD context, LPOLESTR,
                                               REFIID iid, IUnknown** data_source) override {
        clear_error();
        if (!data_source) return E_INVALIDARG;
        *data_source = nullptr;
        com::ClassInfo info;
        // The kind check refuses a service of the table with the same error as an unknown class,
        // so only providers are created here.
        if (!com::find_class(provider, &info) || !info.kind || std::string(info.kind) != "provider")
            return REGDB_E_CLASSNOTREG;
        return CoCreateInstance(provider, outer, context ? context : CLSCTX_INPROC_SERVER, iid,
                                reinterpret_cast<void**>(data_source));
    }

    HRESULT STDMETHODCALLTYPE CreateDBInstanceEx(REFCLSID, IUnknown*, DWORD, LPOLESTR, COSERVERINFO*, ULONG,
                                                 MULTI_QI*) override {
        return E_NOTIMPL;
    }

    // A data-link file holds a few lines: only a regular file is read, and
    // only up to kDataLinkLimit bytes, so that a device, a pipe or a huge
    // file named as one cannot stall or exhaust the process. Each failure
    // names the file.
    static constexpr size_t kDataLinkLimit = 64 * 1024;

    // Appends the file to bytes, which the caller passes in empty, because its size is compared
    // with the limit. On failure the bytes are zeroed but keep their count, so the caller must go
    // by the HRESULT.
    static HRESULT read_data_link(LPCOLESTR file_name, std::string& bytes) {
        std::u16string name = file_name;
        auto fail = [&](HRESULT hr, const char16_t* why) {
            return report_error(hr, IID_IDataInitialize, u"The data link file " + name + why);
        };
        // O_NONBLOCK keeps open from waiting on a pipe without a writer, O_NOCTTY keeps a terminal
        // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs
        // started later.
        int fd = ::open(file_name_of(file_name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM) return fail(STG_E_ACCESSDENIED, u" cannot be read: access is denied.");
            return fail(STG_E_FILENOTFOUND, u" cannot be found.");
        }
        struct stat st;
        HRESULT hr = S_OK;
        // The check is on the open descriptor, not the path, so the file examined is the one that
        // is read.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            hr = fail(STG_E_ACCESSDENIED, u" is not a regular file.");
        } else {
            char buf[4096];
            ssize_t n;
            // A file of exactly 65536 bytes passes, as the next read gives 0. A larger one stops
            // the loop once the limit is exceeded, with at most one buffer too much: 69632 bytes.
            while ((n = ::read(fd, buf, sizeof buf)) > 0 && bytes.size() <= kDataLinkLimit)
                bytes.append(buf, size_t(n));
            if (n < 0) hr = fail(STG_E_ACCESSDENIED, u" cannot be read.");
            else if (bytes.size() > kDataLinkLimit)
                hr = fail(STG_E_ACCESSDENIED, u" is larger than 65536 bytes.");
        }
        ::close(fd);
        // What was read so far may include a password.
        if (FAILED(hr)) std::fill(bytes.begin(), bytes.end(), '\0');
        return hr;
    }

    HRESULT STDMETHODCALLTYPE LoadStringFromStorage(LPCOLESTR file_name, LPOLESTR* init_string) override {
        clear_error();
        if (!file_name || !init_string) return E_INVALIDARG;
        *init_string = nullptr;
        if (HRESULT hr = hook_failure("LoadStringFromStorage"); FAILED(hr))
            return report_error(hr, IID_IDataInitialize, u"The data link file could not be read.");
        std::string bytes;
        if (HRESULT hr = read_data_link(file_name, bytes); FAILED(hr)) return hr;
        // Anything but a pair, a blank line, a [section] or a comment (a line
        // without "=", a byte 0) is not a data link: the message names the
        // file and the line.
        unsigned bad_line = 0;
        // bad_line stays 0 when the text is accepted, so any other value means a refusal.
        std::u16string out = data_link_text(bytes, &bad_line);
        if (bad_line)
            return report_error(DB_E_ERRORSOCCURRED, IID_IDataInitialize,
                                u"The data link file " + std::u16string(file_name) + u" is not a data link: line " +
                                    widen(std::to_string(bad_line)) + u" is not a name=value pair.");
        *init_string = task_string(out);
        wipe(out);
        return S_OK;
    }

    // Stores the string as one line a pair under a section heading, the form LoadStringFromStorage
    // reads. The string and the creation mode are both checked before the file is opened, so a bad
    // argument does not empty an existing file.
    HRESULT STDMETHODCALLTYPE WriteStringToStorage(LPCOLESTR file_name, LPCOLESTR init_string,
                                                   DWORD creation) override {
        clear_error();
        if (!file_name || !init_string) return E_INVALIDARG;
        std::vector<Pair> pairs;
        if (!parse_init_string(init_string, &pairs)) return DB_E_ERRORSOCCURRED;
        int flags = O_WRONLY | O_CREAT;
        switch (creation) {
        // With O_EXCL an existing file makes open fail with EEXIST, reported below as
        // STG_E_FILEALREADYEXISTS.
        case CREATE_NEW: flags |= O_EXCL; break;
        case CREATE_ALWAYS: flags |= O_TRUNC; break;
        // Drops O_CREAT, so a missing file gives ENOENT instead of being made. As in the other
        // modes that accept an existing file, O_TRUNC removes the old text, whose tail could
        // otherwise remain behind a shorter new one.
        case OPEN_EXISTING: flags = O_WRONLY | O_TRUNC; break;
        case OPEN_ALWAYS: flags |= O_TRUNC; break;
        default: return E_INVALIDARG;
        }
        // The file may hold a password: only its owner reads it.
        int fd = ::open(file_name_of(file_name).c_str(), flags, 0600);
        if (fd < 0) return errno == EEXIST ? STG_E_FILEALREADYEXISTS : errno == ENOENT ? STG_E_FILENOTFOUND
                                                                                        : STG_E_ACCESSDENIED;
        std::string text = "[oledb]\n";
        // Parsing removed the quotes, so they are put back where needed: a=1;b='x;y' becomes the
        // lines a=1 and b="x;y".
        for (const auto& p : pairs) text += narrow(p.name + u"=" + quote_value(p.value)) + "\n";
        // A short write counts as a failure.
        bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        std::fill(text.begin(), text.end(), '\0');
        return ok ? S_OK : STG_E_ACCESSDENIED;
    }

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
};

// The Data Links component. The data source prompt is answered by the test
// hooks (without them the user cancels); the file dialog by the hook
// "promptfile" when it is set, else by the dialog answerer of the process.
class DataLinks : public HookedObject<DataLinks, IDBPromptInitialize, ISupportErrorInfo> {
public:
    // Takes the hook's answer as the name of the data source, sets it as the one property of a new
    // object and hands out the interface asked for. The window, options and source types are not
    // used.
    HRESULT STDMETHODCALLTYPE PromptDataSource(IUnknown* outer, HWND, DBPROMPTOPTIONS, ULONG, DBSOURCETYPE[],
                                               LPCOLESTR, REFIID iid, IUnknown** data_source) override {
        clear_error();
        if (!data_source) return E_INVALIDARG;
        if (outer) return DB_E_NOAGGREGATION;
        *data_source = nullptr;
        std::string answer = hook_prompt_answer();
        if (answer.empty() || lower(answer) == "cancel") return DB_E_CANCELED;
        IDBProperties* props = nullptr;
        HRESULT hr = create_data_source(nullptr, IID_IDBProperties, reinterpret_cast<void**>(&props));
        if (FAILED(hr)) return hr;
        // Zeroing leaves dwOptions at 0, which is DBPROPOPTIONS_REQUIRED.
        DBPROP p{};
        p.dwPropertyID = DBPROP_INIT_DATASOURCE;
        p.vValue.vt = VT_BSTR;
        std::u16string file = widen(answer);
        p.vValue.bstrVal = SysAllocStringLen(file.data(), UINT(file.size()));
        DBPROPSET set{&p, 1, DBPROPSET_DBINIT};
        hr = props->SetProperties(1, &set);
        // The BSTR is still owned here after the call, whether or not the property was accepted.
        VariantClear(&p.vValue);
        if (SUCCEEDED(hr)) hr = props->QueryInterface(iid, reinterpret_cast<void**>(data_source));
        props->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE PromptFileName(HWND parent, DBPROMPTOPTIONS, LPCOLESTR directory, LPCOLESTR file,
                                             LPOLESTR* selected) override {
        clear_error();
        if (!selected) return E_INVALIDARG;
        *selected = nullptr;
        std::string answer = hook_prompt_file_answer();
        // An empty answer means that no hook is set and the dialog decides. This differs from
        // PromptDataSource, where an empty answer cancels.
        if (answer.empty()) return prompt_data_link_file(parent, directory, file, selected);
        if (lower(answer) == "cancel") return DB_E_CANCELED;
        *selected = task_string(widen(answer));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
};

HRESULT create_data_links(IUnknown* outer, REFIID iid, void** object) {
    return create_object<DataLinks>(outer, iid, object);
}

// The kind "service" keeps this class from being taken for a provider by provider_class or
// CreateDBInstance.
ClassRegistration g_data_links({CLSID_DataLinks, "TW.DataLinks.1", "OLE DB data links", "service",
                                &create_data_links});

HRESULT create_data_initialize(IUnknown* outer, REFIID iid, void** object) {
    return create_object<DataInitialize>(outer, iid, object);
}

// Also a "service": an initialisation string that names this class as its Provider is refused.
ClassRegistration g_service({CLSID_MSDAINITIALIZE, "TW.DataInitialize.1", "OLE DB data initialization service",
                             "service", &create_data_initialize});

} // namespace

} // namespace oledb
