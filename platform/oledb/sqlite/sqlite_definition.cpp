// Table and index definition of the session (ITableDefinition,
// IIndexDefinition) as SQLite DDL. Every name is quoted, so a name never
// changes what a statement does.

#include <cstdio>

#include "provider.h"

namespace oledb {

namespace {

// Accepts the three id kinds that carry a string and reads only that string; the GUID of a
// GUID-and-name id plays no part. A null id, another kind, or a null or empty string gives false
// and leaves *name as it was.
bool name_of(const DBID* id, std::u16string* name) {
    if (!id || (id->eKind != DBKIND_NAME && id->eKind != DBKIND_GUID_NAME && id->eKind != DBKIND_PGUID_NAME) ||
        !id->uName.pwszName || !*id->uName.pwszName)
        return false;
    *name = id->uName.pwszName;
    return true;
}

bool schema_exists(sqlite3* db, const std::u16string& schema) {
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "PRAGMA database_list", -1, &st, nullptr) == SQLITE_OK)
        while (!found && sqlite3_step(st) == SQLITE_ROW)
            found = equal_nocase(widen(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))), schema);
    sqlite3_finalize(st);
    return found;
}


// A task-memory copy of a name id, for the callers that ask for one back.
DBID* copy_id(const std::u16string& name) {
    auto* id = static_cast<DBID*>(CoTaskMemAlloc(sizeof(DBID)));
    *id = DBID{};
    id->eKind = DBKIND_NAME;
    id->uName.pwszName = task_string(name);
    return id;
}

// Runs one statement; text behind it is never run.
HRESULT run(sqlite3* db, const std::u16string& sql, REFIID iid) {
    std::string text = narrow(sql);
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, text.c_str(), int(text.size()), &st, &tail);
    // SQLite compiles only the first statement and leaves tail at the text after it. The check
    // comes before sqlite3_step, so when a second statement follows, the first has not run either.
    if (rc == SQLITE_OK && tail && *tail) {
        sqlite3_finalize(st);
        return report_error(DB_E_ERRORSINCOMMAND, iid, u"more than one statement", "42000");
    }
    // The definition statements sent here return no rows, so one step carries them out and ends in
    // SQLITE_DONE. A result row would be reported as an error.
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_finalize(st);
    return rc == SQLITE_OK || rc == SQLITE_DONE ? S_OK : report_sqlite(db, rc, iid);
}

// True when text is one SQL expression and nothing more: it must make a
// one-column SELECT of its own between parentheses, with nothing left over.
bool single_expression(sqlite3* db, const std::u16string& text) {
    // The text is only compiled, never stepped, so testing it evaluates nothing. 'Bern' in quotes
    // passes, while a bare Bern fails as an unknown column because the SELECT has no table. "1),
    // (2" compiles but makes two columns, and "1); SELECT (2" leaves a tail; both are refused.
    std::string sql = "SELECT (" + narrow(text) + ")";
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &st, &tail) == SQLITE_OK && st &&
              (!tail || !*tail) && sqlite3_column_count(st) == 1;
    sqlite3_finalize(st);
    return ok;
}

// Searches the schema table of the database that holds the given table, or sqlite_master when none
// is given. The type must match exactly, the name without regard to ASCII case, as SQLite compares
// names itself. A query that cannot be prepared reads as not found.
bool object_exists(sqlite3* db, const char* type, const std::u16string& name, const TableName* in = nullptr) {
    sqlite3_stmt* st = nullptr;
    bool found = false;
    std::string sql = "SELECT 1 FROM " + (in ? table_master(*in) : std::string("sqlite_master")) +
                      " WHERE type = ?1 AND name = ?2 COLLATE NOCASE";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        std::string n = narrow(name);
        // The type is a string literal at each call, so SQLite may keep the pointer; the narrowed
        // name is a local string and is bound as a copy.
        sqlite3_bind_text(st, 1, type, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, n.c_str(), int(n.size()), SQLITE_TRANSIENT);
        found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    return found;
}

