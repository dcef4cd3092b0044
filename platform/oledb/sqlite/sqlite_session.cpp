// The provider's session: its own SQLite connection to the data source's
// file, command creation through the command side's factory, rowsets over
// tables, local transactions and schema rowsets.

#include "provider.h"

namespace oledb {

namespace {

class TransactionOptions : public HookedObject<TransactionOptions, ITransactionOptions> {
public:
    HRESULT STDMETHODCALLTYPE SetOptions(XACTOPT* options) override {
        if (!options) return E_INVALIDARG;
        options_ = *options;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOptions(XACTOPT* options) override {
        if (!options) return E_INVALIDARG;
        *options = options_;
        return S_OK;
    }

private:
    XACTOPT options_{};
};

class Session : public HookedObject<Session, IGetDataSource, IOpenRowset, ISessionProperties, IDBCreateCommand,
                                   ITransactionLocal, IDBSchemaRowset, ITableDefinition, IIndexDefinition,
                                   IAlterTable, ISupportErrorInfo>,
                public SessionContext {
public:
    Session(IUnknown* data_source, std::shared_ptr<const DataSourceSettings> settings, sqlite3* db)
        : data_source_(data_source), settings_(std::move(settings)), db_(db),
          props_({{DBPROPSET_SESSION, DBPROP_SESS_AUTOCOMMITISOLEVELS, VT_I4,
                   DBPROPFLAGS_SESSION | DBPROPFLAGS_READ | DBPROPFLAGS_WRITE, u"Autocommit Isolation Levels"}}) {
        data_source_->AddRef();
        ++settings_->sessions;
        props_.set(DBPROP_SESS_AUTOCOMMITISOLEVELS, DBPROPSET_SESSION, Value::i4(DBPROPVAL_TI_SERIALIZABLE));
    }
    ~Session() override {
        // An open transaction ends with the session, rolled back.
        statements_.clear();
        sqlite3_close_v2(db_);
        --settings_->sessions;
        data_source_->Release();
    }

    void query_extra(REFIID iid, void** object) {
        if (iid == IID_ITransaction) *object = static_cast<ITransaction*>(static_cast<ITransactionLocal*>(this));
    }

    // SessionContext
    sqlite3* db() override { return db_; }
    StatementCache& statements() override { return statements_; }
    IUnknown* session_object() override { return unknown(); }
    const DataSourceSettings& settings() const override { return *settings_; }
    void add_ref() override { AddRef(); }
    void release() override { Release(); }
    const std::shared_ptr<std::recursive_mutex>& connection_lock() override { return lock_; }

    // IGetDataSource
    HRESULT STDMETHODCALLTYPE GetDataSource(REFIID iid, IUnknown** data_source) override {
        ConnectionLock lock(*lock_);
        if (!data_source) return E_INVALIDARG;
        *data_source = nullptr;
        return data_source_->QueryInterface(iid, reinterpret_cast<void**>(data_source));
    }

    // IOpenRowset
    HRESULT STDMETHODCALLTYPE OpenRowset(IUnknown* outer, DBID* table_id, DBID* index_id, REFIID iid, ULONG,
                                         DBPROPSET[], IUnknown** rowset) override {
        ConnectionLock lock(*lock_);
        clear_error();
        if (rowset) *rowset = nullptr;
        if (!table_id && !index_id) return E_INVALIDARG;
        if (outer && !(iid == IID_IUnknown)) return DB_E_NOAGGREGATION;
        if (outer) return DB_E_NOAGGREGATION;
        if (index_id) return DB_E_NOINDEX;
        TableName name;
        if (table_id->eKind != DBKIND_NAME || !table_name_of(db_, table_id, &name)) return DB_E_NOTABLE;
        if (HRESULT hr = hook_failure("OpenRowset"); FAILED(hr))
            return report_error(hr, IID_IOpenRowset, u"The rowset could not be opened.");
        std::u16string table = table_id->uName.pwszName;
        if (!table_exists(name))
            return report_error(DB_E_NOTABLE, IID_IOpenRowset, u"no such table: " + table, "42S02");
        if (!rowset) return S_OK; // the table exists; nothing was asked to be opened
        if (auto factory = table_rowset_factory()) return factory(this, table, iid, rowset);
        return read_table(name, iid, rowset);
    }

    // ISessionProperties
    HRESULT STDMETHODCALLTYPE GetProperties(ULONG id_set_count, const DBPROPIDSET id_sets[], ULONG* set_count,
                                            DBPROPSET** sets) override {
        ConnectionLock lock(*lock_);
        return props_.get_properties(id_set_count, id_sets, set_count, sets, {DBPROPSET_SESSION});
    }
    HRESULT STDMETHODCALLTYPE SetProperties(ULONG set_count, DBPROPSET sets[]) override {
        ConnectionLock lock(*lock_);
        return props_.set_properties(set_count, sets, {DBPROPSET_SESSION});
    }

    // IDBCreateCommand
    HRESULT STDMETHODCALLTYPE CreateCommand(IUnknown* outer, REFIID iid, IUnknown** command) override {
        ConnectionLock lock(*lock_);
        clear_error();
        if (!command) return E_INVALIDARG;
        *command = nullptr;
        if (outer && !(iid == IID_IUnknown)) return DB_E_NOAGGREGATION;
        CommandFactory factory = command_factory();
        if (!factory) return E_NOINTERFACE;
        return factory(this, outer, iid, command);
    }

    // ITransaction
    HRESULT STDMETHODCALLTYPE Commit(BOOL retaining, DWORD tc_flags, DWORD) override {
        ConnectionLock lock(*lock_);
        clear_error();
        if (sqlite3_get_autocommit(db_)) return XACT_E_NOTRANSACTION;
        if (tc_flags != XACTTC_NONE && tc_flags != XACTTC_SYNC && tc_flags != XACTTC_SYNC_PHASEONE)
            return XACT_E_NOTSUPPORTED;
        if (HRESULT hr = hook_failure("Commit"); FAILED(hr))
            return report_error(hr, IID_ITransactionLocal, u"The transaction could not be committed.", "40001");
        int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail_transaction(rc);
        if (retaining) return begin();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Abort(BOID*, BOOL retaining, BOOL async) override {
        ConnectionLock lock(*lock_);
        clear_error();
        if (async) return XACT_E_NOTSUPPORTED;
        if (sqlite3_get_autocommit(db_)) return XACT_E_NOTRANSACTION;
        if (HRESULT hr = hook_failure("Abort"); FAILED(hr))
            return report_error(hr, IID_ITransactionLocal, u"The transaction could not be rolled back.");
        int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail_transaction(rc);
        if (retaining) return begin();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTransactionInfo(XACTTRANSINFO* info) override {
        ConnectionLock lock(*lock_);
        if (!info) return E_INVALIDARG;
        if (sqlite3_get_autocommit(db_)) return XACT_E_NOTRANSACTION;
        *info = XACTTRANSINFO{};
        info->isoLevel = level_;
        info->grfTCSupported = XACTTC_SYNC;
        return S_OK;
    }

    // ITransactionLocal
    HRESULT STDMETHODCALLTYPE GetOptionsObject(ITransactionOptions** options) override {
        ConnectionLock lock(*lock_);
        if (!options) return E_INVALIDARG;
        *options = new TransactionOptions;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE StartTransaction(ISOLEVEL level, ULONG flags, ITransactionOptions*,
                                               ULONG* transaction_level) override {
        ConnectionLock lock(*lock_);
        clear_error();
        if (transaction_level) *transaction_level = 0;
        if (!sqlite3_get_autocommit(db_)) return XACT_E_XTIONEXISTS;
        if (flags != 0) return XACT_E_NOISORETAIN;
        // SQLite runs every transaction serializable, which honours any
        // level up to the highest one the data source reports.
        if (level != ISOLATIONLEVEL_UNSPECIFIED) {
            ULONG supported = ULONG(std::strtoul(settings_->option("IsoLevels", "0").c_str(), nullptr, 0));
            if (settings_->option("IsoLevels").empty())
                supported = DBPROPVAL_TI_READUNCOMMITTED | DBPROPVAL_TI_READCOMMITTED |
                            DBPROPVAL_TI_REPEATABLEREAD | DBPROPVAL_TI_SERIALIZABLE;
            if (level != ISOLATIONLEVEL_CHAOS && level != ISOLATIONLEVEL_READUNCOMMITTED &&
                level != ISOLATIONLEVEL_READCOMMITTED && level != ISOLATIONLEVEL_REPEATABLEREAD &&
                level != ISOLATIONLEVEL_SERIALIZABLE)
                return XACT_E_ISOLATIONLEVEL;
            if ((supported & ~(ULONG(level) - 1)) == 0) return XACT_E_ISOLATIONLEVEL;
        }
        if (HRESULT hr = hook_failure("StartTransaction"); FAILED(hr))
            return report_error(hr, IID_ITransactionLocal, u"The transaction could not be started.", "25000");
        level_ = level == ISOLATIONLEVEL_UNSPECIFIED ? ISOLATIONLEVEL_SERIALIZABLE : level;
        HRESULT hr = begin();
        if (SUCCEEDED(hr) && transaction_level) *transaction_level = 1;
        return hr;
    }

    // IDBSchemaRowset
    HRESULT STDMETHODCALLTYPE GetRowset(IUnknown* outer, REFGUID schema, ULONG restriction_count,
                                        const VARIANT restrictions[], REFIID iid, ULONG, DBPROPSET[],
                                        IUnknown** rowset) override {
        ConnectionLock lock(*lock_);
        clear_error();
        if (!rowset) return E_INVALIDARG;
        *rowset = nullptr;
        if (restriction_count && !restrictions) return E_INVALIDARG;
        if (outer && !(iid == IID_IUnknown)) return DB_E_NOAGGREGATION;
        if (outer) return DB_E_NOAGGREGATION;
        log_schema_request(schema, restriction_count, restrictions);
        HRESULT hook = hook_failure("GetRowset");
        if (FAILED(hook)) return report_error(hook, IID_IDBSchemaRowset, u"The schema rowset could not be opened.");
        HRESULT hr = schema_rowset(db_, schema, restriction_count, restrictions, iid, rowset);
        return hr == S_OK ? hook : hr;
    }

    HRESULT STDMETHODCALLTYPE GetSchemas(ULONG* count, GUID** schemas, ULONG** restriction_support) override {
        ConnectionLock lock(*lock_);
        if (!count || !schemas) return E_INVALIDARG;
        const auto& list = supported_schemas();
        *count = ULONG(list.size());
        *schemas = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * list.size()));
        if (restriction_support) *restriction_support = static_cast<ULONG*>(CoTaskMemAlloc(sizeof(ULONG) * list.size()));
        for (size_t i = 0; i < list.size(); ++i) {
            (*schemas)[i] = list[i].first;
            if (restriction_support) (*restriction_support)[i] = list[i].second;
        }
        return S_OK;
    }

    // ITableDefinition
    HRESULT STDMETHODCALLTYPE CreateTable(IUnknown* outer, DBID* table_id, DBORDINAL count,
                                          const DBCOLUMNDESC columns[], REFIID iid, ULONG set_count,
                                          DBPROPSET sets[], DBID** new_table_id, IUnknown** rowset) override {
        ConnectionLock lock(*lock_);
        clear_error();
        if (rowset) *rowset = nullptr;
        if (new_table_id) *new_table_id = nullptr;
        if (outer && !(iid == IID_IUnknown)) return DB_E_NOAGGREGATION;
        if (outer) return DB_E_NOAGGREGATION;
        if (set_count && !sets) return E_INVALIDARG;
        // A rowset property that is required and cannot be had refuses the
        // table before it is made.
        HRESULT properties = check_table_rowset_properties(set_count, sets);
        if (FAILED(properties))
            return report_error(properties, IID_ITableDefinition,
                                u"A required rowset property cannot be honoured for the new table.", "HY092");
        HRESULT hr = define_create_table(db_, table_id, count, columns, new_table_id);
        if (SUCCEEDED(hr) && rowset) hr = OpenRowset(nullptr, table_id, nullptr, iid, 0, nullptr, rowset);
        return SUCCEEDED(hr) && properties != S_OK ? properties : hr;
    }
    HRESULT STDMETHODCALLTYPE DropTable(DBID* table_id) override {
        ConnectionLock lock(*lock_);
        clear_error();
        return define_drop_table(db_, table_id);
    }
    HRESULT STDMETHODCALLTYPE AddColumn(DBID* table_id, DBCOLUMNDESC* column, DBID** column_id) override {
        ConnectionLock lock(*lock_);
        clear_error();
        return define_add_column(db_, table_id, column, column_id);
    }
    HRESULT STDMETHODCALLTYPE DropColumn(DBID* table_id, DBID* column_id) override {
        ConnectionLock lock(*lock_);
        clear_error();
        return define_drop_column(db_, table_id, column_id);
    }

    // IIndexDefinition
    HRESULT STDMETHODCALLTYPE CreateIndex(DBID* table_id, DBID* index_id, DBORDINAL count,
                                          const DBINDEXCOLUMNDESC columns[], ULONG set_count, DBPROPSET sets[],
                                          DBID** new_index_id) override {
        ConnectionLock lock(*lock_);
        clear_error();
        return define_create_index(db_, table_id, index_id, count, columns, set_count, sets, new_index_id);
    }
    HRESULT STDMETHODCALLTYPE DropIndex(DBID* table_id, DBID* index_id) override {
        ConnectionLock lock(*lock_);
        clear_error();
        return define_drop_index(db_, table_id, index_id);
    }

    // IAlterTable
    HRESULT STDMETHODCALLTYPE AlterColumn(DBID* table_id, DBID* column_id, DBCOLUMNDESCFLAGS flags,
                                          DBCOLUMNDESC* column) override {
        ConnectionLock lock(*lock_);
        clear_error();
        return define_alter_column(db_, table_id, column_id, flags, column);
    }
    HRESULT STDMETHODCALLTYPE AlterTable(DBID* table_id, DBID* new_table_id, ULONG set_count,
                                         DBPROPSET sets[]) override {
        ConnectionLock lock(*lock_);
        clear_error();
        return define_alter_table(db_, table_id, new_table_id, set_count, sets);
    }

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

private:
    HRESULT begin() {
        int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        return rc == SQLITE_OK ? S_OK : fail_transaction(rc);
    }

    HRESULT fail_transaction(int rc) {
        report_sqlite(db_, rc, IID_ITransactionLocal);
        return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED ? XACT_E_COMMITFAILED : E_FAIL;
    }

    bool table_exists(const TableName& table) {
        sqlite3_stmt* st = nullptr;
        bool found = false;
        // Without a schema the name may be a temporary table's as well.
        std::string sql = table.schema.empty()
                              ? "SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name = ?1 "
                                "COLLATE NOCASE UNION ALL SELECT 1 FROM sqlite_temp_master WHERE type IN "
                                "('table','view') AND name = ?1 COLLATE NOCASE"
                              : "SELECT 1 FROM " + table_master(table) +
                                    " WHERE type IN ('table','view') AND name = ?1 COLLATE NOCASE";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            std::string name = narrow(table.name);
            sqlite3_bind_text(st, 1, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
            found = sqlite3_step(st) == SQLITE_ROW;
        }
        sqlite3_finalize(st);
        return found;
    }

    // The table's rows in an in-memory rowset, typed by its declared types.
    HRESULT read_table(const TableName& table, REFIID iid, IUnknown** rowset) {
        std::string sql = narrow(u"SELECT * FROM " + table_sql(table));
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
        if (rc != SQLITE_OK) return report_sqlite(db_, rc, IID_IOpenRowset);
        std::vector<MemColumn> columns;
        int n = sqlite3_column_count(st);
        for (int i = 0; i < n; ++i) {
            MemColumn c;
            c.name = widen(sqlite3_column_name(st, i));
            ColumnType t = map_declared_type(sqlite3_column_decltype(st, i));
            c.type = t.type == DBTYPE_STR || t.type == DBTYPE_WSTR ? DBTYPE(DBTYPE_WSTR) : t.type;
            if (c.type != DBTYPE_WSTR && c.type != DBTYPE_I8 && c.type != DBTYPE_I4 && c.type != DBTYPE_I2 &&
                c.type != DBTYPE_R8 && c.type != DBTYPE_BOOL && c.type != DBTYPE_BYTES)
                c.type = DBTYPE_WSTR;
            c.size = c.type == DBTYPE_WSTR ? (t.size ? t.size : 255) : t.size;
            c.flags = DBCOLUMNFLAGS_ISNULLABLE | DBCOLUMNFLAGS_MAYBENULL |
                      (c.type == DBTYPE_WSTR || c.type == DBTYPE_BYTES ? 0 : DBCOLUMNFLAGS_ISFIXEDLENGTH);
            columns.push_back(c);
        }
        std::vector<MemRow> rows;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            MemRow row;
            for (int i = 0; i < n; ++i) {
                switch (sqlite3_column_type(st, i)) {
                case SQLITE_NULL: row.push_back(Cell::Null()); break;
                case SQLITE_INTEGER: row.push_back(Cell::Integer(sqlite3_column_int64(st, i))); break;
                case SQLITE_FLOAT: row.push_back(Cell::Real(sqlite3_column_double(st, i))); break;
                default: {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                    row.push_back(Cell::Text(widen(text ? text : "")));
                }
                }
            }
            rows.push_back(std::move(row));
        }
        HRESULT hr = rc == SQLITE_DONE ? S_OK : report_sqlite(db_, rc, IID_IOpenRowset);
        sqlite3_finalize(st);
        if (FAILED(hr)) return hr;
        return make_mem_rowset(std::move(columns), std::move(rows), iid, rowset);
    }

    IUnknown* data_source_;
    std::shared_ptr<const DataSourceSettings> settings_;
    sqlite3* db_;
    std::shared_ptr<std::recursive_mutex> lock_ = std::make_shared<std::recursive_mutex>();
    StatementCache statements_;
    PropertyStore props_;
    ISOLEVEL level_ = ISOLATIONLEVEL_SERIALIZABLE;
};

} // namespace

HRESULT create_session(IUnknown* data_source, std::shared_ptr<const DataSourceSettings> settings, REFIID iid,
                       IUnknown** session) {
    sqlite3* db = nullptr;
    // The session's lock serializes every use of its connection (see
    // SessionContext::connection_lock), so SQLite need not lock each call.
    int flags = (settings->open_flags & ~SQLITE_OPEN_FULLMUTEX) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(settings->path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        HRESULT hr = report_sqlite(db, rc, IID_IDBCreateSession);
        sqlite3_close(db);
        return hr == DB_E_ERRORSINCOMMAND ? E_FAIL : hr;
    }
    sqlite3_busy_timeout(db, settings->busy_timeout_ms);
    auto* s = new Session(data_source, std::move(settings), db);
    HRESULT hr = s->QueryInterface(iid, reinterpret_cast<void**>(session));
    s->Release();
    return hr;
}

} // namespace oledb
