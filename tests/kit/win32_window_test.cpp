// The window's content on the real Win32 windows: every component stands
// where the shared tree placed it, every caption the program puts on a button
// shows whole, and on a work area too small for the window the window keeps
// to the work area and scrolls its content, which stays as large as it was
// made. Runs under Wine (a display, or Wine's null display driver).
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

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
    Ui ui{kit, state, portChoice, [this](std::string_view text) { console.write(text); },
          packages};
    kit::Handle window = kit::kNone;
};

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

TEST_F(Win32WindowOnASmallScreen, TheWindowKeepsToTheWorkAreaAndScrollsToItsFoot) {
    ASSERT_TRUE(changed) << "the work area cannot be set here";
    build();
    HWND main = hwnd(window);
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ASSERT_EQ(work.bottom - work.top, 560);

    EXPECT_TRUE(contains(work, windowRect(main))) << "the window falls off the work area";
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE));
    EXPECT_NE(style & WS_VSCROLL, 0u);
    // 1024 pixels leave room across for the content and the vertical bar.
    EXPECT_EQ(style & WS_HSCROLL, 0u);

    // The console keeps the height it was made with; nothing is shrunk.
    const RECT console = windowRect(hwnd(ui.handles.consoleText));
    EXPECT_EQ(console.bottom - console.top, 200);

    // The status line, at the foot, comes into view at the bottom of the bar,
    // and the settings row goes out of it.
    RECT client;
    GetClientRect(main, &client);
    MapWindowPoints(main, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
    RECT overlap;
    const auto inView = [&](kit::Handle component) {
        const RECT placed = windowRect(hwnd(component));
        return contains(client, placed);
    };
    EXPECT_FALSE(inView(ui.handles.statusLine));
    EXPECT_TRUE(inView(ui.buttons.comPort));
    SendMessageW(main, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_TRUE(inView(ui.handles.statusLine));
    const RECT comPort = windowRect(hwnd(ui.buttons.comPort));
    EXPECT_FALSE(IntersectRect(&overlap, &client, &comPort));

    // A caption that widens its button lays the content out again where it
    // was scrolled to; the wheel turned away from the user scrolls back up.
    kit.setText(ui.upgradeButtons.file, "abcdefghijk...");
    EXPECT_TRUE(inView(ui.handles.statusLine));
    for (int notch = 0; notch < 20; ++notch) {
        SendMessageW(hwnd(ui.buttons.comPort), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    }
    EXPECT_TRUE(inView(ui.buttons.comPort));
}

}  // namespace
}  // namespace qm4200
