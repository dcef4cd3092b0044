// The host records the catalog answers are made of, on the record's host
// heap: made cleared, freed with every text they own.
#pragma once

#include <cstddef>
#include <cstring>

#include "host_request.h"
#include "qsvm/qsvm.h"

// Room of a name the server gives (128 characters and the terminator).
constexpr int kMssNameRoom = 129;

// A text copied into a record's text field, cut to fit with its terminator.
template <size_t N>
void MssCopyName(char (&field)[N], const char* text) {
    size_t n = text ? strnlen(text, N - 1) : 0;
    memcpy(field, text ? text : "", n);
    field[n] = 0;
}

template <typename T>
T* MssNewRecord(HostRequest* r, uint32_t tag) {
    auto* p = static_cast<T*>(qsvm_HeapAlloc(r->hostHeap, sizeof(T), tag));
    if (p) memset(static_cast<void*>(p), 0, sizeof(T));
    return p;
}

// A table of a list (heap tag 0): its name, a copy of its owner, and what
// the server's type text says (S system table, V view); a table named as a
// catalog table counts as a system table.
HostTableDef* MssNewTable(HostRequest* r, const char* name, const char* owner, const char* type);
void MssFreeTable(HostRequest* r, HostTableDef* table);
// A column record (heapTag) with its name in a 129-byte block.
HostColumnDef* MssNewColumn(HostRequest* r, const char* name);
// A copy of a column record with copies of its texts.
HostColumnDef* MssCopyColumn(HostRequest* r, const HostColumnDef* column);
void MssFreeColumn(HostRequest* r, HostColumnDef* column);
// The list and its columns.
void MssFreeColumnList(HostRequest* r, HostList* list);
