// Key statements: the DDL that turns a table's old primary and foreign keys
// into its new ones (requests 206, 209), from the patterns DropPrimaryKey,
// AlterPrimaryKey, DropForeignKey and AlterForeignKey, and the delete rules
// the DBMS offers for foreign keys (key ForeignKeyDeleteRule).
//
// A delete-rule byte of a foreign key has one meaning wherever it is read or
// written: byte 1 cascade, 2 set default, 3 set null, 4 no action, as the
// key reader fills them from the provider. The rules of ForeignKeyDeleteRule
// are offered in that order, so offered rule n writes the word the DBMS
// gives for rule byte n.

#include <cstring>
#include <string>
#include <vector>

#include "ole_module.h"
#include "ole_syntax_lists.h"
#include "ole_syntax_manager.h"
#include "ole_syntax_pattern.h"
#include "ole_text.h"
#include "qsvm/qsvm.h"
#include "w32/resource.h"

namespace {

constexpr size_t kRuleValueSize = 2000;
constexpr int32_t kMaxKeyColumns = 32;
constexpr size_t kKeyNameMax = 128;

const char* const kBuiltInRuleWords[4] = {"CASCADE", "SET DEFAULT", "SET NULL", "NO ACTION"};

// The column at a 1-based position of the table's column list, or null.
const HostColumnDef* ColumnAt(const HostTableDef* table, uint32_t position) {
    // Positions start at 1, so position 0 finds nothing, just like one past the end of the list or
    // a table without columns.
    uint32_t i = 1;
    for (HostListNode* n = table && table->columns ? table->columns->first : nullptr; n; n = n->next, ++i)
        if (i == position) return static_cast<const HostColumnDef*>(n->item);
    return nullptr;
}

// Compares two keys byte for byte, leaving out the table and partner pointers. Partner has to be
// left out because the pairing has just pointed the two records at each other, so it would differ
// in every pair. The pointers are cleared in copies, which keeps the pairing in the originals
// intact. Any other differing byte, even in the case of a name, makes the keys unequal.
bool SameForeignKey(const HostForeignKeyDef* a, const HostForeignKeyDef* b) {
    HostForeignKeyDef x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    x.table = y.table = nullptr;
    x.partner = y.partner = nullptr;
    return memcmp(&x, &y, sizeof x) == 0;
}

} // namespace

// Builds the list once and keeps it in deleteRules; later calls hand out the same pointer, so a
// caller must not free it. S_OK with a null list means that the DBMS names no usable rules, so
// callers have to test the pointer as well as the result. As a side effect the call fills
// deleteRuleTexts, which DeleteRuleWord reads.
HRESULT OleSyntaxManager::GetDeleteRules(HostDeleteRuleList** out) {
    if (!out) return E_POINTER;
    *out = deleteRules;
    if (deleteRules) return S_OK;
    std::string value(kRuleValueSize, '\0');
    HRESULT hr = ReadDbmsString("ForeignKeyDeleteRule", value.data(), value.size());
    if (FAILED(hr)) return hr;
    // Cuts the 2000-byte buffer down to the text before the first zero, so that the empty test and
    // the size of the label block go by the real length.
    value.resize(strlen(value.c_str()));
    if (value.empty()) return S_OK;

    std::vector<std::string> items, words;
    if (!ParseDeleteRules(value, &items, &words)) return S_OK; // one rule without a value voids them all
    auto* list = static_cast<HostDeleteRuleList*>(qsvm_HeapAlloc(heap, sizeof(HostDeleteRuleList), heapTag));
    auto* labels = static_cast<char*>(qsvm_HeapAlloc(heap, value.size() + 31, heapTag));
    char title[kHostMessageSize] = {};
    LoadStringA(DriverInstance(), kMsgOnDeleteOfPrimaryRow, title, sizeof title);
    // The title is copied only when both blocks were obtained, so a null titleCopy stands for a
    // failure of any of the three allocations.
    char* titleCopy = list && labels ? qsvm_HeapStrDup(heap, title, heapTag) : nullptr;
    if (!titleCopy) {
        qsvm_HeapFree(heap, list);
        qsvm_HeapFree(heap, labels);
        return E_OUTOFMEMORY;
    }
    memset(labels, 0, value.size() + 31);
    char* at = labels;
    // The labels lie back to back, each with its own terminator: "Cascade" followed by "Restrict"
    // takes 8 and then 9 bytes.
    for (const std::string& item : items) {
        memcpy(at, item.c_str(), item.size() + 1);
        at += item.size() + 1;
    }
    // A copy that fails here is not an error: the slot stays null and DeleteRuleWord falls back to
    // the built-in word for it.
    for (size_t i = 0; i < words.size() && i < std::size(deleteRuleTexts); ++i)
        deleteRuleTexts[i] = qsvm_HeapStrDup(heap, words[i].c_str(), heapTag);
    list->count = int16_t(items.size());
    list->title = titleCopy;
    list->labels = labels;
    list->reserved = 0;
    // The list is stored only when it is complete, so a call that failed earlier leaves
    // deleteRules null and the next one tries again.
    deleteRules = list;
    *out = list;
    return S_OK;
}