bool column_exists(sqlite3* db, const std::u16string& table, const std::u16string& column,
                   const std::u16string& schema = u"") {
    std::string sql = narrow(u"PRAGMA " + (schema.empty() ? u"" : quote_identifier(schema) + u".") + u"table_info(" +
                             quote_identifier(table) + u")");
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
        while (!found && sqlite3_step(st) == SQLITE_ROW)
            found = equal_nocase(widen(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))), column);
    sqlite3_finalize(st);
    return found;
}

// The SQL type for a column description: its type name when given, else
// one for its OLE DB type, size, precision and scale.
std::u16string type_name(const DBCOLUMNDESC& c, bool fixed) {
    char buf[64];
    if (c.pwszTypeName && *c.pwszTypeName) {
        // A name without its parameters takes the description's length,
        // or precision and scale.
        std::u16string name = c.pwszTypeName;
        // A type name that brings its own parameters, such as DECIMAL(10,2), is used unchanged,
        // and the size, precision and scale of the description are ignored.
        if (name.find(u'(') != std::u16string::npos) return name;
        switch (c.wType & ~DBTYPE_BYREF) {
        case DBTYPE_STR:
        case DBTYPE_WSTR:
        case DBTYPE_BSTR:
        case DBTYPE_BYTES:
            // VARCHAR with size 50 becomes VARCHAR(50). A size of 0 or above 8000 counts as no
            // usable limit and leaves the name bare.
            if (c.ulColumnSize == 0 || c.ulColumnSize > 8000) break;
            std::snprintf(buf, sizeof buf, "(%lu)", static_cast<unsigned long>(c.ulColumnSize));
            return name + widen(buf);
        case DBTYPE_DECIMAL:
        case DBTYPE_NUMERIC:
        case DBTYPE_VARNUMERIC:
            // NUMERIC with precision 10 and scale 2 becomes NUMERIC(10,2). Without a precision the
            // scale is dropped too, and a scale of 0xff is written as 0.
            if (!c.bPrecision) break;
            std::snprintf(buf, sizeof buf, "(%u,%u)", unsigned(c.bPrecision), unsigned(c.bScale == 0xff ? 0 : c.bScale));
            return name + widen(buf);
        default: break;
        }
        return name;
    }
    // The limit itself still counts as short: a DBTYPE_STR of size 8000 gives VARCHAR(8000), one
    // of size 8001 or 0 gives TEXT. Only the string and byte cases below use this.
    bool is_long = c.ulColumnSize == 0 || c.ulColumnSize > 8000;
    // The by-reference flag says how the consumer passes data, not what the column holds, so it is
    // masked off. SQLite derives just an affinity from the declared name and does not enforce
    // lengths, which is why signed and unsigned types can share one name.
    switch (c.wType & ~DBTYPE_BYREF) {
    case DBTYPE_I1:
    case DBTYPE_UI1: return u"TINYINT";
    case DBTYPE_I2:
    case DBTYPE_UI2: return u"SMALLINT";
    case DBTYPE_I4:
    case DBTYPE_UI4: return u"INTEGER";
    case DBTYPE_I8:
    case DBTYPE_UI8: return u"BIGINT";
    case DBTYPE_BOOL: return u"BIT";
    case DBTYPE_R4: return u"REAL";
    case DBTYPE_R8: return u"FLOAT";
    case DBTYPE_CY: return u"MONEY";
    case DBTYPE_DECIMAL:
    case DBTYPE_NUMERIC:
    case DBTYPE_VARNUMERIC:
        // A missing precision becomes 18 here, so a description without precision and scale gives
        // DECIMAL(18,0).
        std::snprintf(buf, sizeof buf, "DECIMAL(%u,%u)", unsigned(c.bPrecision ? c.bPrecision : 18),
                      unsigned(c.bScale == 0xff ? 0 : c.bScale));
        return widen(buf);
    case DBTYPE_DATE:
    case DBTYPE_DBTIMESTAMP:
    case DBTYPE_FILETIME: return u"DATETIME";
    case DBTYPE_DBDATE: return u"DATE";
    case DBTYPE_DBTIME: return u"TIME";
    case DBTYPE_GUID: return u"UNIQUEIDENTIFIER";
    case DBTYPE_STR:
        if (is_long) return u"TEXT";
        std::snprintf(buf, sizeof buf, "%s(%lu)", fixed ? "CHAR" : "VARCHAR", static_cast<unsigned long>(c.ulColumnSize));
        return widen(buf);
    case DBTYPE_WSTR:
    case DBTYPE_BSTR:
        if (is_long) return u"NTEXT";
        std::snprintf(buf, sizeof buf, "%s(%lu)", fixed ? "NCHAR" : "NVARCHAR", static_cast<unsigned long>(c.ulColumnSize));
        return widen(buf);
    case DBTYPE_BYTES:
        if (is_long) return u"BLOB";
        std::snprintf(buf, sizeof buf, "%s(%lu)", fixed ? "BINARY" : "VARBINARY", static_cast<unsigned long>(c.ulColumnSize));
        return widen(buf);
    // The empty string means there is no SQL type for this OLE DB type; column_clause turns it
    // into DB_E_BADTYPE.
    default: return {};
    }
}

