/*
 * Keeps a driver's profile pages and their controls in one block and answers the host's numbered
 * requests about them. ProfileControlInfoRun builds the block from a ProfileDefinition on the open
 * code, describes pages and looks up keys itself, and passes the remaining codes to the handler of
 * the queried control. The combo and list steps fill a window from a table of choices, show the
 * stored value in it and read the selection back. What is stored is a row's value, not its shown
 * text, and a null value stands for the default. Everything goes through the one g_block, so a
 * block must exist before any request other than open gets an answer.
 */
#include "profile.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "dbcs.h"
#include "qsvm/qsvm.h"
#include "w32/resource.h"

namespace {

// The driver's block: one per driver library, made by code 7, freed by 8.
ProfileBlock* g_block = nullptr;

// Copies at most limit characters, cuts the text to the room and always terminates it; room must
// be at least 1. A null text gives an empty one. With room 5 and limit 10, "abcdef" becomes
// "abcd".
void CopyLimited(char* target, size_t room, const char* text, size_t limit) {
    size_t n = text ? strnlen(text, limit) : 0;
    if (n >= room) n = room - 1;
    if (n) memcpy(target, text, n);
    target[n] = 0;
}

// The block must arrive zeroed, since pageCount is written only after a page has been taken in. It
// keeps a pointer to the definition, which therefore has to outlive it.
void BuildBlock(ProfileBlock* block, const ProfileDefinition& definition) {
    block->definition = &definition;
    int32_t used = 0;
    for (int32_t p = 0; p < definition.pageCount && p < kProfileMaxPages; ++p) {
        const ProfilePageSpec& spec = definition.pages[p];
        // A page is taken whole or not at all, and the first one that does not fit ends the build.
        // Pages are never skipped, so page p of the block is page p of the definition, which
        // HandlerOf relies on.
        if (used + spec.controlCount > kProfileMaxControls) break;
        ProfilePage& page = block->pages[p];
        page.dialogId = spec.dialogId;
        page.pageValue = spec.pageValue;
        page.controlCount = spec.controlCount;
        page.firstControlId = spec.firstControlId;
        // The pages share one array of controls, each starting where the one before ended: after a
        // page of 3 controls, a page of 4 starts at index 3 and used becomes 7. As these pointers
        // lead into the block itself, a bytewise copy of it would still point at the old one.
        page.controls = &block->controls[used];
        for (int32_t c = 0; c < spec.controlCount; ++c) {
            const ProfileControlSpec& s = spec.controls[c];
            ProfileControl& record = page.controls[c];
            record.dialogId = spec.dialogId;
            record.controlId = s.id;
            CopyLimited(record.key, sizeof record.key, s.key, kProfileKeyLimit);
            record.kind = s.kind;
            CopyLimited(record.defaultValue, sizeof record.defaultValue, s.defaultValue, kProfileDefaultLimit);
            record.value = nullptr;
            record.handler = s.handler;
            record.reserved = 0;
        }
        used += spec.controlCount;
        block->pageCount = p + 1;
    }
    block->controlCount = used;
}

// The handler of the driver's own table for a control of the block.
ProfileHandler HandlerOf(const ProfileBlock* block, const ProfilePage* page, const ProfileControl* control) {
    // The indexes come from pointer differences, so page must lie in this block and control in
    // that page. The handler is then read from the definition rather than from the control's
    // record, whose memory the host is given a pointer to.
    int32_t p = int32_t(page - block->pages);
    int32_t c = int32_t(control - page->controls);
    return block->definition->pages[p].controls[c].handler;
}

// Answers -1 when the key is found and 5 when it is not. The comparison ignores case and the first
// match in page order wins; without a match the host's record keeps controlId -1 and a null
// handler.
int32_t FindKey(const ProfileBlock* block, ProfileControl* host) {
    // The host's record is the host's: only its key is read, and the answer
    // written back.
    host->controlId = -1;
    host->handler = nullptr;
    // The bounded copy guarantees a terminator even when the host's key fills its whole field.
    char key[sizeof host->key];
    CopyLimited(key, sizeof key, host->key, sizeof host->key - 1);
    for (int32_t p = 0; p < block->pageCount; ++p) {
        const ProfilePage& page = block->pages[p];
        for (int32_t c = 0; c < page.controlCount; ++c) {
            const ProfileControl& record = page.controls[c];
            if (!DbcsEqualNoCase(key, record.key)) continue;
            host->dialogId = record.dialogId;
            host->controlId = record.controlId;
            host->kind = record.kind;
            host->handler = HandlerOf(block, &page, &record);
            return -1;
        }
    }
    return 5;
}

// The text the user sees for a row: its string resource, cut to 99 characters, or the stored value
// itself when the id is 0 or the resource cannot be loaded.
std::string ShownText(const ProfileChoice& row) {
    if (row.stringId == 0) return row.value;
    char text[100] = {};
    HINSTANCE module = g_block && g_block->definition->module ? g_block->definition->module() : nullptr;
    if (LoadStringA(module, UINT(row.stringId), text, sizeof text) <= 0) return row.value;
    return text;
}

// Both conditions are needed: a row with a positive id and an empty value is still a choice, and
// so is a row with id 0 and a literal value.
bool IsEnd(const ProfileChoice& row) { return row.stringId <= 0 && row.value[0] == 0; }

// Rows that read-back compares with: up to the first whose id is 0 or less.
bool Comparable(const ProfileChoice& row) { return row.stringId > 0; }

HWND ControlWindow(const ProfileStepTarget& t) { return GetDlgItem(t.page, t.controlId); }

// A drop-down whose text may be typed, not only chosen.
bool TakesTypedText(HWND combo) { return (GetWindowLongA(combo, GWL_STYLE) & 0x3) == CBS_DROPDOWN; }

// The value must have come from t.heap. Clearing the pointer lets the steps call this repeatedly
// without freeing twice.
void FreeValue(const ProfileStepTarget& t) {
    if (t.control->value) qsvm_HeapFree(t.heap, t.control->value);
    t.control->value = nullptr;
}

// Reads the control's text into its value; 1 when the control is empty or
// holds something other than the default, 0 when it holds the default
// (the value is then null).
int32_t ReadTextBack(const ProfileStepTarget& t) {
    FreeValue(t);
    HWND window = ControlWindow(t);
    int length = window ? int(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0)) : 0;
    if (length > 0) {
        auto* text = static_cast<char*>(qsvm_HeapAlloc(t.heap, size_t(length) + 1, 0));
        if (!text) return 0;
        GetWindowTextA(window, text, length + 1);
        t.control->value = text;
    }
    if (!t.control->value) return 1;
    // What is compared here is the text as shown. Where a row's shown text differs from its value,
    // the caller still has to translate it and compare again, which StoreChoice does.
    if (DbcsEqualNoCase(t.control->value, t.control->defaultValue)) {
        FreeValue(t);
        return 0;
    }
    return 1;
}

