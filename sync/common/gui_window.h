// The main window of the window programs, its console dialog with the
// output text, the progress bar, the message pump, and the text window
// with its list view that shows finished texts such as the usage.
#pragma once

#include <cstdint>

#include "app_shell.h"
#include "gui.h"
#include "w32/window.h"

// Ids of the console dialog (template 800 of the language library).
enum {
    CONSOLE_DIALOG_ID = 800,
    CONSOLE_FRAME_ID = 801,
    CONSOLE_TEXT_ID = 802,
    CONSOLE_CLOSE_ID = 803,
};

// The output control keeps below this many characters.
enum { CONSOLE_TEXT_LIMIT = 30000 };

// Forms the two class names of the window parameters (each with room for
// the process id); false when out of memory.
bool gui_class_names(a_window_parms* parms);
void gui_free_class_names(a_window_parms* parms);
// Appends the process id in lower-case hexadecimal to the class name and
// registers the class; its atom, 0 on failure.
ATOM gui_register_class(char* class_name, WNDPROC proc, HINSTANCE instance, HICON icon);
// Registers the classes and creates the main window and the console dialog.
bool gui_create_window(a_window_parms* parms);
// Adds the status line and the progress bar beside the close button.
void gui_create_progress();
void gui_show_window(const a_window_parms* parms);
void gui_show_focus();
void gui_free_window();
HWND gui_main_window();
HWND gui_console_dialog();
// Appends text to the control of the dialog, each line feed preceded by a
// carriage return (and a final line end when asked and missing), keeping
// the control below CONSOLE_TEXT_LIMIT characters.
void gui_edit_append(HWND dialog, int control_id, const char* text, bool add_line_end);

extern "C" {
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM w, LPARAM l);
INT_PTR CALLBACK ConsoleDlgProc(HWND dialog, UINT message, WPARAM w, LPARAM l);
}

// Shows the text in a window of the class and returns when it is closed.
void text_window(const char* class_name, const char* title, const char* text);
LRESULT CALLBACK text_window_proc(HWND window, UINT message, WPARAM w, LPARAM l);

// A list box that shows text line by line.
enum { TEXT_LIST_COMPLETE = 0x01 };  // the last entry is a complete line

struct text_list {
    HWND listBox;
    int32_t lineLimit;   // 0: none
    int32_t lineHeight;  // text height + external leading
    int32_t spare;
    uint8_t flags;
    char* pending;       // partial line not yet shown
};

text_list* text_list_create(HWND parent, int id, int32_t line_limit);
void text_list_set_tabs(text_list* view, int char_width);
void text_list_set_font(text_list* view, HFONT font);
void text_list_move(text_list* view, int x, int y, int width, int height);
void text_list_update(text_list* view);
void text_list_clear(text_list* view);
// Adds the lines of the text (length -1: up to its terminator); a lone CR
// ends a line that the next one replaces; text after the last break waits.
void text_list_append(text_list* view, const char* text, int length);
void text_list_add_line(text_list* view, const char* line);
void text_list_free(text_list* view);

// Rectangles.
int32_t clamp_value(int32_t value, int32_t low, int32_t high);
void rect_normalize(RECT* rect);
void rect_grow(RECT* rect, int32_t left, int32_t top, int32_t right, int32_t bottom);
void rect_client_to_screen(HWND window, RECT* rect);
void rect_screen_to_client(HWND window, RECT* rect);
// Moves the rectangle inside the outer one; when it is wider or taller,
// its left or top edge is aligned with the outer one's.
void rect_keep_inside(RECT* rect, const RECT* outer);
// Centres the rectangle on the outer one.
void rect_centre(RECT* rect, const RECT* outer);
// Centres the window on another (null: the desktop) and keeps it on the work area.
void window_centre_on(HWND window, HWND other);
// Moves a child to the given margins of its parent's client area (-1
// keeps that side where it is).
void window_move_to_margins(HWND child, int32_t left, int32_t top, int32_t right, int32_t bottom);
// The x position of a text of that width in the rectangle: 1 left, 2 centred, 3 right.
int32_t text_x_position(const RECT* rect, int32_t width, int alignment);
// A rectangle of the size at one of nine positions of the outer one
// (1 to 9, rows from the top, left to right).
void rect_at_position(RECT* result, const RECT* outer, int32_t width, int32_t height, int position);

// Shows a finished text (the usage) in the text window of the program.
void gui_show_text(const char* text);