// The DEFAULT clause's value of a column default. A text is an SQL
// expression as the consumer writes it ('Bern', 0, CURRENT_DATE), taken
// only when it is one expression; an empty text is the empty string.
bool default_literal(sqlite3* db, const VARIANT& v, std::u16string* out) {
    if (v.vt == VT_BSTR) {
        std::u16string text = v.bstrVal ? v.bstrVal : u"";
        // A null BSTR is a valid empty string, so it takes the same path as one of length zero.
        if (text.empty()) {
            *out = u"''";
            return true;
        }
        // The accepted text goes into the DDL in parentheses, which SQLite requires around a
        // default that is more than a literal or a signed number.
        if (!single_expression(db, text)) return false;
        *out = u"(" + text + u")";
        return true;
    }
    if (v.vt == VT_NULL) {
        *out = u"NULL";
        return true;
    }
    VARIANT text;
    VariantInit(&text);
    // This is a shallow copy: any memory behind it still belongs to the consumer's VARIANT, so it
    // must not be cleared here. The converted result is a plain double and owns nothing to free.
    VARIANT source = v;
    if (FAILED(VariantChangeType(&text, &source, 0, VT_R8))) return false;
    char buf[64];
    // Seventeen significant digits are enough to read back the same double. An integer 42 still
    // comes out as 42, while 0.1 becomes 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", text.dblVal);
    *out = widen(buf);
    return true;
}

