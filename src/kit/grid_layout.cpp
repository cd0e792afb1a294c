// The grid placement: one pass measuring natural sizes bottom-up, one pass
// handing out rectangles top-down.
#include "kit/grid_layout.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qm4200::kit {
namespace {

// The columns or the rows of one container's grid; the rows' least
// heights and whether a leaf in them gives way.
struct Tracks {
    std::array<int, kGridCells> size{};
    std::array<int, kGridCells> least{};
    std::array<bool, kGridCells> used{};
    std::array<bool, kGridCells> grows{};
};

// A node's natural size and least height, whether a leaf in it gives way
// (so it takes extra height first), with its children's in the same order.
struct Measured {
    Size size;
    int least = 0;
    bool grows = false;
    // One entry for each child of the node, including those outside the grid, because
    // naturalTracks and place pair the two lists by index.
    std::vector<Measured> children;
};

bool givesWay(const LayoutNode& node) {
    return node.leastHeight >= 0;
}

int atLeastZero(int value) {
    return std::max(value, 0);
}

// Each side is clamped by itself, so a left of -1 with a right of 6 adds up to 6, not 5.
Edges atLeastZero(const Edges& edges) {
    return {atLeastZero(edges.left), atLeastZero(edges.top), atLeastZero(edges.right),
            atLeastZero(edges.bottom)};
}

// Must hold before column and row are cast to std::size_t and used as indexes; a negative one
// would become a huge index.
bool inGrid(const LayoutNode& node) {
    return node.column >= 0 && node.column < kGridCells && node.row >= 0 && node.row < kGridCells;
}

// Column widths and row heights at the children's natural sizes.
void naturalTracks(const LayoutNode& node, const Measured& measured, Tracks& columns,
                   Tracks& rows) {
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        const LayoutNode& child = node.children[i];
        if (!inGrid(child)) continue;
        const Edges margins = atLeastZero(child.margins);
        const Size size = measured.children[i].size;
        const auto column = static_cast<std::size_t>(child.column);
        const auto row = static_cast<std::size_t>(child.row);
        columns.used[column] = true;
        columns.size[column] =
            std::max(columns.size[column], size.width + margins.left + margins.right);
        rows.used[row] = true;
        rows.size[row] = std::max(rows.size[row], size.height + margins.top + margins.bottom);
        rows.least[row] =
            std::max(rows.least[row], measured.children[i].least + margins.top + margins.bottom);
        rows.grows[row] = rows.grows[row] || measured.children[i].grows;
    }
}

// The length of the used tracks (at their least with least) with the
// spacing between neighbours.
int span(const Tracks& tracks, int spacing, bool least = false) {
    int length = 0;
    int count = 0;
    for (std::size_t i = 0; i < tracks.size.size(); ++i) {
        if (!tracks.used[i]) continue;
        length += least ? tracks.least[i] : tracks.size[i];
        ++count;
    }
    return count > 1 ? length + spacing * (count - 1) : length;
}

Measured measure(const LayoutNode& node) {
    Measured measured;
    if (!node.container) {
        measured.size = {atLeastZero(node.natural.width), atLeastZero(node.natural.height)};
        measured.least = givesWay(node) ? std::min(node.leastHeight, measured.size.height)
                                        : measured.size.height;
        measured.grows = givesWay(node);
        return measured;
    }
    measured.children.reserve(node.children.size());
    for (const LayoutNode& child : node.children) measured.children.push_back(measure(child));
    Tracks columns;
    Tracks rows;
    naturalTracks(node, measured, columns, rows);
    const Edges insets = atLeastZero(node.insets);
    const int spacing = atLeastZero(node.spacing);
    measured.size = {insets.left + span(columns, spacing) + insets.right,
                     insets.top + span(rows, spacing) + insets.bottom};
    if (givesWay(node)) {
        measured.size.width += atLeastZero(node.scrollBar);
        measured.least = std::min(node.leastHeight, measured.size.height);
    } else {
        measured.least = insets.top + span(rows, spacing, true) + insets.bottom;
        measured.grows =
            std::any_of(rows.grows.begin(), rows.grows.end(), [](bool g) { return g; });
    }
    return measured;
}

