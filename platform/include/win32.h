// win32.h - the one header that shell/ and scene/ include.
//
// On Windows it is simply the real API (<windows.h>) plus OpenGL and GLU.
// On Linux it declares the Win32 subset that Keraunel uses, implemented by
// platform/ over X11; only what the program calls is declared, so a name
// that is missing here is a compile or link error, never a silent stub.
//
// Types follow the Windows ABI of the build: on 64-bit Linux the layout is
// the Win64 one (LONG and DWORD are 32 bits, WPARAM/LPARAM/LRESULT are
// pointer-sized). Handle values always fit in 32 bits: a window handle is
// the X window id.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <GL/gl.h>
#include <GL/glu.h>
#else

#include <stddef.h>
#include <stdint.h>

#include <GL/gl.h>
#include <GL/glu.h>

// ---------------------------------------------------------------- base types
#define WINAPI
#define CALLBACK
#ifndef APIENTRY  // <GL/gl.h> above may already define it
#define APIENTRY
#endif
#define CONST const

// A plain int, so a true result need not be 1; test it against zero rather than against TRUE.
typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
// Fixed-width types stand in for long here because long is 64 bits on 64-bit Linux; using it would
// widen every structure field declared DWORD, LONG or ULONG.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int INT;
typedef unsigned int UINT;
typedef short SHORT;
typedef unsigned short USHORT;
typedef char CHAR;
typedef float FLOAT;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
// Pointer-sized, so a message can carry a pointer such as a WINDOWPOS or CREATESTRUCTA. Passing
// one through UINT or DWORD would cut off its upper half on a 64-bit build.
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef DWORD COLORREF;
typedef void VOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* PVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef LONG LSTATUS;
typedef LONG HRESULT;

#define TRUE 1
#define FALSE 0

// Gives each handle kind its own incomplete struct, so an HDC passed where an HWND is expected
// fails to compile and no handle can be dereferenced. DECLARE_KERAUNEL_HANDLE(HWND) declares
// struct HWND__ and then typedefs HWND as a pointer to it; the final semicolon comes from the
// place of use.
#define DECLARE_KERAUNEL_HANDLE(name) \
  struct name##__;                    \
  typedef struct name##__* name

DECLARE_KERAUNEL_HANDLE(HWND);
DECLARE_KERAUNEL_HANDLE(HINSTANCE);
DECLARE_KERAUNEL_HANDLE(HDC);
DECLARE_KERAUNEL_HANDLE(HGLRC);
DECLARE_KERAUNEL_HANDLE(HICON);
DECLARE_KERAUNEL_HANDLE(HBRUSH);
DECLARE_KERAUNEL_HANDLE(HMENU);
DECLARE_KERAUNEL_HANDLE(HKEY);
DECLARE_KERAUNEL_HANDLE(HIMC);
DECLARE_KERAUNEL_HANDLE(HRGN);
DECLARE_KERAUNEL_HANDLE(HFONT);
// An alias rather than a distinct handle type: the compiler accepts an icon for a cursor, and
// overloads cannot tell the two apart.
typedef HICON HCURSOR;
typedef HINSTANCE HMODULE;
typedef void* HGDIOBJ;
typedef void* HANDLE;
typedef HKEY* PHKEY;

// A placeholder signature. Cast the result of GetProcAddress to the function's real type before
// calling it, or the arguments and return value will not match.
typedef INT_PTR (*FARPROC)(void);
typedef LRESULT (CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// Same parameters as WNDPROC but a different contract: for most messages the return value says
// whether the message was handled, and the message's own result goes through DWLP_MSGRESULT.
typedef INT_PTR (CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *LPPOINT;

// Right and bottom are exclusive, so the width is right - left: left 10 and right 30 cover 20
// pixels, columns 10 to 29. A rectangle with right <= left or bottom <= top is empty.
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
} WNDCLASSA;

typedef struct tagCREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  // Height comes before width and y before x, the reverse of the CreateWindowExA argument order.
  // Fill these by name; a positional initialiser in the usual order would swap them.
  int cy;
  int cx;
  int y;
  int x;
  // Signed here although CreateWindowExA takes a DWORD, so a WS_POPUP window shows a negative
  // style. Test bits with & instead of comparing magnitudes.
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTA;

// A position change, as WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED carry it.
typedef struct tagWINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
} WINDOWPOS, *LPWINDOWPOS;

