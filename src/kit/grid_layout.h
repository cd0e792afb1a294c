// Where every component of a window goes: the grid placement the backends
// share, as a pure function of a tree of sizes. No window system is involved;
// a backend builds the tree from its components (sizes, margins and insets
// already resolved to pixels) and moves its widgets to the rectangles it gets
// back. With it, the two sizing rules the backends share: a button's width
// from its caption, and a top-level window's size on a screen that may be too
// small for it.
//
// The rules
// - Every component sits in one cell (column, row) of its parent's grid, both
//   counted from 0 and below kGridCells. A component outside that range takes
//   no space and is given an empty rectangle at (0, 0), as is everything
//   inside it.
// - A column is as wide as its widest component plus that component's left and
//   right margins; a row is as tall as its tallest component plus its top and
//   bottom margins. A column or row holding no component takes no space, and
//   no spacing is kept around it. Several components may share one cell (the
//   pages of a tabbed panel): the cell is as large as the largest of them.
// - A container is as large as its grid plus its insets (a child PANEL's
//   etched frame and the spacing inside it; nothing for a HIDDEN_FRAME) plus
//   its spacing between each two neighbouring non-empty columns or rows. This
//   is its natural size.
// - A container given more than its natural size shares the extra width out
//   equally among its non-empty columns and the extra height among its
//   non-empty rows; the pixels left over by the division go one each to the
//   first of them, so the result never depends on anything but the tree.
// - Inside its cell minus its margins, a leaf component keeps its natural
//   size and is placed as aligned: horizontally centred (the default), at the
//   left, at the right, or, with Fill, stretched to the cell's width;
//   vertically centred (the default) or at the top. Centring rounds down.
// - A container fills its cell minus its margins in both directions, except
//   in a direction where it is explicitly aligned to a side: aligned Left or
//   Right it keeps its natural width at that side, aligned Top it keeps its
//   natural height at the top. So the default alignment (Centre) and Fill
//   both stretch a container. This keeps a tabbed panel's tab bar (a
//   HIDDEN_FRAME aligned Left and Top) as narrow as its tabs, with the tabs
//   touching, instead of spreading them over the width of the pages.
// - A component may give way (LayoutNode::leastHeight): it may then be made
//   as short as its least height. A container's least height is its grid's
//   with every row at its least (a row as short as its tallest component at
//   its least, plus margins), plus insets and spacing; everything else's is
//   its natural height. A container given less than its natural height takes
//   the shortfall from its rows in proportion to what each can give (its
//   natural less its least height), the pixels left over by the division one
//   each from the first of them.
// - A container given more than its natural height shares the extra out
//   among its rows holding a leaf that gives way, if it has any, instead of
//   among all its rows. A leaf that gives way is as tall as its cell (less its
//   margins). A container that gives way keeps its content at least at its
//   natural height and scrolls it up and down: its natural width has room for
//   its scroll bar beside the content, which the content takes back while
//   the bar is not needed; it takes no extra height before the rest.
// - The top-level window takes the size of its content (its natural size);
//   its own cell and margins are ignored.
// - Visibility is not an input: hidden components are placed like shown ones
//   and keep their space.
//
// Sizes, margins, insets and spacing below 0 count as 0.
#pragma once

#include <vector>

#include "kit/kit.h"

namespace qm4200::kit {

// Columns and rows of a grid are numbered 0 .. kGridCells - 1.
inline constexpr int kGridCells = 60;

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// Margins around a component, or a container's insets, in pixels.
struct Edges {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const Edges&) const = default;
};

// x and y from the parent's top-left corner (its outer corner, frame
// included); the top-level window's are 0.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// One component as the layout sees it.
struct LayoutNode {
    int column = 0;
    int row = 0;
    // A leaf's own size; a container's is computed from its children.
    Size natural;
    Edges margins;
    Align align = Align::Centre;
    VAlign valign = VAlign::Centre;
    bool container = false;
    // Containers only: the room kept between the outer edge and the grid, and
    // between neighbouring non-empty columns and rows.
    Edges insets;
    int spacing = 0;
    // 0 or more: it gives way, down to this height (or its natural height
    // where that is less). Below 0: it keeps its natural height.
    int leastHeight = -1;
    // A container that gives way: the width of its vertical scroll bar.
    int scrollBar = 0;
    std::vector<LayoutNode> children;
};

// Where one component goes; children in the order of the node's children.
struct Placement {
    Rect rect;
    // The size its grid is laid out in, from its outer corner: the rect's,
    // but for a container that gives way taller than its rect when it
    // scrolls (its children are placed in it as if it were not scrolled).
    Size content;
    bool scrolls = false;
    std::vector<Placement> children;
};

// A leaf's natural size, or the size a container takes around its grid.
Size naturalSize(const LayoutNode& node);
// Its natural width, and the height it takes with everything in it that
// gives way at its least.
Size leastSize(const LayoutNode& node);

// Places the tree with the root at its natural size: the root's rect is
// (0, 0) and the size the top-level window takes.
Placement placeTree(const LayoutNode& root);

// Places the tree with the root made `size` large, but never narrower than its
// natural width nor shorter than its least height: for a window made larger
// than its content, or one on a screen too short for it.
Placement placeTree(const LayoutNode& root, Size size);

// The room a button keeps around its caption: all of it when the button takes
// its caption's size, at least the clearance when it was given a width of its
// own. The clearance is the bevel on both sides and four pixels clear of it on
// each, one of which the pressed look's shift of the caption may take.
inline constexpr int kButtonCaptionRoom = 16;
inline constexpr int kButtonBevel = 2;
inline constexpr int kButtonCaptionClearance = 2 * kButtonBevel + 8;

// A button's width from the width it was given (below 0: none) and its
// caption's width in its font. Without a width of its own it is as wide as its
// caption plus its room. A given width is the least it takes: where the caption
// needs more, the button grows to the caption plus its clearance, so no caption
// is ever cut.
int buttonWidth(int given, int captionWidth);

// How a top-level window shows content laid out at `content` within `room`,
// the part of the screen its client area may take (the work area less the
// window's frame and title bar): whole when it fits; else the window keeps to
// the room and scrolls its content in each direction it does not fit. A scroll
// bar takes its thickness (scrollBars: the vertical bar's width, the
// horizontal bar's height) from the view, so one bar may make the other
// needed. Nothing of the content is shrunk.
struct WindowFit {
    // The client area: the view with its scroll bars.
    Size client;
    // The part of the content in view.
    Size view;
    bool scrollsHorizontally = false;
    bool scrollsVertically = false;
    bool operator==(const WindowFit&) const = default;
};
WindowFit fitWindow(Size content, Size room, Size scrollBars);

}  // namespace qm4200::kit
