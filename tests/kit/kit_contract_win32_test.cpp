// The kit contract suite (kit/kit_contract_suite.h) over the Win32 backend:
// the real windows, pressed and released with the window system's mouse
// messages, popups answered through the real menu's keyboard handling. Runs
// under Wine with its null display driver, or on a desktop.
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "kit/kit_contract_suite.h"
#include "kit/kit_driver.h"
#include "kit/win32/win32_kit.h"

namespace qm4200::kit::testing {
namespace {

LPARAM clientPoint(POINT at) {
    return MAKELPARAM(static_cast<WORD>(static_cast<short>(at.x)),
                      static_cast<WORD>(static_cast<short>(at.y)));
}

POINT centreOf(HWND window) {
    RECT area;
    GetClientRect(window, &area);
    return {(area.left + area.right) / 2, (area.top + area.bottom) / 2};
}

std::wstring wide(std::string_view text) {
    const int size = static_cast<int>(text.size());
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), size);
    result.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return result;
}

std::string narrow(std::wstring_view text) {
    const int size = static_cast<int>(text.size());
    std::string result(static_cast<std::size_t>(size) * 3, '\0');
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(),
                                           static_cast<int>(result.size()), nullptr, nullptr);
    result.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return result;
}

std::wstring windowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The key state the next keys are read with: Ctrl held down or not.
void holdControl(bool held) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_CONTROL] = held ? 0x80 : 0;
    SetKeyboardState(keys);
}

// A key's message lParam: bits 30 and 31 set for a key coming up.
constexpr LPARAM kKeyUp = static_cast<LPARAM>(0xC0000001u);

}  // namespace