// WM_NCCALCSIZE with wParam TRUE: the new window rectangle, the old one and
// the old client rectangle, in the parent's client coordinates.
typedef struct tagNCCALCSIZE_PARAMS {
  RECT rgrc[3];
  LPWINDOWPOS lppos;
} NCCALCSIZE_PARAMS, *LPNCCALCSIZE_PARAMS;

typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

typedef struct _OSVERSIONINFOA {
  // The caller sets this to the structure's size before calling GetVersionExA, which uses it to
  // recognise the layout.
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef struct tagPIXELFORMATDESCRIPTOR {
  // Size of this structure in bytes. The fields pack without gaps: 4 bytes of WORDs, 4 of flags,
  // 20 single bytes and 12 of masks make 40, so adding or reordering a field breaks the standard
  // layout.
  WORD nSize;
  WORD nVersion;
  DWORD dwFlags;
  BYTE iPixelType;
  BYTE cColorBits;
  BYTE cRedBits;
  BYTE cRedShift;
  BYTE cGreenBits;
  BYTE cGreenShift;
  BYTE cBlueBits;
  BYTE cBlueShift;
  BYTE cAlphaBits;
  BYTE cAlphaShift;
  BYTE cAccumBits;
  BYTE cAccumRedBits;
  BYTE cAccumGreenBits;
  BYTE cAccumBlueBits;
  BYTE cAccumAlphaBits;
  BYTE cDepthBits;
  BYTE cStencilBits;
  BYTE cAuxBuffers;
  BYTE iLayerType;
  BYTE bReserved;
  DWORD dwLayerMask;
  DWORD dwVisibleMask;
  DWORD dwDamageMask;
} PIXELFORMATDESCRIPTOR, *LPPIXELFORMATDESCRIPTOR;

// Processor faults, as the fault guard sees them.
#define EXCEPTION_MAXIMUM_PARAMETERS 15
typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  // Just the first NumberParameters entries carry meaning. For an access violation, entry 0 tells
  // the kind of access and entry 1 holds the address that was touched.
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;
typedef struct _CONTEXT CONTEXT, *PCONTEXT;  // opaque here
typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS, *LPEXCEPTION_POINTERS;
// The filter answers with one of the three EXCEPTION_ dispositions below.
// EXCEPTION_CONTINUE_EXECUTION retries the faulting instruction, so it loops unless the cause has
// been removed.
typedef LONG (WINAPI* LPTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS*);

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u

// ---------------------------------------------------------------- macros
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
// Tells a numeric resource ID from a name pointer by the bits above the low 16: 32512 >> 16 is 0,
// so it is an ID. Null also passes as ID 0. Check this before reading the argument as a string.
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
// Each half is cut to 16 bits first, so a negative low half cannot spill into the high one:
// MAKELONG(-1, 2) is 0x0002FFFF. The high half is widened to DWORD before the shift, because a
// WORD would promote to signed int and could overflow.
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
// The DWORD step stops sign extension on 64-bit builds: MAKELONG(0, 0x8000) is negative, and
// without the step the upper 32 bits of the WPARAM would all be set. MAKELPARAM relies on the same
// step.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
// Going through short restores the sign. An x of -5, possible while the mouse is captured outside
// the window, is packed as 0xFFFB; LOWORD alone would read it as 65531.
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
// Red is the lowest byte and blue the third: RGB(0x12, 0x34, 0x56) is 0x00563412, the reverse of
// the usual 0xRRGGBB order. Each component is cut to a byte, so 256 becomes 0.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))

// ---------------------------------------------------------------- messages
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
// Makes GetMessageA return 0, which ends the usual message loop. It belongs to the queue rather
// than to a window, so a window procedure does not receive it through dispatch.
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_GETMINMAXINFO 0x0024
#define WM_NEXTDLGCTL 0x0028
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
// lParam points to a WINDOWPOS that the receiver may edit to alter the pending change; by
// WM_WINDOWPOSCHANGED the change has been made.
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_POWER 0x0048
#define WM_NOTIFY 0x004E
#define WM_HELP 0x0053
#define WM_CONTEXTMENU 0x007B
#define WM_NCCREATE 0x0081
// Arrives after WM_DESTROY as the window's last message, which makes it the place to free
// per-window data. At the other end of the window's life, WM_NCCREATE comes before WM_CREATE.
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEMOVE 0x0200
// The nine button messages run in threes, down, up and double-click, so the same action on the
// next button is 3 higher: 0x0201, 0x0204, 0x0207.
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
// Unlike the other mouse messages here, lParam holds screen coordinates. The high word of wParam
// is a signed wheel distance, so read it through short.
#define WM_MOUSEWHEEL 0x020A
#define WM_POWERBROADCAST 0x0218
#define WM_USER 0x0400
// Private messages of a window class start at WM_USER and those of an application at WM_APP.
// DM_GETDEFID and DM_SETDEFID occupy the first two WM_USER values, so a dialog must not reuse
// those.
#define WM_APP 0x8000

#define PWR_OK 1
// Shares the value 1 with PWR_OK without conflict: this one is a WM_POWER event in wParam, while
// PWR_OK is the reply.
#define PWR_SUSPENDREQUEST 1
#define PWR_SUSPENDRESUME 2
#define PWR_CRITICALRESUME 3

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

#define SIZE_RESTORED 0

#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010

#define HTCLIENT 1

// WM_SYSCOMMAND values
#define SC_SIZE 0xF000
// The low four bits of a WM_SYSCOMMAND wParam are used by the system, so mask with 0xFFF0 before
// comparing: 0xF012 becomes 0xF010, SC_MOVE.
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_NEXTWINDOW 0xF040
#define SC_PREVWINDOW 0xF050
#define SC_CLOSE 0xF060
#define SC_KEYMENU 0xF100
#define SC_RESTORE 0xF120
#define SC_TASKLIST 0xF130
#define SC_SCREENSAVE 0xF140

// PeekMessage
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// Virtual keys
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
// From here the codes no longer match ASCII control characters: 0x25 is '%' as a character,
// VK_DELETE is '.' and VK_F1 is 'p'. Compare these with WM_KEYDOWN values, never with WM_CHAR
// values.
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_F1 0x70
#define VK_F4 0x73

// ---------------------------------------------------------------- styles
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
// Without this class style the second press of a double-click arrives as another button-down
// message instead of a DBLCLK one.
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020

// Zero, so it cannot be tested with &; a window is overlapped when neither WS_POPUP nor WS_CHILD
// is set.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
// Two bits, WS_BORDER | WS_DLGFRAME. Compare (style & WS_CAPTION) == WS_CAPTION, since a nonzero
// test would also accept a window with just a border.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L

// The smallest int, -2147483648, serves as a marker that is no plausible position or size. Check
// for it before doing arithmetic on the value.
#define CW_USEDEFAULT ((int)0x80000000)

#define DS_SETFONT 0x40L
// The low 16 style bits are read according to the window class: 0x80 is DS_MODALFRAME on a dialog,
// SS_NOPREFIX on a static and ES_AUTOHSCROLL on an edit control.
#define DS_MODALFRAME 0x80L
#define DS_CENTER 0x0800L

#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_ICON 0x00000003L
// The static types are numbers, not flags: SS_ICON (3) equals SS_CENTER | SS_RIGHT. Mask with this
// first, then compare for equality.
#define SS_TYPEMASK 0x0000001FL
#define SS_NOPREFIX 0x00000080L
#define SS_SUNKEN 0x00001000L

#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L

#define ES_LEFT 0x0000L
#define ES_PASSWORD 0x0020L
#define ES_AUTOHSCROLL 0x0080L

#define IDOK 1
#define IDCANCEL 2

#define MB_OK 0x00000000L
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
// The icon choice is a number within these bits: MB_ICONEXCLAMATION (0x30) contains the bits of
// both MB_ICONHAND and MB_ICONQUESTION, so mask and compare instead of testing bits.
#define MB_ICONMASK 0x000000F0L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define HWND_TOP ((HWND)0)
// A marker with all bits set, not a window. It is meaningful as the insert-after argument of
// SetWindowPos; HWND_TOP in the same place is simply null.
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)