// Stores the chosen row value, or nothing when it is the default; the
// step's result.
int32_t StoreChoice(const ProfileStepTarget& t, const char* chosen) {
    // The old value goes first, so chosen must not point into it; callers pass a table row's value
    // or a local string. A result of 0 also covers a failed copy, which leaves the value null.
    FreeValue(t);
    if (DbcsEqualNoCase(chosen, t.control->defaultValue)) return 0;
    return ProfileSetValue(t.control, t.heap, chosen) ? 1 : 0;
}

// The first comparable row whose shown text is the text, exactly.
const ProfileChoice* RowShowing(const ProfileChoice* table, const char* text) {
    // The search stops at the first row whose id is 0 or less, so rows behind such a row are not
    // found either. The comparison is case-sensitive, unlike those of stored values.
    for (const ProfileChoice* row = table; !IsEnd(*row) && Comparable(*row); ++row)
        if (ShownText(*row) == text) return row;
    return nullptr;
}

} // namespace

// Null before the block is made and again after the close code.
ProfileBlock* ProfileCurrentBlock() { return g_block; }

ProfileControl* ProfileQueryControl(const ProfileControlQuery* query, const ProfilePage** out) {
    if (!g_block || !query) return nullptr;
    for (int32_t p = 0; p < g_block->pageCount; ++p) {
        const ProfilePage& page = g_block->pages[p];
        // A page is recognised by the address of its controls array, the one kProfileDescribePage
        // handed out. An equal copy of the records elsewhere would not match.
        if (query->controls != page.controls) continue;
        if (query->index < 0 || query->index >= page.controlCount) return nullptr;
        if (out) *out = &page;
        return &page.controls[query->index];
    }
    return nullptr;
}

