// The Win32 backend of the window kit: the native side of the shared tree.
#include "kit/win32/win32_kit.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <optional>

#include "kit/colours.h"

namespace qm4200::kit {

namespace {

// Between a check box's box and its caption.
constexpr int kCheckBoxGap = 6;
// Character heights of the kit's fonts, in pixels at 96 DPI.
constexpr int kFontPixels = 11;
// The DPI at which the kit's and the program's pixel sizes are as written.
constexpr int kDesignDpi = USER_DEFAULT_SCREEN_DPI;
// The distance between a multi-line field's tab stops, in dialog units
// (quarters of the font's average character): 11 characters, which is where
// the 80 px stops of Qt's text fields fall in its fixed-pitch font, so that a
// label of 8 characters between two tabs ends before the second stop there
// as here (the control's own 8 characters would push its value one stop on).
constexpr UINT kTabStopDialogUnits = 44;
// How far a click on a scroll bar's arrow, or a notch of the mouse wheel,
// scrolls the window's content.
constexpr int kScrollLine = 20;

// The kit's mouse events are the window system's own messages.
static_assert(kLeftButtonDown == WM_LBUTTONDOWN && kLeftButtonUp == WM_LBUTTONUP &&
              kPressCancelled == WM_CAPTURECHANGED);

// The private message that wakes the window thread for queued calls.
constexpr UINT kWakeMessage = WM_APP + 1;

constexpr const wchar_t* kContainerClass = L"Qm4200KitContainer";
constexpr const wchar_t* kButtonClass = L"Qm4200KitButton";
constexpr const wchar_t* kMessageClass = L"Qm4200KitMessages";
constexpr const wchar_t* kPlotClass = L"Qm4200KitPlot";
// A sizing border: the window can be resized, its layout following.
constexpr DWORD kTopLevelStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
constexpr DWORD kTopLevelExStyle = 0;

enum FontIndex { kNormalFont = 0, kBoldFont = 1, kFixedFont = 2, kFixedBoldFont = 3 };

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), length);
    return result;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), length, nullptr, nullptr);
    return result;
}

std::wstring windowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

// The text a multi-line field shows: every line ends with "\r\n", as the
// control needs, whatever line ends the text came with.
std::wstring shownText(std::string_view text) {
    std::wstring shown;
    shown.reserve(text.size() + text.size() / 16);
    for (const wchar_t ch : wide(text)) {
        if (ch == L'\r') continue;
        if (ch == L'\n') shown.push_back(L'\r');
        shown.push_back(ch);
    }
    return shown;
}

// What the user typed, with plain line feeds.
std::string typedText(HWND control) {
    std::wstring text = windowText(control);
    std::wstring plain;
    plain.reserve(text.size());
    for (const wchar_t ch : text) {
        if (ch != L'\r') plain.push_back(ch);
    }
    return narrow(plain);
}

COLORREF toColorRef(Colour colour) {
    const Rgb rgb = toRgb(colour);
    return RGB(rgb.red, rgb.green, rgb.blue);
}

Win32Kit* kitOf(HWND window) {
    return reinterpret_cast<Win32Kit*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Keeps the kit given at creation with the window.
void keepKit(HWND window, LPARAM createParameters) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(createParameters);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
}

// Over the whole window: a single-line field's client area leaves out the
// strip above its line.
bool releasedOver(HWND window, LPARAM position) {
    RECT area;
    GetWindowRect(window, &area);
    POINT at{static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
    ClientToScreen(window, &at);
    return PtInRect(&area, at) != FALSE;
}

// Moves the focus in a top-level window to the next or previous control with
// a tab stop, selecting a text field's text, as a dialog box does on Tab.
void moveFocus(HWND root, bool previous) {
    HWND from = GetFocus();
    HWND target = GetNextDlgTabItem(root, from == root ? nullptr : from, previous ? TRUE : FALSE);
    if (target == nullptr) return;
    if ((SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) != 0) {
        SendMessageW(target, EM_SETSEL, 0, -1);
    }
    SetFocus(target);
}

// The main window and the child PANELs and HIDDEN_FRAMEs: they paint their
// background (and a child PANEL its frame), give their controls their colours
// and pass on what their controls and menus tell them.
LRESULT CALLBACK containerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) keepKit(window, lParam);
    Win32Kit* kit = kitOf(window);
    if (kit == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            kit->paintContainer(kit->handleOf(window), dc);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            if (HBRUSH brush = kit->controlColours(reinterpret_cast<HWND>(lParam),
                                                   reinterpret_cast<HDC>(wParam))) {
                return reinterpret_cast<LRESULT>(brush);
            }
            break;
        case WM_COMMAND:
            if (HIWORD(wParam) == EN_CHANGE) kit->textEdited(reinterpret_cast<HWND>(lParam));
            if (HIWORD(wParam) == BN_CLICKED) kit->checkBoxClicked(reinterpret_cast<HWND>(lParam));
            return 0;
        case WM_ENTERIDLE:
            if (wParam == MSGF_MENU) kit->popupIdle(reinterpret_cast<HWND>(lParam));
            return 0;
        case WM_CLOSE:
            kit->windowClosed(window);
            return 0;
        // The top-level window's own scroll bars (a control's come with a handle).
        case WM_HSCROLL:
        case WM_VSCROLL:
            if (lParam == 0) {
                kit->scrollContent(window, message == WM_VSCROLL ? SB_VERT : SB_HORZ,
                                   LOWORD(wParam));
                return 0;
            }
            break;
        case WM_MOUSEWHEEL:
            // Turned over a child that does not scroll, or over the window.
            if (kit->wheelContent(window, GET_WHEEL_DELTA_WPARAM(wParam))) return 0;
            break;
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) kit->windowSized(window);
            break;
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
            kit->leastTrackSize(window, &limits->ptMinTrackSize.x, &limits->ptMinTrackSize.y);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The painted push button. The press takes the mouse, so the release comes
// back here wherever it happens; the kit's handler sees both.
LRESULT CALLBACK buttonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) keepKit(window, lParam);
    Win32Kit* kit = kitOf(window);
    if (kit == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            kit->paintButton(kit->handleOf(window), dc);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            const Handle handle = kit->handleOf(window);
            // Focused by a click, as a push button is.
            SetFocus(window);
            SetCapture(window);
            kit->deliver(handle, kLeftButtonDown);
            return 0;
        }
        // Space presses as it goes down and releases as it comes up; Enter
        // clicks. Bit 30 is set for a key held down and repeating.
        case WM_KEYDOWN:
        case WM_KEYUP:
            if (wParam == VK_SPACE || wParam == VK_RETURN) {
                kit->buttonKey(window, static_cast<unsigned>(wParam), message == WM_KEYDOWN,
                               message == WM_KEYDOWN && (lParam & (1 << 30)) != 0);
                return 0;
            }
            break;
        case WM_SETFOCUS:
            InvalidateRect(window, nullptr, TRUE);
            return 0;
        case WM_KILLFOCUS:
            kit->buttonFocusLost(window);
            InvalidateRect(window, nullptr, TRUE);
            return 0;
        case WM_LBUTTONUP:
            kit->deliver(kit->handleOf(window),
                         releasedOver(window, lParam) ? kLeftButtonUp : kPressCancelled);
            return 0;
        case WM_CAPTURECHANGED:
            kit->deliver(kit->handleOf(window), kPressCancelled);
            return 0;
        // As a control does, it tells the font it draws its caption in.
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(kit->buttonFont(window));
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool isEditControl(HWND window) {
    wchar_t name[8] = {};
    GetClassNameW(window, name, 8);
    return lstrcmpiW(name, L"Edit") == 0;
}

