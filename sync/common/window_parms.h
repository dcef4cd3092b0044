// What the shell and a window program fill in before the main window is
// made: the program sets the title and class text (app_gui_params), the
// shell the rest.
#pragma once

#include <cstdint>

#include "w32/base.h"

struct a_window_parms {
    char* textClassName;   // the class text and " CLASS": the usage window's class
    char* title;           // main window title
    char* classText;       // class text, also the usage window's title
    HINSTANCE instance;
    HINSTANCE previousInstance;
    int receivedShowCommand;
    int showCommand;       // SW_MINIMIZE with -q, else the received one
    uint8_t flags;         // bit 0: the program wants the progress bar
    char* mainClassName;   // the title and " CLASS": the main window's class
};
