// What the Win32 kit's files share and nothing outside them sees: the window
// classes and messages of its own, the top-level style, the fonts' order, the
// conversions between the program's UTF-8 and the window system's wide texts,
// and the window procedures that the kit's controls are given.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "kit/win32/win32_kit.h"

namespace qm4200::kit::win32_internal {

// The DPI at which the kit's and the program's pixel sizes are as written.
inline constexpr int kDesignDpi = USER_DEFAULT_SCREEN_DPI;

// The private message that wakes the window thread for queued calls.
inline constexpr UINT kWakeMessage = WM_APP + 1;

// The kit's own window classes.
inline constexpr const wchar_t* kContainerClass = L"Qm4200KitContainer";
inline constexpr const wchar_t* kButtonClass = L"Qm4200KitButton";
inline constexpr const wchar_t* kMessageClass = L"Qm4200KitMessages";
inline constexpr const wchar_t* kPlotClass = L"Qm4200KitPlot";

// A sizing border: the window can be resized, its layout following.
inline constexpr DWORD kTopLevelStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
inline constexpr DWORD kTopLevelExStyle = 0;

// The kit's fonts, in the order the kit keeps them.
enum FontIndex { kNormalFont = 0, kBoldFont = 1, kFixedFont = 2, kFixedBoldFont = 3 };

std::wstring wide(std::string_view text);
std::string narrow(const std::wstring& text);
std::wstring windowText(HWND window);
// The text a multi-line field shows: every line ends with "\r\n", as the
// control needs, whatever line ends the text came with.
std::wstring shownText(std::string_view text);
// What the user typed, with plain line feeds.
std::string typedText(HWND control);

// Registers the kit's window classes, once, and the common controls it uses.
void registerClasses();
// The subclass procedures of the check boxes and text fields, and of the
// progress bar.
LRESULT CALLBACK forwardingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR handleId, DWORD_PTR kitPointer);
LRESULT CALLBACK progressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              UINT_PTR handleId, DWORD_PTR kitPointer);

// One of the kit's fonts, its character height scaled to the DPI.
HFONT makeFont(bool fixedPitch, bool bold, int dpi);
// The DPI of the screen the kit starts on.
int screenDpi();

}  // namespace qm4200::kit::win32_internal
