// The root enumerator, which lists the providers and enumerators of the
// in-process class table and names them by parse names that only ever
// resolve to classes of that table, and the provider's own enumerator,
// which lists the SQLite files of a directory.

#include <sys/stat.h>

#include "provider.h"
#include "w32/system.h"

namespace oledb {

namespace {

// Two COM objects answer GetSourcesRowset with rows of the same six columns, built in memory on
// each call. The root enumerator fills them from the class table, the other from the files of a
// directory. Both check their arguments through one helper and end in make_mem_rowset. A parse
// name from the root's rows can be handed back to its ParseDisplayName, which looks the class up
// again and makes a moniker. The registrations at the end tie each class id to the function that
// creates its object.
std::vector<MemColumn> sources_columns() {
    const DBCOLUMNFLAGS text = DBCOLUMNFLAGS_ISNULLABLE | DBCOLUMNFLAGS_MAYBENULL;
    const DBCOLUMNFLAGS fixed = DBCOLUMNFLAGS_ISFIXEDLENGTH;
    // Names of the provider's enumerator are full paths.
    return {{u"SOURCES_NAME", DBTYPE_WSTR, 260, text},      {u"SOURCES_PARSENAME", DBTYPE_WSTR, 260, text},
            {u"SOURCES_DESCRIPTION", DBTYPE_WSTR, 260, text}, {u"SOURCES_TYPE", DBTYPE_UI2, 2, fixed},
            {u"SOURCES_ISPARENT", DBTYPE_BOOL, 2, fixed},      {u"SOURCES_CLSID", DBTYPE_WSTR, 38, text}};
}

// The start of GetSourcesRowset: its arguments, and the failure the test
// hooks ask for, told with the text given. S_OK lets the rowset be made.
HRESULT start_sources_rowset(IUnknown* outer, IUnknown** rowset, const char16_t* failure) {
    clear_error();
    // This test comes first because the next step writes through the pointer. Clearing it before
    // the later checks leaves the caller a null rowset when they fail.
    if (!rowset) return E_INVALIDARG;
    *rowset = nullptr;
    if (outer) return DB_E_NOAGGREGATION;
    if (HRESULT hr = hook_failure("GetSourcesRowset"); FAILED(hr)) return report_error(hr, IID_ISourcesRowset, failure);
    return S_OK;
}

std::u16string guid_text(REFGUID g) {
    // The text is 38 characters with its braces and hyphens, plus the terminator, so 40 is enough.
    // SOURCES_CLSID is declared 38 wide for the same reason.
    OLECHAR buf[40];
    StringFromGUID2(g, buf, 40);
    return buf;
}

// A class's name in an enumerator: its program id without the version.
std::u16string source_name(const char* prog_id) {
    std::string name = prog_id ? prog_id : "";
    size_t dot = name.rfind('.');
    // Only an all-digit last part is cut: "TW.OLEDBEnumerator.1" becomes "TW.OLEDBEnumerator",
    // while "A.B2" stays whole. The length test keeps a name that ends in a dot as it is, since an
    // empty tail would otherwise pass for digits.
    if (dot != std::string::npos && dot + 1 < name.size() &&
        name.find_first_not_of("0123456789", dot + 1) == std::string::npos)
        name.erase(dot);
    return widen(name);
}

// The class named by a parse name: its class id text, or the name of a
// provider or enumerator of the table. Nothing else resolves.
bool resolve_class(const std::u16string& name, CLSID* clsid) {
    GUID g;
    // Text that parses as a class id is settled here: it is in the table or the call fails, with
    // no second try as a name. The kind is not looked at, so a class of any kind resolves by its
    // id.
    if (IIDFromString(name.c_str(), &g) == S_OK) {
        com::ClassInfo info;
        if (!com::find_class(g, &info)) return false;
        *clsid = g;
        return true;
    }
    // The first match wins, so where two versions of a class share a short name, the order of the
    // table decides. The full program id or the class id tells them apart.
    for (int i = 0, n = com::class_count(); i < n; ++i) {
        com::ClassInfo info;
        if (!com::class_at(i, &info)) continue;
        std::string kind = info.kind ? info.kind : "";
        if (kind != "provider" && kind != "enumerator") continue;
        if (equal_nocase(source_name(info.prog_id), name) || equal_nocase(widen(info.prog_id ? info.prog_id : ""), name)) {
            *clsid = info.clsid;
            return true;
        }
    }
    return false;
}

// Keeps no list of its own: each call walks the class table afresh.
class RootEnumerator : public HookedObject<RootEnumerator, ISourcesRowset, IParseDisplayName, ISupportErrorInfo> {
public:
    HRESULT STDMETHODCALLTYPE GetSourcesRowset(IUnknown* outer, REFIID iid, ULONG, DBPROPSET[],
                                               IUnknown** rowset) override {
        if (HRESULT hr = start_sources_rowset(outer, rowset, u"The providers could not be enumerated."); hr != S_OK)
            return hr;
        std::vector<MemRow> rows;
        for (int i = 0, n = com::class_count(); i < n; ++i) {
            com::ClassInfo info;
            if (!com::class_at(i, &info)) continue;
            std::string kind = info.kind ? info.kind : "";
            DBSOURCETYPE type;
            // Other kinds get no row, the root enumerator's own "service" among them.
            if (kind == "provider") type = DBSOURCETYPE_DATASOURCE;
            else if (kind == "enumerator") type = DBSOURCETYPE_ENUMERATOR;
            else continue;
            std::u16string clsid = guid_text(info.clsid);
            // The cells must follow the order of sources_columns. The parse name is the class id
            // text, not the short name, so that it leads back to exactly this class.
            rows.push_back({Cell::Text(source_name(info.prog_id)), Cell::Text(clsid),
                            Cell::Text(widen(info.description ? info.description : "")), Cell::Integer(type),
                            Cell::Integer(0), Cell::Text(clsid)});
        }
        return make_mem_rowset(sources_columns(), std::move(rows), iid, rowset);
    }

    HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, LPOLESTR name, ULONG* eaten, IMoniker** out) override {
        clear_error();
        // Zeroed ahead of the checks, so a failed parse reports no characters consumed.
        if (eaten) *eaten = 0;
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (!name) return MK_E_SYNTAX;
        CLSID clsid;
        if (!resolve_class(name, &clsid))
            return report_error(MK_E_NOOBJECT, IID_IParseDisplayName,
                                u"No registered provider or enumerator is named " + std::u16string(name) + u".");
        HRESULT hr = com::make_class_moniker(clsid, out);
        // A name is matched whole or not at all, so success consumes its full length.
        if (SUCCEEDED(hr) && eaten) *eaten = ULONG(std::u16string(name).size());
        return hr;
    }

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
};

// The provider's enumerator: the SQLite files of the directory that its
// DBPROP_INIT_LOCATION names, else of "databases" under the stand-in root.
class SqliteEnumerator
    : public HookedObject<SqliteEnumerator, ISourcesRowset, IDBInitialize, IDBProperties, ISupportErrorInfo> {
public:
    SqliteEnumerator()
        : props_({{DBPROPSET_DBINIT, DBPROP_INIT_LOCATION, VT_BSTR,
                   DBPROPFLAGS_DBINIT | DBPROPFLAGS_READ | DBPROPFLAGS_WRITE, u"Location"}}) {
        props_.add_family(DBPROPSET_DBINITALL, DBPROPSET_DBINIT);
    }

    HRESULT STDMETHODCALLTYPE GetSourcesRowset(IUnknown* outer, REFIID iid, ULONG, DBPROPSET[],
                                               IUnknown** rowset) override {
        if (HRESULT hr = start_sources_rowset(outer, rowset, u"The data sources could not be enumerated.");
            hr != S_OK)
            return hr;
        std::string directory = narrow(props_.text(DBPROP_INIT_LOCATION, DBPROPSET_DBINIT));
        // Only the default directory is created, open to its owner alone. The result of mkdir is
        // ignored because it also fails when the directory already exists, the usual case after
        // the first call.
        if (directory.empty()) {
            directory = w32::root("databases");
            mkdir(directory.c_str(), 0700);
        }
        std::vector<MemRow> rows;
        for (const auto& file : sqlite_files(directory)) {
            std::u16string path = widen(directory + "/" + file);
            // Name and parse name are both the path, such as "/data/a.db" for file "a.db" in
            // "/data". The class id is the provider's, not this enumerator's, as the provider is
            // what opens the file.
            rows.push_back({Cell::Text(path), Cell::Text(path), Cell::Text(u"SQLite database " + widen(file)),
                            Cell::Integer(DBSOURCETYPE_DATASOURCE), Cell::Integer(0),
                            Cell::Text(guid_text(CLSID_TWSQLITE))});
        }
        return make_mem_rowset(sources_columns(), std::move(rows), iid, rowset);
    }

    // There is nothing to connect to, and GetSourcesRowset does not ask whether this was called.
    HRESULT STDMETHODCALLTYPE Initialize() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Uninitialize() override { return S_OK; }

    HRESULT STDMETHODCALLTYPE GetProperties(ULONG id_set_count, const DBPROPIDSET id_sets[], ULONG* set_count,
                                            DBPROPSET** sets) override {
        return props_.get_properties(id_set_count, id_sets, set_count, sets, {DBPROPSET_DBINIT});
    }
    HRESULT STDMETHODCALLTYPE GetPropertyInfo(ULONG id_set_count, const DBPROPIDSET id_sets[], ULONG* info_set_count,
                                              DBPROPINFOSET** info_sets, OLECHAR** descriptions) override {
        return props_.get_property_info(id_set_count, id_sets, info_set_count, info_sets, descriptions);
    }
    HRESULT STDMETHODCALLTYPE SetProperties(ULONG set_count, DBPROPSET sets[]) override {
        return props_.set_properties(set_count, sets, {DBPROPSET_DBINIT});
    }

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

private:
    // Holds the location between calls. It is read anew for each rowset, so a change made through
    // SetProperties shows in the next one, not in one already made.
    PropertyStore props_;
};

HRESULT create_root_enumerator(IUnknown* outer, REFIID iid, void** object) {
    return create_object<RootEnumerator>(outer, iid, object);
}

HRESULT create_sqlite_enumerator(IUnknown* outer, REFIID iid, void** object) {
    return create_object<SqliteEnumerator>(outer, iid, object);
}

// The kind "service" keeps this class out of its own rows and out of lookup by name; its class id
// text still resolves.
ClassRegistration g_root({CLSID_OLEDB_ENUMERATOR, "TW.OLEDBEnumerator.1", "OLE DB root enumerator", "service",
                          &create_root_enumerator});
// The kind "enumerator" gives this class a row in the root's rowset, typed
// DBSOURCETYPE_ENUMERATOR, and lets it be found by name.
ClassRegistration g_enumerator({CLSID_TWSQLITE_ENUMERATOR, TWSQLITE_ENUMERATOR_PROGID,
                                TWSQLITE_ENUMERATOR_DESCRIPTION, "enumerator", &create_sqlite_enumerator});

} // namespace

} // namespace oledb
