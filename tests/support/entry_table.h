// Entry tables in tests: records of function pointers in a fixed order, as
// the programs bind a library's entries by name. A slot is written and read
// with memcpy, one slot at a time. Writing the slots through a pointer of
// another type (FARPROC*, void**) stores to objects of a type the compiler
// may assume is never stored to there, and optimized code then reads the
// old value.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace tw::test {

// Puts entry into slot index of the table.
template <class Table, class Entry>
void set_entry(Table& table, size_t index, Entry entry) {
    static_assert(std::is_trivially_copyable_v<Table> && std::is_pointer_v<Entry>);
    static_assert(sizeof(Table) % sizeof(Entry) == 0, "a table holds only entry addresses");
    if ((index + 1) * sizeof entry > sizeof table) return;
    std::memcpy(reinterpret_cast<unsigned char*>(&table) + index * sizeof entry, &entry, sizeof entry);
}

// The address in slot index of the table (null past its end).
template <class Table>
void (*entry_at(const Table& table, size_t index))() {
    using Entry = void (*)();
    static_assert(std::is_trivially_copyable_v<Table>);
    static_assert(sizeof(Table) % sizeof(Entry) == 0, "a table holds only entry addresses");
    Entry entry = nullptr;
    if ((index + 1) * sizeof entry <= sizeof table)
        std::memcpy(&entry, reinterpret_cast<const unsigned char*>(&table) + index * sizeof entry, sizeof entry);
    return entry;
}

} // namespace tw::test
