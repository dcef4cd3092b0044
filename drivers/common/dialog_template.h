// What the drivers' dialog templates share: the styles their controls are
// made of and the frame of a template (no position, the drivers' font).
#pragma once

#include <cstddef>

#include "w32/resource.h"
#include "w32/window.h"

namespace DialogStyle {

constexpr DWORD kModal = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
constexpr DWORD kPage = WS_POPUP | WS_CAPTION | DS_SETFONT;
constexpr DWORD kTab = WS_VISIBLE | WS_TABSTOP;
constexpr DWORD kLabel = WS_VISIBLE | SS_LEFT;
constexpr DWORD kGroup = WS_VISIBLE | BS_GROUPBOX;
constexpr DWORD kEdit = kTab | ES_AUTOHSCROLL;
constexpr DWORD kCheck = kTab | BS_AUTOCHECKBOX;
// The id of a control the dialog never addresses.
constexpr WORD kNoId = 0xFFFF;

} // namespace DialogStyle

// A template of the given style and size in dialog units, with all the
// items of the array, in the drivers' font.
template <size_t N>
constexpr W32_DIALOG DialogTemplate(DWORD style, short cx, short cy, const char* title,
                                    const W32_DIALOG_ITEM (&items)[N]) {
    return W32_DIALOG{style, 0, 0, 0, cx, cy, title, "MS Sans Serif", 8, items, WORD(N)};
}