class Win32KitDriver {
  public:
    Kit& kit() { return kit_; }
    void click(Handle component) {
        press(component);
        releaseOver(component);
    }
    void press(Handle component) {
        // A window is laid out before anyone can click in it.
        kit_.layout(component);
        if (HWND window = kit_.window(component)) {
            SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, clientPoint(centreOf(window)));
        }
    }
    // The pointer is over `over`'s centre. The window system hands the release
    // to the window holding the mouse, or else to the window under the pointer.
    void releaseOver(Handle over) {
        HWND target = kit_.window(over);
        if (target == nullptr) return;
        HWND receiver = GetCapture() != nullptr ? GetCapture() : target;
        POINT at = centreOf(target);
        MapWindowPoints(target, receiver, &at, 1);
        SendMessageW(receiver, WM_LBUTTONUP, 0, clientPoint(at));
    }
    // Keys as the user would press them in the open menu: down to the item and
    // Enter, or Escape.
    void answerNextPopup(int answer) {
        kit_.setPopupShownHook([this, answer](HMENU menu, HWND menuWindow) {
            kit_.setPopupShownHook(nullptr);
            if (answer < 0 || answer >= GetMenuItemCount(menu)) {
                PostMessageW(menuWindow, WM_KEYDOWN, VK_ESCAPE, 0);
                return;
            }
            for (int k = 0; k <= answer; ++k) PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
            PostMessageW(menuWindow, WM_CHAR, L'\r', 0);
        });
    }
    void runLoop() { kit_.run(); }
    void postToLoop(std::function<void()> task) { kit_.postToLoop(std::move(task)); }
    void closeMainWindow() { kit_.closeMainWindow(); }

    void showActive(Handle window) {
        kit_.layout(window);
        kit_.show(window);
        SetForegroundWindow(kit_.window(window));
        SetFocus(kit_.window(window));
    }
    void focus(Handle component) {
        HWND window = kit_.window(component);
        if (window == nullptr) return;
        SetFocus(window);
        const auto end = static_cast<WPARAM>(GetWindowTextLengthW(window));
        if ((SendMessageW(window, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) != 0) {
            SendMessageW(window, EM_SETSEL, end, static_cast<LPARAM>(end));
        }
    }
    Handle focused() const { return kit_.handleOf(GetFocus()); }
    // Characters as the keyboard's translated keys give them.
    void type(std::string_view text) {
        for (const wchar_t ch : wide(text)) SendMessageW(GetFocus(), WM_CHAR, ch, 1);
    }
    void paste(std::string_view text) {
        const std::wstring shown = wide(text);
        if (OpenClipboard(GetFocus()) == FALSE) return;
        EmptyClipboard();
        HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, (shown.size() + 1) * sizeof(wchar_t));
        auto* copy = static_cast<wchar_t*>(GlobalLock(data));
        std::copy(shown.c_str(), shown.c_str() + shown.size() + 1, copy);
        GlobalUnlock(data);
        SetClipboardData(CF_UNICODETEXT, data);
        CloseClipboard();
        holdControl(true);
        strike('V');
        holdControl(false);
    }
    void pressKey(KeyPress key) {
        switch (key) {
            case KeyPress::Enter:
                strike(VK_RETURN);
                break;
            case KeyPress::Backspace:
                strike(VK_BACK);
                break;
            case KeyPress::SelectAll:
                holdControl(true);
                strike('A');
                holdControl(false);
                break;
            case KeyPress::Space:
                strike(VK_SPACE);
                break;
            case KeyPress::Tab:
                strike(VK_TAB);
                break;
            case KeyPress::ShiftTab: {
                BYTE keys[256];
                GetKeyboardState(keys);
                keys[VK_SHIFT] = 0x80;
                SetKeyboardState(keys);
                strike(VK_TAB);
                keys[VK_SHIFT] = 0;
                SetKeyboardState(keys);
                break;
            }
        }
    }
    void pressShortcut(Key key) {
        if (key == Key::F5) {
            strike(VK_F5);
            return;
        }
        holdControl(true);
        strike('Q');
        holdControl(false);
    }
    // As the close box does: the system's close command.
    void userCloses() { SendMessageW(kit_.window(1), WM_SYSCOMMAND, SC_CLOSE, 0); }
    // Through the box's own button, once it waits for the user.
    void answerNextQuestion(bool yes) {
        lastQuestion_.clear();
        kit_.setQuestionShownHook([this, yes](HWND box) {
            kit_.setQuestionShownHook(nullptr);
            // The message box's text is the static control numbered 0xFFFF.
            wchar_t text[512] = {};
            GetDlgItemTextW(box, 0xFFFF, text, 512);
            lastQuestion_ = narrow(text);
            const int button = yes ? IDYES : IDNO;
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
        });
    }
    std::string lastQuestion() const { return lastQuestion_; }
    std::string shownText(Handle component) const {
        HWND window = kit_.window(component);
        if (window == nullptr) return {};
        const auto style = GetWindowLongPtrW(window, GWL_STYLE);
        if ((style & ES_MULTILINE) == 0) return narrow(windowText(window));
        // The lines in view, from the first one shown.
        const auto first = SendMessageW(window, EM_GETFIRSTVISIBLELINE, 0, 0);
        const auto count = SendMessageW(window, EM_GETLINECOUNT, 0, 0);
        RECT area;
        SendMessageW(window, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
        HDC dc = GetDC(window);
        HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)));
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(window, dc);
        const long lines =
            std::max<long>(1, (area.bottom - area.top) / std::max<long>(1, metrics.tmHeight));
        std::wstring shown;
        for (auto line = first; line < count && line < first + lines; ++line) {
            wchar_t buffer[1024] = {};
            buffer[0] = static_cast<wchar_t>(1023);
            const auto got = SendMessageW(window, EM_GETLINE, static_cast<WPARAM>(line),
                                          reinterpret_cast<LPARAM>(buffer));
            if (line != first) shown += L'\n';
            shown.append(buffer, static_cast<std::size_t>(got));
        }
        return narrow(shown);
    }
    std::string tipOf(Handle component) const { return kit_.tipOf(component); }

  private:
    // A key pressed and let go where the focus is, taken from the queue as the
    // message loop takes it.
    void strike(WPARAM key) {
        HWND target = GetFocus() != nullptr ? GetFocus() : kit_.window(1);
        PostMessageW(target, WM_KEYDOWN, key, 1);
        pump();
        target = GetFocus() != nullptr ? GetFocus() : kit_.window(1);
        PostMessageW(target, WM_KEYUP, key, kKeyUp);
        pump();
    }
    void pump() {
        MSG message;
        while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE) != FALSE) {
            // Taken whatever the range asked for: left for the loop.
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            if (kit_.preTranslate(message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    Win32Kit kit_;
    std::string lastQuestion_;
};

static_assert(KitDriver<Win32KitDriver>);

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, KitContract, Win32KitDriver);

}  // namespace qm4200::kit::testing