// The first flag set wins, in the order cascade, set default, set null, no action. With only the
// third flag set, the result is deleteRuleTexts[2], or "SET NULL" when the DBMS gave no word for
// it. A key with no flag set gives an empty word.
std::string OleSyntaxManager::DeleteRuleWord(const HostForeignKeyDef* key) const {
    const uint8_t flags[4] = {key->deleteRuleFlags[0], key->deleteRuleFlags[1], key->deleteRuleFlags[2],
                              key->noActionRule};
    for (size_t i = 0; i < 4; ++i)
        if (flags[i]) return deleteRuleTexts[i] ? deleteRuleTexts[i] : kBuiltInRuleWords[i];
    return {};
}

// Writes the key's columns by looking up each number in the table's column list. With columns 2
// and 1 of a table (id, region), a comma as separator and no blanks, the result is region,id
// before any quoting by AppendName. On failure the message has already been given, so the caller
// must not give another, and out may hold part of the list.
bool OleSyntaxManager::AppendKeyColumns(const PatternToken& t, const HostTableDef* table, int32_t count,
                                        const void* numbers, const char* key, std::string* out) {
    if (count < 0 || count > kMaxKeyColumns) {
        PatternMessage(kMsgBadPattern, key, true);
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) {
            if (!t.repeat) { // no separator to write between two columns
                PatternMessage(kMsgBadPattern, key, true);
                return false;
            }
            out->push_back(t.separator);
            if (t.blankAfter) out->push_back(' ');
        }
        // Copying the four bytes avoids a misaligned read through a uint32_t pointer.
        uint32_t number; // the numbers of a packed record may lie anywhere
        memcpy(&number, static_cast<const char*>(numbers) + sizeof number * size_t(i), sizeof number);
        const HostColumnDef* column = ColumnAt(table, number);
        if (!column || !AppendName(column->name, out)) {
            PatternMessage(kMsgBadPattern, key, true);
            return false;
        }
        if (t.blankAfter) out->push_back(' ');
    }
    return true;
}

// Fills in the pattern token by token: fixed text is copied, and each variable is replaced from
// the key record or its table. Exactly one of primary and fk is non-null, and the branches use
// that to refuse variables that don't belong to the kind of key at hand.
HRESULT OleSyntaxManager::KeyStatement(const void* keyRecord, bool foreign, const char* patternKey,
                                       int32_t lineEstimate) {
    record->returnCode = 0;
    record->result = 0;
    auto* primary = foreign ? nullptr : static_cast<HostPrimaryKeyDef*>(const_cast<void*>(keyRecord));
    auto* fk = foreign ? static_cast<HostForeignKeyDef*>(const_cast<void*>(keyRecord)) : nullptr;
    const HostTableDef* table = foreign ? fk->table : primary->table;
    if (foreign) {
        HostDeleteRuleList* rules = nullptr;
        // The result is ignored on purpose: without the DBMS's words the built-in ones still
        // serve.
        GetDeleteRules(&rules); // the DBMS's words for the rules
    }
    char pattern[kPatternSize] = {};
    std::string text;
    HostList* tokens = nullptr;
    if (!GetSyntaxPattern(patternKey, pattern, nullptr, sizeof pattern)) {
        PatternMessage(kMsgDdlNotSupported, nullptr, true);
    } else if (!(tokens = ParsePattern(pattern))) {
        PatternMessage(kMsgBadPattern, patternKey, true);
    } else {
        bool owners = OwnersSupported();
        bool ownerWritten = false;
        for (HostListNode* n = tokens->first; n; n = n->next) {
            const auto& t = *static_cast<const PatternToken*>(n->item);
            if (t.kind == kTokenText || t.kind == kTokenComment || t.kind == kTokenQuoted) {
                text += t.text;
                if (t.blankAfter) text += ' ';
                continue;
            }
            // The dot is written only if the variable before it produced an owner. A pattern of
            // owner, dot and table thus gives sales.orders with an owner and plain orders without
            // one, not .orders.
            if (t.kind == kTokenQualifierDot) {
                if (ownerWritten) {
                    text += '.';
                    if (t.blankAfter) text += ' ';
                }
                ownerWritten = false;
                continue;
            }
            const char* v = t.text;
            bool ok = t.kind == kTokenVariable;
            bool blank = true, wasOwner = false;
            if (!ok) {
            } else if (OleSameText(v, "&TableName")) {
                ok = table && AppendName(table->name, &text);
            } else if (OleSameText(v, "&TableOwner")) {
                // A missing owner, or a DBMS without owners, is no error: ok stays true and
                // nothing is written.
                if (owners && table && table->owner && *table->owner) ok = wasOwner = AppendName(table->owner, &text);
            } else if (OleSameText(v, "&KeyName")) {
                if (primary && !primary->name[0]) {
                    // A key without a name is named after its table, when that fits.
                    std::string name = std::string("pk_") + (table ? table->name : "");
                    // The limit includes the prefix, so a table name of 125 characters just fits
                    // (3 + 125 = 128) and one of 126 is refused.
                    ok = table && name.size() <= kKeyNameMax;
                    // The made-up name is stored in the caller's record too, so the record and the
                    // statement agree on it.
                    if (ok) memcpy(primary->name, name.c_str(), name.size() + 1);
                }
                ok = ok && AppendName(primary ? primary->name : fk->name, &text);
            } else if (primary && OleSameTextExact(v, "&Clustered")) {
                if (primary->isClustered) text += "CLUSTERED";
            } else if (primary && OleSameTextExact(v, "&NonClustered")) {
                if (!primary->isClustered) text += "NONCLUSTERED";
            } else if (OleSameText(v, "&ColumnName")) {
                blank = false;
                if (!AppendKeyColumns(t, table, primary ? primary->columnCount : fk->columnCount,
                                      primary ? primary->columnNumbers : fk->columnNumbers, patternKey, &text))
                    break;
            } else if (fk && OleSameText(v, "&RefTableOwner")) {
                if (owners && fk->refOwner[0]) ok = wasOwner = AppendName(fk->refOwner, &text);
            } else if (fk && OleSameText(v, "&RefTableName")) {
                ok = AppendName(fk->refTable, &text);
            } else if (fk && OleSameText(v, "&DeleteRule")) {
                blank = false;
                std::string word = DeleteRuleWord(fk);
                // The word brings its own blanks, which is why blank is off above; a key without a
                // rule adds nothing at all.
                if (!word.empty()) text += " " + word + " ";
            } else {
                ok = false;
            }
            if (!ok) {
                PatternMessage(kMsgBadPattern, patternKey, true);
                break;
            }
            // Every variable resets this, so an owner counts only for the dot that follows it.
            ownerWritten = wasOwner;
            if (blank && t.blankAfter) text += ' ';
        }
    }
    // The text holds its own copies by now, so the tokens can go before the statement is handed
    // over.
    if (tokens) qsvm_ListDestroyAll(tokens);
    HRESULT hr = HandOverStatement(text, lineEstimate + 10, true);
    return FAILED(hr) ? hr : record->returnCode;
}