ProfileControl* ProfilePageControl(const ProfilePage* page, int32_t controlId) {
    if (!page) return nullptr;
    // Relies on the page's control ids being consecutive in table order. With firstControlId 1200
    // and 5 controls, id 1203 gives index 3 and 1205 gives null.
    int32_t index = controlId - page->firstControlId;
    return index >= 0 && index < page->controlCount ? &page->controls[index] : nullptr;
}

HostHeap* ProfileValueHeap(const ProfileControlQuery* query) {
    // valueOwner is a pointer to a pointer, so both levels are checked before the heap is read.
    if (!query || !query->valueOwner || !*query->valueOwner) return nullptr;
    return (*query->valueOwner)->valueHeap;
}

// A null text clears the value and counts as success; false means the copy failed, and the old
// value is gone by then. The text must not be the control's current value, which is freed before
// the copy.
bool ProfileSetValue(ProfileControl* control, HostHeap* heap, const char* text) {
    if (control->value) qsvm_HeapFree(heap, control->value);
    control->value = text ? qsvm_HeapStrDup(heap, text, 0) : nullptr;
    return !text || control->value;
}

bool ProfileTargetOf(const ProfileControlQuery* query, int32_t controlId, ProfileStepTarget* target) {
    ProfileControl* control = ProfileQueryControl(query);
    HostHeap* heap = ProfileValueHeap(query);
    // Without a control or a heap the target stays untouched, so callers must test the result
    // before running a step.
    if (!control || !heap) return false;
    *target = ProfileStepTarget{query->pageWindow, control, controlId, heap};
    return true;
}