#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define DWLP_MSGRESULT 0

#define BN_CLICKED 0

// Dialog and control messages the dialog manager answers.
#define EN_CHANGE 0x0300
#define EN_MAXTEXT 0x0501
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5
#define BM_CLICK 0x00F5
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
// Placed in the high word of the DM_GETDEFID reply, with the button ID in the low word, so that a
// reply of 0 can mean that no default button exists.
#define DC_HASDEFID 0x534B
#define DLGC_WANTCHARS 0x0080
#define DLGC_BUTTON 0x2000

// ---------------------------------------------------------------- GDI
#define BITSPIXEL 12
#define HORZRES 8
#define VERTRES 10
#define LOGPIXELSY 90

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5

#define COLOR_BTNFACE 15
// As a class background brush, a colour index is passed plus one, (HBRUSH)(COLOR_WINDOW + 1), so
// that index 0 does not turn into a null brush.
#define COLOR_WINDOW 5

#define NULLREGION 1
#define SIMPLEREGION 2
// The failure result of GetClipBox. As a macro with so common a name, it replaces the word ERROR
// wherever this header is included, enumerators included.
#define ERROR 0

#define PFD_DOUBLEBUFFER 0x00000001
#define PFD_STEREO 0x00000002
#define PFD_DRAW_TO_WINDOW 0x00000004
#define PFD_DRAW_TO_BITMAP 0x00000008
#define PFD_SUPPORT_GDI 0x00000010
#define PFD_SUPPORT_OPENGL 0x00000020
// Zero, so a cleared PIXELFORMATDESCRIPTOR already asks for RGBA; the same holds for
// PFD_MAIN_PLANE and iLayerType.
#define PFD_TYPE_RGBA 0
#define PFD_TYPE_COLORINDEX 1
#define PFD_MAIN_PLANE 0

