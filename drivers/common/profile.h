// The database-profile pages a driver describes to the host's profile
// editor through its export ProfileControlInfo: the records the host and
// the driver exchange, and the work of every code, driven by the driver's
// own tables of pages, controls and choices so that each driver supplies
// only its tables and its special handlers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_request.h"
#include "w32/window.h"

struct ProfileControlQuery;

// A control's handler: (code, query) -> result; code 0 fills the control,
// 1 shows the current value, 2 reads the chosen value back.
typedef int32_t (*ProfileHandler)(int32_t code, ProfileControlQuery* query);

#pragma pack(push, 1)

// One control of a page, read and written by the host (94 bytes on the
// host's 32-bit target). The value text lives in the value heap.
struct ProfileControl {
    int32_t dialogId;
    int32_t controlId;
    char key[30];
    int32_t kind;
    char defaultValue[40];
    char* value;
    ProfileHandler handler;
    int32_t reserved;
};

// The host record that owns the control values; its word at offset 16 is
// the heap every value text lives in.
struct ProfileValueOwner {
    uint8_t host00[16];
    HostHeap* valueHeap;
};

// The host's query block, passed to every call.
struct ProfileControlQuery {
    int32_t index;        // page index (code 3), control index within the records (codes 0 to 2)
    int32_t answer;       // dialog id (3), title id (4), -1 (5)
    int32_t pageValue;    // (3)
    HWND pageWindow;      // the page dialog the host shows (0 to 2)
    ProfileValueOwner** valueOwner;
    int32_t firstControlId;  // (3)
    int32_t controlCount;    // (3)
    ProfileControl* controls;  // the page's records (3 fills, 0 to 2 use); for code 5 one record of the host
};

#pragma pack(pop)

constexpr int32_t kProfileFill = 0;
constexpr int32_t kProfileShow = 1;
constexpr int32_t kProfileReadBack = 2;
constexpr int32_t kProfileDescribePage = 3;
constexpr int32_t kProfileTitle = 4;
constexpr int32_t kProfileFindKey = 5;
constexpr int32_t kProfileShortName = 6;
constexpr int32_t kProfileOpen = 7;
constexpr int32_t kProfileClose = 8;

constexpr size_t kProfileKeyLimit = 29;
constexpr size_t kProfileDefaultLimit = 39;
// A choice's value: the fixed tables' words, or a data source's path that
// the driver lists at run time (up to a path's length).
constexpr size_t kProfileChoiceLimit = 259;

// One row of a choice table: a string id (its text is what the user sees;
// the value itself when the id is 0) and the value the profile stores. A
// row whose id is 0 or less and whose value is empty ends the table.
struct ProfileChoice {
    int32_t stringId;
    char value[kProfileChoiceLimit + 1];
};

// The driver's tables.
struct ProfileControlSpec {
    int32_t id;
    const char* key;
    int32_t kind;
    const char* defaultValue;
    ProfileHandler handler;
};

struct ProfilePageSpec {
    int32_t dialogId;
    int32_t pageValue;
    int32_t firstControlId;
    const ProfileControlSpec* controls;
    int32_t controlCount;
};

constexpr int32_t kProfileMaxPages = 8;
constexpr int32_t kProfileMaxControls = 64;

struct ProfileBlock;

struct ProfileDefinition {
    const ProfilePageSpec* pages;
    int32_t pageCount;
    int32_t titleId;      // code 4
    int32_t shortNameId;  // code 6
    // The driver's block: a struct whose first member is the ProfileBlock.
    size_t blockSize;
    // Releases the driver's part of the block at code 8 (may be null).
    void (*release)(ProfileBlock* block);
    // The module whose string table holds the choice texts.
    HINSTANCE (*module)();
};

struct ProfilePage {
    int32_t dialogId;
    int32_t pageValue;
    int32_t controlCount;
    int32_t firstControlId;
    ProfileControl* controls;
};

// The pages and controls for the life of the profile editor (code 7 to
// code 8); the records of a page lie one behind another.
struct ProfileBlock {
    const ProfileDefinition* definition;
    int32_t pageCount;
    ProfilePage pages[kProfileMaxPages];
    int32_t controlCount;
    ProfileControl controls[kProfileMaxControls];
};

// The work of ProfileControlInfo for the driver's definition. Codes 0 to 6
// need the block of code 7 and answer -1 without it; codes 0 to 2 call the
// handler of the driver's own table for the control the query names, and
// only when the query's records are a page of the block and its index
// lies within that page.
int32_t ProfileControlInfoRun(const ProfileDefinition& definition, int32_t code, ProfileControlQuery* query);

// The same for a driver whose pages are fixed for the life of the library:
// its block is built on the first call and kept, and there are no codes 7
// and 8 (they answer -1, as every code above 6 does).
int32_t ProfileControlInfoRunFixed(const ProfileDefinition& definition, int32_t code, ProfileControlQuery* query);

// The driver's block between codes 7 and 8, else null.
ProfileBlock* ProfileCurrentBlock();

// The control the query names and its page, when the query's records are
// a page of the block and the index lies within it; null otherwise.
ProfileControl* ProfileQueryControl(const ProfileControlQuery* query, const ProfilePage** page = nullptr);
// The control of a page by its control id, null when the page has none.
ProfileControl* ProfilePageControl(const ProfilePage* page, int32_t controlId);

// The heap the query's control values live in; null when the host gave none.
HostHeap* ProfileValueHeap(const ProfileControlQuery* query);

// Replaces a control's value by a copy of the text in the value heap (null
// clears it); false when there was no memory (the value is then null).
bool ProfileSetValue(ProfileControl* control, HostHeap* heap, const char* text);

// What a choice step works on: the page window, the control's record and
// id, and the value heap.
struct ProfileStepTarget {
    HWND page;
    ProfileControl* control;
    int32_t controlId;
    HostHeap* heap;
};

// The choice steps of a combo box and of a list of several selections
// (its value holds the chosen values joined with "|", at most 7). A combo
// box that takes typed text (CBS_DROPDOWN) shows a value no row shows as
// typed, and keeps a typed text that no row shows as the value.
int32_t ProfileComboStep(int32_t code, const ProfileStepTarget& target, const ProfileChoice* table);
int32_t ProfileListStep(int32_t code, const ProfileStepTarget& target, const ProfileChoice* table);
typedef int32_t (*ProfileStep)(int32_t code, const ProfileStepTarget& target, const ProfileChoice* table);

// The target of a handler's query (its control and the value heap); false
// when the query names no control of the block.
bool ProfileTargetOf(const ProfileControlQuery* query, int32_t controlId, ProfileStepTarget* target);

// The handler of a control whose choices are a table: the step with the
// query's target, -1 when the query names no control of the block.
template <ProfileStep Step, const ProfileChoice* Table, int32_t ControlId>
int32_t ProfileChoiceHandler(int32_t code, ProfileControlQuery* query) {
    ProfileStepTarget target;
    if (!ProfileTargetOf(query, ControlId, &target)) return -1;
    return Step(code, target, Table);
}

// A page of the driver's table with all the controls of its array.
template <size_t N>
constexpr ProfilePageSpec ProfilePageOf(int32_t dialogId, int32_t pageValue, int32_t firstControlId,
                                        const ProfileControlSpec (&controls)[N]) {
    return ProfilePageSpec{dialogId, pageValue, firstControlId, controls, int32_t(N)};
}