// Shares extra pixels equally among the used tracks (only those that grow,
// with growing), the remainder one each to the first ones.
void stretch(Tracks& tracks, int extra, bool growing = false) {
    if (extra <= 0) return;
    const auto takes = [&](std::size_t i) {
        return tracks.used[i] && (!growing || tracks.grows[i]);
    };
    int count = 0;
    for (std::size_t i = 0; i < tracks.size.size(); ++i) count += takes(i) ? 1 : 0;
    if (count == 0) return;
    const int share = extra / count;
    int remainder = extra % count;
    for (std::size_t i = 0; i < tracks.size.size(); ++i) {
        if (!takes(i)) continue;
        tracks.size[i] += share;
        if (remainder > 0) {
            ++tracks.size[i];
            --remainder;
        }
    }
}

// Gives rows extra height: to those holding a leaf that gives way, if any.
void stretchRows(Tracks& rows, int extra) {
    bool growers = false;
    for (std::size_t i = 0; i < rows.size.size(); ++i)
        growers = growers || (rows.used[i] && rows.grows[i]);
    stretch(rows, extra, growers);
}

// Takes a shortfall from the rows in proportion to what each can give (down
// to its least), the remainder one each from the first that still can.
void shrink(Tracks& rows, int shortfall) {
    long long total = 0;
    for (std::size_t i = 0; i < rows.size.size(); ++i) {
        if (rows.used[i]) total += std::max(0, rows.size[i] - rows.least[i]);
    }
    if (shortfall <= 0 || total == 0) return;
    const long long cut = std::min<long long>(shortfall, total);
    long long taken = 0;
    for (std::size_t i = 0; i < rows.size.size(); ++i) {
        if (!rows.used[i]) continue;
        const long long share = cut * std::max(0, rows.size[i] - rows.least[i]) / total;
        rows.size[i] -= static_cast<int>(share);
        taken += share;
    }
    for (std::size_t i = 0; i < rows.size.size() && taken < cut; ++i) {
        if (!rows.used[i] || rows.size[i] <= rows.least[i]) continue;
        --rows.size[i];
        ++taken;
    }
}

// Where each used track starts.
std::array<int, kGridCells> starts(const Tracks& tracks, int origin, int spacing) {
    // Unused tracks keep 0 here, which place never reads, as it looks up only tracks that hold a
    // child. Sizes 30, unused, 50 from origin 5 with spacing 4 start at 5, 0 and 39.
    std::array<int, kGridCells> at{};
    int next = origin;
    for (std::size_t i = 0; i < tracks.size.size(); ++i) {
        if (!tracks.used[i]) continue;
        at[i] = next;
        next += tracks.size[i] + spacing;
    }
    return at;
}

struct Span {
    int start = 0;
    int length = 0;
};

// A component's extent along one direction of its cell (already less its
// margins): the whole cell, or its natural length at a side or centred.
enum class Place { Fill, Start, End, Centre };

// The cell is at least as long as natural, because its track was sized from this child plus its
// margins, so no offset comes out negative.
Span within(Span cell, int natural, Place place) {
    switch (place) {
        case Place::Fill:
            return cell;
        case Place::Start:
            return {cell.start, natural};
        case Place::End:
            return {cell.start + cell.length - natural, natural};
        case Place::Centre:
            break;
    }
    // A cell from 10 with length 25 and a natural length of 20 gives 10 + 5 / 2 = 12; the odd
    // pixel falls after the component.
    return {cell.start + (cell.length - natural) / 2, natural};
}

Place horizontalPlace(const LayoutNode& node) {
    switch (node.align) {
        case Align::Left:
            return Place::Start;
        case Align::Right:
            return Place::End;
        case Align::Fill:
            return Place::Fill;
        case Align::Centre:
            break;
    }
    // A container stretches unless aligned to a side.
    return node.container ? Place::Fill : Place::Centre;
}

Place verticalPlace(const LayoutNode& node) {
    if (!node.container && givesWay(node)) return Place::Fill;
    if (node.valign == VAlign::Top) return Place::Start;
    return node.container ? Place::Fill : Place::Centre;
}

// A subtree that takes no space: empty rectangles throughout.
Placement unplaced(const LayoutNode& node) {
    Placement placement;
    placement.children.reserve(node.children.size());
    for (const LayoutNode& child : node.children) placement.children.push_back(unplaced(child));
    return placement;
}

