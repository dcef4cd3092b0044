// Windows, window classes, the message queue of each thread and its
// timers, dialogs from templates and the standard controls. Everything is
// headless: windows live in memory with their procedures and state, and
// drawing and geometry use fixed metrics (a 1024 x 768 screen whose work
// area leaves 40 pixels at the bottom; every font 7 pixels wide on average
// and 13 high with 3 pixels of external leading).
#pragma once

#include "base.h"
#include "resource.h"

typedef struct w32_hwnd_* HWND;
typedef struct w32_hmenu_* HMENU;
typedef struct w32_hgdi_* HGDIOBJ;
typedef HGDIOBJ HBRUSH;
typedef HGDIOBJ HBITMAP;
typedef HGDIOBJ HFONT;
typedef HGDIOBJ HPEN;
typedef HGDIOBJ HICON;
typedef HICON HCURSOR;
typedef struct w32_hdc_* HDC;
typedef DWORD COLORREF;
typedef WORD ATOM;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *LPSIZE;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA, *LPWNDCLASSA;

typedef struct tagWNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXA, *LPWNDCLASSEXA;

typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

typedef struct tagTEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICA, *LPTEXTMETRICA;

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP, *LPBITMAP;

typedef struct tagLOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[32];
} LOGFONTA, *LPLOGFONTA;

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

#define MAKEINTATOM(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SYSCOLORCHANGE 0x0015
#define WM_SHOWWINDOW 0x0018
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
#define WM_USER 0x0400
#define WM_APP 0x8000

#define SC_CLOSE 0xF060

// Edit control messages and styles.
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_SCROLLCARET 0x00B7
#define EM_GETLINECOUNT 0x00BA
#define EM_LINEINDEX 0x00BB
#define EM_LINELENGTH 0x00C1
#define EM_REPLACESEL 0x00C2
#define EM_GETLINE 0x00C4
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_LINEFROMCHAR 0x00C9
#define EM_SETREADONLY 0x00CF
#define EM_GETLIMITTEXT 0x00D5
#define ES_LEFT 0x0000
#define ES_MULTILINE 0x0004
#define ES_AUTOVSCROLL 0x0040
#define ES_AUTOHSCROLL 0x0080
#define ES_PASSWORD 0x0020
#define ES_READONLY 0x0800
#define EN_CHANGE 0x0300
#define EN_MAXTEXT 0x0501

// Button messages, styles and notifications.
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5
#define BS_PUSHBUTTON 0x0000
#define BS_DEFPUSHBUTTON 0x0001
#define BS_CHECKBOX 0x0002
#define BS_AUTOCHECKBOX 0x0003
#define BS_3STATE 0x0005
#define BS_AUTO3STATE 0x0006
#define BS_GROUPBOX 0x0007
#define BN_CLICKED 0
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002

// Static control styles.
#define SS_LEFT 0x0000
#define SS_BLACKFRAME 0x0007
#define SS_GRAYFRAME 0x0008
#define SS_ETCHEDFRAME 0x0012

// List box messages and styles.
#define LB_ADDSTRING 0x0180
#define LB_INSERTSTRING 0x0181
#define LB_DELETESTRING 0x0182
#define LB_RESETCONTENT 0x0184
#define LB_SETCURSEL 0x0186
#define LB_GETCURSEL 0x0188
#define LB_GETTEXT 0x0189
#define LB_SETSEL 0x0185
#define LB_GETSEL 0x0187
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_SELECTSTRING 0x018C
#define LB_GETTOPINDEX 0x018E
#define LB_FINDSTRING 0x018F
#define LB_GETSELCOUNT 0x0190
#define LB_GETSELITEMS 0x0191
#define LB_SETTABSTOPS 0x0192
#define LB_SETHORIZONTALEXTENT 0x0194
#define LB_SETTOPINDEX 0x0197
#define LB_GETITEMHEIGHT 0x01A1
#define LB_FINDSTRINGEXACT 0x01A2
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)
#define LBS_NOTIFY 0x0001
#define LBS_SORT 0x0002
#define LBS_MULTIPLESEL 0x0008
#define LBS_EXTENDEDSEL 0x0800
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define LBS_NOINTEGRALHEIGHT 0x0100
#define LBS_USETABSTOPS 0x0080
#define LBS_WANTKEYBOARDINPUT 0x0400

