// The Win32 kit's window procedures: what each of its windows does with the
// messages the window system sends it, handed on to the kit, and the
// registration of its window classes.
#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include <string>

#include "kit/win32/win32_internal.h"

namespace qm4200::kit::win32_internal {

namespace {

// The kit's mouse events are the window system's own messages.
static_assert(kLeftButtonDown == WM_LBUTTONDOWN && kLeftButtonUp == WM_LBUTTONUP &&
              kPressCancelled == WM_CAPTURECHANGED);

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace qm4200::kit::win32_internal
