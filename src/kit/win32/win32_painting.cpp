// The Win32 kit's painting: its fonts and brushes, the colours of the
// system's controls, and the painted windows (containers, buttons, plots and
// progress bars with their percentage).
#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kit/colours.h"
#include "kit/plot_geometry.h"
#include "kit/win32/win32_internal.h"

namespace qm4200::kit {

using namespace win32_internal;

namespace {

// Character heights of the kit's fonts, in pixels at 96 DPI.
constexpr int kFontPixels = 11;

// A COLORREF keeps red in its lowest byte, so the channels are packed by RGB() and not as
// 0xRRGGBB.
COLORREF toColorRef(Colour colour) {
    const Rgb rgb = toRgb(colour);
    return RGB(rgb.red, rgb.green, rgb.blue);
}

}  // namespace

namespace win32_internal {

// The negative height asks for the height of the characters themselves, not of the cell with its
// internal leading. MulDiv rounds to the nearest pixel: -11 at 96 DPI, -17 at 144 (16.5 rounded
// up). The caller owns the font; the kit deletes its four in its destructor.
HFONT makeFont(bool fixedPitch, bool bold, int dpi) {
    return CreateFontW(-MulDiv(kFontPixels, dpi, kDesignDpi), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL,
                       FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       fixedPitch ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS,
                       fixedPitch ? L"Courier New" : L"Tahoma");
}

}  // namespace win32_internal

// The font stays the kit's: painters select it into a device context and back out, and must not
// delete it.
HFONT Win32Kit::fontOf(Face face) const {
    if (face.fixedPitch) return fonts_[face.bold ? kFixedBoldFont : kFixedFont];
    return fonts_[face.bold ? kBoldFont : kNormalFont];
}

// One brush is made for each colour at its first use and kept until the kit's destructor deletes
// it, so callers may ask at every paint but must not delete what they get.
HBRUSH Win32Kit::brush(Colour colour) {
    auto found = brushes_.find(colour);
    if (found == brushes_.end()) {
        found = brushes_.emplace(colour, CreateSolidBrush(toColorRef(colour))).first;
    }
    return found->second;
}

// Null for a window not in handles_, which makeNative fills only once the control exists, so
// messages sent during its creation end here. The text background set on the device context and
// the brush returned are the same colour; otherwise the text would stand in a box of another
// shade.
HBRUSH Win32Kit::controlColours(HWND control, HDC dc) {
    const Handle handle = handleOf(control);
    if (handle == kNone) return nullptr;
    const Colour colour = effectiveColour(handle);
    SetBkColor(dc, toColorRef(colour));
    SetTextColor(dc, RGB(0, 0, 0));
    return brush(colour);
}

void Win32Kit::paintContainer(Handle component, HDC dc) {
    // Held through the whole painting, because c points at the tree's own settings and not at a
    // copy.
    const auto held = lock();
    const ComponentSettings* c = find(component);
    if (c == nullptr) return;
    RECT area;
    GetClientRect(natives_.find(component)->window, &area);
    FillRect(dc, &area, brush(effectiveColour(component)));
    // Only a panel inside another component gets the etched line; a top-level window and a hidden
    // frame are plain ground.
    if (c->kind == Kind::Panel && c->parent != kNone) DrawEdge(dc, &area, EDGE_ETCHED, BF_RECT);
}

void Win32Kit::paintButton(Handle component, HDC dc) {
    const auto held = lock();
    const ComponentSettings* c = find(component);
    if (c == nullptr) return;
    RECT area;
    GetClientRect(natives_.find(component)->window, &area);
    const Colour face = effectiveColour(component);
    FillRect(dc, &area, brush(face));
    RECT textArea = area;
    switch (c->border) {
        case Border::Raised:
            DrawEdge(dc, &area, EDGE_RAISED, BF_RECT);
            break;
        case Border::Sunken:
            DrawEdge(dc, &area, EDGE_SUNKEN, BF_RECT);
            // The caption moves one pixel right and down with the sunken edge, so the button looks
            // pressed. Only the text's rectangle moves; the edge and the focus mark keep to area.
            OffsetRect(&textArea, 1, 1);
            break;
        case Border::Flat:
            // Drawn in the face's own colour, so a flat button shows no edge.
            FrameRect(dc, &area, brush(face));
            break;
    }
    HGDIOBJ old = SelectObject(dc, fontOf(effectiveFace(component)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    std::wstring caption = wide(c->text);
    // DT_NOPREFIX shows an ampersand in a caption as it is instead of underlining the next
    // character.
    DrawTextW(dc, caption.data(), static_cast<int>(caption.size()), &textArea,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    HWND button = natives_.find(component)->window;
    if (GetFocus() == button) {
        RECT focus = area;
        // Three pixels in, the mark clears the two-pixel edge. DrawFocusRect inverts what is
        // beneath it, so it relies on the fresh fill above: a second call on the same pixels would
        // erase it.
        InflateRect(&focus, -3, -3);
        DrawFocusRect(dc, &focus);
    }
}

// Paints from back to front: ground, grid, frame, swatches and texts where plotLayout puts them,
// then the series clipped to the line area, and last the label of the point under the pointer.
void Win32Kit::paintPlot(Handle component, HDC dc) {
    const auto held = lock();
    const ComponentSettings* c = find(component);
    if (c == nullptr) return;
    const PlotData& plot = c->plot;
    RECT bounds;
    GetClientRect(natives_.find(component)->window, &bounds);
    FillRect(dc, &bounds, brush(kPlotGround));
    // Selected before the layout is worked out, since the font's height and the widths measured in
    // the callback are those of the font in the device context.
    HGDIOBJ oldFont = SelectObject(dc, fontOf(effectiveFace(component)));
    TEXTMETRICW font;
    GetTextMetricsW(dc, &font);
    const PlotLayout laid = plotLayout(
        plot, {bounds.right - bounds.left, bounds.bottom - bounds.top}, font.tmHeight,
        [&](std::string_view text) {
            const std::wstring shown = wide(text);
            SIZE extent{};
            GetTextExtentPoint32W(dc, shown.data(), static_cast<int>(shown.size()), &extent);
            return static_cast<int>(extent.cx);
        });
    const auto toRect = [](const Rect& r) { return RECT{r.x, r.y, r.x + r.width, r.y + r.height}; };
    for (const int x : laid.timeGrid) {
        // FillRect leaves out the right and bottom edges, so x to x + 1 is a line one pixel wide.
        RECT line{x, laid.lines.y, x + 1, laid.lines.y + laid.lines.height};
        FillRect(dc, &line, brush(kPlotGrid));
    }
    for (const int y : laid.valueGrid) {
        RECT line{laid.lines.x, y, laid.lines.x + laid.lines.width, y + 1};
        FillRect(dc, &line, brush(kPlotGrid));
    }
    RECT frame = toRect(laid.frame);
    FrameRect(dc, &frame, brush(kPlotFrame));
    for (const PlotSwatch& swatch : laid.swatches) {
        RECT at = toRect(swatch.at);
        FillRect(dc, &at, brush(swatch.colour));
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    for (const PlotText& text : laid.texts) {
        const std::wstring shown = wide(text.text);
        TextOutW(dc, text.x, text.y, shown.data(), static_cast<int>(shown.size()));
    }
    SelectObject(dc, oldFont);
    const RECT area = toRect(laid.lines);
    // The clip keeps the series inside the line area; restoring afterwards lifts it, so the
    // pointer's label may reach beyond.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    const Size size{laid.lines.width, laid.lines.height};
    for (const PlotSeries& series : plot.series) {
        HPEN pen = CreatePen(PS_SOLID, 1, toColorRef(series.colour));
        HGDIOBJ old = SelectObject(dc, pen);
        // Each run is a polyline of its own, so nothing joins the end of one run to the start of
        // the next. Its points count from the line area's corner, which is added here.
        for (const auto& run : plotRuns(plot, size, series)) {
            std::vector<POINT> line;
            line.reserve(run.size());
            for (const Pixel& at : run) line.push_back({area.left + at.x, area.top + at.y});
            Polyline(dc, line.data(), static_cast<int>(line.size()));
        }
        // The pen has to leave the device context before it is deleted.
        SelectObject(dc, old);
        DeleteObject(pen);
    }
    RestoreDC(dc, saved);

    // The text of the point nearest the pointer, in a label beside it.
    const Native& native = *natives_.find(component);
    if (!native.pointerIn) return;
    // The pointer is kept in client coordinates and plotHover works in the line area's: with that
    // area starting at x 40, a pointer at 100 is passed as 60.
    const std::optional<PlotHover> hover =
        plotHover(plot, size, {native.pointerX - laid.lines.x, native.pointerY - laid.lines.y},
                  kPlotPointerReach);
    if (!hover) return;
    constexpr int kLabelPadding = 3;
    const std::wstring text = wide(plot.series[hover->series].pointTexts[hover->point]);
    oldFont = SelectObject(dc, fontOf(effectiveFace(component)));
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &extent);
    const Pixel at{laid.lines.x + hover->at.x, laid.lines.y + hover->at.y};
    // Five pixels square and centred on the point: for x 50 it fills 48 to 52.
    RECT dot{at.x - 2, at.y - 2, at.x + 3, at.y + 3};
    FillRect(dc, &dot, brush(plot.series[hover->series].colour));
    // The box is the text plus three pixels at each side and one above and below, matching the
    // offsets at which the text is written.
    const Rect box = plotLabelBox(
        {bounds.right - bounds.left, bounds.bottom - bounds.top}, at,
        {static_cast<int>(extent.cx) + 2 * kLabelPadding, static_cast<int>(extent.cy) + 2});
    RECT label = toRect(box);
    FillRect(dc, &label, brush(kPlotLabelGround));
    FrameRect(dc, &label, brush(kPlotLabelFrame));
    TextOutW(dc, box.x + kLabelPadding, box.y + 1, text.data(), static_cast<int>(text.size()));
    SelectObject(dc, oldFont);
}

void Win32Kit::paintProgress(Handle component, HDC dc) {
    HWND bar = natives_.find(component)->window;
    RECT area;
    GetClientRect(bar, &area);
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    // BF_ADJUST shrinks area to the inside of the edge, so the ground, the done part and the text
    // all stay within it.
    DrawEdge(dc, &area, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
    const int low = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
    const int high = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    const int at = std::clamp(static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)), low, high);
    // An empty range counts as 0 percent and never reaches the division. From 0 to 200, position
    // 50 gives 25.
    const int percent = high > low ? MulDiv(at - low, 100, high - low) : 0;
    RECT done = area;
    // Taken from the rounded percentage, so the bar and the number agree: 25 percent of 150 pixels
    // fills 38.
    done.right = area.left + MulDiv(area.right - area.left, percent, 100);
    FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));

    // The text in the window's text colour, and in the highlight's over the done part.
    const std::wstring text = std::to_wstring(percent) + L"%";
    HFONT font;
    {
        const auto held = lock();
        font = fontOf(effectiveFace(component));
    }
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    // Writes the whole text at the same place each time, showing only what falls in clip. The two
    // calls below share the border done.right, so a digit lying across it changes colour there
    // without a gap or overlap.
    const auto drawIn = [&](const RECT& clip, int colour) {
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
        SetTextColor(dc, GetSysColor(colour));
        RECT textArea = area;
        DrawTextW(dc, text.data(), static_cast<int>(text.size()), &textArea,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        RestoreDC(dc, saved);
    };
    drawIn(done, COLOR_HIGHLIGHTTEXT);
    drawIn({done.right, area.top, area.right, area.bottom}, COLOR_WINDOWTEXT);
    SelectObject(dc, old);
}

// Only records the pointer and asks for a redraw; paintPlot finds the nearest point. Once the
// pointer has left, x and y are stored but not read.
void Win32Kit::plotPointer(HWND plot, bool inside, int x, int y) {
    {
        const auto held = lock();
        Native* native = natives_.find(handleOf(plot));
        if (native == nullptr) return;
        native->pointerIn = inside;
        native->pointerX = x;
        native->pointerY = y;
    }
    // No erasing is asked for, as paintPlot fills the whole ground itself.
    InvalidateRect(plot, nullptr, FALSE);
}

HFONT Win32Kit::buttonFont(HWND button) {
    const Handle handle = handleOf(button);
    return handle != kNone ? fontOf(effectiveFace(handle)) : nullptr;
}

}  // namespace qm4200::kit