#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDI_HAND MAKEINTRESOURCEA(32513)
#define IDI_QUESTION MAKEINTRESOURCEA(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEA(32515)
#define IDI_ASTERISK MAKEINTRESOURCEA(32516)
#define IDI_ERROR IDI_HAND
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_INFORMATION IDI_ASTERISK
// Has the same number as IDI_APPLICATION; the loading function, LoadCursorA or LoadIconA, decides
// which resource is meant.
#define IDC_ARROW MAKEINTRESOURCEA(32512)

// ---------------------------------------------------------------- KERNEL
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

#define SPI_SETSCREENSAVERRUNNING 0x0061
#define SPI_SCREENSAVERRUNNING SPI_SETSCREENSAVERRUNNING

// The registry functions return these codes directly as LSTATUS, so success is zero there, the
// opposite of the BOOL functions.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MORE_DATA 234L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_INVALID_WINDOW_HANDLE 1400L

// The cast through LONG makes the value negative, so on a 64-bit build widening fills the upper
// half with ones. Compare against these macros, because a key built from unsigned 0x80000000 would
// differ.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define REG_NONE 0
// Stored string data may lack its terminating null, so a reader should leave room for one and add
// it.
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_DIALOG MAKEINTRESOURCEA(5)
// Strings are stored in blocks of 16, and the resource ID is the block number plus one: string 100
// is in block 100 / 16 + 1 = 7, at index 4.
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)

// The standard dialog template header and item header; in memory each is
// followed by its variable-length fields (see DialogBoxIndirectParamA).
#pragma pack(push, 2)
typedef struct {
  // Two-byte packing keeps this header at 4 + 4 + 2 + 8 = 18 bytes; default alignment would pad it
  // to 20, and the variable-length fields that follow would be read two bytes late.
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  // Position and size are in dialog units, which depend on the dialog's font, and must be
  // converted to pixels before creating windows.
  short x;
  short y;
  short cx;
  short cy;
} DLGTEMPLATE, *LPDLGTEMPLATEA;
typedef const DLGTEMPLATE* LPCDLGTEMPLATEA;
typedef struct {
  // Also 18 bytes under the packing. In a template each item header starts on a 4-byte boundary,
  // so a walker rounds its offset up after the previous item's variable fields.
  DWORD style;
  DWORD dwExtendedStyle;
  short x;
  short y;
  short cx;
  short cy;
  WORD id;
} DLGITEMTEMPLATE;
#pragma pack(pop)

#define INFINITE 0xFFFFFFFFu

