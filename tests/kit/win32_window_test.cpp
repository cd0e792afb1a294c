// The window's content on the real Win32 windows: every component stands
// where the shared tree placed it, every caption the program puts on a button
// shows whole, and on a work area too small for the window the window keeps
// to the work area and scrolls its content, which stays as large as it was
// made; the controls' tips, F5 and a setpoint field under the keyboard; text,
// sizes and margins scaled to the screen's DPI. Runs under Wine (a display, or
// Wine's null display driver).
// Besides: a window grown by a caption shows what a fresh window of its layout
// shows, the single-line fields centre their text, and the details report's
// values line up at one tab stop.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/action_codes.h"
#include "kit/win32/win32_kit.h"
#include "present/reading_texts.h"
#include "support/button_captions.h"
#include "support/fake_serial_port.h"
#include "ui/main_window.h"

namespace qm4200 {
namespace {

using testing::captionsSetByTheProgram;
using testing::FakeSerialPort;
using testing::widthShowingWhole;

RECT windowRect(HWND window) {
    RECT rect;
    GetWindowRect(window, &rect);
    return rect;
}

// Where a window sits in its parent's client area.
RECT placeInParent(HWND window) {
    RECT rect = windowRect(window);
    MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

bool contains(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// The width of a caption in the font the button draws it in.
int captionWidth(HWND button, const std::string& caption) {
    const auto font = reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0));
    EXPECT_NE(font, nullptr) << "the button tells no font";
    const std::wstring text(caption.begin(), caption.end());
    HDC dc = GetDC(button);
    HGDIOBJ old = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    SIZE extent{0, 0};
    GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(button, dc);
    return static_cast<int>(extent.cx);
}

// The component and each container around it, up to the window's own
// children, lie inside their parents and overlap none of their siblings.
void expectPlacedClear(HWND component, HWND top) {
    for (HWND at = component; GetParent(at) != nullptr && GetParent(at) != top;
         at = GetParent(at)) {
        HWND parent = GetParent(at);
        const RECT placed = placeInParent(at);
        RECT inside;
        GetClientRect(parent, &inside);
        EXPECT_TRUE(contains(inside, placed)) << "sticks out of its parent";
        for (HWND sibling = GetWindow(parent, GW_CHILD); sibling != nullptr;
             sibling = GetWindow(sibling, GW_HWNDNEXT)) {
            if (sibling == at || !IsWindowVisible(sibling)) continue;
            const RECT other = placeInParent(sibling);
            RECT overlap;
            EXPECT_FALSE(IntersectRect(&overlap, &placed, &other)) << "overlaps a neighbour";
        }
    }
}

// Handles the messages waiting, the paints they ask for among them, until
// none is left: what the window system shows is then on the window's surface.
void paintPending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// A window's client area as its surface holds it, its children's pixels
// included: what the user sees, stale pixels and all.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> at;  // 0x00RRGGBB, row by row from the top
};

Pixels clientPixels(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    Pixels shot{client.right, client.bottom, {}};
    // A cache DC without the clipping of the children.
    HDC source = GetDCEx(window, nullptr, DCX_CACHE);
    HDC copy = CreateCompatibleDC(source);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = shot.width;
    info.bmiHeader.biHeight = -shot.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(copy, bitmap);
    BitBlt(copy, 0, 0, shot.width, shot.height, source, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* first = static_cast<const std::uint32_t*>(bits);
    shot.at.assign(first, first + static_cast<std::ptrdiff_t>(shot.width) * shot.height);
    for (std::uint32_t& pixel : shot.at) pixel &= 0xFFFFFFu;
    SelectObject(copy, old);
    DeleteObject(bitmap);
    DeleteDC(copy);
    ReleaseDC(window, source);
    return shot;
}

// The program's window with everything it is built from.
struct Program {
    kit::Win32Kit kit;
    SharedState state;
    FakeSerialPort port;
    CapturingConsole console;
    Packages packages;
    SerialPortChoice portChoice{port, state};
    Ui ui{kit, state, portChoice, [this](std::string_view text) { console.write(text); }, packages};
    kit::Handle window = buildMainWindow(ui);

    HWND main() const { return kit.window(window); }
    // Shown and painted, the focus on the window itself (no caret and no
    // focus rectangle to differ).
    Pixels shown() {
        SetForegroundWindow(main());
        SetFocus(main());
        paintPending();
        return clientPixels(main());
    }
};

// Choosing "not connected" makes the port button and the window wider: every
// pixel of the window is then as a fresh window with that caption paints it,
// with no frame line left where an edge was.
TEST(Win32WindowRepaint, AWindowGrownByACaptionShowsWhatAFreshWindowOfItsLayoutShows) {
    Pixels grown;
    {
        auto program = std::make_unique<Program>();
        const Pixels before = program->shown();
        program->kit.setText(program->ui.buttons.comPort, kNotConnectedText);
        grown = program->shown();
        ASSERT_GT(grown.width, before.width) << "the caption did not make the window wider";
    }
    // The same layout painted whole: laid out while hidden, then shown.
    auto program = std::make_unique<Program>();
    program->kit.hide(program->window);
    program->kit.setText(program->ui.buttons.comPort, kNotConnectedText);
    program->kit.layout(program->window);
    program->kit.show(program->window);
    const Pixels fresh = program->shown();

    ASSERT_EQ(grown.width, fresh.width);
    ASSERT_EQ(grown.height, fresh.height);
    // The console's white shows: the children's pixels are in the shot.
    HWND console = program->kit.window(program->ui.handles.consoleText);
    RECT area;
    GetWindowRect(console, &area);
    POINT middle{(area.left + area.right) / 2, (area.top + area.bottom) / 2};
    ScreenToClient(program->main(), &middle);
    EXPECT_EQ(fresh.at[static_cast<std::size_t>(middle.y * fresh.width + middle.x)], 0xFFFFFFu);

    int differing = 0;
    RECT where{grown.width, grown.height, -1, -1};
    for (int y = 0; y < grown.height; ++y) {
        for (int x = 0; x < grown.width; ++x) {
            const auto k = static_cast<std::size_t>(y * grown.width + x);
            if (grown.at[k] == fresh.at[k]) continue;
            ++differing;
            where = {std::min<LONG>(where.left, x), std::min<LONG>(where.top, y),
                     std::max<LONG>(where.right, x), std::max<LONG>(where.bottom, y)};
        }
    }
    EXPECT_EQ(differing, 0) << "pixels differ between (" << where.left << ", " << where.top
                            << ") and (" << where.right << ", " << where.bottom << ") of "
                            << grown.width << " x " << grown.height;
}

class Win32Window : public ::testing::Test {
  protected:
    // Builds, lays out and shows the main window, as the program does.
    void build() { window = buildMainWindow(ui); }
    HWND hwnd(kit::Handle component) const { return kit.window(component); }

    kit::Win32Kit kit;
    SharedState state;
    FakeSerialPort port;
    CapturingConsole console;
    Packages packages;
    SerialPortChoice portChoice{port, state};
    Ui ui{kit, state, portChoice, [this](std::string_view text) { console.write(text); }, packages};
    kit::Handle window = kit::kNone;
};

// Each control shows its tip; F5, pressed in a setpoint field, searches; a
// setpoint field is one line, which Enter adds nothing to, and its button
// sends what it shows.
TEST_F(Win32Window, ControlsShowTipsF5SearchesAndASetpointSendsWhatItShows) {
    build();
    std::vector<kit::Handle> controls = {
        ui.buttons.comPort,      ui.buttons.search,        ui.handles.singleCheck,
        ui.buttons.clearWindow,  ui.handles.logCheck,      ui.buttons.vset,
        ui.handles.vsetField,    ui.buttons.vcmd,          ui.handles.vcmdField,
        ui.upgradeButtons.file,  ui.upgradeButtons.target, ui.upgradeButtons.upgrade,
        ui.handles.fastLinkCheck};
    for (std::size_t row = 1; row < ui.actionsButtons.size(); ++row) {
        controls.push_back(ui.actionsButtons[row]);
    }
    for (const kit::Handle h : controls) {
        SCOPED_TRACE(kit.getText(h));
        EXPECT_FALSE(kit.tipOf(h).empty());
    }

    // Keys as the message loop takes them from the queue.
    const auto press = [&](HWND target, WPARAM key) {
        PostMessageW(target, WM_KEYDOWN, key, 1);
        PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
        MSG message;
        while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE) != FALSE) {
            if (kit.preTranslate(message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    };
    HWND field = hwnd(ui.handles.vsetField);
    EXPECT_EQ(GetWindowLongPtrW(field, GWL_STYLE) & ES_MULTILINE, 0);
    SetForegroundWindow(hwnd(window));
    SetFocus(field);
    press(field, VK_F5);
    EXPECT_EQ(state.pending.take(), (Request{kActionSearch, kNoAddress}));

    for (const wchar_t ch : std::wstring(L"52")) SendMessageW(field, WM_CHAR, ch, 1);
    press(field, VK_RETURN);
    wchar_t shown[32] = {};
    GetWindowTextW(field, shown, 32);
    EXPECT_EQ(std::wstring(shown), L"52");
    HWND vset = hwnd(ui.buttons.vset);
    SendMessageW(vset, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    SendMessageW(vset, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    EXPECT_EQ(state.pending.take(), (Request{kActionVset, kNoAddress, "52"}));
}

// Set on each button whose caption changes, and on those made as narrow as the
// port button; back at its first caption a button is where it was.
TEST_F(Win32Window, EveryCaptionTheProgramSetsShowsWholeOnItsButton) {
    build();
    ASSERT_TRUE(IsWindowVisible(hwnd(window)));
    const kit::Handle buttons[] = {ui.buttons.comPort,     ui.buttons.search,
                                   ui.buttons.vset,        ui.buttons.vcmd,
                                   ui.upgradeButtons.file, ui.upgradeButtons.target};
    for (const kit::Handle button : buttons) {
        HWND shown = hwnd(button);
        const std::string first = kit.getText(button);
        const RECT before = placeInParent(shown);
        for (const std::string& caption : captionsSetByTheProgram()) {
            SCOPED_TRACE("\"" + caption + "\" on \"" + first + "\"");
            kit.setText(button, caption);
            const RECT now = windowRect(shown);
            EXPECT_GE(now.right - now.left, widthShowingWhole(captionWidth(shown, caption)));
            expectPlacedClear(shown, hwnd(window));
        }
        kit.setText(button, first);
        const RECT after = placeInParent(shown);
        EXPECT_TRUE(EqualRect(&before, &after)) << "\"" << first << "\" moved";
    }
}

// Each component's window stands in the main window's client area exactly
// where the shared tree's layout placed it, and the client area is as large
// as the tree's content.
TEST_F(Win32Window, EveryWindowStandsWhereTheTreePlacedIt) {
    build();
    HWND main = hwnd(window);
    const auto count = static_cast<kit::Handle>(kit.componentCount());
    ASSERT_GT(count, 100);
    for (kit::Handle component = 1; component <= count; ++component) {
        if (component == window) continue;
        ASSERT_NE(hwnd(component), nullptr);
        RECT shown = windowRect(hwnd(component));
        MapWindowPoints(HWND_DESKTOP, main, reinterpret_cast<POINT*>(&shown), 2);
        const kit::Rect native{shown.left, shown.top, shown.right - shown.left,
                               shown.bottom - shown.top};
        const kit::Rect placed = kit.placement(component);
        EXPECT_TRUE(native == placed)
            << kit.getText(component) << " (" << component << ") at " << native.x << "," << native.y
            << " " << native.width << "x" << native.height << ", placed at " << placed.x << ","
            << placed.y << " " << placed.width << "x" << placed.height;
    }
    RECT client;
    GetClientRect(main, &client);
    const kit::Rect whole = kit.placement(window);
    EXPECT_EQ(client.right, whole.width);
    EXPECT_EQ(client.bottom, whole.height);
}

// The rows of background a field's window shows above and below its text:
// rows with a pixel far from the background, which its bottom row shows.
struct Ink {
    int above = -1;
    int below = -1;
};

Ink inkIn(HWND field) {
    const RECT outer = windowRect(field);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    HDC dc = GetWindowDC(field);
    const COLORREF ground = GetPixel(dc, width - 2, height - 1);
    const auto inked = [&](COLORREF c) {
        return std::abs(GetRValue(c) - GetRValue(ground)) +
                   std::abs(GetGValue(c) - GetGValue(ground)) +
                   std::abs(GetBValue(c) - GetBValue(ground)) >
               200;
    };
    Ink ink;
    for (int y = 0; y < height; ++y) {
        bool found = false;
        for (int x = 0; x < width && !found; ++x) found = inked(GetPixel(dc, x, y));
        if (!found) continue;
        if (ink.above < 0) ink.above = y;
        ink.below = height - 1 - y;
    }
    ReleaseDC(field, dc);
    return ink;
}

// Vset, Vcmd and the status line, as the Qt window shows them: the line of
// text in the middle of the field, which keeps its colour above and below it.
TEST_F(Win32Window, SingleLineFieldsCentreTheirTextAndKeepTheirColourAroundIt) {
    build();
    kit.setText(ui.handles.vsetField, "52.000");
    kit.setText(ui.handles.vcmdField, "53.500");
    struct Case {
        const char* what;
        kit::Handle field;
        COLORREF ground;
    };
    const Case cases[] = {{"Vset", ui.handles.vsetField, RGB(0xFF, 0xFF, 0xCC)},
                          {"Vcmd", ui.handles.vcmdField, RGB(0xFF, 0xFF, 0xCC)},
                          {"status line", ui.handles.statusLine, RGB(0xFF, 0xFF, 0xFF)}};
    SetForegroundWindow(hwnd(window));
    SetFocus(hwnd(window));
    paintPending();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND field = hwnd(c.field);
        const RECT outer = windowRect(field);
        const int width = outer.right - outer.left;
        const int height = outer.bottom - outer.top;
        HDC dc = GetWindowDC(field);
        // Right of the text, which starts at the left: the top and bottom rows.
        EXPECT_EQ(GetPixel(dc, width - 2, 0), c.ground);
        EXPECT_EQ(GetPixel(dc, width - 2, height - 1), c.ground);
        ReleaseDC(field, dc);
        // Digits and letters without descenders stand a pixel or two above
        // the middle of their line; drawn at the top of the field, the text
        // leaves 6 or more rows more below it than above.
        const Ink ink = inkIn(field);
        ASSERT_GE(ink.above, 0) << "no text seen";
        EXPECT_GE(ink.above, 2);
        EXPECT_LE(std::abs(ink.below - ink.above), 3)
            << ink.above << " rows above the text, " << ink.below << " below";
    }
}

// The details report in the console: each value starts at the second tab
// stop whatever its label, "vcathode" (8 characters) too, as in the Qt window.
TEST_F(Win32Window, TheDetailsReportsValuesLineUpAtOneTabStop) {
    build();
    ModuleDetails details;
    details.address = 5;
    details.identity = ModuleIdentity{"AB12345678", "0x01",          "CC1",           "PART-7",
                                      "S1",         "1.2 3/4/5 6:7", "1.3 3/4/5 6:7", "CLEI01"};
    for (Reading& input : details.inputs) input = {23012, 100};
    details.power = {1200, 1};
    details.vcathode = {5400, 100};
    details.vanode = {5300, 100};
    details.current = {1250, 100};
    details.temp = {315, 10};
    details.vbusPlus = {4000, 10};
    details.vbusMinus = {3990, 10};
    std::string report;
    for (int part = static_cast<int>(DetailsPart::Heading);
         part <= static_cast<int>(DetailsPart::VbusMinus); ++part) {
        report += detailsText(details, static_cast<DetailsPart>(part));
    }
    kit.appendText(ui.handles.consoleText, report);

    HWND console = hwnd(ui.handles.consoleText);
    std::wstring shown(static_cast<std::size_t>(GetWindowTextLengthW(console)) + 1, L'\0');
    shown.resize(static_cast<std::size_t>(
        GetWindowTextW(console, shown.data(), static_cast<int>(shown.size()))));
    const auto xOf = [&](std::size_t index) {
        const LRESULT at = SendMessageW(console, EM_POSFROMCHAR, index, 0);
        return static_cast<int>(static_cast<short>(LOWORD(at)));
    };
    const int margin = xOf(0);
    int lines = 0;
    std::optional<int> labelAt;
    std::optional<int> valueAt;
    for (std::size_t start = 0; start < shown.size();) {
        std::size_t end = shown.find(L"\r\n", start);
        if (end == std::wstring::npos) end = shown.size();
        const std::wstring line = shown.substr(start, end - start);
        const std::size_t second = line.find(L'\t', 1);
        if (!line.empty() && line[0] == L'\t' && second != std::wstring::npos) {
            SCOPED_TRACE(std::string(line.begin() + 1, line.begin() + second));
            ++lines;
            const int label = xOf(start + 1);
            const int value = xOf(start + second + 1);
            if (!labelAt) {
                labelAt = label;
                valueAt = value;
            }
            EXPECT_EQ(label, *labelAt);
            EXPECT_EQ(value, *valueAt);
        }
        start = end + 2;
    }
    EXPECT_EQ(lines, 17);
    ASSERT_TRUE(labelAt && valueAt);
    // The first stop and the second of evenly spaced stops.
    EXPECT_GT(*labelAt, margin);
    EXPECT_EQ(*valueAt - margin, 2 * (*labelAt - margin));
}

// The work area of a 1024 x 600 screen with a task bar, for one test.
class Win32WindowOnASmallScreen : public Win32Window {
  protected:
    Win32WindowOnASmallScreen() {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &saved, 0);
        RECT small{0, 0, 1024, 600 - 40};
        changed = SystemParametersInfoW(SPI_SETWORKAREA, 0, &small, 0) != FALSE;
    }
    ~Win32WindowOnASmallScreen() override {
        if (changed) SystemParametersInfoW(SPI_SETWORKAREA, 0, &saved, 0);
    }

    RECT saved{};
    bool changed = false;
};

TEST_F(Win32WindowOnASmallScreen, TheTableAndConsoleGiveWayAndTheWindowFollowsItsSizing) {
    ASSERT_TRUE(changed) << "the work area cannot be set here";
    build();
    HWND main = hwnd(window);
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ASSERT_EQ(work.bottom - work.top, 560);

    EXPECT_TRUE(contains(work, windowRect(main))) << "the window falls off the work area";
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE));
    EXPECT_EQ(style & (WS_VSCROLL | WS_HSCROLL), 0u) << "the window itself does not scroll";

    // The settings row and the status line at the foot both in view; the
    // console and the table gave way, the table scrolling its rows.
    RECT client;
    const auto inView = [&](kit::Handle component) {
        GetClientRect(main, &client);
        MapWindowPoints(main, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
        return contains(client, windowRect(hwnd(component)));
    };
    EXPECT_TRUE(inView(ui.buttons.comPort));
    EXPECT_TRUE(inView(ui.handles.statusLine));
    const RECT console = windowRect(hwnd(ui.handles.consoleText));
    EXPECT_LT(console.bottom - console.top, 200);
    HWND table = GetParent(hwnd(ui.handles.moduleCells[1][1]));
    const auto tableStyle = static_cast<DWORD>(GetWindowLongPtrW(table, GWL_STYLE));
    EXPECT_NE(tableStyle & WS_VSCROLL, 0u) << "the table has its scroll bar";
    RECT tableView;
    GetClientRect(table, &tableView);
    MapWindowPoints(table, HWND_DESKTOP, reinterpret_cast<POINT*>(&tableView), 2);
    const auto inTable = [&](kit::Handle cell) {
        return contains(tableView, windowRect(hwnd(cell)));
    };
    const kit::Handle lastRow = ui.handles.moduleCells[kModuleRows][1];
    EXPECT_FALSE(inTable(lastRow));
    SendMessageW(table, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_TRUE(inTable(lastRow)) << "the table scrolled to its last row";
    for (int notch = 0; notch < 20; ++notch) {
        SendMessageW(hwnd(ui.actionsButtons[kModuleRows]), WM_MOUSEWHEEL,
                     MAKEWPARAM(0, WHEEL_DELTA), 0);
    }
    EXPECT_TRUE(inTable(ui.handles.moduleCells[1][1])) << "the wheel scrolled it back up";

    // The user makes the window shorter: the layout follows, the console and
    // the table giving the height, the status line still in view.
    const RECT before = windowRect(main);
    SetWindowPos(main, nullptr, 0, 0, before.right - before.left, before.bottom - before.top - 60,
                 SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_TRUE(inView(ui.handles.statusLine));
    EXPECT_TRUE(inView(ui.buttons.comPort));
    const RECT shorter = windowRect(hwnd(ui.handles.consoleText));
    EXPECT_LT(shorter.bottom - shorter.top, console.bottom - console.top);
    GetClientRect(main, &client);
    EXPECT_EQ(client.bottom, kit.placement(window).height) << "laid out at the user's size";
}

// The screen's DPI as the run set it (QM4200_TEST_DPI: the Wine prefix's
// LogPixels), else as the screen tells it.
int expectedDpi() {
    if (const char* given = std::getenv("QM4200_TEST_DPI"); given != nullptr && *given != '\0') {
        return std::atoi(given);
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// The height of a control's characters in the font it draws with.
int characterHeight(HWND control) {
    const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return static_cast<int>(metrics.tmHeight - metrics.tmInternalLeading);
}

// The kit reads the screen's DPI and draws text, and lays out the sizes and
// margins the program gives in pixels at 96 DPI, scaled to it.
TEST(Win32KitAtTheScreensDpi, ScalesItsFontsAndTheGivenSizesAndMargins) {
    kit::Win32Kit kit;
    const int dpi = expectedDpi();
    ASSERT_EQ(kit.dpi(), dpi) << "the kit read another DPI than the screen's";
    const auto at = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
    const kit::Handle window = kit.create(kit::kNone, kit::Kind::Panel, "Velmora", -1, -1);
    const kit::Handle field = kit.create(window, kit::Kind::Edit, "", 0, 0);
    const kit::Handle button = kit.create(window, kit::Kind::Button, "Vset", 1, 0);
    const kit::Handle plain = kit.create(window, kit::Kind::Edit, "", 0, 1);
    kit.setSize(field, 120, 30);
    kit.setMargins(field, 8, 4, 10, 4);
    kit.setMargins(button, 0, -1, -1, -1);
    kit.layout(window);

    EXPECT_EQ(characterHeight(kit.window(field)), at(11));
    const kit::Rect placed = kit.placement(field);
    EXPECT_EQ(placed.width, at(120));
    EXPECT_EQ(placed.height, at(30));
    EXPECT_EQ(placed.x, kit::kWindowPadding + at(8));
    EXPECT_EQ(placed.y, kit::kWindowPadding + at(4));
    // The field's right margin, and none of the button's own on its left.
    EXPECT_EQ(kit.placement(button).x, placed.x + placed.width + at(10));
    // A field without a size of its own is the kind's default width, scaled.
    EXPECT_EQ(kit.placement(plain).width, at(kit::kDefaultEditWidth));
    RECT shown = windowRect(kit.window(field));
    EXPECT_EQ(shown.right - shown.left, at(120));
}

// At the screen's DPI (the run sets 96, 120 and 144) the main window's text is
// drawn at that DPI, every check box shows its box and whole caption, and no
// component sticks out of its parent or overlaps a neighbour.
TEST_F(Win32Window, AtTheScreensDpiTextScalesCaptionsShowWholeAndNothingOverlaps) {
    build();
    const int dpi = expectedDpi();
    ASSERT_EQ(kit.dpi(), dpi);
    EXPECT_EQ(characterHeight(hwnd(ui.handles.statusLine)), MulDiv(11, dpi, 96));
    const int box = GetSystemMetrics(SM_CXMENUCHECK);
    int checkBoxes = 0;
    const auto count = static_cast<kit::Handle>(kit.componentCount());
    for (kit::Handle component = 1; component <= count; ++component) {
        HWND shown = hwnd(component);
        if (component == window || !IsWindowVisible(shown)) continue;
        SCOPED_TRACE(kit.getText(component) + " (" + std::to_string(component) + ")");
        expectPlacedClear(shown, hwnd(window));
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(shown, GWL_STYLE));
        wchar_t className[16] = {};
        GetClassNameW(shown, className, 16);
        if (lstrcmpiW(className, L"Button") != 0 || (style & BS_TYPEMASK) != BS_AUTOCHECKBOX) {
            continue;
        }
        ++checkBoxes;
        // The system's check box puts its caption half a digit's width right of the box.
        const auto font = reinterpret_cast<HFONT>(SendMessageW(shown, WM_GETFONT, 0, 0));
        HDC dc = GetDC(shown);
        HGDIOBJ old = SelectObject(dc, font);
        INT digit = 0;
        GetCharWidth32W(dc, L'0', L'0', &digit);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(shown, dc);
        RECT client;
        GetClientRect(shown, &client);
        EXPECT_GE(client.right, box + digit / 2 + captionWidth(shown, kit.getText(component)))
            << "the caption is cut";
        EXPECT_GE(client.bottom, std::max<int>(box, metrics.tmHeight));
    }
    EXPECT_GE(checkBoxes, 2) << "the settings row's check boxes were not found";
}

}  // namespace
}  // namespace qm4200
