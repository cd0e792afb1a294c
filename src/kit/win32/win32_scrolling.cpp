// The Win32 kit's scrolling: a top-level window's, or a container's, content
// moved by its scroll bars and by the mouse wheel.
#include <windows.h>

#include <algorithm>

#include "kit/win32/win32_internal.h"

namespace qm4200::kit {

namespace {

// How far a click on a scroll bar's arrow, or a notch of the mouse wheel,
// scrolls the window's content.
constexpr int kScrollLine = 20;

}  // namespace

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

}  // namespace qm4200::kit
