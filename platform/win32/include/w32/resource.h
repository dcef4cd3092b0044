// Resources of a module: string tables, dialog templates and other data,
// compiled into the module that owns them.
//
// A module publishes its resources as one exported table:
//
//   W32_RESOURCES_BEGIN
//       W32_STRING(1202, "Only cancel command is allowed ...")
//       {RT_DIALOG, 800, nullptr, &console_dialog, sizeof console_dialog},
//   W32_RESOURCES_END
//
// and the Windows calls find it through the module handle (a program must be
// linked with its symbols exported to be found by GetModuleHandleA(NULL)).
#pragma once

#include "base.h"

#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_RCDATA MAKEINTRESOURCEA(10)

typedef HANDLE HRSRC;
typedef HANDLE HGLOBAL;

// One resource: its type (an RT_ number), its number, or its name when the
// name is not null, and its data. A string's data is its ANSI text with the
// terminator, and its size the text length without it.
struct W32_RESOURCE {
    WORD type;
    WORD id;
    const char* name;
    const void* data;
    DWORD size;
};

struct W32_RESOURCE_TABLE {
    const W32_RESOURCE* entries;
    DWORD count;
};

#define W32_RESOURCE_TABLE_SYMBOL "w32_resources"

#define W32_RESOURCES_BEGIN static const W32_RESOURCE w32_resource_entries_[] = {
#define W32_STRING(id, text) {6, (WORD)(id), nullptr, text, (DWORD)(sizeof(text) - 1)},
#define W32_RESOURCES_END                                                                  \
    };                                                                                     \
    extern "C" __attribute__((visibility("default"))) const W32_RESOURCE_TABLE w32_resources = { \
        w32_resource_entries_, (DWORD)(sizeof w32_resource_entries_ / sizeof w32_resource_entries_[0])};

// A dialog template (the data of an RT_DIALOG resource): the dialog's
// style, place and size in dialog units, title and font, and its controls
// in tab order.
struct W32_DIALOG_ITEM {
    const char* className;
    const char* text;
    WORD id;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
};

struct W32_DIALOG {
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
    const char* title;
    const char* fontName;
    WORD fontSize;
    const W32_DIALOG_ITEM* items;
    WORD itemCount;
};

#define W32_DIALOG_RESOURCE(id, dialog) {5, (WORD)(id), nullptr, &(dialog), (DWORD)sizeof(dialog)},

// A menu template (the data of an RT_MENU resource): its items in order;
// an item with the flag MF_POPUP (window.h) holds the items of its pop-up,
// one with MF_SEPARATOR is a separator.
struct W32_MENU_ITEM {
    const char* text;
    WORD id;
    WORD flags;
    const W32_MENU_ITEM* items;
    WORD itemCount;
};

struct W32_MENU {
    const W32_MENU_ITEM* items;
    WORD itemCount;
};

#define W32_MENU_RESOURCE(id, menu) {4, (WORD)(id), nullptr, &(menu), (DWORD)sizeof(menu)},

// A bitmap's data (RT_BITMAP) begins with its width and height in pixels;
// the colour count follows.
struct W32_BITMAP {
    LONG width;
    LONG height;
    LONG colours;
};

#define W32_BITMAP_RESOURCE(id, bitmap) {2, (WORD)(id), nullptr, &(bitmap), (DWORD)sizeof(bitmap)},

// Copies string id of the module into the buffer, cut to size - 1 and
// terminated; returns the length copied, 0 when the module has no such string.
W32_EXPORT int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);

W32_EXPORT HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
W32_EXPORT HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
W32_EXPORT LPVOID WINAPI LockResource(HGLOBAL data);
W32_EXPORT DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
W32_EXPORT BOOL WINAPI FreeResource(HGLOBAL data);