// Combo box messages and styles. A drop-down list offers only its items;
// a drop-down (or simple) combo box also has an edit part whose text is
// the window text.
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_SELECTSTRING 0x014D
#define CB_SETCURSEL 0x014E
#define CB_FINDSTRINGEXACT 0x0158
#define CB_ERR (-1)
#define CBS_SIMPLE 0x0001
#define CBS_DROPDOWN 0x0002
#define CBS_DROPDOWNLIST 0x0003
#define CBS_AUTOHSCROLL 0x0040
#define CBS_SORT 0x0100
#define CBN_SELCHANGE 1
#define CBN_EDITCHANGE 5

// Progress bar.
#define PROGRESS_CLASSA "msctls_progress32"
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_CLIENTEDGE 0x00000200L
#define DS_MODALFRAME 0x80L
#define DS_SETFONT 0x40L
#define CW_USEDEFAULT ((int)0x80000000)

// Class styles.
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_GLOBALCLASS 0x4000

// Show commands.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define HWND_TOP ((HWND)0)

// Window words.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC ((LONG)sizeof(LRESULT))
#define DWLP_USER ((LONG)(sizeof(LRESULT) + sizeof(DLGPROC)))

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// Message boxes.
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
#define MB_SERVICE_NOTIFICATION 0x00200000L
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// System metrics, colours and stock objects.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SPI_GETWORKAREA 0x0030
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17
#define SRCCOPY 0x00CC0020
#define OPAQUE 2
#define TRANSPARENT 1

// Images.
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x0000
#define LR_SHARED 0x8000
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)

#define STARTF_USESHOWWINDOW 0x00000001

// Window classes.
W32_EXPORT ATOM WINAPI RegisterClassA(const WNDCLASSA* wc);
W32_EXPORT ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc);
W32_EXPORT BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE instance);
W32_EXPORT BOOL WINAPI GetClassInfoA(HINSTANCE instance, LPCSTR name, LPWNDCLASSA wc);
W32_EXPORT int WINAPI GetClassNameA(HWND window, LPSTR buffer, int size);

// Windows.
W32_EXPORT HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title,
                                       DWORD style, int x, int y, int width, int height,
                                       HWND parent, HMENU menu, HINSTANCE instance,
                                       LPVOID param);
#define CreateWindowA(c, t, s, x, y, w, h, p, m, i, a) \
    CreateWindowExA(0, c, t, s, x, y, w, h, p, m, i, a)
W32_EXPORT BOOL WINAPI DestroyWindow(HWND window);
W32_EXPORT BOOL WINAPI IsWindow(HWND window);
W32_EXPORT LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM w, LPARAM l);
W32_EXPORT LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM w,
                                          LPARAM l);
W32_EXPORT LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index);
W32_EXPORT LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
W32_EXPORT LONG WINAPI GetWindowLongA(HWND window, int index);
W32_EXPORT LONG WINAPI SetWindowLongA(HWND window, int index, LONG value);
W32_EXPORT HWND WINAPI GetParent(HWND window);
W32_EXPORT HWND WINAPI GetDesktopWindow(void);
// The first top-level window of the class (null: any) and title (null: any).
W32_EXPORT HWND WINAPI FindWindowA(LPCSTR class_name, LPCSTR title);
W32_EXPORT HWND WINAPI GetDlgItem(HWND dialog, int id);
W32_EXPORT int WINAPI GetDlgCtrlID(HWND window);
W32_EXPORT DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD process_id);
W32_EXPORT BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text);
W32_EXPORT int WINAPI GetWindowTextA(HWND window, LPSTR buffer, int size);
W32_EXPORT int WINAPI GetWindowTextLengthA(HWND window);
W32_EXPORT BOOL WINAPI ShowWindow(HWND window, int command);
W32_EXPORT BOOL WINAPI UpdateWindow(HWND window);
W32_EXPORT BOOL WINAPI IsWindowVisible(HWND window);
W32_EXPORT BOOL WINAPI IsIconic(HWND window);
W32_EXPORT BOOL WINAPI EnableWindow(HWND window, BOOL enable);
W32_EXPORT BOOL WINAPI IsWindowEnabled(HWND window);
W32_EXPORT HWND WINAPI SetFocus(HWND window);
W32_EXPORT HWND WINAPI GetFocus(void);
W32_EXPORT BOOL WINAPI SetForegroundWindow(HWND window);
W32_EXPORT BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase);
W32_EXPORT BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
W32_EXPORT BOOL WINAPI SetWindowPos(HWND window, HWND after, int x, int y, int width, int height,
                                    UINT flags);