int32_t ProfileComboStep(int32_t code, const ProfileStepTarget& t, const ProfileChoice* table) {
    HWND combo = ControlWindow(t);
    switch (code) {
    case kProfileFill: {
        // An empty default selects nothing. Otherwise only the first row that matches it is
        // selected.
        bool pending = t.control->defaultValue[0] != 0;
        for (const ProfileChoice* row = table; !IsEnd(*row); ++row) {
            std::string shown = ShownText(*row);
            // The index the box answers is used for the selection, because a sorted box may place
            // the row elsewhere than the table does. A negative answer is an error.
            LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
            if (pending && at >= 0 && DbcsEqualNoCase(row->value, t.control->defaultValue)) {
                SendMessageA(combo, CB_SETCURSEL, WPARAM(at), 0);
                pending = false;
            }
        }
        return 0;
    }
    case kProfileShow: {
        // With no stored value, the default that the fill selected stays, so fill has to run
        // before show.
        if (!t.control->value) return 0;
        bool selected = false;
        for (const ProfileChoice* row = table; !IsEnd(*row); ++row) {
            if (!DbcsEqualNoCase(row->value, t.control->value)) continue;
            std::string shown = ShownText(*row);
            LRESULT at = SendMessageA(combo, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(shown.c_str()));
            if (at == CB_ERR) continue;
            SendMessageA(combo, CB_SETCURSEL, WPARAM(at), 0);
            selected = true;
        }
        if (selected) return 0;
        // A value that is no choice: typed into a box that takes text, else
        // nothing selected, not the default the fill selected.
        if (TakesTypedText(combo)) SetDlgItemTextA(t.page, t.controlId, t.control->value);
        else SendMessageA(combo, CB_SETCURSEL, WPARAM(-1), 0);
        return 0;
    }
    case kProfileReadBack: {
        bool typed = TakesTypedText(combo);
        // Nothing chosen in a list that shows no value of its own: the value
        // (one that is no choice) stays as it was.
        if (!typed && t.control->value && SendMessageA(combo, CB_GETCURSEL, 0, 0) == CB_ERR)
            return DbcsEqualNoCase(t.control->value, t.control->defaultValue) ? 0 : 1;
        if (ReadTextBack(t) == 0) return 0;
        // An empty box has no value; one that takes typed text keeps the
        // empty text as typed.
        if (!t.control->value) return typed && ProfileSetValue(t.control, t.heap, "") ? 1 : 0;
        // The box held the shown text, which is now turned into the row's value. With a row "1"
        // shown as "Yes" and a default of "0", "Yes" is stored as "1" and the step answers 1; a
        // row "0" shown as "No" leaves the value null and answers 0.
        const ProfileChoice* chosen = RowShowing(table, t.control->value);
        // A text that is no choice stays the value, as typed.
        if (!chosen) return typed ? 1 : 0;
        return StoreChoice(t, chosen->value);
    }
    default: return 0;
    }
}

