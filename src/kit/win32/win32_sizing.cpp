// The Win32 kit's sizes: the screen's DPI and the sizes and margins scaled by
// it, the text measured in the kit's fonts, and each top-level window fitted
// to its screen's work area (or to the size the user gave it), placed, and
// kept from being dragged smaller than its content allows.
#include <windows.h>

#include <algorithm>
#include <string>

#include "kit/win32/win32_internal.h"

namespace qm4200::kit {

using namespace win32_internal;

namespace {

// Between a check box's box and its caption.
constexpr int kCheckBoxGap = 6;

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

namespace win32_internal {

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

}  // namespace win32_internal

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

}  // namespace qm4200::kit
