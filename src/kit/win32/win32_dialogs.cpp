// The Win32 kit's popups: the choice menu under a component, the yes-or-no
// question, the tooltips, and the hooks through which a test answers them.
#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include <string>
#include <vector>

#include "kit/win32/win32_internal.h"

namespace qm4200::kit {

using namespace win32_internal;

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

void Win32Kit::setPopupShownHook(std::function<void(HMENU, HWND)> hook) {
    popupShown_ = std::move(hook);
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

}  // namespace qm4200::kit
