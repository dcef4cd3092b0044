// What the shell and a window program fill in before the main window is
// made: the program sets the title, the class text and the bitmap
// (app_gui_params), the shell the rest.
#pragma once

#include <cstdint>

#include "w32/base.h"

// Bits of a_window_parms::flags.
enum {
    WINDOW_PROGRESS = 0x01,  // the program wants the progress bar
};

struct a_window_parms {
    char* textClassName;   // class text + " CLASS": class of the text window
    char* title;           // main window title (app_gui_params)
    char* classText;       // class text, also the text window's title (app_gui_params)
    HINSTANCE instance;
    HINSTANCE prevInstance;
    int receivedShow;      // show command as the process entry received it
    int showCommand;       // SW_MINIMIZE with -q, else the received one
    uint8_t flags;
    char* mainClassName;   // title + " CLASS": class of the main window
    uint16_t bitmapId;     // console bitmap of the program's module (app_gui_params; 0: 200)
};
