// What the Win32 backend shows beyond the kit contract: the main window's
// frame and place, the colours and fonts its controls are given, where a popup
// opens, the multi-line text's cap in the control itself, the order Tab moves
// the focus in (the Qt window's, tests/kit/qt_kit_test.cpp), the lines a plot
// draws, the progress bar's percentage, and the close box.
// Runs under Wine (a display, or Wine's null display driver).
#include "kit/win32/win32_kit.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kit/colours.h"
#include "kit/kit_scenes.h"
#include "kit/text_capacity.h"

namespace qm4200::kit {
namespace {

class Win32KitTest : public ::testing::Test {
  protected:
    HWND hwnd(Handle component) const { return kit.window(component); }

    Win32Kit kit;
    Handle window = kit.create(kNone, Kind::Panel, "Velmora", -1, -1);
};

RECT windowRect(HWND window) {
    RECT rect;
    GetWindowRect(window, &rect);
    return rect;
}

TEST_F(Win32KitTest, MainWindowHasTitleBarCloseBoxAndSizingBorderAndIsCentred) {
    const Handle panel = kit.create(window, Kind::Panel, "Settings", 0, 0);
    const Handle button = kit.create(panel, Kind::Button, "Search", 0, 0);
    kit.layout(window);

    const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd(window), GWL_STYLE));
    EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
    EXPECT_NE(style & WS_SYSMENU, 0u);
    EXPECT_NE(style & WS_THICKFRAME, 0u) << "the window can be resized";
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);

    // The content fits the client area exactly as placed: the panel inside it.
    RECT client;
    GetClientRect(hwnd(window), &client);
    const RECT panelRect = windowRect(hwnd(panel));
    POINT corner{0, 0};
    ClientToScreen(hwnd(window), &corner);
    EXPECT_GT(panelRect.left, corner.x);
    EXPECT_GT(panelRect.top, corner.y);
    EXPECT_LT(panelRect.right, corner.x + client.right);
    EXPECT_LT(panelRect.bottom, corner.y + client.bottom);
    const RECT buttonRect = windowRect(hwnd(button));
    EXPECT_GT(buttonRect.left, panelRect.left);
    EXPECT_LT(buttonRect.right, panelRect.right);

    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const RECT outer = windowRect(hwnd(window));
    EXPECT_NEAR(outer.left - work.left, work.right - outer.right, 1);
    EXPECT_NEAR(outer.top - work.top, work.bottom - outer.bottom, 1);
}

// A button sized by its caption follows a new caption on screen; one given a
// width keeps it while a caption fits, widens for one that does not, pushing
// its neighbour aside, and narrows back to it.
TEST_F(Win32KitTest, ButtonsFollowANewCaptionOnScreenNeverNarrowerThanGiven) {
    const Handle button = kit.create(window, Kind::Button, "COM Port", 0, 0);
    const Handle fixed = kit.create(window, Kind::Button, "Search", 1, 0);
    kit.setSize(fixed, 75, kKindDefault);
    kit.layout(window);
    kit.show(window);
    const auto widthOf = [&](Handle h) {
        const RECT r = windowRect(hwnd(h));
        return r.right - r.left;
    };
    const int before = widthOf(button);

    kit.setText(button, "not connected at all");
    kit.setText(fixed, "Vset");
    EXPECT_GT(widthOf(button), before);
    EXPECT_EQ(widthOf(fixed), 75);
    EXPECT_LE(windowRect(hwnd(button)).right, windowRect(hwnd(fixed)).left);

    kit.setText(fixed, "a much longer caption");
    EXPECT_GT(widthOf(fixed), 75);
    EXPECT_LE(windowRect(hwnd(button)).right, windowRect(hwnd(fixed)).left);

    kit.setText(fixed, "Search");
    EXPECT_EQ(widthOf(fixed), 75);
}