// The column clause of a description; a property that cannot be honoured
// gets its status and fails the clause.
HRESULT column_clause(sqlite3* db, const DBCOLUMNDESC& c, std::u16string* clause, bool* primary_key) {
    std::u16string name;
    // The name is checked before the properties, so a bad column id returns with their statuses
    // untouched. Callers rely on this check when they later read dbcid.uName.pwszName directly.
    if (!name_of(&c.dbcid, &name)) return DB_E_BADCOLUMNID;
    bool nullable = true, fixed = false, unique = false, autoincrement = false, bad = false;
    std::u16string default_value;
    // The loop does not stop at a failure, so the consumer finds a status on each property of the
    // description. The description is const, but its property sets are reached through a pointer
    // and can be written.
    for (ULONG s = 0; s < c.cPropertySets; ++s) {
        DBPROPSET& set = c.rgPropertySets[s];
        for (ULONG k = 0; k < set.cProperties; ++k) {
            DBPROP& p = set.rgProperties[k];
            p.dwStatus = DBPROPSTATUS_OK;
            if (!(set.guidPropertySet == DBPROPSET_COLUMN)) {
                p.dwStatus = DBPROPSTATUS_NOTSUPPORTED;
            } else if (p.dwPropertyID == DBPROP_COL_DEFAULT) {
                // The default is handled ahead of the VT_BOOL test because it may be of other
                // types; the remaining supported properties are switches.
                if (!default_literal(db, p.vValue, &default_value)) p.dwStatus = DBPROPSTATUS_BADVALUE;
            } else if (p.vValue.vt != VT_BOOL) {
                // A description text is accepted without effect, since the clause has no place for
                // it. Other values that are not booleans are bad values.
                p.dwStatus = p.dwPropertyID == DBPROP_COL_DESCRIPTION ? DBPROPSTATUS_OK : DBPROPSTATUS_BADVALUE;
            } else {
                bool on = p.vValue.boolVal != VARIANT_FALSE;
                switch (p.dwPropertyID) {
                case DBPROP_COL_NULLABLE: nullable = on; break;
                case DBPROP_COL_FIXEDLENGTH: fixed = on; break;
                case DBPROP_COL_UNIQUE: unique = on; break;
                // The key is only reported to the caller and not written into the clause, because
                // a key may span several columns.
                case DBPROP_COL_PRIMARYKEY: *primary_key = on; break;
                case DBPROP_COL_AUTOINCREMENT: autoincrement = on; break;
                default: p.dwStatus = DBPROPSTATUS_NOTSUPPORTED;
                }
            }
            // A failed optional property keeps its status but does not stop the definition; only a
            // required one does.
            if (p.dwStatus != DBPROPSTATUS_OK && p.dwOptions == DBPROPOPTIONS_REQUIRED) bad = true;
        }
    }
    if (bad) return DB_E_ERRORSOCCURRED;
    std::u16string type = type_name(c, fixed);
    if (type.empty()) return DB_E_BADTYPE;
    // SQLite numbers rows itself only for an INTEGER PRIMARY KEY.
    if (autoincrement) {
        *clause = quote_identifier(name) + u" INTEGER PRIMARY KEY AUTOINCREMENT";
        *primary_key = false;
        // The key is already in the clause, so the flag is cleared to keep define_create_table
        // from adding a second PRIMARY KEY. The type, NOT NULL, UNIQUE and DEFAULT of the
        // description are not used on this path, though its type must still have passed the check
        // above.
        return S_OK;
    }
    *clause = quote_identifier(name) + u" " + type;
    if (!nullable) *clause += u" NOT NULL";
    if (unique) *clause += u" UNIQUE";
    // default_literal writes at least '' on success, so an empty string here means no default was
    // given. A DBTYPE_WSTR column of size 50, not nullable, with default 'Bern', ends as its
    // quoted name followed by NVARCHAR(50) NOT NULL DEFAULT ('Bern').
    if (!default_value.empty()) *clause += u" DEFAULT " + default_value;
    return S_OK;
}

} // namespace

// The callback lets split_table_name ask this connection whether a text names an attached
// database. Definition calls must use this rather than name_of for the table they act on, or a
// schema would be taken as part of the name.
bool table_name_of(sqlite3* db, const DBID* id, TableName* out) {
    std::u16string text;
    if (!name_of(id, &text)) return false;
    *out = split_table_name(text, [db](const std::u16string& schema) { return schema_exists(db, schema); });
    return true;
}

// The table a definition call names, read as CreateTable reads it (a schema,
// a dot and the name, or the name alone), that must exist.
HRESULT existing_table(sqlite3* db, const DBID* table_id, REFIID iid, TableName* table) {
    if (!table_name_of(db, table_id, table)) return DB_E_BADTABLEID;
    // Only entries of type "table" count, so the calls that start here answer DB_E_NOTABLE for a
    // view.
    if (!object_exists(db, "table", table->name, table))
        return report_error(DB_E_NOTABLE, iid, u"no such table: " + table->name, "42S02");
    return S_OK;
}