int32_t ProfileListStep(int32_t code, const ProfileStepTarget& t, const ProfileChoice* table) {
    HWND list = ControlWindow(t);
    switch (code) {
    case kProfileFill:
        for (const ProfileChoice* row = table; !IsEnd(*row); ++row) {
            std::string shown = ShownText(*row);
            LRESULT at = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
            if (at >= 0 && t.control->defaultValue[0] && DbcsEqualNoCase(row->value, t.control->defaultValue))
                SendMessageA(list, LB_SETSEL, TRUE, at);
        }
        return 0;
    case kProfileShow: {
        if (!t.control->value || !t.control->value[0]) return 0;
        // The stored value's entries alone: the default that the fill
        // selected goes unless the value holds it.
        SendMessageA(list, LB_SETSEL, FALSE, -1);
        std::string value = t.control->value;
        size_t start = 0;
        // The value is split at the bars: "a|c" gives "a" and then "c". The test allows start to
        // equal the size, so that "a|" still yields an empty last part, which can match a row with
        // an empty value.
        while (start <= value.size()) {
            size_t bar = value.find('|', start);
            std::string part = value.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            for (const ProfileChoice* row = table; !IsEnd(*row); ++row) {
                if (!DbcsEqualNoCase(row->value, part.c_str())) continue;
                std::string shown = ShownText(*row);
                LRESULT at =
                    SendMessageA(list, LB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(shown.c_str()));
                if (at != LB_ERR) SendMessageA(list, LB_SETSEL, TRUE, at);
            }
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        return 0;
    }
    case kProfileReadBack: {
        // Freed before anything is read, so each early return below leaves a null value and
        // answers 0, as for the default.
        FreeValue(t);
        int selected[7];
        // The message writes no more than the seven indexes there is room for and answers how many
        // it wrote; an error is negative and ends the step like an empty selection.
        LRESULT n = SendMessageA(list, LB_GETSELITEMS, 7, reinterpret_cast<LPARAM>(selected));
        if (n <= 0) return 0;
        std::string joined;
        for (LRESULT i = 0; i < n && i < 7; ++i) {
            LRESULT length = SendMessageA(list, LB_GETTEXTLEN, WPARAM(selected[i]), 0);
            if (length < 0) return 0;
            std::string text(size_t(length) + 1, '\0');
            SendMessageA(list, LB_GETTEXT, WPARAM(selected[i]), reinterpret_cast<LPARAM>(text.data()));
            // The reported length may be larger than the text copied, so the string is cut at its
            // terminator; otherwise the exact comparison in RowShowing would fail.
            text.resize(strlen(text.c_str()));
            const ProfileChoice* row = RowShowing(table, text.c_str());
            if (!row) return 0;
            if (i) joined += '|';
            joined += row->value;
        }
        // The values are joined in the list's order, and the joined text as a whole is compared
        // with the default.
        return StoreChoice(t, joined.c_str());
    }
    default: return 0;
    }
}

int32_t ProfileControlInfoRun(const ProfileDefinition& definition, int32_t code, ProfileControlQuery* query) {
    // -1 is the answer for a code out of range, and also for open, close and requests that cannot
    // be served.
    if (code < kProfileFill || code > kProfileClose) return -1;
    if (code == kProfileOpen) {
        if (g_block) return -1;  // open already: the block stays as it is
        // A driver may ask for a larger block to keep data of its own behind the common part; a
        // smaller size is raised to ProfileBlock. The whole allocation is zeroed, as BuildBlock
        // expects.
        void* memory = qsvm_New(definition.blockSize < sizeof(ProfileBlock) ? sizeof(ProfileBlock)
                                                                              : definition.blockSize);
        if (!memory) return -1;
        memset(memory, 0, definition.blockSize < sizeof(ProfileBlock) ? sizeof(ProfileBlock) : definition.blockSize);
        g_block = static_cast<ProfileBlock*>(memory);
        BuildBlock(g_block, definition);
        return -1;
    }
    if (!g_block) return -1;
    if (code == kProfileClose) {
        // The release hook gets the block while it is still valid, so it has to run before the
        // delete.
        if (definition.release) definition.release(g_block);
        qsvm_Delete(g_block);
        g_block = nullptr;
        return -1;
    }
    switch (code) {
    case kProfileShortName: return definition.shortNameId;
    case kProfileTitle:
        if (query) query->answer = definition.titleId;
        return definition.titleId;
    case kProfileDescribePage: {
        if (!query || query->index < 0 || query->index >= g_block->pageCount) return -1;
        const ProfilePage& page = g_block->pages[query->index];
        query->answer = page.dialogId;
        query->pageValue = page.pageValue;
        query->firstControlId = page.firstControlId;
        query->controlCount = page.controlCount;
        // The host gets a pointer into the block and sends it back in later queries, where
        // ProfileQueryControl matches it. It is valid only until the block is freed.
        query->controls = page.controls;
        return query->index;
    }
    case kProfileFindKey:
        if (!query) return -1;
        query->answer = -1;
        // A query without a record gets the same 5 as a key that is not found.
        if (!query->controls) return 5;
        return FindKey(g_block, query->controls);
    // Fill, show, read-back and the other codes without a case of their own belong to one control.
    // A control without a handler answers -1.
    default: {
        const ProfilePage* page = nullptr;
        ProfileControl* control = ProfileQueryControl(query, &page);
        if (!control) return -1;
        ProfileHandler handler = HandlerOf(g_block, page, control);
        return handler ? handler(code, query) : -1;
    }
    }
}

int32_t ProfileControlInfoRunFixed(const ProfileDefinition& definition, int32_t code, ProfileControlQuery* query) {
    if (code < kProfileFill || code > kProfileShortName) return -1;
    // The first accepted code builds the block, so no open call is needed; an open that arrives
    // finds it there and changes nothing. While the block exists, later calls do not rebuild it,
    // even with another definition.
    if (!g_block) {
        // The records live as long as the library.
        static ProfileBlock fixed;
        BuildBlock(&fixed, definition);
        g_block = &fixed;
    }
    return ProfileControlInfoRun(definition, code, query);
}
