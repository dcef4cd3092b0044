// Host definition records for the driver's tests, as the host builds
// them: tables with their columns and indexes, and keys, in lists on the
// record's heap. The records and their texts belong to the fixture; the
// lists go back to the heap when it goes. Also the statements handed over.
#pragma once

#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "host_request.h"
#include "qsvm/host.h"

namespace mss_test {

// Builds zero-filled host records in deques and hands out plain pointers to them, which stay good
// while more are added and until the fixture goes. Columns are made first and passed to the table
// builder, which lists them; the index and key builders then take the finished table. A key points
// at its table but is put in no list here, so a caller that needs one calls the list builder
// itself. Every list made is remembered and destroyed at the end, so the heap must outlive this
// object.
class Definitions {
public:
    explicit Definitions(HostHeap* heap) : heap_(heap) {}
    ~Definitions() {
        // This body runs before the members are destroyed, so the items the lists point at still
        // exist.
        for (HostList* l : lists_) qsvm_ListDestroy(l);
    }

    // A list of the items, in order.
    template <class T>
    HostList* list(std::initializer_list<T*> items) {
        HostList* l = qsvm_ListCreate(heap_, 0);
        for (T* item : items) qsvm_ListAppend(l, item);
        lists_.push_back(l);
        return l;
    }
    // Adding to a deque never moves its elements, so earlier pointers hold; a growing vector would
    // move short strings along with their characters.
    const char* text(const std::string& s) { return texts_.emplace_back(s).c_str(); }
    char* mutable_text(const std::string& s) { return texts_.emplace_back(s).data(); }

    HostColumnDef* column(const std::string& name, uint32_t typeCode, uint32_t length = 0, uint32_t scale = 0,
                          bool notNull = false, const char* defaultText = nullptr) {
        HostColumnDef& c = columns_.emplace_back();
        memset(&c, 0, sizeof c);
        c.name = mutable_text(name);
        c.typeCode = typeCode;
        c.length = length;
        c.scale = scale;
        c.nullMode = notNull ? 21 : 20;
        c.defaultText = defaultText ? mutable_text(defaultText) : nullptr;
        // Provisional: the position among all columns made so far. The third column gets 3, and
        // becomes 1 if it is then first in a table.
        c.columnNumber = uint32_t(columns_.size());
        return &c;
    }
    HostTableDef* table(const char* owner, const std::string& name, std::initializer_list<HostColumnDef*> cols) {
        HostTableDef& t = tables_.emplace_back();
        memset(&t, 0, sizeof t);
        // At most size minus one characters are copied over zeroed bytes, so a longer name is cut
        // but still ends in a zero.
        strncpy(t.name, name.c_str(), sizeof t.name - 1);
        t.owner = owner ? mutable_text(owner) : nullptr;
        t.columns = list(cols);
        t.columnCount = int32_t(cols.size());
        uint32_t n = 0;
        for (HostColumnDef* c : cols) c->columnNumber = ++n;
        return &t;
    }
    HostIndexDef* index(HostTableDef* table, const std::string& name, bool unique, bool clustered,
                        int32_t columnCount) {
        HostIndexDef& i = indexes_.emplace_back();
        memset(&i, 0, sizeof i);
        strncpy(i.name, name.c_str(), sizeof i.name - 1);
        i.isUnique = unique;
        i.isClustered = clustered;
        i.columnCount = columnCount;
        // The table gets a fresh list with just this index, so the index made last is the one it
        // shows.
        table->indexes = list({&i});
        return &i;
    }
    HostPrimaryKeyDef* primary_key(HostTableDef* table, const std::string& name, std::vector<uint32_t> columns,
                                   bool clustered) {
        HostPrimaryKeyDef& k = key(primary_keys_, table, name, columns);
        k.isClustered = clustered;
        return &k;
    }
    HostForeignKeyDef* foreign_key(HostTableDef* table, const std::string& name, std::vector<uint32_t> columns,
                                   const std::string& refOwner, const std::string& refTable) {
        HostForeignKeyDef& k = key(foreign_keys_, table, name, columns);
        strncpy(k.refOwner, refOwner.c_str(), sizeof k.refOwner - 1);
        strncpy(k.refTable, refTable.c_str(), sizeof k.refTable - 1);
        return &k;
    }

private:
    // The fields a primary and a foreign key share.
    template <class Key>
    static Key& key(std::deque<Key>& keys, HostTableDef* table, const std::string& name,
                    const std::vector<uint32_t>& columns) {
        Key& k = keys.emplace_back();
        memset(&k, 0, sizeof k);
        strncpy(k.name, name.c_str(), sizeof k.name - 1);
        k.table = table;
        k.columnCount = int32_t(columns.size());
        // Columns keep the caller's key order, not the table's: {3, 1} gives a count of 2 and the
        // numbers 3, 1, with zeros after them.
        for (size_t i = 0; i < columns.size(); ++i) k.columnNumbers[i] = columns[i];
        return k;
    }

    HostHeap* heap_;
    std::vector<HostList*> lists_;
    std::deque<std::string> texts_;
    std::deque<HostColumnDef> columns_;
    std::deque<HostTableDef> tables_;
    std::deque<HostIndexDef> indexes_;
    std::deque<HostPrimaryKeyDef> primary_keys_;
    std::deque<HostForeignKeyDef> foreign_keys_;
};

// The texts of the statements handed over, in order; the list is emptied.
inline std::vector<std::string> handed_over(HostRequest* r) {
    std::vector<std::string> out;
    // A record without a list yields an empty vector.
    for (HostListNode* n = r->statementList ? r->statementList->first : nullptr; n; n = n->next)
        out.emplace_back(static_cast<HostStatement*>(n->item)->text);
    // Comes last because the loop above still reads the nodes and their texts.
    qsvm_StatementListFree(r);
    return out;
}

} // namespace mss_test