// Judges the rowset properties asked of a table and writes a status into each. A boolean outside
// the four offered interfaces that is set to true is refused: if required it gets NOTSUPPORTED and
// the call fails, if optional it gets NOTSET and the call returns DB_S_ERRORSOCCURRED. Setting an
// offered interface to false is refused the same way, and VT_EMPTY is accepted for both.
HRESULT check_table_rowset_properties(ULONG set_count, DBPROPSET sets[]) {
    bool required_failed = false, optional_failed = false;
    for (ULONG s = 0; s < set_count && sets; ++s)
        for (ULONG k = 0; k < sets[s].cProperties && sets[s].rgProperties; ++k) {
            DBPROP& p = sets[s].rgProperties[k];
            bool on = p.vValue.vt == VT_BOOL && p.vValue.boolVal != VARIANT_FALSE;
            bool off = p.vValue.vt == VT_BOOL && p.vValue.boolVal == VARIANT_FALSE;
            bool offered = p.dwPropertyID == DBPROP_IRowset || p.dwPropertyID == DBPROP_IAccessor ||
                           p.dwPropertyID == DBPROP_IColumnsInfo || p.dwPropertyID == DBPROP_IRowsetInfo;
            if (!(sets[s].guidPropertySet == DBPROPSET_ROWSET)) p.dwStatus = DBPROPSTATUS_NOTSUPPORTED;
            else if (p.vValue.vt != VT_EMPTY && p.vValue.vt != VT_BOOL) p.dwStatus = DBPROPSTATUS_BADVALUE;
            // An interface the rowset has, or a feature not wanted, is what
            // the rowset is; anything more it cannot give.
            else if ((offered && !off) || (!offered && !on)) p.dwStatus = DBPROPSTATUS_OK;
            else p.dwStatus = p.dwOptions == DBPROPOPTIONS_REQUIRED ? DBPROPSTATUS_NOTSUPPORTED : DBPROPSTATUS_NOTSET;
            if (p.dwStatus == DBPROPSTATUS_OK) continue;
            if (p.dwOptions == DBPROPOPTIONS_REQUIRED) required_failed = true;
            else optional_failed = true;
        }
    // One failed required property outweighs any number of optional ones.
    if (required_failed) return DB_E_ERRORSOCCURRED;
    return optional_failed ? DB_S_ERRORSOCCURRED : S_OK;
}

HRESULT define_create_table(sqlite3* db, DBID* table_id, DBORDINAL count, const DBCOLUMNDESC columns[],
                            DBID** new_table_id) {
    // Cleared before any check, so each failing return leaves the caller a null pointer rather
    // than a stale one.
    if (new_table_id) *new_table_id = nullptr;
    TableName table;
    if (!table_id) return E_INVALIDARG;
    if (!table_name_of(db, table_id, &table)) return DB_E_BADTABLEID;
    if (count == 0 || !columns) return DB_E_BADCOLUMNID;
    // Tables and views share one set of names within a schema, so both are looked up to give the
    // specific error before SQLite would refuse the statement.
    if (object_exists(db, "table", table.name, &table) || object_exists(db, "view", table.name, &table))
        return report_error(DB_E_DUPLICATETABLEID, IID_ITableDefinition, u"table " + table.name + u" already exists",
                            "42S01");
    std::u16string sql = u"CREATE TABLE " + table_sql(table) + u" (";
    std::vector<std::u16string> keys;
    for (DBORDINAL i = 0; i < count; ++i) {
        std::u16string clause;
        bool primary = false;
        HRESULT hr = column_clause(db, columns[i], &clause, &primary);
        if (FAILED(hr)) return hr;
        // Reading the name directly is sound only after column_clause has succeeded, since that
        // proves it is there and not empty.
        if (primary) keys.push_back(quote_identifier(columns[i].dbcid.uName.pwszName));
        sql += (i ? u", " : u"") + clause;
    }
    // The key is a table constraint, so one form serves one column or several: A and B both marked
    // give PRIMARY KEY (A, B). A single key column typed INTEGER becomes SQLite's row id. An
    // autoincrement column beside another marked key makes two primary keys, which SQLite refuses.
    if (!keys.empty()) {
        sql += u", PRIMARY KEY (";
        for (size_t i = 0; i < keys.size(); ++i) sql += (i ? u", " : u"") + keys[i];
        sql += u")";
    }
    sql += u")";
    HRESULT hr = run(db, sql, IID_ITableDefinition);
    // The id handed back repeats the name as the consumer gave it, schema included, so it can be
    // passed to later calls.
    if (SUCCEEDED(hr) && new_table_id) *new_table_id = copy_id(table_id->uName.pwszName);
    return hr;
}