// A top-level window's rectangle is in screen coordinates, a child's too
// (as on Windows); client rectangles start at 0,0.
W32_EXPORT BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
W32_EXPORT BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
W32_EXPORT BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style);
W32_EXPORT BOOL WINAPI ClientToScreen(HWND window, LPPOINT point);
W32_EXPORT BOOL WINAPI ScreenToClient(HWND window, LPPOINT point);
W32_EXPORT int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
// The children of a window in the order they were made: GW_CHILD gives the
// first child, GW_HWNDNEXT the sibling made after the window.
#define GW_HWNDNEXT 2
#define GW_CHILD 5
W32_EXPORT HWND WINAPI GetWindow(HWND window, UINT command);
// The active window of the calling thread: the top-level window shown or
// activated last, null when it is gone.
W32_EXPORT HWND WINAPI GetActiveWindow(void);
W32_EXPORT HWND WINAPI SetActiveWindow(HWND window);
W32_EXPORT BOOL WINAPI SetPropA(HWND window, LPCSTR name, HANDLE data);
W32_EXPORT HANDLE WINAPI GetPropA(HWND window, LPCSTR name);
W32_EXPORT HANDLE WINAPI RemovePropA(HWND window, LPCSTR name);

// The message queue of the calling thread (made on first use) and timers.
W32_EXPORT BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM w, LPARAM l);
W32_EXPORT BOOL WINAPI PostThreadMessageA(DWORD thread_id, UINT message, WPARAM w, LPARAM l);
// Calls the window's procedure; a window of another thread gets the call
// on its own thread while it reads its queue, and the sender waits.
W32_EXPORT LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM w, LPARAM l);
W32_EXPORT BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT first, UINT last);
W32_EXPORT BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT remove);
W32_EXPORT BOOL WINAPI TranslateMessage(const MSG* msg);
W32_EXPORT LRESULT WINAPI DispatchMessageA(const MSG* msg);
W32_EXPORT void WINAPI PostQuitMessage(int exit_code);
W32_EXPORT BOOL WINAPI WaitMessage(void);
// Waits for the objects or, when the mask is not 0, for a message in the
// queue; WAIT_OBJECT_0 + count means a message is waiting.
W32_EXPORT DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles,
                                                  BOOL wait_all, DWORD milliseconds,
                                                  DWORD wake_mask);
#define QS_ALLINPUT 0x04FF
W32_EXPORT UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC proc);
W32_EXPORT BOOL WINAPI KillTimer(HWND window, UINT_PTR id);

// Dialogs from the RT_DIALOG templates of a module (resource.h).
W32_EXPORT HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND parent,
                                          DLGPROC proc, LPARAM param);
#define CreateDialogA(i, n, p, f) CreateDialogParamA(i, n, p, f, 0)
W32_EXPORT INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND parent,
                                          DLGPROC proc, LPARAM param);
#define DialogBoxA(i, n, p, f) DialogBoxParamA(i, n, p, f, 0)
// The same from a template in memory (resource.h).
W32_EXPORT HWND WINAPI CreateDialogIndirectParamA(HINSTANCE instance, const W32_DIALOG* dialog_template, HWND parent,
                                                  DLGPROC proc, LPARAM param);
W32_EXPORT INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE instance, const W32_DIALOG* dialog_template, HWND parent,
                                                  DLGPROC proc, LPARAM param);
W32_EXPORT BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
W32_EXPORT LRESULT WINAPI DefDlgProcA(HWND dialog, UINT message, WPARAM w, LPARAM l);
W32_EXPORT BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG msg);
W32_EXPORT BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect);
W32_EXPORT LONG WINAPI GetDialogBaseUnits(void);
W32_EXPORT LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM w,
                                              LPARAM l);