// The colour a control is painted with comes from its parent's answer to the
// control's colour message.
TEST_F(Win32KitTest, ControlsArePaintedInTheirOwnOrTheirParentsColour) {
    const Handle panel = kit.create(window, Kind::Panel, "", 0, 0);
    struct Case {
        const char* what;
        Colour panelColour;
        Colour ownColour;
        unsigned style;
        Colour expected;
    };
    const Case cases[] = {
        {"window default", kInheritColour, kInheritColour, 0, kButtonFace},
        {"own colour", kInheritColour, 0x00FA00, 0, 0x00FA00},
        {"parent's colour", kWhite, kInheritColour, 0, kWhite},
        {"own over parent's", kWhite, kButtonShadow, 0, kButtonShadow},
        {"read-only field", 0x7DFA00, kInheritColour, kReadOnly, 0x7DFA00},
        {"multi-line field", kInheritColour, kWhite, kMultiLine | kBorder, kWhite},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit.setColour(panel, c.panelColour);
        const Handle field = kit.create(panel, Kind::Edit, "", 0, row++, c.style);
        kit.setColour(field, c.ownColour);
        // Read-only fields ask with the static controls' message.
        const UINT message = (c.style & kReadOnly) != 0 ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
        HDC dc = GetDC(hwnd(field));
        const auto brush = reinterpret_cast<HBRUSH>(
            SendMessageW(hwnd(panel), message, reinterpret_cast<WPARAM>(dc),
                         reinterpret_cast<LPARAM>(hwnd(field))));
        const COLORREF background = GetBkColor(dc);
        ReleaseDC(hwnd(field), dc);
        ASSERT_NE(brush, nullptr);
        LOGBRUSH painted{};
        ASSERT_NE(GetObjectW(brush, sizeof painted, &painted), 0);
        const Rgb rgb = toRgb(c.expected);
        EXPECT_EQ(painted.lbColor, RGB(rgb.red, rgb.green, rgb.blue));
        EXPECT_EQ(background, RGB(rgb.red, rgb.green, rgb.blue));
    }
}

TEST_F(Win32KitTest, FontsFollowTheNearestOptionAbove) {
    const Handle table = kit.create(window, Kind::Panel, "", 0, 0);
    const Handle header = kit.create(table, Kind::Edit, "", 0, 0);
    const Handle cell = kit.create(table, Kind::Edit, "", 0, 1);
    const Handle box = kit.create(window, Kind::CheckButton, "Log", 0, 1);
    kit.setFont(header, FontOption::Bold);
    const auto fontOf = [&](Handle h) {
        LOGFONTW font{};
        const auto handle = reinterpret_cast<HFONT>(SendMessageW(hwnd(h), WM_GETFONT, 0, 0));
        EXPECT_NE(GetObjectW(handle, sizeof font, &font), 0);
        return font;
    };
    const auto fixed = [](const LOGFONTW& f) { return (f.lfPitchAndFamily & 3) == FIXED_PITCH; };

    EXPECT_FALSE(fixed(fontOf(cell)));
    EXPECT_EQ(fontOf(header).lfWeight, FW_BOLD);

    // Set on the window after building: every component inherits it, and
    // bold keeps the face of the font above it.
    kit.setFont(window, FontOption::FixedPitch);
    for (const Handle h : {cell, box}) {
        EXPECT_TRUE(fixed(fontOf(h)));
        EXPECT_EQ(fontOf(h).lfWeight, FW_NORMAL);
    }
    EXPECT_TRUE(fixed(fontOf(header)));
    EXPECT_EQ(fontOf(header).lfWeight, FW_BOLD);

    kit.setFont(header, FontOption::Inherit);
    EXPECT_EQ(fontOf(header).lfWeight, FW_NORMAL);
}

TEST_F(Win32KitTest, PopupOpensCentredUnderItsComponent) {
    const Handle button = kit.create(window, Kind::Button, "COM Port", 0, 0);
    kit.layout(window);
    kit.show(window);
    RECT menuRect{};
    kit.setPopupShownHook([&](HMENU, HWND menuWindow) {
        menuRect = windowRect(menuWindow);
        PostMessageW(menuWindow, WM_KEYDOWN, VK_ESCAPE, 0);
    });

    EXPECT_EQ(kit.popupMenu(button, {"not connected", "COM3", "COM10"}), -1);

    const RECT under = windowRect(hwnd(button));
    ASSERT_GT(menuRect.right, menuRect.left) << "the menu was not shown";
    EXPECT_EQ(menuRect.top, under.bottom);
    EXPECT_NEAR((menuRect.left + menuRect.right) / 2.0, (under.left + under.right) / 2.0, 1.0);
}