HRESULT define_drop_table(sqlite3* db, DBID* table_id) {
    TableName table;
    if (!table_id) return E_INVALIDARG;
    if (HRESULT hr = existing_table(db, table_id, IID_ITableDefinition, &table); FAILED(hr)) return hr;
    return run(db, u"DROP TABLE " + table_sql(table), IID_ITableDefinition);
}

HRESULT define_add_column(sqlite3* db, DBID* table_id, DBCOLUMNDESC* column, DBID** column_id) {
    if (column_id) *column_id = nullptr;
    TableName table;
    if (!table_id || !column) return E_INVALIDARG;
    if (HRESULT hr = existing_table(db, table_id, IID_ITableDefinition, &table); FAILED(hr)) return hr;
    std::u16string clause;
    bool primary = false;
    HRESULT hr = column_clause(db, *column, &clause, &primary);
    if (FAILED(hr)) return hr;
    // This comes after column_clause because that has checked the name read here.
    if (column_exists(db, table.name, column->dbcid.uName.pwszName, table.schema)) return DB_E_DUPLICATECOLUMNID;
    // SQLite does not add a UNIQUE or PRIMARY KEY column to an existing table; such a clause comes
    // back as the error of this statement.
    hr = run(db, u"ALTER TABLE " + table_sql(table) + u" ADD COLUMN " + clause, IID_ITableDefinition);
    if (SUCCEEDED(hr) && column_id) *column_id = copy_id(column->dbcid.uName.pwszName);
    return hr;
}

HRESULT define_drop_column(sqlite3* db, DBID* table_id, DBID* column_id) {
    TableName table;
    std::u16string column;
    if (!table_id || !column_id) return E_INVALIDARG;
    if (HRESULT hr = existing_table(db, table_id, IID_ITableDefinition, &table); FAILED(hr)) return hr;
    // name_of must come first, as it fills the name that column_exists looks for; both failures
    // give the same code.
    if (!name_of(column_id, &column) || !column_exists(db, table.name, column, table.schema)) return DB_E_BADCOLUMNID;
    // SQLite refuses to drop a column that is part of a key, is UNIQUE or is used by an index, and
    // that refusal is returned from here.
    return run(db, u"ALTER TABLE " + table_sql(table) + u" DROP COLUMN " + quote_identifier(column),
               IID_ITableDefinition);
}

