// The Win32 kit's keyboard: the focus moved by Tab as in a dialog box, the
// shortcuts, and the keys that press a painted button.
#include <windows.h>

#include "kit/win32/win32_internal.h"

namespace qm4200::kit {

namespace {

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

}  // namespace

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

}  // namespace qm4200::kit