// The old key is dropped first, since a table can have only one primary key. A new key without
// columns means that none is wanted, and then only the drop is made.
HRESULT OleSyntaxManager::AlterPrimaryKeyStatements(HostPrimaryKeyDef* newKey, HostPrimaryKeyDef* oldKey) {
    record->returnCode = 0;
    record->result = 0;
    if (oldKey) {
        HRESULT hr = KeyStatement(oldKey, false, "DropPrimaryKey", 3);
        if (FAILED(hr)) return hr;
    }
    if (newKey && newKey->columnCount != 0) return KeyStatement(newKey, false, "AlterPrimaryKey", newKey->columnCount);
    return S_OK;
}

// Pairs old and new keys by name and writes statements only for the differences. Old keys without
// a partner are dropped first, then each new or changed key is written. With old keys A and B and
// new keys B (changed) and C, the order is drop A, drop B, add B, add C. The first failure ends
// the run, and the keys after it get no statement.
HRESULT OleSyntaxManager::AlterForeignKeyStatements(HostList* oldKeys, HostList* newKeys) {
    record->returnCode = 0;
    record->result = 0;
    auto each = [](HostList* list, auto f) {
        for (HostListNode* n = list ? list->first : nullptr; n; n = n->next) f(static_cast<HostForeignKeyDef*>(n->item));
    };
    // Partners left from an earlier run must be cleared before the pairing, or an old key whose
    // counterpart is gone would escape its drop.
    each(oldKeys, [](HostForeignKeyDef* k) { k->partner = nullptr; });
    each(newKeys, [&](HostForeignKeyDef* k) {
        k->partner = nullptr;
        for (HostListNode* n = oldKeys ? oldKeys->first : nullptr; n; n = n->next) {
            auto* old = static_cast<HostForeignKeyDef*>(n->item);
            if (OleSameText(old->name, k->name)) {
                k->partner = old;
                old->partner = k;
                break;
            }
        }
    });
    HRESULT hr = S_OK;
    for (HostListNode* n = oldKeys ? oldKeys->first : nullptr; n && SUCCEEDED(hr); n = n->next) {
        auto* old = static_cast<HostForeignKeyDef*>(n->item);
        if (!old->partner) hr = KeyStatement(old, true, "DropForeignKey", 3);
    }
    for (HostListNode* n = newKeys ? newKeys->first : nullptr; n && SUCCEEDED(hr); n = n->next) {
        auto* key = static_cast<HostForeignKeyDef*>(n->item);
        // The order of the tests matters: a key without a partner counts as changed before
        // SameForeignKey could read through the null pointer.
        bool changed = !key->partner || !SameForeignKey(key, key->partner) || key->changed;
        if (!changed) continue;
        if (key->partner) {
            key->changed = 0;
            // The drop is written from the old record, so it uses the name as it was before the
            // change.
            hr = KeyStatement(key->partner, true, "DropForeignKey", 3);
            if (FAILED(hr)) break;
        }
        hr = KeyStatement(key, true, "AlterForeignKey", key->columnCount + 5);
    }
    return hr;
}
