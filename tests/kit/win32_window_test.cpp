// The window's content on the real Win32 windows: every component stands
// where the shared tree placed it, every caption the program puts on a button
// shows whole, and on a work area too small for the window the window keeps
// to the work area and scrolls its content, which stays as large as it was
// made; the controls' tips, F5 and a setpoint field under the keyboard. Runs
// under Wine (a display, or Wine's null display driver).
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "core/action_codes.h"
#include "kit/win32/win32_kit.h"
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

}  // namespace
}  // namespace qm4200
