// The Win32 backend of the window kit.
#include "kit/win32/win32_kit.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include <algorithm>

#include "kit/colours.h"
#include "kit/component_settings.h"
#include "kit/grid_layout.h"
#include "kit/text_capacity.h"

namespace qm4200::kit {

// What the kit keeps of a component besides its window.
struct Win32Component : ComponentSettings {
    HWND window = nullptr;
    // A caption, a container's name, or a multi-line text field's text exactly
    // as set and appended (the control shows it with "\r\n" line ends), or what
    // the user typed into it.
    std::string text;
    bool settingText = false;
    // The left button went down on it and has not come up yet.
    bool pressed = false;
    // A top-level window: how far its content is scrolled, in pixels.
    int scrollX = 0;
    int scrollY = 0;
};

namespace {

// The spacing of a child PANEL: its etched frame, the room inside it and
// around it.
constexpr int kFrameWidth = 2;
constexpr int kPanelPadding = 4;
constexpr int kPanelMargin = 3;
constexpr int kWindowPadding = 6;
// Around leaf components, so neighbours do not touch unless told to.
constexpr int kLeafMargin = 2;
constexpr int kDefaultEditWidth = 100;
constexpr int kMultiLineDefaultLines = 4;
// Room above and below a button's caption (across: kit/grid_layout.h), and
// between a check box's box and its caption.
constexpr int kButtonTextPaddingY = 10;
constexpr int kCheckBoxGap = 6;
// Character heights of the kit's fonts, in pixels.
constexpr int kFontPixels = 11;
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
constexpr DWORD kTopLevelStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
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

bool isMultiLineEdit(const Win32Component& c) {
    return c.kind == Kind::Edit && (c.style & kMultiLine) != 0;
}

bool isContainer(const Win32Component& c) {
    return c.kind == Kind::Panel || c.kind == Kind::HiddenFrame;
}

Win32Kit* kitOf(HWND window) {
    return reinterpret_cast<Win32Kit*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Keeps the kit given at creation with the window.
void keepKit(HWND window, LPARAM createParameters) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(createParameters);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
}

bool releasedOver(HWND window, LPARAM position) {
    RECT area;
    GetClientRect(window, &area);
    const POINT at{static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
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
            SetCapture(window);
            kit->deliver(handle, kLeftButtonDown);
            return 0;
        }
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

// The check boxes and text fields: the system's controls, with the left
// button's press and release handed to the kit's handler before the control's
// own handling; an answer of 1 consumes them.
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
        case WM_NCDESTROY:
            RemoveWindowSubclass(window, forwardingProc, handleId);
            break;
        default:
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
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
        container.hInstance = instance;
        container.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        container.lpszClassName = kContainerClass;
        RegisterClassExW(&container);
        WNDCLASSEXW button = container;
        button.lpfnWndProc = buttonProc;
        button.lpszClassName = kButtonClass;
        RegisterClassExW(&button);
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

HFONT makeFont(bool fixedPitch, bool bold) {
    return CreateFontW(-kFontPixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       fixedPitch ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS,
                       fixedPitch ? L"Courier New" : L"Tahoma");
}

// The width of a text and the height of a line in a font.
Size measure(HFONT font, const std::wstring& text) {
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

Win32Kit::Win32Kit()
    : calls_([this] {
          // A message that waits in the queue until the loop runs, when posted before.
          PostMessageW(messageWindow_, kWakeMessage, 0, 0);
      }) {
    components_.emplace_back();  // kNone
    registerClasses();
    fonts_[kNormalFont] = makeFont(false, false);
    fonts_[kBoldFont] = makeFont(false, true);
    fonts_[kFixedFont] = makeFont(true, false);
    fonts_[kFixedBoldFont] = makeFont(true, true);
    messageWindow_ = CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     GetModuleHandleW(nullptr), this);
}

Win32Kit::~Win32Kit() {
    shutdown();
    if (messageWindow_ != nullptr) DestroyWindow(messageWindow_);
    for (HFONT font : fonts_) DeleteObject(font);
    for (const auto& [colour, brush] : brushes_) DeleteObject(brush);
}

Win32Component* Win32Kit::find(Handle component) const {
    if (component <= kNone || static_cast<std::size_t>(component) >= components_.size()) {
        return nullptr;
    }
    return components_[static_cast<std::size_t>(component)].get();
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

Handle Win32Kit::create(Handle parent, Kind kind, std::string_view name, int column, int row,
                        unsigned style) {
    if (!calls_.windowThreadCall()) return kNone;
    Win32Component* owner = find(parent);
    if (parent != kNone && owner == nullptr) return kNone;
    const auto handle = static_cast<Handle>(components_.size());
    auto component = std::make_unique<Win32Component>();
    Win32Component& c = *component;
    c.parent = parent;
    c.kind = kind;
    c.name = std::string(name);
    c.column = column;
    c.row = row;
    c.style = style;
    if (kind != Kind::Edit) c.text = c.name;

    HINSTANCE instance = GetModuleHandleW(nullptr);
    HWND parentWindow = owner != nullptr ? owner->window : nullptr;
    // The control's identifier in its parent's notifications.
    auto* identifier = reinterpret_cast<HMENU>(static_cast<INT_PTR>(handle));
    const DWORD child = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    const std::wstring caption = wide(name);

    switch (kind) {
        case Kind::Panel:
        case Kind::HiddenFrame:
            if (parentWindow == nullptr) {
                // Title bar and close box only: no sizing border, no minimise or
                // maximise box. Hidden until shown.
                c.window = CreateWindowExW(kTopLevelExStyle, kContainerClass, caption.c_str(),
                                           kTopLevelStyle, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0,
                                           nullptr, nullptr, instance, this);
                if (mainWindow_ == kNone) mainWindow_ = handle;
            } else {
                c.window = CreateWindowExW(0, kContainerClass, L"", child | WS_CLIPCHILDREN, 0, 0,
                                           0, 0, parentWindow, identifier, instance, this);
            }
            break;
        case Kind::Button:
            c.window = CreateWindowExW(0, kButtonClass, L"", child, 0, 0, 0, 0, parentWindow,
                                       identifier, instance, this);
            break;
        case Kind::CheckButton:
            c.window =
                CreateWindowExW(0, L"BUTTON", caption.c_str(), child | WS_TABSTOP | BS_AUTOCHECKBOX,
                                0, 0, 0, 0, parentWindow, identifier, instance, nullptr);
            break;
        case Kind::Edit: {
            DWORD editStyle = child | WS_TABSTOP;
            if ((style & kMultiLine) != 0) {
                editStyle |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
            } else {
                editStyle |= ES_AUTOHSCROLL;
            }
            if ((style & kReadOnly) != 0) editStyle |= ES_READONLY;
            if ((style & kBorder) != 0) editStyle |= WS_BORDER;
            if ((style & kVerticalScroll) != 0) editStyle |= WS_VSCROLL;
            editStyle |= (style & kTextCentred) != 0 ? ES_CENTER : ES_LEFT;
            c.window = CreateWindowExW(0, L"EDIT", L"", editStyle, 0, 0, 0, 0, parentWindow,
                                       identifier, instance, nullptr);
            // The multi-line cap is the kit's own (kit/text_capacity.h), not the control's.
            if (c.window != nullptr && (style & kMultiLine) != 0) {
                SendMessageW(c.window, EM_SETLIMITTEXT, 0, 0);
            }
            break;
        }
    }
    if (c.window == nullptr) return kNone;
    if (kind == Kind::CheckButton || kind == Kind::Edit) {
        SetWindowSubclass(c.window, forwardingProc, static_cast<UINT_PTR>(handle),
                          reinterpret_cast<DWORD_PTR>(this));
    }
    handles_[c.window] = handle;
    components_.push_back(std::move(component));
    if (owner != nullptr) owner->children.push_back(handle);
    applyFontTree(handle);
    return handle;
}

void Win32Kit::setSize(Handle component, int width, int height) {
    if (!calls_.windowThreadCall()) return;
    if (Win32Component* c = find(component)) {
        c->width = width;
        c->height = height;
    }
}

void Win32Kit::setAlignment(Handle component, Align horizontal, VAlign vertical) {
    if (!calls_.windowThreadCall()) return;
    if (Win32Component* c = find(component)) {
        c->align = horizontal;
        c->valign = vertical;
    }
}

void Win32Kit::setMargins(Handle component, int left, int top, int right, int bottom) {
    if (!calls_.windowThreadCall()) return;
    if (Win32Component* c = find(component)) c->margins = {left, top, right, bottom};
}

void Win32Kit::setBorder(Handle component, Border border) {
    if (!calls_.windowThreadCall()) return;
    // Shows at the next redraw, as a colour does.
    if (Win32Component* c = find(component)) c->border = border;
}

void Win32Kit::setFont(Handle component, FontOption font) {
    if (!calls_.windowThreadCall()) return;
    Win32Component* c = find(component);
    if (c == nullptr) return;
    c->font = font;
    applyFontTree(component);
}

HFONT Win32Kit::effectiveFont(const Win32Component& component) const {
    // Bold sets only the weight, so the face follows the nearest font above it.
    bool bold = false;
    for (const Win32Component* c = &component; c != nullptr; c = find(c->parent)) {
        if (c->font == FontOption::Bold) bold = true;
        if (c->font == FontOption::FixedPitch) return fonts_[bold ? kFixedBoldFont : kFixedFont];
    }
    return fonts_[bold ? kBoldFont : kNormalFont];
}

void Win32Kit::applyFontTree(Handle component) {
    const Win32Component* c = find(component);
    if (c == nullptr || c->window == nullptr) return;
    if (c->kind == Kind::CheckButton || c->kind == Kind::Edit) {
        SendMessageW(c->window, WM_SETFONT, reinterpret_cast<WPARAM>(effectiveFont(*c)), TRUE);
    } else {
        InvalidateRect(c->window, nullptr, TRUE);
    }
    for (const Handle child : c->children) applyFontTree(child);
}

void Win32Kit::setHandler(Handle component, Handler handler) {
    if (!calls_.windowThreadCall()) return;
    if (Win32Component* c = find(component)) c->handler = std::move(handler);
}

int Win32Kit::deliver(Handle component, int event) {
    Win32Component* c = find(component);
    if (c == nullptr) return 0;
    // A press starts a press; its release, over the component or elsewhere, or
    // a lost capture ends it, once.
    if (event == kLeftButtonDown) {
        c->pressed = true;
    } else if (event == kLeftButtonUp || event == kPressCancelled) {
        if (!c->pressed) return 0;
        c->pressed = false;
        if (c->kind == Kind::Button && GetCapture() == c->window) {
            // Let go of the mouse before the handler runs (the capture-changed
            // message finds the press ended), so a menu it opens has the mouse.
            ReleaseCapture();
        }
    }
    if (!c->handler) return 0;
    // A copy: the handler may replace itself.
    const Handler handler = c->handler;
    return handler(component, event);
}

Colour Win32Kit::effectiveColour(const Win32Component& component) const {
    for (const Win32Component* c = &component; c != nullptr; c = find(c->parent)) {
        if (c->colour != kInheritColour) return c->colour;
    }
    return kButtonFace;
}

HBRUSH Win32Kit::brush(Colour colour) {
    auto found = brushes_.find(colour);
    if (found == brushes_.end()) {
        found = brushes_.emplace(colour, CreateSolidBrush(toColorRef(colour))).first;
    }
    return found->second;
}

HBRUSH Win32Kit::controlColours(HWND control, HDC dc) {
    const Win32Component* c = find(handleOf(control));
    if (c == nullptr) return nullptr;
    const Colour colour = effectiveColour(*c);
    SetBkColor(dc, toColorRef(colour));
    SetTextColor(dc, RGB(0, 0, 0));
    return brush(colour);
}

void Win32Kit::paintContainer(Handle component, HDC dc) {
    const Win32Component* c = find(component);
    if (c == nullptr) return;
    RECT area;
    GetClientRect(c->window, &area);
    FillRect(dc, &area, brush(effectiveColour(*c)));
    if (c->kind == Kind::Panel && c->parent != kNone) DrawEdge(dc, &area, EDGE_ETCHED, BF_RECT);
}

void Win32Kit::paintButton(Handle component, HDC dc) {
    const Win32Component* c = find(component);
    if (c == nullptr) return;
    RECT area;
    GetClientRect(c->window, &area);
    const Colour face = effectiveColour(*c);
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
    HGDIOBJ old = SelectObject(dc, effectiveFont(*c));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    std::wstring caption = wide(c->text);
    DrawTextW(dc, caption.data(), static_cast<int>(caption.size()), &textArea,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
}

void Win32Kit::invalidateTree(Handle component) {
    const Win32Component* c = find(component);
    if (c == nullptr) return;
    if (c->window != nullptr) InvalidateRect(c->window, nullptr, TRUE);
    for (const Handle child : c->children) invalidateTree(child);
}

void Win32Kit::setColour(Handle component, Colour background) {
    calls_.carryOut([&] {
        Win32Component* c = find(component);
        if (c == nullptr) return;
        c->colour = background;
        invalidateTree(component);
    });
}

void Win32Kit::setText(Handle component, std::string_view text) {
    calls_.carryOut([&] {
        Win32Component* c = find(component);
        if (c == nullptr || c->window == nullptr) return;
        switch (c->kind) {
            case Kind::Panel:
            case Kind::HiddenFrame:
                c->text = std::string(text);
                if (c->parent == kNone) SetWindowTextW(c->window, wide(text).c_str());
                break;
            case Kind::Button: {
                const HFONT font = effectiveFont(*c);
                const int widthBefore = buttonWidth(c->width, measure(font, wide(c->text)).width);
                c->text = std::string(text);
                InvalidateRect(c->window, nullptr, TRUE);
                // A caption that changes the width the button needs (its own
                // width, or more than the width it was given) moves the window's
                // content around it.
                const Handle root = windowOf(component);
                if (buttonWidth(c->width, measure(font, wide(c->text)).width) != widthBefore &&
                    root != kNone && IsWindowVisible(find(root)->window)) {
                    layoutTree(root);
                }
                break;
            }
            case Kind::CheckButton:
                c->text = std::string(text);
                SetWindowTextW(c->window, wide(text).c_str());
                break;
            case Kind::Edit:
                if (isMultiLineEdit(*c)) {
                    c->text = std::string(text);
                    c->settingText = true;
                    SetWindowTextW(c->window, shownText(text).c_str());
                    c->settingText = false;
                } else {
                    SetWindowTextW(c->window, wide(text).c_str());
                }
                break;
        }
    });
}

void Win32Kit::appendText(Handle component, std::string_view text) {
    calls_.carryOut([&] {
        Win32Component* c = find(component);
        if (c == nullptr || c->window == nullptr || c->kind != Kind::Edit) return;
        HWND edit = c->window;
        if (!isMultiLineEdit(*c)) {
            SetWindowTextW(edit, (windowText(edit) + wide(text)).c_str());
            return;
        }
        // The view follows new text unless the user has scrolled up to read.
        SCROLLINFO scroll{};
        scroll.cbSize = sizeof scroll;
        scroll.fMask = SIF_ALL;
        const bool following = GetScrollInfo(edit, SB_VERT, &scroll) == FALSE ||
                               scroll.nPos + static_cast<int>(scroll.nPage) > scroll.nMax ||
                               scroll.nPage == 0;
        const TextToKeep keep = capAppend(c->text, text);
        c->settingText = true;
        if (keep.dropFromCurrent == 0 && keep.appended.size() == text.size()) {
            c->text.append(text);
            // Inserted at the end, leaving the user's selection and view as they were.
            DWORD selectionStart = 0;
            DWORD selectionEnd = 0;
            SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&selectionStart),
                         reinterpret_cast<LPARAM>(&selectionEnd));
            const auto firstLine = SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
            const int end = GetWindowTextLengthW(edit);
            SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
            const std::wstring shown = shownText(text);
            SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(shown.c_str()));
            SendMessageW(edit, EM_SETSEL, selectionStart, selectionEnd);
            if (!following) {
                const auto nowFirst = SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
                SendMessageW(edit, EM_LINESCROLL, 0, firstLine - nowFirst);
            }
        } else {
            // Whole lines leave the top so the text stays within its capacity.
            c->text.erase(0, keep.dropFromCurrent);
            c->text.append(keep.appended);
            SetWindowTextW(edit, shownText(c->text).c_str());
        }
        c->settingText = false;
        if (following) SendMessageW(edit, WM_VSCROLL, SB_BOTTOM, 0);
    });
}

std::string Win32Kit::getText(Handle component) {
    std::string text;
    calls_.carryOut([&] {
        const Win32Component* c = find(component);
        if (c == nullptr || c->window == nullptr) return;
        if (c->kind == Kind::Edit && !isMultiLineEdit(*c)) {
            text = narrow(windowText(c->window));
        } else {
            text = c->text;
        }
    });
    return text;
}

void Win32Kit::checkBoxClicked(HWND control) {
    const Handle handle = handleOf(control);
    const Win32Component* c = find(handle);
    // The system's check box has toggled itself: by the mouse or the space bar.
    if (c != nullptr && c->kind == Kind::CheckButton) deliver(handle, kValueChanged);
}

void Win32Kit::textEdited(HWND control) {
    Win32Component* c = find(handleOf(control));
    if (c != nullptr && isMultiLineEdit(*c) && !c->settingText) c->text = typedText(control);
}

void Win32Kit::setValue(Handle component, int value) {
    calls_.carryOut([&] {
        Win32Component* c = find(component);
        if (c == nullptr) return;
        c->value = value;
        if (c->kind == Kind::CheckButton) {
            SendMessageW(c->window, BM_SETCHECK, value != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    });
}

int Win32Kit::getValue(Handle component) {
    int value = 0;
    calls_.carryOut([&] {
        const Win32Component* c = find(component);
        if (c == nullptr) return;
        if (c->kind == Kind::CheckButton) {
            value = SendMessageW(c->window, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
        } else {
            value = c->value;
        }
    });
    return value;
}

void Win32Kit::redraw(Handle component) {
    calls_.carryOut([&] {
        const Win32Component* c = find(component);
        if (c != nullptr && c->window != nullptr) InvalidateRect(c->window, nullptr, TRUE);
    });
}

int Win32Kit::popupMenu(Handle under, const std::vector<std::string>& items) {
    if (!calls_.windowThreadCall()) return -1;
    const Win32Component* c = find(under);
    if (c == nullptr || c->window == nullptr) return -1;
    HWND owner = find(windowOf(under))->window;
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return -1;
    // Item k has the command k + 1: 0 is what a dismissed menu gives.
    for (std::size_t k = 0; k < items.size(); ++k) {
        AppendMenuW(menu, MF_STRING, k + 1, wide(items[k]).c_str());
    }
    // Centred under the component, its top at the component's bottom edge.
    RECT area;
    GetWindowRect(c->window, &area);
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
    return chosen >= 1 && static_cast<std::size_t>(chosen) <= items.size() ? chosen - 1 : -1;
}

void Win32Kit::popupIdle(HWND menuWindow) {
    if (!popupHookDue_ || openPopup_ == nullptr) return;
    popupHookDue_ = false;
    // A copy: the hook may replace itself.
    const auto hook = popupShown_;
    if (hook) hook(openPopup_, menuWindow);
}

void Win32Kit::layoutTree(Handle root) {
    // Builds the layout's view of a component and its descendants.
    std::function<LayoutNode(Handle)> nodeOf = [&](Handle handle) {
        const Win32Component& c = *find(handle);
        LayoutNode node;
        node.column = c.column;
        node.row = c.row;
        node.align = c.align;
        node.valign = c.valign;
        const bool topLevel = c.parent == kNone;
        node.container = isContainer(c);
        int defaultMargin = kLeafMargin;
        if (node.container) {
            defaultMargin = c.kind == Kind::Panel && !topLevel ? kPanelMargin : 0;
            if (topLevel) {
                node.insets = {kWindowPadding, kWindowPadding, kWindowPadding, kWindowPadding};
            } else if (c.kind == Kind::Panel) {
                const int inset = kFrameWidth + kPanelPadding;
                node.insets = {inset, inset, inset, inset};
            }
            for (const Handle child : c.children) node.children.push_back(nodeOf(child));
        } else {
            const bool captioned = c.kind == Kind::Button || c.kind == Kind::CheckButton;
            const Size text = measure(effectiveFont(c), captioned ? wide(c.text) : L"");
            const int line = text.height;
            const int textLine = line + 2 * kFrameWidth + 2;
            const int box = GetSystemMetrics(SM_CXMENUCHECK);
            Size hint{kDefaultEditWidth, textLine};
            if (c.kind == Kind::Button) {
                hint = {buttonWidth(c.width, text.width), line + kButtonTextPaddingY};
            } else if (c.kind == Kind::CheckButton) {
                hint = {box + kCheckBoxGap + text.width, std::max(line, box) + 2 * kFrameWidth + 2};
            } else if (isMultiLineEdit(c)) {
                hint.height = line * kMultiLineDefaultLines + 2 * kFrameWidth + 4;
            }
            int width = c.width < 0 || c.kind == Kind::Button ? hint.width : c.width;
            int height = c.height;
            if (height == kOneTextLine) {
                height = c.kind == Kind::Button ? hint.height : textLine;
            } else if (height < 0) {
                height = hint.height;
            }
            node.natural = {width, height};
        }
        const auto margin = [&](int k) {
            const int own = c.margins[static_cast<std::size_t>(k)];
            return own >= 0 ? own : defaultMargin;
        };
        node.margins = {margin(0), margin(1), margin(2), margin(3)};
        return node;
    };
    const LayoutNode tree = nodeOf(root);
    const Placement placed = placeTree(tree);
    Win32Component& top = *find(root);
    HWND window = top.window;

    // On a work area too small for it, the window keeps to the work area (less
    // its frame and title bar) and scrolls its content.
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, kTopLevelStyle, FALSE, kTopLevelExStyle);
    const RECT work = workArea(window);
    const Size content{placed.rect.width, placed.rect.height};
    const Size room{work.right - work.left - (frame.right - frame.left),
                    work.bottom - work.top - (frame.bottom - frame.top)};
    const WindowFit fit =
        fitWindow(content, room, {GetSystemMetrics(SM_CXVSCROLL), GetSystemMetrics(SM_CYHSCROLL)});
    top.scrollX =
        fit.scrollsHorizontally ? std::clamp(top.scrollX, 0, content.width - fit.view.width) : 0;
    top.scrollY =
        fit.scrollsVertically ? std::clamp(top.scrollY, 0, content.height - fit.view.height) : 0;

    // Moves each window to its rectangle; the window's own children as far as
    // the content is scrolled.
    std::function<void(Handle, const Placement&)> apply = [&](Handle handle, const Placement& at) {
        const Win32Component& c = *find(handle);
        if (c.parent != kNone && c.window != nullptr) {
            const bool scrolled = c.parent == root;
            MoveWindow(c.window, at.rect.x - (scrolled ? top.scrollX : 0),
                       at.rect.y - (scrolled ? top.scrollY : 0), at.rect.width, at.rect.height,
                       TRUE);
        }
        for (std::size_t k = 0; k < c.children.size() && k < at.children.size(); ++k) {
            apply(c.children[k], at.children[k]);
        }
    };
    apply(root, placed);

    // The scroll bars sit between the frame and the client area, which shows the view.
    const auto showBar = [&](int bar, bool shown, int length, int page, int position) {
        ShowScrollBar(window, bar, shown ? TRUE : FALSE);
        if (!shown) return;
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        info.nMin = 0;
        info.nMax = length - 1;
        info.nPage = static_cast<UINT>(page);
        info.nPos = position;
        SetScrollInfo(window, bar, &info, TRUE);
    };
    showBar(SB_HORZ, fit.scrollsHorizontally, content.width, fit.view.width, top.scrollX);
    showBar(SB_VERT, fit.scrollsVertically, content.height, fit.view.height, top.scrollY);
    RECT outer{0, 0, fit.client.width, fit.client.height};
    AdjustWindowRectEx(&outer, kTopLevelStyle, FALSE, kTopLevelExStyle);
    SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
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

void Win32Kit::scrollContent(HWND window, int bar, int request) {
    const Handle root = handleOf(window);
    const Win32Component* top = find(root);
    if (top == nullptr || top->parent != kNone) return;
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    if (GetScrollInfo(window, bar, &info) == FALSE) return;
    const int page = std::max(1, static_cast<int>(info.nPage));
    int position = info.nPos;
    switch (request) {
        case SB_LINEUP:
            position -= kScrollLine;
            break;
        case SB_LINEDOWN:
            position += kScrollLine;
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
    const Win32Component* top = find(root);
    if (top == nullptr || top->parent != kNone) return false;
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    if ((style & WS_VSCROLL) == 0) return false;
    // Three lines a notch, down when the wheel turns towards the user.
    scrollTo(root, SB_VERT, top->scrollY - delta * 3 * kScrollLine / WHEEL_DELTA);
    return true;
}

void Win32Kit::scrollTo(Handle root, int bar, int position) {
    Win32Component* top = find(root);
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

HFONT Win32Kit::buttonFont(HWND button) const {
    const Win32Component* c = find(handleOf(button));
    return c != nullptr ? effectiveFont(*c) : nullptr;
}

Handle Win32Kit::windowOf(Handle component) const {
    Handle root = component;
    for (const Win32Component* c = find(root); c != nullptr && c->parent != kNone; c = find(root)) {
        root = c->parent;
    }
    return find(root) != nullptr ? root : kNone;
}

void Win32Kit::layout(Handle component) {
    if (!calls_.windowThreadCall()) return;
    if (const Handle root = windowOf(component); root != kNone) layoutTree(root);
}

void Win32Kit::show(Handle component) {
    if (!calls_.windowThreadCall()) return;
    const Win32Component* c = find(component);
    if (c == nullptr || c->window == nullptr) return;
    ShowWindow(c->window, SW_SHOW);
    if (c->parent == kNone) UpdateWindow(c->window);
}

void Win32Kit::hide(Handle component) {
    if (!calls_.windowThreadCall()) return;
    const Win32Component* c = find(component);
    if (c != nullptr && c->window != nullptr) ShowWindow(c->window, SW_HIDE);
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
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    calls_.endLoop();
    return result;
}

void Win32Kit::windowClosed(HWND window) {
    ShowWindow(window, SW_HIDE);
    if (handleOf(window) == mainWindow_) requestQuit();
}

void Win32Kit::destroyWindows() {
    // No handler is called while the windows go.
    for (auto& c : components_) {
        if (c) c->handler = nullptr;
    }
    // Top-level windows take their children with them.
    for (auto& c : components_) {
        if (c && c->parent == kNone && c->window != nullptr) DestroyWindow(c->window);
    }
    handles_.clear();
    components_.resize(1);
    mainWindow_ = kNone;
}

void Win32Kit::shutdown() {
    if (!calls_.onWindowThread()) return;
    calls_.endLoop();
    destroyWindows();
}

void Win32Kit::closeMainWindow() {
    postToLoop([this] {
        if (const Win32Component* main = find(mainWindow_); main && main->window) {
            ShowWindow(main->window, SW_HIDE);
        }
        requestQuit();
    });
}

void Win32Kit::postToLoop(std::function<void()> task) {
    if (task) calls_.enqueue(std::move(task));
}

HWND Win32Kit::window(Handle component) const {
    const Win32Component* c = find(component);
    return c != nullptr ? c->window : nullptr;
}

void Win32Kit::setPopupShownHook(std::function<void(HMENU, HWND)> hook) {
    popupShown_ = std::move(hook);
}

}  // namespace qm4200::kit
