// Host records the DDL tests share: a table with columns and indexes, kept
// by the test as a host keeps them, its keys, and the names of a list.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "connection_test_access.h"
#include "driver_test_support.h"
#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_wide.h"
#include "ole_syntax_lists.h"
#include "ole_syntax_manager.h"
#include "ole_syntax_pattern.h"
#include "ole_type_map.h"
#include "qsvm/host.h"
#include "test_support.h"
#include "w32/codepage.h"
#include "w32/mbstring.h"

namespace qsole_ddl_test {

// Host records for the DDL requests: a table with columns and indexes, kept
// by the test as a host keeps them.
struct HostTable {
    // The three lists are created in this heap, which the table does not own, so the heap must
    // stay alive until the destructor has run.
    HostHeap* heap;
    HostTableDef table{};
    // A deque keeps its elements in place when it grows at the end. The host lists hold addresses
    // of these records, and column() and index() return references to them, so a vector would
    // leave both dangling after a reallocation.
    std::deque<HostColumnDef> columns;
    std::deque<HostIndexDef> indexes;
    std::deque<std::string> texts;
    HostList* list; // the request's list of tables

    HostTable(HostHeap* h, const std::string& name, const char* owner = nullptr) : heap(h) {
        OleCopyText(table.name, sizeof table.name, name.c_str());
        table.owner = owner ? keep(owner) : nullptr;
        table.columns = qsvm_ListCreate(heap, 0);
        table.indexes = qsvm_ListCreate(heap, 0);
        list = qsvm_ListCreate(heap, 0);
        // The list stores the address of the member, so a HostTable has to stay where it was
        // constructed.
        qsvm_ListAppend(list, &table);
    }
    // The lists go first, while the records they point to still exist; the deques are destroyed
    // after this body.
    ~HostTable() {
        qsvm_ListDestroy(table.columns);
        qsvm_ListDestroy(table.indexes);
        qsvm_ListDestroy(list);
    }
    char* keep(const std::string& text) { return texts.emplace_back(text).data(); }
    HostColumnDef& column(const std::string& name, uint32_t typeCode, uint32_t hostType, uint32_t length,
                          uint32_t scale, uint32_t nullMode, const char* defaultText = nullptr) {
        HostColumnDef& c = columns.emplace_back();
        memset(&c, 0, sizeof c);
        c.name = keep(name);
        c.typeCode = typeCode;
        c.hostType = hostType;
        c.length = length;
        c.scale = scale;
        c.nullMode = nullMode;
        c.defaultText = defaultText ? keep(defaultText) : nullptr;
        qsvm_ListAppend(table.columns, &c);
        table.columnCount = int32_t(columns.size());
        // Numbers start at 1 because the size is read after the column was added. Key definitions
        // refer to columns by number.
        c.columnNumber = uint32_t(columns.size());
        return c;
    }
    HostIndexDef& index(const std::string& name, bool unique, bool ascending = true) {
        HostIndexDef& i = indexes.emplace_back();
        memset(&i, 0, sizeof i);
        OleCopyText(i.name, sizeof i.name, name.c_str());
        i.isUnique = unique;
        i.ascending = ascending;
        qsvm_ListAppend(table.indexes, &i);
        return i;
    }
};

// The end is marked by an empty string, not by a null pointer, so each entry before it must point
// to text: {"a", "b", ""} gives two names. A null array gives none.
inline std::vector<std::string> Names(char** array) {
    std::vector<std::string> out;
    for (char** p = array; p && **p; ++p) out.push_back(*p);
    return out;
}

// A primary key and a foreign key of a host table.
inline HostPrimaryKeyDef PrimaryKey(HostTable& t, const char* name, std::vector<uint32_t> columns, bool clustered = false) {
    HostPrimaryKeyDef k;
    memset(&k, 0, sizeof k);
    OleCopyText(k.name, sizeof k.name, name);
    k.columnCount = int32_t(columns.size());
    for (size_t i = 0; i < columns.size() && i < 32; ++i) k.columnNumbers[i] = columns[i];
    // The key points into t, so t must outlive it.
    k.table = &t.table;
    k.isClustered = clustered;
    return k;
}

inline HostForeignKeyDef ForeignKey(HostTable& t, const char* name, std::vector<uint32_t> columns, const char* refTable,
                                    int rule = -1) {
    HostForeignKeyDef k;
    memset(&k, 0, sizeof k);
    OleCopyText(k.name, sizeof k.name, name);
    k.columnCount = int32_t(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) k.columnNumbers[i] = columns[i];
    k.table = &t.table;
    OleCopyText(k.refTable, sizeof k.refTable, refTable);
    // Rules 0 to 2 set the flag of that index and 3 sets noActionRule; the default of -1 leaves
    // all of them zero.
    if (rule >= 0 && rule < 3) k.deleteRuleFlags[rule] = 1;
    if (rule == 3) k.noActionRule = 1;
    return k;
}

} // namespace qsole_ddl_test

using namespace qsole_ddl_test;