// ---------------------------------------------------------------- functions
#ifdef __cplusplus
extern "C" {
#endif

// Entry point the program defines; the platform's main() calls it.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);

// Process services
LPSTR WINAPI GetCommandLineA(void);
LPSTR WINAPI CharNextA(LPCSTR lpsz);
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
// The compiler may drop whatever follows a call, so an implementation that returned would run into
// undefined behaviour.
__attribute__((noreturn)) void WINAPI ExitProcess(UINT uExitCode);
// Wraps to 0 after 2^32 ms, about 49.7 days. Measure by unsigned subtraction: from 0xFFFFFF00 to
// 0x00000100 gives 0x200, or 512 ms, while comparing the two values directly would fail.
DWORD WINAPI GetTickCount(void);
void WINAPI Sleep(DWORD dwMilliseconds);
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);
BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter);
LONG WINAPI UnhandledExceptionFilter(EXCEPTION_POINTERS* ExceptionInfo);

// Modules
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Registry
LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
// lpcbData works both ways: the buffer's size in bytes on entry, the data's size on return. Set it
// again before each call that reuses the variable.
LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS WINAPI RegCloseKey(HKEY hKey);

// Windows and classes
ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass);
// The window procedure runs before this returns, with WM_NCCREATE and WM_CREATE, so it must not
// rely on the variable that will receive the handle. For a child window, hMenu carries the control
// ID.
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
BOOL WINAPI DestroyWindow(HWND hWnd);
BOOL WINAPI IsWindow(HWND hWnd);
BOOL WINAPI IsWindowVisible(HWND hWnd);
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
BOOL WINAPI UpdateWindow(HWND hWnd);
HWND WINAPI GetParent(HWND hWnd);
BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
HWND WINAPI GetForegroundWindow(void);
BOOL WINAPI SetForegroundWindow(HWND hWnd);
HWND WINAPI SetFocus(HWND hWnd);
HWND WINAPI GetFocus(void);
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable);
BOOL WINAPI IsWindowEnabled(HWND hWnd);
BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString);
// nMaxCount includes the terminating null: a buffer of 8 holds at most 7 characters, and longer
// text is cut.
int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex);
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Messages
BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// Call it before DispatchMessageA; it queues a character message for a key press and leaves the
// key message itself unchanged.
BOOL WINAPI TranslateMessage(const MSG* lpMsg);
LRESULT WINAPI DispatchMessageA(const MSG* lpMsg);
// Returns before the message is handled, so lParam must not point to a local variable.
// SendMessageA waits for the result, which makes such pointers usable there.
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
void WINAPI PostQuitMessage(int nExitCode);
// The number is assigned at run time, the same for equal strings, so compare it with if; it cannot
// be a case label.
UINT WINAPI RegisterWindowMessageA(LPCSTR lpString);

// Timers
UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// Painting and GDI
HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect);
BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);
HDC WINAPI GetDC(HWND hWnd);
// Pairs with GetDC; a DC from BeginPaint is given back through EndPaint instead.
int WINAPI ReleaseDC(HWND hWnd, HDC hDC);
int WINAPI GetClipBox(HDC hdc, LPRECT lprect);
int WINAPI GetDeviceCaps(HDC hdc, int index);
HGDIOBJ WINAPI GetStockObject(int i);
int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
HWND WINAPI WindowFromDC(HDC hDC);

// Cursor and icons
HCURSOR WINAPI SetCursor(HCURSOR hCursor);
BOOL WINAPI GetCursorPos(LPPOINT lpPoint);
HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);

// Dialogs, message boxes and resources
INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam);
INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA hDialogTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam);
int WINAPI GetDlgCtrlID(HWND hWnd);
LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
// Does not leave the dialog procedure: it marks the dialog as finished, and the DialogBox call
// returns nResult once the procedure has returned to the modal loop.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult);
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

// Pixel formats, presentation and WGL
int WINAPI ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* ppfd);
// A window's pixel format can be set once and must be in place before wglCreateContext is called
// on its DC.
BOOL WINAPI SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR* ppfd);
int WINAPI DescribePixelFormat(HDC hdc, int iPixelFormat, UINT nBytes, LPPIXELFORMATDESCRIPTOR ppfd);
BOOL WINAPI SwapBuffers(HDC hdc);
HGLRC WINAPI wglCreateContext(HDC hdc);
// Binds the context to the calling thread, and OpenGL calls need one bound. A null hglrc releases
// the current context, which is the orderly step before wglDeleteContext.
BOOL WINAPI wglMakeCurrent(HDC hdc, HGLRC hglrc);
BOOL WINAPI wglDeleteContext(HGLRC hglrc);
HGLRC WINAPI wglGetCurrentContext(void);

#ifdef __cplusplus
}
#endif

#endif  // _WIN32