W32_EXPORT BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
W32_EXPORT UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
W32_EXPORT BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check);
W32_EXPORT UINT WINAPI IsDlgButtonChecked(HWND dialog, int id);
// The common controls are always there.
W32_EXPORT void WINAPI InitCommonControls(void);

// Menus: bars and pop-ups of items, each a text with a command id, a
// separator or a pop-up, made in memory or loaded from a module's RT_MENU
// templates (resource.h). A command id is looked for in the pop-ups too.
#define MF_BYCOMMAND 0x0000
#define MF_BYPOSITION 0x0400
#define MF_STRING 0x0000
#define MF_ENABLED 0x0000
#define MF_GRAYED 0x0001
#define MF_DISABLED 0x0002
#define MF_CHECKED 0x0008
#define MF_POPUP 0x0010
#define MF_SEPARATOR 0x0800
W32_EXPORT HMENU WINAPI CreateMenu(void);
W32_EXPORT HMENU WINAPI CreatePopupMenu(void);
// Destroys the menu with its pop-ups.
W32_EXPORT BOOL WINAPI DestroyMenu(HMENU menu);
W32_EXPORT BOOL WINAPI IsMenu(HMENU menu);
W32_EXPORT HMENU WINAPI LoadMenuA(HINSTANCE instance, LPCSTR name);
// Inserts before the item at position (MF_BYPOSITION; -1 or beyond the end
// appends) or before the item with that command id; with MF_POPUP, id is
// the pop-up's handle, which the menu then owns.
W32_EXPORT BOOL WINAPI InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR text);
W32_EXPORT BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);
// Sets MF_ENABLED, MF_GRAYED or MF_DISABLED; answers the item's former
// state (MF_GRAYED | MF_DISABLED bits), or -1 when there is no such item.
W32_EXPORT BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT flags);
W32_EXPORT HMENU WINAPI GetSubMenu(HMENU menu, int position);
W32_EXPORT int WINAPI GetMenuItemCount(HMENU menu);
// The command id of the item at position; -1 for a pop-up or no item.
W32_EXPORT UINT WINAPI GetMenuItemID(HMENU menu, int position);
// The item's flags (MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_POPUP,
// MF_SEPARATOR); -1 when there is no such item.
W32_EXPORT UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags);
W32_EXPORT int WINAPI GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags);

// The cursor (headless: remembered, never drawn).
W32_EXPORT HCURSOR WINAPI SetCursor(HCURSOR cursor);
W32_EXPORT HCURSOR WINAPI GetCursor(void);

// Message boxes: the caption and the text go to standard error and the
// default button is the answer, unless a hook answers.
W32_EXPORT int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
W32_EXPORT BOOL WINAPI MessageBeep(UINT type);

// Drawing and resources, headless.
W32_EXPORT HDC WINAPI GetDC(HWND window);
W32_EXPORT int WINAPI ReleaseDC(HWND window, HDC dc);
W32_EXPORT HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint);
W32_EXPORT BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint);
W32_EXPORT HDC WINAPI CreateCompatibleDC(HDC dc);
W32_EXPORT BOOL WINAPI DeleteDC(HDC dc);
W32_EXPORT HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
W32_EXPORT BOOL WINAPI DeleteObject(HGDIOBJ object);
W32_EXPORT HGDIOBJ WINAPI GetStockObject(int index);
W32_EXPORT int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
W32_EXPORT HBRUSH WINAPI CreateSolidBrush(COLORREF colour);
W32_EXPORT HFONT WINAPI CreateFontIndirectA(const LOGFONTA* font);
W32_EXPORT DWORD WINAPI GetSysColor(int index);
W32_EXPORT HBRUSH WINAPI GetSysColorBrush(int index);
W32_EXPORT COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour);
W32_EXPORT COLORREF WINAPI SetTextColor(HDC dc, COLORREF colour);
W32_EXPORT int WINAPI SetBkMode(HDC dc, int mode);
W32_EXPORT BOOL WINAPI GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics);
W32_EXPORT BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size);
W32_EXPORT BOOL WINAPI BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx,
                              int sy, DWORD rop);