// The control holds what the kit keeps, past the control's own default limit
// and past the cap, with its "\r\n" line ends; the kit gives back the text as
// it was appended.
TEST_F(Win32KitTest, MultiLineTextKeepsItsCapInTheControl) {
    const Handle console =
        kit.create(window, Kind::Edit, "", 0, 0, kMultiLine | kReadOnly | kVerticalScroll);
    kit.setSize(console, 700, 200);
    kit.layout(window);
    std::string line = "Search for modules... 1 2 *3* 4 5 *6*";
    line.resize(98, '.');
    std::string block;
    for (int k = 0; k < 640; ++k) block += line + (k % 2 == 0 ? "\r\n" : "\n");

    std::string expected;
    bool trimmed = false;
    for (std::size_t appended = 0; appended < kMaxMultiLineText + kMaxMultiLineText / 2;
         appended += block.size()) {
        kit.appendText(console, block);
        trimmed = trimmed || capAppend(expected, block).dropFromCurrent > 0;
        appendCapped(expected, block);
        ASSERT_EQ(kit.getText(console), expected);
    }
    ASSERT_TRUE(trimmed);

    std::wstring shown(static_cast<std::size_t>(GetWindowTextLengthW(hwnd(console))) + 1, L'\0');
    shown.resize(static_cast<std::size_t>(
        GetWindowTextW(hwnd(console), shown.data(), static_cast<int>(shown.size()))));
    std::wstring expectedShown;
    for (const char ch : expected) {
        if (ch == '\r') continue;
        if (ch == '\n') expectedShown += L'\r';
        expectedShown += static_cast<wchar_t>(ch);
    }
    EXPECT_EQ(shown.size(), expectedShown.size());
    EXPECT_TRUE(shown == expectedShown);
}

// What to do once the message loop has carried out what was posted to it:
// a timer's message comes only when no other message is waiting.
std::function<void()> afterPostedMessages;
void CALLBACK postedMessagesDone(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    afterPostedMessages();
}

// Tab, pressed in the running window, moves the focus from control to
// control in the order they were made, into and out of panels, onto the
// painted buttons, past the read-only line, out of a multi-line field, and
// round to the first again.
TEST_F(Win32KitTest, TabMovesTheFocusBetweenTheControls) {
    const std::vector<Handle> ring = scenes::buildTabRing(kit, window);
    std::vector<HWND> order;
    for (const Handle control : ring) order.push_back(hwnd(control));

    std::vector<HWND> focused;
    afterPostedMessages = [&] {
        focused.push_back(GetFocus());
        if (focused.size() == order.size()) {
            kit.closeMainWindow();
            return;
        }
        PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
        PostMessageW(GetFocus(), WM_KEYUP, VK_TAB, 0);
        SetTimer(nullptr, 0, 0, postedMessagesDone);
    };
    kit.postToLoop([&] {
        SetForegroundWindow(hwnd(window));
        SetFocus(order.front());
        afterPostedMessages();
    });
    kit.run();

    ASSERT_EQ(focused.size(), order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        EXPECT_EQ(focused[k], order[k]) << "after " << k << " presses of Tab";
    }
}

