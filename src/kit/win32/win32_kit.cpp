// The Win32 backend of the window kit: the native side of the shared tree.
// Here: the kit's start and end, each component's window made and shown as
// the tree holds it, what the user typed or toggled handed back, and the
// message loop. The window procedures, painting, sizes, scrolling, keyboard
// and popups are in the win32_*.cpp files beside it.
#include "kit/win32/win32_kit.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include <string>
#include <vector>

#include "kit/win32/win32_internal.h"

namespace qm4200::kit {

using namespace win32_internal;

namespace {

// The distance between a multi-line field's tab stops, in dialog units
// (quarters of the font's average character): 11 characters, which is where
// the 80 px stops of Qt's text fields fall in its fixed-pitch font, so that a
// label of 8 characters between two tabs ends before the second stop there
// as here (the control's own 8 characters would push its value one stop on).
constexpr UINT kTabStopDialogUnits = 44;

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

void Win32Kit::pressEnded(Handle handle, const ComponentSettings& c) {
    HWND window = natives_.find(handle)->window;
    if (c.kind == Kind::Button && GetCapture() == window) {
        // Let go of the mouse before the handler runs (the capture-changed
        // message finds the press ended), so a menu it opens has the mouse.
        ReleaseCapture();
    }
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

void Win32Kit::closeByUser(Handle window) {
    if (const Native* top = natives_.find(window); top != nullptr && top->window != nullptr) {
        SendMessageW(top->window, WM_CLOSE, 0, 0);
    }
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

}  // namespace qm4200::kit