bool isSingleLineEdit(HWND window) {
    return isEditControl(window) &&
           (GetWindowLongPtrW(window, GWL_STYLE) & static_cast<LONG_PTR>(ES_MULTILINE)) == 0;
}

// Pastes the clipboard's text into a single-line field in place of its
// selection, without the text's line breaks (the control would cut the text
// at the first).
void pasteWithoutLineBreaks(HWND edit) {
    if (OpenClipboard(edit) == FALSE) return;
    std::wstring text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* locked = static_cast<const wchar_t*>(GlobalLock(data))) {
            for (const wchar_t* at = locked; *at != L'\0'; ++at) {
                if (*at != L'\r' && *at != L'\n') text.push_back(*at);
            }
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
}

// The height of a line of text in a control's font.
int lineHeightOf(HWND control) {
    const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    if (old != nullptr) SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return static_cast<int>(metrics.tmHeight);
}

// A single-line field draws its line at the top of its client area, so the
// client area is made to start where the line is centred in the field, and
// the strip above it is painted in the field's background.
void centreLineIn(HWND edit, RECT& client) {
    const int room = client.bottom - client.top - lineHeightOf(edit);
    if (room > 1) client.top += room / 2;
}

void paintAboveLine(HWND edit, Win32Kit& kit) {
    RECT outer;
    RECT client;
    GetWindowRect(edit, &outer);
    GetClientRect(edit, &client);
    MapWindowPoints(edit, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
    OffsetRect(&client, -outer.left, -outer.top);
    // Inside the border, as wide as the client area.
    const RECT strip{client.left, client.left, client.right, client.top};
    if (strip.bottom <= strip.top) return;
    HDC dc = GetWindowDC(edit);
    if (HBRUSH ground = kit.controlColours(edit, dc)) FillRect(dc, &strip, ground);
    ReleaseDC(edit, dc);
}

// The check boxes and text fields: the system's controls, with the left
// button's press and release handed to the kit's handler before the control's
// own handling; an answer of 1 consumes them. A single-line field takes no
// line break, typed or pasted; Ctrl+A selects a field's whole text.
LRESULT CALLBACK forwardingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR handleId, DWORD_PTR kitPointer) {
    auto* kit = reinterpret_cast<Win32Kit*>(kitPointer);
    const auto handle = static_cast<Handle>(handleId);
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (kit->deliver(handle, kLeftButtonDown) != 0) {
                // Consumed: the control never sees the press, but the release
                // must still come back here.
                SetCapture(window);
                return 0;
            }
            const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
            if (GetCapture() != window) SetCapture(window);
            return result;
        }
        case WM_LBUTTONUP: {
            const bool over = releasedOver(window, lParam);
            const int answer = kit->deliver(handle, over ? kLeftButtonUp : kPressCancelled);
            // Consumed: the control does not see the release; letting go of
            // the mouse puts a pushed check box back up, untoggled.
            const LRESULT result =
                over && answer != 0 ? 0 : DefSubclassProc(window, message, wParam, lParam);
            if (GetCapture() == window) ReleaseCapture();
            return result;
        }
        case WM_CAPTURECHANGED:
            kit->deliver(handle, kPressCancelled);
            break;
        case WM_KEYDOWN:
            if (wParam == 'A' && (GetKeyState(VK_CONTROL) & 0x8000) != 0 && isEditControl(window)) {
                SendMessageW(window, EM_SETSEL, 0, -1);
                return 0;
            }
            break;
        case WM_CHAR:
            // Ctrl+A's character, and Enter's in a single-line field.
            if ((wParam == 1 && isEditControl(window)) ||
                ((wParam == L'\r' || wParam == L'\n') && isSingleLineEdit(window))) {
                return 0;
            }
            break;
        case WM_PASTE:
            if (isSingleLineEdit(window)) {
                pasteWithoutLineBreaks(window);
                return 0;
            }
            break;
        case WM_GETDLGCODE: {
            // Tab moves on from every control, a multi-line field too, as
            // in the Qt window; the field keeps the other keys it wants.
            LRESULT code = DefSubclassProc(window, message, wParam, lParam);
            const auto* key = reinterpret_cast<const MSG*>(lParam);
            if (key != nullptr && key->message == WM_KEYDOWN && key->wParam == VK_TAB) {
                code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
            }
            return code & ~static_cast<LRESULT>(DLGC_WANTTAB);
        }
        case WM_NCCALCSIZE:
            if (isSingleLineEdit(window)) {
                const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
                // The new client area is the first rectangle either way.
                centreLineIn(window, *reinterpret_cast<RECT*>(lParam));
                return result;
            }
            break;
        case WM_NCPAINT:
            if (isSingleLineEdit(window)) {
                const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
                paintAboveLine(window, *kit);
                return result;
            }
            break;
        case WM_NCHITTEST: {
            // The strip above the line is the field's to click in.
            const LRESULT hit = DefSubclassProc(window, message, wParam, lParam);
            return hit == HTNOWHERE && isSingleLineEdit(window) ? HTCLIENT : hit;
        }
        case WM_SETFONT:
            if (isSingleLineEdit(window)) {
                const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
                // The line's height changed: its place is found again.
                SetWindowPos(
                    window, nullptr, 0, 0, 0, 0,
                    SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                return result;
            }
            break;
        case WM_NCDESTROY:
            RemoveWindowSubclass(window, forwardingProc, handleId);
            break;
        default:
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// The system's progress bar, which keeps its range and position (and tells
// them to a screen reader), painted by the kit with its percentage.
LRESULT CALLBACK progressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              UINT_PTR handleId, DWORD_PTR kitPointer) {
    auto* kit = reinterpret_cast<Win32Kit*>(kitPointer);
    const auto handle = static_cast<Handle>(handleId);
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            kit->paintProgress(handle, dc);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_PRINTCLIENT:
            kit->paintProgress(handle, reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_NCDESTROY:
            RemoveWindowSubclass(window, progressProc, handleId);
            break;
        default:
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// The plot, painted from its component's settings; it also paints itself
// into a device context it is handed.
LRESULT CALLBACK plotProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) keepKit(window, lParam);
    Win32Kit* kit = kitOf(window);
    if (kit == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            kit->paintPlot(kit->handleOf(window), dc);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_PRINTCLIENT:
            kit->paintPlot(kit->handleOf(window), reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_MOUSEMOVE: {
            // Asked for once per entry: the leaving is told once, then no more.
            TRACKMOUSEEVENT leave{sizeof leave, TME_LEAVE, window, 0};
            TrackMouseEvent(&leave);
            kit->plotPointer(window, true, static_cast<short>(LOWORD(lParam)),
                             static_cast<short>(HIWORD(lParam)));
            return 0;
        }
        case WM_MOUSELEAVE:
            kit->plotPointer(window, false, 0, 0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The hidden message window that carries out the calls queued for the window thread.
LRESULT CALLBACK messageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) keepKit(window, lParam);
    if (message == kWakeMessage) {
        if (Win32Kit* kit = kitOf(window)) kit->runQueued();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void registerClasses() {
    static const bool registered = [] {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW container{};
        container.cbSize = sizeof container;
        container.lpfnWndProc = containerProc;
        // What these windows paint follows their size (a panel's frame at its
        // edges, a caption centred): a window the layout resizes is painted
        // again whole, not only where it grew.
        container.style = CS_HREDRAW | CS_VREDRAW;
        container.hInstance = instance;
        container.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // The program's own icon (resource 1 of its .exe) in the title bar and
        // the task bar, when it has one; else the system's.
        container.hIcon = static_cast<HICON>(
            LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                       GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
        container.hIconSm = static_cast<HICON>(
            LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                       GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
        container.lpszClassName = kContainerClass;
        RegisterClassExW(&container);
        WNDCLASSEXW button = container;
        button.lpfnWndProc = buttonProc;
        button.lpszClassName = kButtonClass;
        RegisterClassExW(&button);
        WNDCLASSEXW plot = container;
        plot.lpfnWndProc = plotProc;
        plot.lpszClassName = kPlotClass;
        RegisterClassExW(&plot);
        // The system's progress bar and tooltips.
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
        WNDCLASSEXW messages{};
        messages.cbSize = sizeof messages;
        messages.lpfnWndProc = messageProc;
        messages.hInstance = instance;
        messages.lpszClassName = kMessageClass;
        RegisterClassExW(&messages);
        return true;
    }();
    (void)registered;
}

HFONT makeFont(bool fixedPitch, bool bold, int dpi) {
    return CreateFontW(-MulDiv(kFontPixels, dpi, kDesignDpi), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL,
                       FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       fixedPitch ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS,
                       fixedPitch ? L"Courier New" : L"Tahoma");
}

// The width of a text and the height of a line in a font.
Size measureText(HFONT font, const std::wstring& text) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{0, 0};
    if (!text.empty()) {
        GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &extent);
    }
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return {static_cast<int>(extent.cx), static_cast<int>(metrics.tmHeight)};
}

// The DPI of the screen: the window system's for a window where it has
// GetDpiForWindow (Windows 10 1607 on), else the screen's logical pixels per
// inch. Either is the screen's own only for a program that declares itself
// DPI aware (its manifest); for another, Windows answers 96 and stretches.
int screenDpi() {
    using DpiForWindow = UINT(WINAPI*)(HWND);
    if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
        const auto dpiForWindow =
            // Through a plain pointer: the address is of a function of another type.
            reinterpret_cast<DpiForWindow>(
                reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")));
        if (dpiForWindow != nullptr) {
            if (const UINT dpi = dpiForWindow(GetDesktopWindow()); dpi > 0) {
                return static_cast<int>(dpi);
            }
        }
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kDesignDpi;
}

// The free part of the screen a window is on: the work area of its monitor,
// which leaves out the task bar. For the primary monitor it is taken from the
// system parameters, which Windows keeps equal to the monitor's own record and
// which Wine alone updates when the work area is set.
RECT workArea(HWND window) {
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    const bool known =
        GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor) != FALSE;
    if (known && (monitor.dwFlags & MONITORINFOF_PRIMARY) == 0) {
        work = monitor.rcWork;
    } else {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    }
    return work;
}

}  // namespace
Win32Kit::Win32Kit()
    : ComponentTree([this] {
          // A message that waits in the queue until the loop runs, when posted before.
          PostMessageW(messageWindow_, kWakeMessage, 0, 0);
      }) {
    registerClasses();
    dpi_ = screenDpi();
    fonts_[kNormalFont] = makeFont(false, false, dpi_);
    fonts_[kBoldFont] = makeFont(false, true, dpi_);
    fonts_[kFixedFont] = makeFont(true, false, dpi_);
    fonts_[kFixedBoldFont] = makeFont(true, true, dpi_);
    messageWindow_ = CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     GetModuleHandleW(nullptr), this);
}

Win32Kit::~Win32Kit() {
    shutdown();
    if (messageWindow_ != nullptr) DestroyWindow(messageWindow_);
    for (HFONT font : fonts_) DeleteObject(font);
    for (const auto& [colour, brush] : brushes_) DeleteObject(brush);
}

Handle Win32Kit::handleOf(HWND window) const {
    const auto found = handles_.find(window);
    return found != handles_.end() ? found->second : kNone;
}

void Win32Kit::requestQuit() {
    calls_.quit();
    // Reached once the queue holds no other posted message; with no more wakes
    // sent, a worker calling in a loop cannot keep it waiting.
    PostQuitMessage(0);
}

void Win32Kit::runQueued() {
    calls_.runQueued();
}

bool Win32Kit::makeNative(Handle handle, const ComponentSettings& c) {
    const Native* owner = natives_.find(c.parent);
    HWND parentWindow = owner != nullptr ? owner->window : nullptr;
    Native& part = natives_.add(handle);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The control's identifier in its parent's notifications.
    auto* identifier = reinterpret_cast<HMENU>(static_cast<INT_PTR>(handle));
    const DWORD child = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    const std::wstring caption = wide(c.name);
    HWND made = nullptr;
    switch (c.kind) {
        case Kind::Panel:
        case Kind::HiddenFrame:
            if (parentWindow == nullptr) {
                // Title bar and close box only: no sizing border, no minimise or
                // maximise box. Hidden until shown.
                made = CreateWindowExW(kTopLevelExStyle, kContainerClass, caption.c_str(),
                                       kTopLevelStyle, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                                       nullptr, instance, this);
                if (made != nullptr && mainWindow_ == kNone) mainWindow_ = handle;
            } else {
                // Its controls are in the tab order of the window around it.
                made = CreateWindowExW(WS_EX_CONTROLPARENT, kContainerClass, L"",
                                       child | WS_CLIPCHILDREN, 0, 0, 0, 0, parentWindow,
                                       identifier, instance, this);
            }
            break;
        case Kind::Button:
            // Its window text is its caption, which names it to a screen reader.
            made = CreateWindowExW(0, kButtonClass, caption.c_str(), child | WS_TABSTOP, 0, 0, 0, 0,
                                   parentWindow, identifier, instance, this);
            break;
        case Kind::CheckButton:
            made =
                CreateWindowExW(0, L"BUTTON", caption.c_str(), child | WS_TABSTOP | BS_AUTOCHECKBOX,
                                0, 0, 0, 0, parentWindow, identifier, instance, nullptr);
            break;
        case Kind::Edit: {
            // A reading (a single-line read-only field) is passed by Tab.
            DWORD editStyle = child | (takesTabStop(c) ? WS_TABSTOP : 0);
            if ((c.style & kMultiLine) != 0) {
                editStyle |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
            } else {
                editStyle |= ES_AUTOHSCROLL;
            }
            if ((c.style & kReadOnly) != 0) editStyle |= ES_READONLY;
            if ((c.style & kBorder) != 0) editStyle |= WS_BORDER;
            if ((c.style & kVerticalScroll) != 0) editStyle |= WS_VSCROLL;
            editStyle |= (c.style & kTextCentred) != 0 ? ES_CENTER : ES_LEFT;
            made = CreateWindowExW(0, L"EDIT", L"", editStyle, 0, 0, 0, 0, parentWindow, identifier,
                                   instance, nullptr);
            // The multi-line cap is the kit's own (kit/text_capacity.h), not the control's.
            if (made != nullptr && (c.style & kMultiLine) != 0) {
                SendMessageW(made, EM_SETLIMITTEXT, 0, 0);
                // Tabs stop where the Qt window's do, in characters of the font.
                UINT every = kTabStopDialogUnits;
                SendMessageW(made, EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&every));
            }
            break;
        }
        case Kind::ProgressBar:
            made = CreateWindowExW(0, PROGRESS_CLASSW, L"", child, 0, 0, 0, 0, parentWindow,
                                   identifier, instance, nullptr);
            SendMessageW(made, PBM_SETRANGE32, kProgressEmpty, kProgressFull);
            break;
        case Kind::Plot:
            made = CreateWindowExW(0, kPlotClass, L"", child, 0, 0, 0, 0, parentWindow, identifier,
                                   instance, this);
            break;
    }
    if (made == nullptr) return false;
    if (c.kind == Kind::CheckButton || c.kind == Kind::Edit) {
        SetWindowSubclass(made, forwardingProc, static_cast<UINT_PTR>(handle),
                          reinterpret_cast<DWORD_PTR>(this));
    }
    if (c.kind == Kind::ProgressBar) {
        SetWindowSubclass(made, progressProc, static_cast<UINT_PTR>(handle),
                          reinterpret_cast<DWORD_PTR>(this));
    }
    part.window = made;
    handles_[made] = handle;
    return true;
}

HFONT Win32Kit::fontOf(Face face) const {
    if (face.fixedPitch) return fonts_[face.bold ? kFixedBoldFont : kFixedFont];
    return fonts_[face.bold ? kBoldFont : kNormalFont];
}

void Win32Kit::pressEnded(Handle handle, const ComponentSettings& c) {
    HWND window = natives_.find(handle)->window;
    if (c.kind == Kind::Button && GetCapture() == window) {
        // Let go of the mouse before the handler runs (the capture-changed
        // message finds the press ended), so a menu it opens has the mouse.
        ReleaseCapture();
    }
}

HBRUSH Win32Kit::brush(Colour colour) {
    auto found = brushes_.find(colour);
    if (found == brushes_.end()) {
        found = brushes_.emplace(colour, CreateSolidBrush(toColorRef(colour))).first;
    }
    return found->second;
}

HBRUSH Win32Kit::controlColours(HWND control, HDC dc) {
    const Handle handle = handleOf(control);
    if (handle == kNone) return nullptr;
    const Colour colour = effectiveColour(handle);
    SetBkColor(dc, toColorRef(colour));
    SetTextColor(dc, RGB(0, 0, 0));
    return brush(colour);
}

void Win32Kit::paintContainer(Handle component, HDC dc) {
    const auto held = lock();
    const ComponentSettings* c = find(component);
    if (c == nullptr) return;
    RECT area;
    GetClientRect(natives_.find(component)->window, &area);
    FillRect(dc, &area, brush(effectiveColour(component)));
    if (c->kind == Kind::Panel && c->parent != kNone) DrawEdge(dc, &area, EDGE_ETCHED, BF_RECT);
}

void Win32Kit::paintButton(Handle component, HDC dc) {
    const auto held = lock();
    const ComponentSettings* c = find(component);
    if (c == nullptr) return;
    RECT area;
    GetClientRect(natives_.find(component)->window, &area);
    const Colour face = effectiveColour(component);
    FillRect(dc, &area, brush(face));
    RECT textArea = area;
    switch (c->border) {
        case Border::Raised:
            DrawEdge(dc, &area, EDGE_RAISED, BF_RECT);
            break;
        case Border::Sunken:
            DrawEdge(dc, &area, EDGE_SUNKEN, BF_RECT);
            OffsetRect(&textArea, 1, 1);
            break;
        case Border::Flat:
            FrameRect(dc, &area, brush(face));
            break;
    }
    HGDIOBJ old = SelectObject(dc, fontOf(effectiveFace(component)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    std::wstring caption = wide(c->text);
    DrawTextW(dc, caption.data(), static_cast<int>(caption.size()), &textArea,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    HWND button = natives_.find(component)->window;
    if (GetFocus() == button) {
        RECT focus = area;
        InflateRect(&focus, -3, -3);
        DrawFocusRect(dc, &focus);
    }
}

void Win32Kit::paintPlot(Handle component, HDC dc) {
    const auto held = lock();
    const ComponentSettings* c = find(component);
    if (c == nullptr) return;
    const PlotData& plot = c->plot;
    RECT bounds;
    GetClientRect(natives_.find(component)->window, &bounds);
    FillRect(dc, &bounds, brush(kPlotGround));
    HGDIOBJ oldFont = SelectObject(dc, fontOf(effectiveFace(component)));
    TEXTMETRICW font;
    GetTextMetricsW(dc, &font);
    const PlotLayout laid = plotLayout(
        plot, {bounds.right - bounds.left, bounds.bottom - bounds.top}, font.tmHeight,
        [&](std::string_view text) {
            const std::wstring shown = wide(text);
            SIZE extent{};
            GetTextExtentPoint32W(dc, shown.data(), static_cast<int>(shown.size()), &extent);
            return static_cast<int>(extent.cx);
        });
    const auto toRect = [](const Rect& r) { return RECT{r.x, r.y, r.x + r.width, r.y + r.height}; };
    for (const int x : laid.timeGrid) {
        RECT line{x, laid.lines.y, x + 1, laid.lines.y + laid.lines.height};
        FillRect(dc, &line, brush(kPlotGrid));
    }
    for (const int y : laid.valueGrid) {
        RECT line{laid.lines.x, y, laid.lines.x + laid.lines.width, y + 1};
        FillRect(dc, &line, brush(kPlotGrid));
    }
    RECT frame = toRect(laid.frame);
    FrameRect(dc, &frame, brush(kPlotFrame));
    for (const PlotSwatch& swatch : laid.swatches) {
        RECT at = toRect(swatch.at);
        FillRect(dc, &at, brush(swatch.colour));
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    for (const PlotText& text : laid.texts) {
        const std::wstring shown = wide(text.text);
        TextOutW(dc, text.x, text.y, shown.data(), static_cast<int>(shown.size()));
    }
    SelectObject(dc, oldFont);
    const RECT area = toRect(laid.lines);
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    const Size size{laid.lines.width, laid.lines.height};
    for (const PlotSeries& series : plot.series) {
        HPEN pen = CreatePen(PS_SOLID, 1, toColorRef(series.colour));
        HGDIOBJ old = SelectObject(dc, pen);
        for (const auto& run : plotRuns(plot, size, series)) {
            std::vector<POINT> line;
            line.reserve(run.size());
            for (const Pixel& at : run) line.push_back({area.left + at.x, area.top + at.y});
            Polyline(dc, line.data(), static_cast<int>(line.size()));
        }
        SelectObject(dc, old);
        DeleteObject(pen);
    }
    RestoreDC(dc, saved);

    // The text of the point nearest the pointer, in a label beside it.
    const Native& native = *natives_.find(component);
    if (!native.pointerIn) return;
    const std::optional<PlotHover> hover =
        plotHover(plot, size, {native.pointerX - laid.lines.x, native.pointerY - laid.lines.y},
                  kPlotPointerReach);
    if (!hover) return;
    constexpr int kLabelPadding = 3;
    const std::wstring text = wide(plot.series[hover->series].pointTexts[hover->point]);
    oldFont = SelectObject(dc, fontOf(effectiveFace(component)));
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &extent);
    const Pixel at{laid.lines.x + hover->at.x, laid.lines.y + hover->at.y};
    RECT dot{at.x - 2, at.y - 2, at.x + 3, at.y + 3};
    FillRect(dc, &dot, brush(plot.series[hover->series].colour));
    const Rect box = plotLabelBox(
        {bounds.right - bounds.left, bounds.bottom - bounds.top}, at,
        {static_cast<int>(extent.cx) + 2 * kLabelPadding, static_cast<int>(extent.cy) + 2});
    RECT label = toRect(box);
    FillRect(dc, &label, brush(kPlotLabelGround));
    FrameRect(dc, &label, brush(kPlotLabelFrame));
    TextOutW(dc, box.x + kLabelPadding, box.y + 1, text.data(), static_cast<int>(text.size()));
    SelectObject(dc, oldFont);
}

void Win32Kit::paintProgress(Handle component, HDC dc) {
    HWND bar = natives_.find(component)->window;
    RECT area;
    GetClientRect(bar, &area);
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &area, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
    const int low = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
    const int high = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    const int at = std::clamp(static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)), low, high);
    const int percent = high > low ? MulDiv(at - low, 100, high - low) : 0;
    RECT done = area;
    done.right = area.left + MulDiv(area.right - area.left, percent, 100);
    FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));

    // The text in the window's text colour, and in the highlight's over the done part.
    const std::wstring text = std::to_wstring(percent) + L"%";
    HFONT font;
    {
        const auto held = lock();
        font = fontOf(effectiveFace(component));
    }
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    const auto drawIn = [&](const RECT& clip, int colour) {
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
        SetTextColor(dc, GetSysColor(colour));
        RECT textArea = area;
        DrawTextW(dc, text.data(), static_cast<int>(text.size()), &textArea,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        RestoreDC(dc, saved);
    };
    drawIn(done, COLOR_HIGHLIGHTTEXT);
    drawIn({done.right, area.top, area.right, area.bottom}, COLOR_WINDOWTEXT);
    SelectObject(dc, old);
}

void Win32Kit::plotPointer(HWND plot, bool inside, int x, int y) {
    {
        const auto held = lock();
        Native* native = natives_.find(handleOf(plot));
        if (native == nullptr) return;
        native->pointerIn = inside;
        native->pointerX = x;
        native->pointerY = y;
    }
    InvalidateRect(plot, nullptr, FALSE);
}

namespace {

void showText(HWND window, const ComponentSettings& c) {
    switch (c.kind) {
        case Kind::Panel:
        case Kind::HiddenFrame:
            if (c.parent == kNone) SetWindowTextW(window, wide(c.text).c_str());
            break;
        case Kind::Button:
            SetWindowTextW(window, wide(c.text).c_str());
            InvalidateRect(window, nullptr, TRUE);
            break;
        case Kind::CheckButton:
            SetWindowTextW(window, wide(c.text).c_str());
            break;
        case Kind::ProgressBar:
        case Kind::Plot:
            break;
        case Kind::Edit:
            SetWindowTextW(window, (isMultiLineEdit(c) ? shownText(c.text) : wide(c.text)).c_str());
            break;
    }
}

void showAppended(HWND edit, const ComponentSettings& c) {
    // The view follows new text unless the user has scrolled up to read.
    SCROLLINFO scroll{};
    scroll.cbSize = sizeof scroll;
    scroll.fMask = SIF_ALL;
    const bool following = GetScrollInfo(edit, SB_VERT, &scroll) == FALSE ||
                           scroll.nPos + static_cast<int>(scroll.nPage) > scroll.nMax ||
                           scroll.nPage == 0;
    if (c.appendedFrom == 0) {
        SetWindowTextW(edit, shownText(c.text).c_str());
    } else {
        // Inserted at the end, leaving the user's selection and view as they were.
        DWORD selectionStart = 0;
        DWORD selectionEnd = 0;
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&selectionStart),
                     reinterpret_cast<LPARAM>(&selectionEnd));
        const auto firstLine = SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
        const int end = GetWindowTextLengthW(edit);
        SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
        const std::wstring shown = shownText(std::string_view(c.text).substr(c.appendedFrom));
        SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(shown.c_str()));
        SendMessageW(edit, EM_SETSEL, selectionStart, selectionEnd);
        if (!following) {
            const auto nowFirst = SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
            SendMessageW(edit, EM_LINESCROLL, 0, firstLine - nowFirst);
        }
    }
    if (following) SendMessageW(edit, WM_VSCROLL, SB_BOTTOM, 0);
}