// Each line in its colour where the shared mapping puts its points, inside
// the frame, over the ground: the plot painted into a bitmap.
TEST_F(Win32KitTest, PlotDrawsItsLinesWhereTheirPointsFall) {
    const Handle plot = scenes::buildCrossingPlot(kit, window);

    HDC screen = GetDC(hwnd(plot));
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 103, 53);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SendMessageW(hwnd(plot), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    for (const scenes::PlotPixel& pixel : scenes::crossingPlotPixels()) {
        EXPECT_EQ(GetPixel(dc, pixel.x, pixel.y),
                  RGB(pixel.colour.red, pixel.colour.green, pixel.colour.blue))
            << pixel.what;
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(hwnd(plot), screen);
}

// The texts, the legend and the gap of a plot that a user reads.
TEST_F(Win32KitTest, PlotShowsItsTextsLegendAndGaps) {
    const Handle plot = scenes::buildReadablePlot(kit, window);

    HDC screen = GetDC(hwnd(plot));
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap =
        CreateCompatibleBitmap(screen, scenes::kReadablePlotWidth, scenes::kReadablePlotHeight);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SendMessageW(hwnd(plot), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    const auto faults = scenes::readablePlotFaults([&](int x, int y) {
        const COLORREF c = GetPixel(dc, x, y);
        return Rgb{GetRValue(c), GetGValue(c), GetBValue(c)};
    });
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(hwnd(plot), screen);
}

// Where a client area painted into a bitmap has text: the box of the pixels
// inside its sunken edge that differ from the ground there, the highlight
// left of doneUpTo and the window's colour right of it.
RECT textBox(HWND control, const std::function<void(HDC)>& paint, int doneUpTo) {
    RECT client;
    GetClientRect(control, &client);
    HDC screen = GetDC(control);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ old = SelectObject(dc, bitmap);
    paint(dc);
    RECT box{client.right, client.bottom, -1, -1};
    for (int y = 2; y < client.bottom - 2; ++y) {
        for (int x = 2; x < client.right - 2; ++x) {
            const COLORREF ground = GetSysColor(x < doneUpTo ? COLOR_HIGHLIGHT : COLOR_WINDOW);
            if (GetPixel(dc, x, y) == ground) continue;
            box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y),
                   std::max<LONG>(box.right, x), std::max<LONG>(box.bottom, y)};
        }
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(control, screen);
    return box;
}

// The bar writes its percentage across its middle as Qt's does, "0%" before
// anything is done, and fills the part done.
TEST_F(Win32KitTest, ProgressBarShowsItsPercentageFromZero) {
    const Handle bar = kit.create(window, Kind::ProgressBar, "upload progress", 0, 0);
    kit.setSize(bar, 200, -1);
    kit.layout(window);
    HWND shown = hwnd(bar);
    RECT client;
    GetClientRect(shown, &client);
    struct Case {
        int value;
        const wchar_t* text;
    };
    for (const Case c : {Case{0, L"0%"}, Case{37, L"37%"}, Case{100, L"100%"}}) {
        SCOPED_TRACE(c.value);
        kit.setValue(bar, c.value);
        const int inner = client.right - 4;
        const int edge = 2 + MulDiv(inner, c.value, 100);
        const RECT got = textBox(
            shown,
            [&](HDC dc) {
                SendMessageW(shown, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
            },
            edge);
        // The text alone, centred, in the font the kit gives the bar.
        const RECT expected = textBox(
            shown,
            [&](HDC dc) {
                FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
                HGDIOBJ old = SelectObject(dc, kit.buttonFont(shown));
                SetBkMode(dc, TRANSPARENT);
                SetTextColor(dc, RGB(0, 0, 0));
                RECT area = client;
                DrawTextW(dc, c.text, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
                SelectObject(dc, old);
            },
            0);
        ASSERT_GE(expected.right, expected.left) << "the text leaves no ink";
        EXPECT_TRUE(EqualRect(&got, &expected))
            << "text at " << got.left << ".." << got.right << " x " << got.top << ".." << got.bottom
            << ", " << c.text << " at " << expected.left << ".." << expected.right << " x "
            << expected.top << ".." << expected.bottom;

        // Filled as far as done, and no further (a row above the text).
        HDC screen = GetDC(shown);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
        HGDIOBJ old = SelectObject(dc, bitmap);
        SendMessageW(shown, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
        if (c.value > 0) {
            EXPECT_EQ(GetPixel(dc, edge - 2, 2), GetSysColor(COLOR_HIGHLIGHT));
        }
        if (c.value < 100) {
            EXPECT_EQ(GetPixel(dc, edge + 1, 2), GetSysColor(COLOR_WINDOW));
        }
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(shown, screen);
    }
}

TEST_F(Win32KitTest, CloseBoxEndsTheLoop) {
    const Handle field = kit.create(window, Kind::Edit, "", 0, 0);
    kit.setText(field, "shown");
    kit.layout(window);
    kit.show(window);
    kit.postToLoop([&] { PostMessageW(hwnd(window), WM_CLOSE, 0, 0); });

    kit.run();

    EXPECT_FALSE(IsWindowVisible(hwnd(window)));
    EXPECT_EQ(kit.getText(field), "");
}

}  // namespace
}  // namespace qm4200::kit