HRESULT define_create_index(sqlite3* db, DBID* table_id, DBID* index_id, DBORDINAL count,
                            const DBINDEXCOLUMNDESC columns[], ULONG set_count, DBPROPSET sets[],
                            DBID** new_index_id) {
    if (new_index_id) *new_index_id = nullptr;
    TableName table;
    std::u16string index;
    // A null index_id is allowed and asks for a generated name, so it is not among the invalid
    // arguments.
    if (!table_id || count == 0 || !columns) return E_INVALIDARG;
    if (HRESULT hr = existing_table(db, table_id, IID_IIndexDefinition, &table); FAILED(hr)) return hr;
    bool unique = false, bad = false;
    for (ULONG s = 0; s < set_count && sets; ++s)
        for (ULONG k = 0; k < sets[s].cProperties; ++k) {
            DBPROP& p = sets[s].rgProperties[k];
            bool on = p.vValue.vt == VT_BOOL && p.vValue.boolVal != VARIANT_FALSE;
            p.dwStatus = DBPROPSTATUS_OK;
            if (!(sets[s].guidPropertySet == DBPROPSET_INDEX)) p.dwStatus = DBPROPSTATUS_NOTSUPPORTED;
            else if (p.dwPropertyID == DBPROP_INDEX_UNIQUE) unique = on;
            // SQLite keeps every table in its own order: a clustered index is
            // taken as a plain one. Keys cannot be added to a table.
            else if (p.dwPropertyID == DBPROP_INDEX_PRIMARYKEY && on)
                p.dwStatus = DBPROPSTATUS_NOTSUPPORTED;
            else if (p.dwPropertyID != DBPROP_INDEX_CLUSTERED && p.dwPropertyID != DBPROP_INDEX_PRIMARYKEY)
                p.dwStatus = DBPROPSTATUS_NOTSUPPORTED;
            if (p.dwStatus != DBPROPSTATUS_OK && p.dwOptions == DBPROPOPTIONS_REQUIRED) bad = true;
        }
    // Required properties are settled before a name is chosen or any SQL is run, so a refusal
    // leaves the database unchanged.
    if (bad) return DB_E_ERRORSOCCURRED;
    if (index_id) {
        if (!name_of(index_id, &index)) return DB_E_NOINDEX;
        // Index names are unique within a schema, not within a table, so an index of another table
        // in the same schema also counts as a duplicate.
        if (object_exists(db, "index", index, &table)) return DB_E_DUPLICATEINDEXID;
    } else {
        // The empty name forces the first pass. For a table Orders that already has IX_Orders_1,
        // the first pass makes that name, finds it taken, and the second makes IX_Orders_2, which
        // ends the loop.
        for (int n = 1; index.empty() || object_exists(db, "index", index, &table); ++n)
            index = u"IX_" + table.name + u"_" + widen(std::to_string(n));
    }
    // The index lives in its table's schema.
    std::u16string sql = std::u16string(u"CREATE ") + (unique ? u"UNIQUE " : u"") + u"INDEX " + table_prefix(table) +
                         quote_identifier(index) + u" ON " + quote_identifier(table.name) + u" (";
    for (DBORDINAL i = 0; i < count; ++i) {
        std::u16string column;
        // Each key column must exist in the table before the statement is sent. An order other
        // than DESC is written without a keyword, which SQLite takes as ascending.
        if (!name_of(columns[i].pColumnID, &column) || !column_exists(db, table.name, column, table.schema))
            return DB_E_BADCOLUMNID;
        sql += (i ? u", " : u"") + quote_identifier(column) +
               (columns[i].eIndexColOrder == DBINDEX_COL_ORDER_DESC ? u" DESC" : u"");
    }
    sql += u")";
    HRESULT hr = run(db, sql, IID_IIndexDefinition);
    // Returns the bare index name, which is also how the consumer learns a generated one.
    if (SUCCEEDED(hr) && new_index_id) *new_index_id = copy_id(index);
    return hr;
}

