// The kit contract suite (kit/kit_contract_suite.h) over the Win32 backend:
// the real windows, pressed and released with the window system's mouse
// messages, popups answered through the real menu's keyboard handling. Runs
// under Wine with its null display driver, or on a desktop.
#include <windows.h>

#include <functional>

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

  private:
    Win32Kit kit_;
};

static_assert(KitDriver<Win32KitDriver>);

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, KitContract, Win32KitDriver);

}  // namespace qm4200::kit::testing