Placement place(const LayoutNode& node, const Measured& measured, Rect rect) {
    Placement placement;
    placement.rect = rect;
    placement.content = {rect.width, rect.height};
    if (!node.container) return placement;

    // The grid's natural size, and the size it is laid out in.
    Size natural = measured.size;
    if (givesWay(node)) {
        // Scrolled: the content keeps its natural height, beside the bar.
        const int bar = atLeastZero(node.scrollBar);
        natural.width -= bar;
        placement.scrolls = rect.height < measured.size.height;
        placement.content = {rect.width - (placement.scrolls ? bar : 0),
                             std::max(rect.height, measured.size.height)};
    }
    Tracks columns;
    Tracks rows;
    naturalTracks(node, measured, columns, rows);
    stretch(columns, placement.content.width - natural.width);
    if (placement.content.height > natural.height) {
        stretchRows(rows, placement.content.height - natural.height);
    } else {
        shrink(rows, natural.height - placement.content.height);
    }
    const Edges insets = atLeastZero(node.insets);
    const int spacing = atLeastZero(node.spacing);
    const auto columnStarts = starts(columns, insets.left, spacing);
    const auto rowStarts = starts(rows, insets.top, spacing);

    placement.children.reserve(node.children.size());
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        const LayoutNode& child = node.children[i];
        if (!inGrid(child)) {
            placement.children.push_back(unplaced(child));
            continue;
        }
        const Edges margins = atLeastZero(child.margins);
        const auto column = static_cast<std::size_t>(child.column);
        const auto row = static_cast<std::size_t>(child.row);
        const Span cellX{columnStarts[column] + margins.left,
                         atLeastZero(columns.size[column] - margins.left - margins.right)};
        const Span cellY{rowStarts[row] + margins.top,
                         atLeastZero(rows.size[row] - margins.top - margins.bottom)};
        const Size natural = measured.children[i].size;
        const Span x = within(cellX, natural.width, horizontalPlace(child));
        const Span y = within(cellY, natural.height, verticalPlace(child));
        placement.children.push_back(
            place(child, measured.children[i], {x.start, y.start, x.length, y.length}));
    }
    return placement;
}

}  // namespace

Size naturalSize(const LayoutNode& node) {
    return measure(node).size;
}

Placement placeTree(const LayoutNode& root) {
    const Measured measured = measure(root);
    return place(root, measured, {0, 0, measured.size.width, measured.size.height});
}

Size leastSize(const LayoutNode& node) {
    const Measured measured = measure(node);
    return {measured.size.width, measured.least};
}

Placement placeTree(const LayoutNode& root, Size size) {
    const Measured measured = measure(root);
    const Rect rect{0, 0, std::max(size.width, measured.size.width),
                    std::max(size.height, measured.least)};
    return place(root, measured, rect);
}

int buttonWidth(int given, int captionWidth) {
    const int caption = atLeastZero(captionWidth);
    // Any negative width counts as none, while 0 is a given width. For a caption of 50: none gives
    // 66, 40 gives 58 and 80 stays 80.
    if (given < 0) return caption + kButtonCaptionRoom;
    return std::max(given, caption + kButtonCaptionClearance);
}

WindowFit fitWindow(Size content, Size room, Size scrollBars) {
    const Size needed{atLeastZero(content.width), atLeastZero(content.height)};
    const Size bars{atLeastZero(scrollBars.width), atLeastZero(scrollBars.height)};
    // Both flags start false, and the first pass relies on that. Content 300 by 200 in a room of
    // 290 by 210 with bars of 16: the first pass finds only the width too large, the second finds
    // 200 + 16 above 210, so both scroll and the view is 274 by 194.
    WindowFit fit;
    // Twice: a bar found needed in the second direction may make the first
    // one needed too; after that nothing changes.
    for (int pass = 0; pass < 2; ++pass) {
        fit.scrollsVertically =
            needed.height + (fit.scrollsHorizontally ? bars.height : 0) > room.height;
        fit.scrollsHorizontally =
            needed.width + (fit.scrollsVertically ? bars.width : 0) > room.width;
    }
    const Size beside{fit.scrollsVertically ? bars.width : 0,
                      fit.scrollsHorizontally ? bars.height : 0};
    // A direction that does not scroll keeps the content's full length, so the window may be
    // smaller than the room. The clamp keeps the view from going negative when the room is thinner
    // than a bar.
    fit.view = {fit.scrollsHorizontally ? atLeastZero(room.width - beside.width) : needed.width,
                fit.scrollsVertically ? atLeastZero(room.height - beside.height) : needed.height};
    fit.client = {fit.view.width + beside.width, fit.view.height + beside.height};
    return fit;
}

}  // namespace qm4200::kit