HRESULT define_drop_index(sqlite3* db, DBID* table_id, DBID* index_id) {
    TableName table;
    std::u16string index;
    if (!table_id) return E_INVALIDARG;
    if (HRESULT hr = existing_table(db, table_id, IID_IIndexDefinition, &table); FAILED(hr)) return hr;
    // Names are gathered first and dropped afterwards, so the schema table is not being read while
    // it changes.
    std::vector<std::u16string> names;
    if (index_id) {
        if (!name_of(index_id, &index) || !object_exists(db, "index", index, &table)) return DB_E_NOINDEX;
        names.push_back(index);
    } else {
        // Every index made by a statement (not those of keys and constraints).
        sqlite3_stmt* st = nullptr;
        // Indexes that SQLite makes for PRIMARY KEY and UNIQUE have no SQL text in the schema
        // table and cannot be dropped by name, so they are filtered out.
        std::string sql = "SELECT name FROM " + table_master(table) +
                          " WHERE type = 'index' AND sql IS NOT NULL AND tbl_name = ?1 COLLATE NOCASE";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            std::string t = narrow(table.name);
            sqlite3_bind_text(st, 1, t.c_str(), int(t.size()), SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW)
                names.push_back(widen(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
        }
        // The query must be finished before the drops: a statement still reading the schema table
        // would make DROP INDEX fail as locked.
        sqlite3_finalize(st);
    }
    // The index lives in its table's schema.
    for (const auto& n : names)
        if (HRESULT hr = run(db, u"DROP INDEX " + table_prefix(table) + quote_identifier(n), IID_IIndexDefinition);
            FAILED(hr))
            return hr;
    // Each drop is a statement of its own and the loop stops at the first failure, without
    // restoring indexes dropped before it. A table with no index to drop also ends here with
    // success.
    return S_OK;
}

HRESULT define_alter_column(sqlite3* db, DBID* table_id, DBID* column_id, DBCOLUMNDESCFLAGS flags,
                            DBCOLUMNDESC* column) {
    TableName table;
    std::u16string name, new_name;
    if (!table_id || !column_id || !column) return E_INVALIDARG;
    if (HRESULT hr = existing_table(db, table_id, IID_IAlterTable, &table); FAILED(hr)) return hr;
    if (!name_of(column_id, &name) || !column_exists(db, table.name, name, table.schema)) return DB_E_BADCOLUMNID;
    // SQLite renames a column in place; any other change would mean
    // building the table anew, which is not done behind the consumer's back.
    if (flags != DBCOLUMNDESCFLAGS_DBCID)
        return report_error(DB_E_NOTSUPPORTED, IID_IAlterTable,
                            u"SQLite can rename a column but not change its definition", "0A000");
    // The new name is the only part of the description that is read; its type, size and properties
    // are not looked at.
    if (!name_of(&column->dbcid, &new_name)) return DB_E_BADCOLUMNID;
    // Renaming ort to Ort finds the column itself, because the lookup ignores case; comparing the
    // two names lets such a change of case through.
    if (column_exists(db, table.name, new_name, table.schema) && !equal_nocase(name, new_name))
        return DB_E_DUPLICATECOLUMNID;
    return run(db, u"ALTER TABLE " + table_sql(table) + u" RENAME COLUMN " + quote_identifier(name) + u" TO " +
                       quote_identifier(new_name),
               IID_IAlterTable);
}

HRESULT define_alter_table(sqlite3* db, DBID* table_id, DBID* new_table_id, ULONG set_count, DBPROPSET sets[]) {
    TableName table;
    std::u16string new_name;
    if (!table_id) return E_INVALIDARG;
    if (HRESULT hr = existing_table(db, table_id, IID_IAlterTable, &table); FAILED(hr)) return hr;
    bool bad = false;
    for (ULONG s = 0; s < set_count && sets; ++s)
        for (ULONG k = 0; k < sets[s].cProperties; ++k) {
            DBPROP& p = sets[s].rgProperties[k];
            // No table property is supported, so each gets this status whether required or not,
            // and only a required one stops the call.
            p.dwStatus = DBPROPSTATUS_NOTSUPPORTED;
            if (p.dwOptions == DBPROPOPTIONS_REQUIRED) bad = true;
        }
    if (bad) return DB_E_ERRORSOCCURRED;
    // Without a new name there is nothing left to change, and the call succeeds.
    if (!new_table_id) return S_OK;
    // The new name is taken whole and not split at a dot, since RENAME TO keeps the table in its
    // schema and accepts only a plain name.
    if (!name_of(new_table_id, &new_name)) return DB_E_BADTABLEID;
    // Names that differ only in case count as the same here, so the call succeeds without running
    // a statement and the stored spelling stays.
    if (equal_nocase(table.name, new_name)) return S_OK;
    if (object_exists(db, "table", new_name, &table) || object_exists(db, "view", new_name, &table))
        return report_error(DB_E_DUPLICATETABLEID, IID_IAlterTable, u"table " + new_name + u" already exists", "42S01");
    return run(db, u"ALTER TABLE " + table_sql(table) + u" RENAME TO " + quote_identifier(new_name),
               IID_IAlterTable);
}

} // namespace oledb
