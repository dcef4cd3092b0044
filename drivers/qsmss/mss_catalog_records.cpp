// Making and freeing the catalog's host records.
#include "mss_catalog_records.h"

#include "mss_catalog.h"

namespace {

// Each text a column record owns, read and written by its name (the
// record is packed).
template <typename Visit>
void ForEachText(HostColumnDef* c, Visit visit) {
    char* t;
#define QSMSS_TEXT(field) (t = c->field, visit(t), c->field = t)
    QSMSS_TEXT(name);
    QSMSS_TEXT(comment);
    QSMSS_TEXT(typeName);
    QSMSS_TEXT(label);
    QSMSS_TEXT(heading);
    QSMSS_TEXT(mask);
    QSMSS_TEXT(pattern);
    QSMSS_TEXT(initialValue);
    QSMSS_TEXT(oldName);
    QSMSS_TEXT(editStyle);
    QSMSS_TEXT(defaultText);
#undef QSMSS_TEXT
}

} // namespace

HostTableDef* MssNewTable(HostRequest* r, const char* name, const char* owner, const char* type) {
    auto* t = MssNewRecord<HostTableDef>(r, 0);
    if (!t) return nullptr;
    MssCopyName(t->name, name);
    t->owner = qsvm_HeapStrDup(r->hostHeap, owner, r->heapTag);
    t->isSystem = type[0] == 'S' ? 1 : 0;
    t->isView = type[0] == 'V' ? 1 : 0;
    if (!t->isSystem && MssIsCatalogTableName(t->name)) t->isSystem = 1;
    return t;
}

void MssFreeTable(HostRequest* r, HostTableDef* table) {
    if (!table) return;
    qsvm_HeapFree(r->hostHeap, table->owner);
    qsvm_HeapFree(r->hostHeap, table);
}

HostColumnDef* MssNewColumn(HostRequest* r, const char* name) {
    auto* c = MssNewRecord<HostColumnDef>(r, r->heapTag);
    if (!c) return nullptr;
    c->name = static_cast<char*>(qsvm_HeapAlloc(r->hostHeap, kMssNameRoom, r->heapTag));
    if (!c->name) {
        qsvm_HeapFree(r->hostHeap, c);
        return nullptr;
    }
    memset(c->name, 0, kMssNameRoom);
    strncpy(c->name, name, kMssNameRoom - 1);
    return c;
}

HostColumnDef* MssCopyColumn(HostRequest* r, const HostColumnDef* column) {
    auto* c = MssNewRecord<HostColumnDef>(r, r->heapTag);
    if (!c) return nullptr;
    memcpy(static_cast<void*>(c), column, sizeof *c);
    // Its own copy of every text, so that the host frees each once.
    bool ok = true;
    ForEachText(c, [&](char*& text) {
        const char* given = text;
        text = given ? qsvm_HeapStrDup(r->hostHeap, given, r->heapTag) : nullptr;
        if (given && !text) ok = false;
    });
    if (!ok) {
        MssFreeColumn(r, c);
        return nullptr;
    }
    return c;
}

void MssFreeColumn(HostRequest* r, HostColumnDef* column) {
    if (!column) return;
    ForEachText(column, [&](char*& text) { qsvm_HeapFree(r->hostHeap, text); });
    qsvm_HeapFree(r->hostHeap, column);
}

void MssFreeColumnList(HostRequest* r, HostList* list) {
    if (!list) return;
    for (HostListNode* n = list->first; n; n = n->next) MssFreeColumn(r, static_cast<HostColumnDef*>(n->item));
    qsvm_ListDestroy(list);
}
