// The Win32 kit's texts: the program's UTF-8 as the window system's wide
// characters and back, and a multi-line field's line ends.
#include "kit/win32/win32_internal.h"

namespace qm4200::kit::win32_internal {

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

}  // namespace qm4200::kit::win32_internal