W32_EXPORT BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
W32_EXPORT HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
W32_EXPORT HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);
W32_EXPORT HBITMAP WINAPI LoadBitmapA(HINSTANCE instance, LPCSTR name);
W32_EXPORT HANDLE WINAPI LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width,
                                    int height, UINT flags);
W32_EXPORT BOOL WINAPI DestroyIcon(HICON icon);
W32_EXPORT int WINAPI GetSystemMetrics(int index);
W32_EXPORT BOOL WINAPI SystemParametersInfoA(UINT action, UINT param, PVOID data, UINT win_ini);

// The process's start-up information (no show-window flag) and its
// command line, rebuilt from the process's arguments: a word that holds a
// blank, a carriage return, a line feed or a double quote, or is empty, is
// put in double quotes with its backslashes and double quotes escaped by a
// backslash (double-byte characters of the ANSI code page stay whole).
W32_EXPORT void WINAPI GetStartupInfoA(LPSTARTUPINFOA info);
W32_EXPORT LPSTR WINAPI GetCommandLineA(void);

// Not Windows calls: what stands in for the desktop around a program.
//
// The hook answers every message box in place of its default button (null
// restores the default).
typedef int (*w32_message_box_hook)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
W32_EXPORT void w32_set_message_box_hook(w32_message_box_hook hook);
// From now on SIGINT and SIGTERM post WM_CLOSE to the window (the main
// window of an interactive program); null stops that.
W32_EXPORT void w32_close_on_signals(HWND window);
// Once SIGINT or SIGTERM has posted WM_CLOSE to that window, the hook is
// called too, on a thread of its own: for a program whose window thread
// waits in a call the message cannot reach (a read from the network), to
// end that wait. Null removes it.
W32_EXPORT void w32_on_close_signal(void (*hook)(void));

// A modal dialog (DialogBoxParamA) is handed, once it is initialised and
// shown, to the dialog answerer of the process, which acts on it as a user
// would until it ends (the answerer of the dialogs a dialog opens in turn
// is called for each of them). Without an answerer the modal loop runs
// until something posted to it ends the dialog. Null removes the answerer;
// the one replaced is returned.
typedef void (*w32_dialog_answerer)(HWND dialog, void* context);
W32_EXPORT w32_dialog_answerer w32_set_dialog_answerer(w32_dialog_answerer answerer, void* context);
W32_EXPORT BOOL w32_dialog_answerer_installed(void);

// One action of a user on a dialog, written as a line:
//   text ID TEXT       types TEXT into an edit (up to its limit) or the edit
//                      part of a combo box
//   select ID TEXT     picks the entry TEXT of a list or combo box (in a
//                      list of several selections, adds it to them)
//   unselect ID TEXT   takes the entry off a list's selections
//   check ID, uncheck ID   ticks or clears a check box (one its dialog
//                      sets, BS_CHECKBOX or BS_3STATE, is clicked until it
//                      shows the state)
//   click ID           presses a button
//   ok, cancel         presses Enter or Escape
//   show               asks to see the dialog
// ID is a control id, or ok (1) or cancel (2). TEXT is the rest of the
// line after one blank. A disabled control takes no action, as for a user.
// Blank lines and lines starting with # are no action.
#define W32_DIALOG_ACTED 0
#define W32_DIALOG_ENDED 1
#define W32_DIALOG_SHOW 2
#define W32_DIALOG_BAD (-1)
// Carries out the line; W32_DIALOG_ENDED once the dialog has ended, and
// W32_DIALOG_BAD with the reason in error for a line that cannot be done.
W32_EXPORT int w32_dialog_act(HWND dialog, const char* line, char* error, int size);
// The dialog as a person would read it: its title, then one line per
// control in tab order (a password edit shows no text). Like snprintf:
// the length of the whole text, of which size - 1 bytes are copied.
W32_EXPORT int w32_dialog_describe(HWND dialog, char* buffer, int size);
// Makes the lines of the script the answerer of every modal dialog: each
// dialog takes the lines that follow until it ends; a dialog still open
// when the lines run out, or after a line that cannot be done (reported
// on standard error), is cancelled. "show" writes the dialog to standard
// output. Null or "" removes the answerer.
W32_EXPORT void w32_set_dialog_script(const char* script);