void showValue(HWND window, const ComponentSettings& c) {
    if (c.kind == Kind::ProgressBar) {
        SendMessageW(window, PBM_SETPOS, static_cast<WPARAM>(c.value), 0);
        // Its percentage changes too, not only the part the control marks.
        InvalidateRect(window, nullptr, FALSE);
    }
    if (c.kind == Kind::CheckButton) {
        SendMessageW(window, BM_SETCHECK, c.value != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

}  // namespace

void Win32Kit::refresh(Handle handle, const ComponentSettings& c, Aspect aspect) {
    HWND window = natives_.find(handle)->window;
    switch (aspect) {
        case Aspect::Text:
            showText(window, c);
            break;
        case Aspect::Appended:
            showAppended(window, c);
            break;
        case Aspect::Value:
            showValue(window, c);
            break;
        case Aspect::Face:
            if (c.kind == Kind::CheckButton || c.kind == Kind::Edit) {
                SendMessageW(window, WM_SETFONT,
                             reinterpret_cast<WPARAM>(fontOf(effectiveFace(handle))), TRUE);
            } else {
                InvalidateRect(window, nullptr, TRUE);
            }
            break;
        case Aspect::Visible:
            ShowWindow(window, c.visible ? SW_SHOW : SW_HIDE);
            if (c.visible && c.parent == kNone) UpdateWindow(window);
            break;
        // Painted in its colour at its next redraw, asked for here.
        case Aspect::Colour:
        case Aspect::Picture:
            InvalidateRect(window, nullptr, TRUE);
            break;
        case Aspect::Help:
            showTip(handle, c);
            break;
    }
}

void Win32Kit::checkBoxClicked(HWND control) {
    const Handle handle = handleOf(control);
    const ComponentSettings* c = find(handle);
    // The system's check box has toggled itself: by the mouse or the space bar.
    if (c != nullptr && c->kind == Kind::CheckButton) {
        valueChangedByUser(handle, SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED);
    }
}

void Win32Kit::textEdited(HWND control) {
    const Handle handle = handleOf(control);
    const ComponentSettings* c = find(handle);
    if (c != nullptr && c->kind == Kind::Edit) textTyped(handle, typedText(control));
}

int Win32Kit::showPopup(Handle under, const std::vector<std::string>& items) {
    HWND anchor = natives_.find(under)->window;
    HWND owner = natives_.find(windowOf(under))->window;
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return -1;
    // Item k has the command k + 1: 0 is what a dismissed menu gives.
    for (std::size_t k = 0; k < items.size(); ++k) {
        AppendMenuW(menu, MF_STRING, k + 1, wide(items[k]).c_str());
    }
    // Centred under the component, its top at the component's bottom edge.
    RECT area;
    GetWindowRect(anchor, &area);
    openPopup_ = menu;
    popupHookDue_ = static_cast<bool>(popupShown_);
    // A menu is dismissed by a click elsewhere only when its owner is in front.
    SetForegroundWindow(owner);
    const int chosen =
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_CENTERALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON,
                       (area.left + area.right) / 2, area.bottom, 0, owner, nullptr);
    PostMessageW(owner, WM_NULL, 0, 0);
    openPopup_ = nullptr;
    popupHookDue_ = false;
    DestroyMenu(menu);
    return chosen - 1;
}

void Win32Kit::popupIdle(HWND menuWindow) {
    if (!popupHookDue_ || openPopup_ == nullptr) return;
    popupHookDue_ = false;
    // A copy: the hook may replace itself.
    const auto hook = popupShown_;
    if (hook) hook(openPopup_, menuWindow);
}

LeafMetrics Win32Kit::measure(Handle handle, const ComponentSettings& c) {
    const bool captioned = c.kind == Kind::Button || c.kind == Kind::CheckButton;
    const Size text = measureText(fontOf(effectiveFace(handle)), captioned ? wide(c.text) : L"");
    const int box = GetSystemMetrics(SM_CXMENUCHECK);
    return {text.height,
            text.width,
            {box + scaled(kCheckBoxGap) + text.width,
             std::max(text.height, box) + scaled(2 * kFrameWidth + 2)}};
}

int Win32Kit::scaled(int pixels) const {
    return dpi_ == kDesignDpi ? pixels : MulDiv(pixels, dpi_, kDesignDpi);
}

void Win32Kit::scaleMargins(Handle component) {
    if (dpi_ == kDesignDpi) return;
    const auto held = windowThreadLock();
    ComponentSettings* c = held ? find(component) : nullptr;
    if (c == nullptr) return;
    const Edges margins = marginsOf(*c);
    c->margins = {scaled(margins.left), scaled(margins.top), scaled(margins.right),
                  scaled(margins.bottom)};
}

Handle Win32Kit::create(Handle parent, Kind kind, std::string_view name, int column, int row,
                        unsigned style) {
    const Handle made = ComponentTree::create(parent, kind, name, column, row, style);
    // The kind's own margins and default size, at the screen's DPI.
    scaleMargins(made);
    if (dpi_ != kDesignDpi && (kind == Kind::Edit || kind == Kind::Plot)) {
        setSize(made, kKindDefault, kKindDefault);
    }
    return made;
}

void Win32Kit::setSize(Handle component, int width, int height) {
    const auto held = windowThreadLock();
    const ComponentSettings* c = held ? find(component) : nullptr;
    if (c == nullptr) return;
    // The kinds whose default is a size rather than one measured from text.
    const Kind kind = c->kind;
    if (width == kKindDefault && dpi_ != kDesignDpi) {
        if (kind == Kind::Edit) width = kDefaultEditWidth;
        if (kind == Kind::Plot) width = kDefaultPlotWidth;
    }
    if (height == kKindDefault && dpi_ != kDesignDpi && kind == Kind::Plot) {
        height = kDefaultPlotHeight;
    }
    ComponentTree::setSize(component, width >= 0 ? scaled(width) : width,
                           height >= 0 ? scaled(height) : height);
}

void Win32Kit::setMargins(Handle component, int left, int top, int right, int bottom) {
    ComponentTree::setMargins(component, left, top, right, bottom);
    scaleMargins(component);
}

void Win32Kit::setGivesWay(Handle component, int leastHeight) {
    ComponentTree::setGivesWay(component, scaled(std::max(0, leastHeight)));
}

void Win32Kit::placeWindow(Handle root, Size content) {
    Native& top = *natives_.find(root);
    HWND window = top.window;
    placing_ = true;

    // The content was laid out for the work area (less the window's frame and
    // title bar), or for the size the user gave the window; where it still
    // does not fit, the window scrolls it.
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, kTopLevelStyle, FALSE, kTopLevelExStyle);
    const Size frameSize{frame.right - frame.left, frame.bottom - frame.top};
    const RECT work = workArea(window);
    Size room{work.right - work.left - frameSize.width, work.bottom - work.top - frameSize.height};
    if (top.userSized) {
        RECT outer;
        GetWindowRect(window, &outer);
        room = {outer.right - outer.left - frameSize.width,
                outer.bottom - outer.top - frameSize.height};
    }
    const WindowFit fit =
        fitWindow(content, room, {GetSystemMetrics(SM_CXVSCROLL), GetSystemMetrics(SM_CYHSCROLL)});
    top.scrollX =
        fit.scrollsHorizontally ? std::clamp(top.scrollX, 0, content.width - fit.view.width) : 0;
    top.scrollY =
        fit.scrollsVertically ? std::clamp(top.scrollY, 0, content.height - fit.view.height) : 0;

    // A scroll bar: shown with its range and page, or hidden.
    const auto showBar = [&](HWND of, int bar, bool shown, int length, int page, int position) {
        ShowScrollBar(of, bar, shown ? TRUE : FALSE);
        if (!shown) return;
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        info.nMin = 0;
        info.nMax = length - 1;
        info.nPage = static_cast<UINT>(page);
        info.nPos = position;
        SetScrollInfo(of, bar, &info, TRUE);
    };
    // Moves each window to its place; the children of the window and of a
    // container that scrolls as far as their content is scrolled.
    forEachIn(root, [&](Handle handle) {
        const ComponentSettings& c = *find(handle);
        if (c.parent == kNone) return;
        Native& native = *natives_.find(handle);
        const Native& owner = *natives_.find(c.parent);
        MoveWindow(native.window, c.placed.x - owner.scrollX, c.placed.y - owner.scrollY,
                   c.placed.width, c.placed.height, TRUE);
        if (!isContainer(c.kind) || c.leastHeight < 0) return;
        native.scrollY =
            c.scrolls ? std::clamp(native.scrollY, 0, c.content.height - c.placed.height) : 0;
        showBar(native.window, SB_VERT, c.scrolls, c.content.height, c.placed.height,
                native.scrollY);
    });

    // The scroll bars sit between the frame and the client area, which shows the view.
    showBar(window, SB_HORZ, fit.scrollsHorizontally, content.width, fit.view.width, top.scrollX);
    showBar(window, SB_VERT, fit.scrollsVertically, content.height, fit.view.height, top.scrollY);
    RECT outer{0, 0, fit.client.width, fit.client.height};
    AdjustWindowRectEx(&outer, kTopLevelStyle, FALSE, kTopLevelExStyle);
    if (!top.userSized) {
        top.outerWidth = outer.right - outer.left;
        top.outerHeight = outer.bottom - outer.top;
        SetWindowPos(window, nullptr, 0, 0, top.outerWidth, top.outerHeight,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    placing_ = false;
    // A window on screen stays where the user has it.
    if (IsWindowVisible(window)) return;
    // Centred on the work area when first placed, at the size the window
    // system gave it (a window narrower than its title bar needs is made
    // wider); should it still be larger, its title bar with the close box
    // stays on the screen.
    RECT actual;
    GetWindowRect(window, &actual);
    const int width = actual.right - actual.left;
    const int height = actual.bottom - actual.top;
    const int x = std::max(work.left, work.left + (work.right - work.left - width) / 2);
    const int y = std::max(work.top, work.top + (work.bottom - work.top - height) / 2);
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int Win32Kit::scrollBarWidth() const {
    return GetSystemMetrics(SM_CXVSCROLL);
}

Size Win32Kit::contentSizeFor(Handle root, Size natural, Size least) {
    Native& top = *natives_.find(root);
    top.leastWidth = least.width;
    top.leastHeight = least.height;
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, kTopLevelStyle, FALSE, kTopLevelExStyle);
    if (top.userSized) {
        RECT outer;
        GetWindowRect(top.window, &outer);
        return {outer.right - outer.left - (frame.right - frame.left),
                outer.bottom - outer.top - (frame.bottom - frame.top)};
    }
    // As tall as the work area lets it be, what gives way giving way.
    const RECT work = workArea(top.window);
    const int room = work.bottom - work.top - (frame.bottom - frame.top);
    return {natural.width, std::min(natural.height, room)};
}

void Win32Kit::windowSized(HWND window) {
    const Handle root = handleOf(window);
    const ComponentSettings* c = find(root);
    if (placing_ || c == nullptr || c->parent != kNone || !IsWindowVisible(window)) return;
    Native& top = *natives_.find(root);
    RECT outer;
    GetWindowRect(window, &outer);
    if (outer.right - outer.left == top.outerWidth && outer.bottom - outer.top == top.outerHeight) {
        return;
    }
    top.userSized = true;
    top.outerWidth = outer.right - outer.left;
    top.outerHeight = outer.bottom - outer.top;
    const auto held = lock();
    layoutWindow(root);
}

void Win32Kit::leastTrackSize(HWND window, long* width, long* height) {
    const Handle root = handleOf(window);
    const Native* top = natives_.find(root);
    if (top == nullptr || top->leastHeight <= 0) return;
    // Dragged no smaller than what shows the content with what gives way at
    // its least, unless the work area is smaller still (the window scrolls).
    RECT outer{0, 0, top->leastWidth, top->leastHeight};
    AdjustWindowRectEx(&outer, kTopLevelStyle, FALSE, kTopLevelExStyle);
    const RECT work = workArea(window);
    *width = std::min<long>(outer.right - outer.left, work.right - work.left);
    *height = std::min<long>(outer.bottom - outer.top, work.bottom - work.top);
}

bool Win32Kit::onScreen(Handle root, const ComponentSettings& /*c*/) const {
    return IsWindowVisible(natives_.find(root)->window) != FALSE;
}

void Win32Kit::scrollContent(HWND window, int bar, int request) {
    const Handle root = handleOf(window);
    const ComponentSettings* top = find(root);
    if (top == nullptr || (top->parent != kNone && top->leastHeight < 0)) return;
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    if (GetScrollInfo(window, bar, &info) == FALSE) return;
    const int page = std::max(1, static_cast<int>(info.nPage));
    int position = info.nPos;
    switch (request) {
        case SB_LINEUP:
            position -= scaled(kScrollLine);
            break;
        case SB_LINEDOWN:
            position += scaled(kScrollLine);
            break;
        case SB_PAGEUP:
            position -= page;
            break;
        case SB_PAGEDOWN:
            position += page;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            position = info.nTrackPos;
            break;
        case SB_TOP:
            position = 0;
            break;
        case SB_BOTTOM:
            position = info.nMax;
            break;
        default:
            return;
    }
    scrollTo(root, bar, position);
}

bool Win32Kit::wheelContent(HWND window, int delta) {
    const Handle root = handleOf(window);
    const ComponentSettings* top = find(root);
    if (top == nullptr || (top->parent != kNone && top->leastHeight < 0)) return false;
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    if ((style & WS_VSCROLL) == 0) return false;
    // Three lines a notch, down when the wheel turns towards the user.
    scrollTo(root, SB_VERT,
             natives_.find(root)->scrollY - delta * 3 * scaled(kScrollLine) / WHEEL_DELTA);
    return true;
}

void Win32Kit::scrollTo(Handle root, int bar, int position) {
    Native* top = natives_.find(root);
    if (top == nullptr) return;
    HWND window = top->window;
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    if (GetScrollInfo(window, bar, &info) == FALSE) return;
    const int last = std::max(0, info.nMax + 1 - static_cast<int>(info.nPage));
    position = std::clamp(position, 0, last);
    int& at = bar == SB_VERT ? top->scrollY : top->scrollX;
    const int moved = at - position;
    if (moved == 0) return;
    at = position;
    info.fMask = SIF_POS;
    info.nPos = position;
    SetScrollInfo(window, bar, &info, TRUE);
    ScrollWindowEx(window, bar == SB_HORZ ? moved : 0, bar == SB_VERT ? moved : 0, nullptr, nullptr,
                   nullptr, nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
}

HFONT Win32Kit::buttonFont(HWND button) {
    const Handle handle = handleOf(button);
    return handle != kNone ? fontOf(effectiveFace(handle)) : nullptr;
}

int Win32Kit::run() {
    if (!calls_.windowThreadCall()) return 0;
    MSG message;
    int result = 0;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            result = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) break;
        if (preTranslate(message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    calls_.endLoop();
    return result;
}

bool Win32Kit::preTranslate(MSG& message) {
    return movesFocus(message) || takesShortcut(message);
}

bool Win32Kit::takesShortcut(const MSG& message) {
    if (message.message != WM_KEYDOWN || message.hwnd == nullptr) return false;
    const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    Key key = Key::F5;
    if (message.wParam == VK_F5 && !control) {
        key = Key::F5;
    } else if (message.wParam == 'Q' && control) {
        key = Key::CtrlQ;
    } else {
        return false;
    }
    HWND root = GetAncestor(message.hwnd, GA_ROOT);
    const Handle window = root != nullptr ? handleOf(root) : kNone;
    return window != kNone && shortcutPressed(window, key);
}

void Win32Kit::closeByUser(Handle window) {
    if (const Native* top = natives_.find(window); top != nullptr && top->window != nullptr) {
        SendMessageW(top->window, WM_CLOSE, 0, 0);
    }
}

namespace {

// The kit whose question box is being shown on this thread.
thread_local Win32Kit* questionAsker = nullptr;

// Sees the question's box become active, which it does once it is on screen
// with its buttons, before its own loop runs.
LRESULT CALLBACK questionShownHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && questionAsker != nullptr) {
        questionAsker->questionIdle(reinterpret_cast<HWND>(wParam));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

bool Win32Kit::askYesNo(Handle window, const std::string& question) {
    const Native* top = natives_.find(window);
    HWND owner = top != nullptr ? top->window : nullptr;
    const std::wstring title = owner != nullptr ? windowText(owner) : std::wstring();
    HHOOK watch = nullptr;
    if (questionShown_) {
        questionHookDue_ = true;
        questionAsker = this;
        watch = SetWindowsHookExW(WH_CBT, questionShownHook, nullptr, GetCurrentThreadId());
    }
    // Staying open is the answer Enter gives.
    const int answer = MessageBoxW(owner, wide(question).c_str(), title.c_str(),
                                   MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    if (watch != nullptr) UnhookWindowsHookEx(watch);
    questionAsker = nullptr;
    questionHookDue_ = false;
    return answer == IDYES;
}

void Win32Kit::questionIdle(HWND box) {
    if (!questionHookDue_) return;
    questionHookDue_ = false;
    // A copy: the hook may replace itself.
    const auto hook = questionShown_;
    if (hook) hook(box);
}

void Win32Kit::setQuestionShownHook(std::function<void(HWND box)> hook) {
    questionShown_ = std::move(hook);
}

void Win32Kit::buttonKey(HWND button, unsigned key, bool down, bool repeat) {
    const Handle handle = handleOf(button);
    Native* part = natives_.find(handle);
    if (part == nullptr || repeat) return;
    if (key == VK_RETURN) {
        if (down && !part->spaceDown) {
            deliver(handle, kLeftButtonDown);
            deliver(handle, kLeftButtonUp);
        }
        return;
    }
    if (down == part->spaceDown) return;
    part->spaceDown = down;
    deliver(handle, down ? kLeftButtonDown : kLeftButtonUp);
}

void Win32Kit::buttonFocusLost(HWND button) {
    const Handle handle = handleOf(button);
    Native* part = natives_.find(handle);
    // The focus went elsewhere with Space held: the press ends unreleased.
    if (part != nullptr && part->spaceDown) {
        part->spaceDown = false;
        deliver(handle, kPressCancelled);
    }
}

void Win32Kit::showTip(Handle handle, const ComponentSettings& c) {
    const Handle root = windowOf(handle);
    Native* top = natives_.find(root);
    HWND control = natives_.find(handle)->window;
    if (top == nullptr || control == nullptr || root == handle) return;
    if (top->tooltip == nullptr) {
        top->tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                       WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, top->window,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
        if (top->tooltip == nullptr) return;
    }
    std::wstring tip = wide(c.helpTip);
    // The size the system's older tooltips know, without the reserved field.
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = top->window;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = tip.data();
    SendMessageW(top->tooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    if (!tip.empty()) SendMessageW(top->tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

std::string Win32Kit::tipOf(Handle component) const {
    const Native* top = natives_.find(windowOf(component));
    const Native* part = natives_.find(component);
    if (top == nullptr || part == nullptr || top->tooltip == nullptr) return {};
    wchar_t text[1024] = {};
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = top->window;
    tool.uId = reinterpret_cast<UINT_PTR>(part->window);
    tool.lpszText = text;
    if (SendMessageW(top->tooltip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool)) == 0) {
        return {};
    }
    SendMessageW(top->tooltip, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&tool));
    return narrow(std::wstring(tool.lpszText != nullptr ? tool.lpszText : L""));
}

bool Win32Kit::movesFocus(MSG& message) {
    // Tab and Shift+Tab move between the controls of the kit's windows that
    // have a tab stop, into the panels around them, as in a dialog box; a
    // control that asks for the key keeps it.
    if (message.message != WM_KEYDOWN || message.wParam != VK_TAB || message.hwnd == nullptr) {
        return false;
    }
    HWND root = GetAncestor(message.hwnd, GA_ROOT);
    if (root == nullptr || handleOf(root) == kNone) return false;
    const LRESULT wanted = SendMessageW(message.hwnd, WM_GETDLGCODE, message.wParam,
                                        reinterpret_cast<LPARAM>(&message));
    if ((wanted & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) != 0) return false;
    moveFocus(root, (GetKeyState(VK_SHIFT) & 0x8000) != 0);
    return true;
}

void Win32Kit::windowClosed(HWND window) {
    if (!mayClose(handleOf(window))) return;
    ShowWindow(window, SW_HIDE);
    if (handleOf(window) == mainWindow_) requestQuit();
}

void Win32Kit::destroyWindows() {
    // No handler is called while the windows go.
    std::vector<HWND> tops;
    forEach([&](Handle handle, const ComponentSettings& c) {
        find(handle)->handler = nullptr;
        if (c.parent == kNone) tops.push_back(natives_.find(handle)->window);
    });
    // Top-level windows take their children with them.
    for (HWND top : tops) DestroyWindow(top);
    handles_.clear();
    natives_.clear();
    clear();
    mainWindow_ = kNone;
}

void Win32Kit::shutdown() {
    if (!calls_.onWindowThread()) return;
    calls_.endLoop();
    destroyWindows();
}

void Win32Kit::closeMainWindow() {
    postToLoop([this] {
        if (const Native* main = natives_.find(mainWindow_); main != nullptr && main->window) {
            ShowWindow(main->window, SW_HIDE);
        }
        requestQuit();
    });
}

HWND Win32Kit::window(Handle component) const {
    const Native* n = natives_.find(component);
    return n != nullptr ? n->window : nullptr;
}

void Win32Kit::setPopupShownHook(std::function<void(HMENU, HWND)> hook) {
    popupShown_ = std::move(hook);
}

}  // namespace qm4200::kit
