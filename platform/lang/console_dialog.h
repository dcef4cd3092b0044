// The console dialog (800) of the window programs: a frame that holds the
// program's bitmap (801), the output text (802) and the close button
// (803), whose caption each language gives.
#pragma once

#include "w32/resource.h"
#include "w32/window.h"

#define TW_CONSOLE_DIALOG(close_text)                                                                    \
    static const W32_DIALOG_ITEM console_dialog_items[] = {                                              \
        {"static", "", 801, WS_VISIBLE | SS_ETCHEDFRAME, 0, 7, 7, 48, 48},                               \
        {"edit", "", 802,                                                                                \
         WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | \
             ES_AUTOHSCROLL,                                                                             \
         0, 62, 7, 250, 120},                                                                            \
        {"button", close_text, 803, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 262, 134, 50, 14},    \
    };                                                                                                   \
    static const W32_DIALOG console_dialog = {WS_CHILD | DS_SETFONT, 0, 0, 0, 319, 155, "",            \
                                              "MS Sans Serif", 8, console_dialog_items, 3};
