// The grid placement: track sizes from the widest and tallest components,
// empty tracks, alignment inside a cell, stretched containers sharing their
// extra room, insets and spacing of nested containers, the root's size, and
// the window's own settings row and tabbed panel, a button's width from its
// caption, the window's fit to a screen that may be too small for it, and
// what gives way when the window is shorter than its content.
#include "kit/grid_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <utility>
#include <vector>

namespace qm4200::kit {

void PrintTo(const Rect& rect, std::ostream* os) {
    *os << "{x " << rect.x << ", y " << rect.y << ", " << rect.width << " x " << rect.height << "}";
}

void PrintTo(const Size& size, std::ostream* os) {
    *os << size.width << " x " << size.height;
}

void PrintTo(const WindowFit& fit, std::ostream* os) {
    *os << "{client " << fit.client.width << " x " << fit.client.height << ", view "
        << fit.view.width << " x " << fit.view.height
        << (fit.scrollsHorizontally ? ", scrolls across" : "")
        << (fit.scrollsVertically ? ", scrolls down" : "") << "}";
}

namespace {

LayoutNode leaf(int column, int row, Size size, Align align = Align::Centre,
                VAlign valign = VAlign::Centre, Edges margins = {}) {
    LayoutNode node;
    node.column = column;
    node.row = row;
    node.natural = size;
    node.margins = margins;
    node.align = align;
    node.valign = valign;
    return node;
}

// A container without insets, spacing or margins, as a HIDDEN_FRAME is.
LayoutNode frame(int column, int row, std::vector<LayoutNode> children) {
    LayoutNode node;
    node.column = column;
    node.row = row;
    node.container = true;
    node.children = std::move(children);
    return node;
}

LayoutNode panel(int column, int row, std::vector<LayoutNode> children, Edges insets, int spacing,
                 Edges margins) {
    LayoutNode node = frame(column, row, std::move(children));
    node.insets = insets;
    node.spacing = spacing;
    node.margins = margins;
    return node;
}

TEST(GridLayoutTracks, AColumnIsAsWideAsItsWidestComponentWithItsMargins) {
    // Column 0 holds the components of a case, one per row; a 10 x 10 marker
    // at column 1 starts where column 0 ends.
    struct Case {
        const char* name;
        std::vector<LayoutNode> column0;
        int width;
    };
    const Case cases[] = {
        {"one", {leaf(0, 0, {50, 10})}, 50},
        {"widest wins", {leaf(0, 0, {50, 10}), leaf(0, 1, {70, 10}), leaf(0, 2, {30, 10})}, 70},
        {"margins count", {leaf(0, 0, {50, 10}, Align::Centre, VAlign::Centre, {6, 0, 7, 0})}, 63},
        // The widest with its margins, not the widest alone.
        {"narrower with margins wins",
         {leaf(0, 0, {60, 10}, Align::Centre, VAlign::Centre, {1, 0, 1, 0}),
          leaf(0, 1, {50, 10}, Align::Centre, VAlign::Centre, {10, 0, 10, 0})},
         70},
        // Top and bottom margins do not widen a column.
        {"vertical margins",
         {leaf(0, 0, {40, 10}, Align::Centre, VAlign::Centre, {0, 30, 0, 30})},
         40},
        {"same cell", {leaf(0, 0, {40, 10}), leaf(0, 0, {45, 10})}, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutNode root = frame(0, 0, c.column0);
        root.children.push_back(leaf(1, 0, {10, 10}, Align::Left, VAlign::Top));
        const Placement placed = placeTree(root);
        EXPECT_EQ(placed.children.back().rect.x, c.width);
        EXPECT_EQ(placed.rect.width, c.width + 10);
    }
}

TEST(GridLayoutTracks, ARowIsAsTallAsItsTallestComponentWithItsMargins) {
    const LayoutNode root = frame(
        0, 0,
        {
            leaf(0, 0, {10, 20}),
            leaf(1, 0, {10, 15}, Align::Centre, VAlign::Centre, {0, 4, 0, 5}),  // 24 with margins
            leaf(2, 0, {10, 22}, Align::Centre, VAlign::Centre,
                 {9, 0, 9, 0}),  // side margins do not count
            leaf(0, 1, {10, 10}, Align::Left, VAlign::Top),
        });
    const Placement placed = placeTree(root);
    EXPECT_EQ(placed.children[3].rect.y, 24);
    EXPECT_EQ(placed.rect.height, 34);
}

TEST(GridLayoutTracks, EmptyColumnsAndRowsTakeNoSpaceNorSpacing) {
    // Columns 0, 3 and 59, rows 0 and 5 hold components; insets 2, 3, 4, 5 and
    // spacing 6 between neighbouring non-empty tracks only.
    const LayoutNode root = panel(0, 0,
                                  {
                                      leaf(0, 0, {10, 8}, Align::Left, VAlign::Top),
                                      leaf(3, 0, {20, 8}, Align::Left, VAlign::Top),
                                      leaf(59, 5, {30, 12}, Align::Left, VAlign::Top),
                                  },
                                  {2, 3, 4, 5}, 6, {});
    const Placement placed = placeTree(root);
    EXPECT_EQ(placed.children[0].rect, (Rect{2, 3, 10, 8}));
    EXPECT_EQ(placed.children[1].rect, (Rect{2 + 10 + 6, 3, 20, 8}));
    EXPECT_EQ(placed.children[2].rect, (Rect{2 + 10 + 6 + 20 + 6, 3 + 8 + 6, 30, 12}));
    EXPECT_EQ(naturalSize(root), (Size{2 + 10 + 6 + 20 + 6 + 30 + 4, 3 + 8 + 6 + 12 + 5}));
    // A container with nothing in it is its insets.
    EXPECT_EQ(naturalSize(panel(0, 0, {}, {2, 3, 4, 5}, 6, {})), (Size{6, 8}));
}

TEST(GridLayoutTracks, ComponentsOutsideTheGridTakeNoSpaceAndGetAnEmptyRectangle) {
    const LayoutNode root = frame(0, 0,
                                  {
                                      leaf(0, 0, {10, 10}),
                                      leaf(60, 0, {500, 500}),
                                      leaf(0, 60, {500, 500}),
                                      leaf(-1, 0, {500, 500}),
                                      frame(0, -1, {leaf(0, 0, {500, 500})}),
                                  });
    const Placement placed = placeTree(root);
    EXPECT_EQ(placed.rect, (Rect{0, 0, 10, 10}));
    ASSERT_EQ(placed.children.size(), 5u);
    for (std::size_t i = 1; i < placed.children.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(placed.children[i].rect, Rect{});
    }
    // The tree's shape is kept, down to the unplaced frame's child.
    ASSERT_EQ(placed.children[4].children.size(), 1u);
    EXPECT_EQ(placed.children[4].children[0].rect, Rect{});
}

TEST(GridLayoutAlignment, ALeafIsPlacedInsideItsCellLessItsMargins) {
    // A 100 x 40 component makes cell (0, 0) wide and tall; the one under test
    // shares the cell with margins 2, 3, 4, 5, leaving x 2..96 and y 3..35.
    struct Case {
        Align align;
        VAlign valign;
        Size size;
        Rect expected;
    };
    const Case cases[] = {
        {Align::Centre, VAlign::Centre, {30, 10}, {34, 14, 30, 10}},
        {Align::Left, VAlign::Centre, {30, 10}, {2, 14, 30, 10}},
        {Align::Right, VAlign::Centre, {30, 10}, {66, 14, 30, 10}},
        {Align::Fill, VAlign::Centre, {30, 10}, {2, 14, 94, 10}},
        {Align::Centre, VAlign::Top, {30, 10}, {34, 3, 30, 10}},
        {Align::Right, VAlign::Top, {30, 10}, {66, 3, 30, 10}},
        {Align::Fill, VAlign::Top, {30, 10}, {2, 3, 94, 10}},
        // Odd room left over: centring rounds down.
        {Align::Centre, VAlign::Centre, {31, 11}, {33, 13, 31, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "align " << static_cast<int>(c.align) << " valign "
                     << static_cast<int>(c.valign) << " width " << c.size.width);
        const LayoutNode root = frame(0, 0,
                                      {
                                          leaf(0, 0, {100, 40}),
                                          leaf(0, 0, c.size, c.align, c.valign, {2, 3, 4, 5}),
                                      });
        const Placement placed = placeTree(root);
        EXPECT_EQ(placed.children[0].rect, (Rect{0, 0, 100, 40}));
        EXPECT_EQ(placed.children[1].rect, c.expected);
    }
}

TEST(GridLayoutAlignment, AContainerFillsItsCellUnlessAlignedToASide) {
    // The container under test holds one 20 x 10 component (natural 20 x 10)
    // and shares the 100 x 40 cell (0, 0) with margins 1, 2, 3, 4: room at
    // x 1..97 and y 2..36.
    struct Case {
        Align align;
        VAlign valign;
        Rect expected;
    };
    const Case cases[] = {
        {Align::Centre, VAlign::Centre, {1, 2, 96, 34}},  // the default fills
        {Align::Fill, VAlign::Centre, {1, 2, 96, 34}},
        {Align::Left, VAlign::Centre, {1, 2, 20, 34}},
        {Align::Right, VAlign::Centre, {77, 2, 20, 34}},
        {Align::Centre, VAlign::Top, {1, 2, 96, 10}},
        {Align::Left, VAlign::Top, {1, 2, 20, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "align " << static_cast<int>(c.align) << " valign "
                                          << static_cast<int>(c.valign));
        LayoutNode inner = frame(0, 0, {leaf(0, 0, {20, 10}, Align::Left, VAlign::Top)});
        inner.align = c.align;
        inner.valign = c.valign;
        inner.margins = {1, 2, 3, 4};
        const Placement placed = placeTree(frame(0, 0, {leaf(0, 0, {100, 40}), inner}));
        EXPECT_EQ(placed.children[1].rect, c.expected);
    }
}

TEST(GridLayoutStretch, ExtraRoomIsSharedEquallyAmongNonEmptyTracksFirstOnesTakingTheRemainder) {
    // The inner frame has filled components in columns 0, 2 and 5 (widths 10,
    // 20, 30: natural 60) and top-aligned ones in rows 0 and 3 (heights 5 and
    // 7: natural 12). A wide and a tall neighbour in the outer frame stretch it
    // by the case's extra width and height.
    struct Case {
        int extraWidth;
        int extraHeight;
        int widths[3];
        int rowStarts[2];
    };
    const Case cases[] = {
        {0, 0, {10, 20, 30}, {0, 5}}, {1, 1, {11, 20, 30}, {0, 6}},
        {2, 3, {11, 21, 30}, {0, 7}},  // 3 over 2 rows: 2 to the first, 1 to the second
        {3, 4, {11, 21, 31}, {0, 7}}, {47, 9, {26, 36, 45}, {0, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "extra " << c.extraWidth << " x " << c.extraHeight);
        const LayoutNode inner = frame(0, 0,
                                       {
                                           leaf(0, 0, {10, 5}, Align::Fill, VAlign::Top),
                                           leaf(2, 0, {20, 5}, Align::Fill, VAlign::Top),
                                           leaf(5, 3, {30, 7}, Align::Fill, VAlign::Top),
                                       });
        const LayoutNode root = frame(0, 0,
                                      {
                                          inner,
                                          leaf(0, 1, {60 + c.extraWidth, 1}),
                                          leaf(1, 0, {1, 12 + c.extraHeight}),
                                      });
        const Placement placed = placeTree(root);
        const Placement& stretched = placed.children[0];
        EXPECT_EQ(stretched.rect, (Rect{0, 0, 60 + c.extraWidth, 12 + c.extraHeight}));
        const Rect& a = stretched.children[0].rect;
        const Rect& b = stretched.children[1].rect;
        const Rect& d = stretched.children[2].rect;
        EXPECT_EQ(a.width, c.widths[0]);
        EXPECT_EQ(b.width, c.widths[1]);
        EXPECT_EQ(d.width, c.widths[2]);
        // The columns sit side by side and use the whole width.
        EXPECT_EQ(b.x, a.x + a.width);
        EXPECT_EQ(d.x, b.x + b.width);
        EXPECT_EQ(d.x + d.width, stretched.rect.width);
        EXPECT_EQ(a.y, c.rowStarts[0]);
        EXPECT_EQ(d.y, c.rowStarts[1]);
    }
}

TEST(GridLayoutStretch, SpacingAndInsetsStayAsTheyAreWhenAContainerIsStretched) {
    // Natural: 3 + 10 + 4 + 10 + 5 = 32 wide; stretched to 40 the 8 extra
    // pixels go 4 and 4 to the two columns, not to the insets or the spacing.
    const LayoutNode inner = panel(0, 0,
                                   {
                                       leaf(0, 0, {10, 10}, Align::Fill, VAlign::Top),
                                       leaf(1, 0, {10, 10}, Align::Fill, VAlign::Top),
                                   },
                                   {3, 1, 5, 1}, 4, {});
    const Placement placed = placeTree(frame(0, 0, {inner, leaf(0, 1, {40, 1})}));
    const Placement& stretched = placed.children[0];
    EXPECT_EQ(stretched.rect.width, 40);
    EXPECT_EQ(stretched.children[0].rect, (Rect{3, 1, 14, 10}));
    EXPECT_EQ(stretched.children[1].rect, (Rect{3 + 14 + 4, 1, 14, 10}));
}

TEST(GridLayoutNesting, RectanglesAreRelativeToTheParentAndInsetsSpacingAndMarginsAddUp) {
    // A panel (insets 6 all round, spacing 4, margins 5) in a frame, holding a
    // 30 x 20 component and, in the next column, a frame with two 10 x 10
    // components stacked.
    const LayoutNode inner = frame(1, 0,
                                   {
                                       leaf(0, 0, {10, 10}),
                                       leaf(0, 1, {10, 10}),
                                   });
    const LayoutNode framed =
        panel(0, 0, {leaf(0, 0, {30, 20}), inner}, {6, 6, 6, 6}, 4, {5, 5, 5, 5});
    const LayoutNode root = frame(0, 0, {framed});

    // Panel: 6 + 30 + 4 + 10 + 6 = 56 wide, 6 + 20 + 6 = 32 tall (the inner
    // frame is 20 tall too); with margins its cell is 66 x 42.
    EXPECT_EQ(naturalSize(framed), (Size{56, 32}));
    const Placement placed = placeTree(root);
    EXPECT_EQ(placed.rect, (Rect{0, 0, 66, 42}));
    const Placement& p = placed.children[0];
    EXPECT_EQ(p.rect, (Rect{5, 5, 56, 32}));
    EXPECT_EQ(p.children[0].rect, (Rect{6, 6, 30, 20}));
    EXPECT_EQ(p.children[1].rect, (Rect{6 + 30 + 4, 6, 10, 20}));
    // Inside the frame, from the frame's own corner.
    EXPECT_EQ(p.children[1].children[0].rect, (Rect{0, 0, 10, 10}));
    EXPECT_EQ(p.children[1].children[1].rect, (Rect{0, 10, 10, 10}));
}

TEST(GridLayoutRoot, TakesItsContentsSizeWhateverItsOwnCellAndMargins) {
    LayoutNode root = panel(-1, -1,
                            {
                                leaf(0, 0, {75, 23}, Align::Centre, VAlign::Centre, {2, 2, 2, 2}),
                                leaf(1, 1, {40, 20}, Align::Centre, VAlign::Centre, {2, 2, 2, 2}),
                            },
                            {3, 20, 3, 3}, 0, {9, 9, 9, 9});
    const Size content{3 + 79 + 44 + 3, 20 + 27 + 24 + 3};
    EXPECT_EQ(naturalSize(root), content);
    const Placement placed = placeTree(root);
    EXPECT_EQ(placed.rect, (Rect{0, 0, content.width, content.height}));
    EXPECT_EQ(placed.children[0].rect, (Rect{5, 22, 75, 23}));
    EXPECT_EQ(placed.children[1].rect, (Rect{3 + 79 + 2, 20 + 27 + 2, 40, 20}));

    // Asked for less, it keeps its content's size; asked for more, it
    // stretches like any container: 10 more pixels are 5 per column.
    EXPECT_EQ(placeTree(root, {10, 10}).rect, placed.rect);
    const Placement larger = placeTree(root, {content.width + 10, content.height});
    EXPECT_EQ(larger.rect, (Rect{0, 0, content.width + 10, content.height}));
    EXPECT_EQ(larger.children[0].rect.x, 5 + 2);
    EXPECT_EQ(larger.children[1].rect.x, 3 + 84 + 2 + 2);

    // A lone component at the top is its own size.
    EXPECT_EQ(placeTree(leaf(-1, -1, {120, 30})).rect, (Rect{0, 0, 120, 30}));
}

TEST(GridLayoutRoot, NegativeSizesMarginsAndInsetsCountAsZero) {
    const LayoutNode root =
        panel(0, 0,
              {
                  leaf(0, 0, {-2, -1}, Align::Left, VAlign::Top, {-1, -1, -1, -1}),
                  leaf(1, 0, {10, 10}, Align::Left, VAlign::Top),
              },
              {-1, -1, -1, -1}, -5, {});
    const Placement placed = placeTree(root);
    EXPECT_EQ(placed.rect, (Rect{0, 0, 10, 10}));
    EXPECT_EQ(placed.children[0].rect, (Rect{0, 0, 0, 0}));
    EXPECT_EQ(placed.children[1].rect, (Rect{0, 0, 10, 10}));
}

// The page of the main window: the settings row (a panel of nine components,
// each with margins 2) above a 1000 pixel wide console, which makes the row's
// cell wider than the row's content.
TEST(GridLayoutWindow, TheSettingsRowStretchedKeepsSearchNextToSingle) {
    constexpr Edges kMargins{2, 2, 2, 2};
    struct Item {
        int width;
        Align align;
    };
    // COM Port, Search, Single, Clear Window, Log, Vset, field, Vcmd, field.
    const Item items[] = {
        {75, Align::Centre}, {75, Align::Right},  {80, Align::Left},
        {100, Align::Left},  {40, Align::Centre}, {75, Align::Right},
        {150, Align::Left},  {75, Align::Right},  {150, Align::Left},
    };
    std::vector<LayoutNode> rowItems;
    for (int column = 0; column < 9; ++column) {
        const Item& item = items[column];
        rowItems.push_back(leaf(column, 0, {item.width, 23}, item.align, VAlign::Centre, kMargins));
    }
    const LayoutNode row = panel(0, 0, rowItems, {6, 6, 6, 6}, 4, kMargins);
    const LayoutNode page =
        frame(0, 0, {row, leaf(0, 2, {1000, 200}, Align::Fill, VAlign::Centre, kMargins)});

    // Natural: 6 + (820 + 9 x 4 margins) + 8 x 4 spacing + 6 = 900.
    EXPECT_EQ(naturalSize(row).width, 900);
    const Placement placed = placeTree(page);
    const Placement& settings = placed.children[0];
    // The console's column is 1004 wide; the row fills it less its margins,
    // 100 pixels more than it needs: 11 to each column, 1 more to column 0.
    EXPECT_EQ(settings.rect, (Rect{2, 2, 1000, 6 + 27 + 6}));

    const Rect& search = settings.children[1].rect;
    const Rect& single = settings.children[2].rect;
    // Column 0 is 79 + 12 wide from 6; column 1 (79 + 11) from 101 ends at
    // 191, column 2 starts after the spacing at 195.
    EXPECT_EQ(search, (Rect{191 - 2 - 75, 6 + 2, 75, 23}));
    EXPECT_EQ(single, (Rect{195 + 2, 6 + 2, 80, 23}));
    // Search's end and Single's start are only margins and spacing apart.
    EXPECT_EQ(single.x - (search.x + search.width), 2 + 4 + 2);

    // Each setpoint button is as close to its field.
    for (const std::size_t button : {5u, 7u}) {
        SCOPED_TRACE(button);
        const Rect& set = settings.children[button].rect;
        const Rect& field = settings.children[button + 1].rect;
        EXPECT_EQ(field.x - (set.x + set.width), 2 + 4 + 2);
    }
    // The last column (154 + 11 wide) ends at the row's inside edge.
    const Rect& last = settings.children[8].rect;
    EXPECT_EQ(last.x, 1000 - 6 - (154 + 11) + 2);
}

// A tabbed panel: a frame with the tab bar (a frame aligned left and top, its
// tabs touching) in row 0 and every page in cell (0, 1), one of them hidden.
TEST(GridLayoutWindow, TabbedPagesShareTheLargestCellAndTheTabBarStaysAsWideAsItsTabs) {
    LayoutNode tabBar = frame(0, 0,
                              {
                                  leaf(0, 0, {50, 16}, Align::Left, VAlign::Top),
                                  leaf(1, 0, {50, 16}, Align::Left, VAlign::Top),
                              });
    tabBar.align = Align::Left;
    tabBar.valign = VAlign::Top;
    const Edges pageInsets{6, 6, 6, 6};
    const LayoutNode tabbed = frame(0, 0,
                                    {
                                        tabBar,
                                        panel(0, 1, {leaf(0, 0, {300, 40})}, pageInsets, 4, {}),
                                        panel(0, 1, {leaf(0, 0, {200, 100})}, pageInsets, 4, {}),
                                    });

    const Placement placed = placeTree(tabbed);
    EXPECT_EQ(placed.rect, (Rect{0, 0, 312, 16 + 112}));
    const Placement& bar = placed.children[0];
    EXPECT_EQ(bar.rect, (Rect{0, 0, 100, 16}));
    EXPECT_EQ(bar.children[0].rect, (Rect{0, 0, 50, 16}));
    EXPECT_EQ(bar.children[1].rect, (Rect{50, 0, 50, 16}));
    // Both pages fill the shared cell, so either shows in the same place.
    EXPECT_EQ(placed.children[1].rect, (Rect{0, 16, 312, 112}));
    EXPECT_EQ(placed.children[2].rect, (Rect{0, 16, 312, 112}));
    // Inside a page stretched around it, the component is centred.
    EXPECT_EQ(placed.children[2].children[0].rect, (Rect{6 + 50, 6, 200, 100}));
    EXPECT_EQ(placed.children[1].children[0].rect, (Rect{6, 6 + 30, 300, 40}));
}

// A caption never sets a button narrower than it was made; a caption wider than
// the room left in it widens it to the caption plus the bevel and the clear
// pixels around the caption.
TEST(GridLayoutButtons, AGivenWidthIsTheLeastAndACaptionThatNeedsMoreWidensTheButton) {
    struct Case {
        const char* what;
        int given;
        int caption;
        int expected;
    };
    const Case cases[] = {
        {"sized by its caption", kKindDefault, 56, 56 + kButtonCaptionRoom},
        {"sized by an empty caption", kKindDefault, 0, kButtonCaptionRoom},
        {"given width, short caption", 75, 40, 75},
        {"given width, caption filling it but its clearance", 75, 75 - kButtonCaptionClearance, 75},
        {"given width, caption one pixel too wide", 75, 76 - kButtonCaptionClearance, 76},
        {"given width, \"not connected\" in a 7-pixel font", 75, 91, 91 + kButtonCaptionClearance},
        // A caption wide enough for the given width keeps the look it was made with,
        // even where the full room would not fit.
        {"given width between clearance and room", 100, 88, 100},
        {"given width 0", 0, 30, 30 + kButtonCaptionClearance},
        {"caption width below 0 counts as 0", 75, -5, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(buttonWidth(c.given, c.caption), c.expected);
    }
}

// The window's content (904 x 720 here) in the room a screen leaves for it,
// with scroll bars 15 pixels wide and 16 pixels high where they are needed.
TEST(GridLayoutWindowFit, TheWindowKeepsToTheRoomAndScrollsWhereItsContentDoesNotFit) {
    constexpr Size kContent{904, 720};
    constexpr Size kBars{15, 16};
    struct Case {
        const char* what;
        Size room;
        Size bars;
        WindowFit expected;
    };
    const Case cases[] = {
        {"room to spare", {1280, 870}, kBars, {kContent, kContent, false, false}},
        {"exactly its size", kContent, kBars, {kContent, kContent, false, false}},
        // 768 pixels less a 40-pixel task bar and a 30-pixel title bar.
        {"a laptop screen: too short", {1366, 698}, kBars, {{919, 698}, {904, 698}, false, true}},
        {"1024 x 600, no title bar", {1024, 600}, kBars, {{919, 600}, {904, 600}, false, true}},
        {"too narrow only", {800, 900}, kBars, {{800, 736}, {800, 720}, true, false}},
        {"too narrow and too short", {800, 600}, kBars, {{800, 600}, {785, 584}, true, true}},
        // The vertical bar leaves 903 pixels for content 904 wide: the
        // horizontal bar is needed too, and the other way round.
        {"vertical bar needs horizontal", {918, 700}, kBars, {{918, 700}, {903, 684}, true, true}},
        {"horizontal bar needs vertical", {900, 735}, kBars, {{900, 735}, {885, 719}, true, true}},
        {"wide enough beside the bar", {919, 700}, kBars, {{919, 700}, {904, 700}, false, true}},
        {"tall enough above the bar", {900, 736}, kBars, {{900, 736}, {900, 720}, true, false}},
        {"scroll bars that take no room", {800, 600}, {}, {{800, 600}, {800, 600}, true, true}},
        // Nothing in view; the bars are all there is.
        {"no room at all", {0, 0}, kBars, {kBars, {0, 0}, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fitWindow(kContent, c.room, c.bars), c.expected);
    }
}

}  // namespace
}  // namespace qm4200::kit

namespace qm4200::kit {
namespace {

LayoutNode givingWay(LayoutNode node, int leastHeight, int scrollBar = 0) {
    node.leastHeight = leastHeight;
    node.scrollBar = scrollBar;
    return node;
}

// A page as the window's: a fixed row at the top (the settings), a table
// that scrolls (a frame giving way, its rows 20 high), a console giving way,
// and a fixed row at the bottom (the upgrade panel). Natural height 40 + 100
// + 80 + 30 = 250; least 40 + 30 + 20 + 30 = 120.
LayoutNode windowPage() {
    std::vector<LayoutNode> rows;
    for (int r = 0; r < 5; ++r) rows.push_back(leaf(0, r, {100, 20}));
    return frame(0, 0,
                 {leaf(0, 0, {120, 40}), givingWay(frame(0, 1, std::move(rows)), 30, 10),
                  givingWay(leaf(0, 2, {120, 80}, Align::Fill), 20), leaf(0, 5, {120, 30})});
}

// Heights of the page's four rows' components, and whether the table scrolls.
struct PageHeights {
    int settings;
    int table;
    int console;
    int upgrade;
    bool tableScrolls;
    bool operator==(const PageHeights&) const = default;
};

PageHeights heightsOf(const Placement& page) {
    return {page.children[0].rect.height, page.children[1].rect.height,
            page.children[2].rect.height, page.children[3].rect.height, page.children[1].scrolls};
}

TEST(GivingWay, AShortWindowTakesItsShortfallFromWhatGivesWay) {
    const LayoutNode page = windowPage();
    EXPECT_EQ(naturalSize(page), (Size{120, 250}));
    EXPECT_EQ(leastSize(page), (Size{120, 120})) << "the table's bar is beside its 100-wide rows";
    struct Case {
        const char* what;
        int height;
        PageHeights expected;
    };
    // The table can give 70 and the console 60: a shortfall is shared 7 to 6.
    const std::vector<Case> cases = {
        {"natural", 250, {40, 100, 80, 30, false}},
        {"13 short", 237, {40, 93, 74, 30, true}},
        {"14 short: the division's pixel from the first", 236, {40, 92, 74, 30, true}},
        {"at the least", 120, {40, 30, 20, 30, true}},
        {"below the least: no lower", 50, {40, 30, 20, 30, true}},
        {"taller: the extra to the console alone", 300, {40, 100, 130, 30, false}},
    };
    for (const Case& c : cases) {
        const Placement placed = placeTree(page, {120, c.height});
        EXPECT_EQ(placed.rect.height, std::max(c.height, 120)) << c.what;
        EXPECT_EQ(heightsOf(placed), c.expected) << c.what;
        // The rows stay in order, touching, whatever their heights.
        const auto& rows = placed.children;
        EXPECT_EQ(rows[3].rect.y, rows[2].rect.y + rows[2].rect.height) << c.what;
    }
}

TEST(GivingWay, AContainerThatGivesWayScrollsItsContentAtItsNaturalHeight) {
    const LayoutNode page = windowPage();
    const Placement shortPage = placeTree(page, {120, 150});
    const Placement& table = shortPage.children[1];
    ASSERT_TRUE(table.scrolls);
    EXPECT_LT(table.rect.height, 100);
    // Its content keeps its five rows of 20, beside the 10-pixel bar.
    EXPECT_EQ(table.content, (Size{110, 100}));
    ASSERT_EQ(table.children.size(), 5u);
    for (std::size_t r = 0; r < 5; ++r) {
        EXPECT_EQ(table.children[r].rect.y, static_cast<int>(20 * r)) << r;
        EXPECT_EQ(table.children[r].rect.height, 20) << r;
    }
    const Placement natural = placeTree(page);
    EXPECT_FALSE(natural.children[1].scrolls);
    EXPECT_EQ(natural.children[1].content, (Size{120, 100}))
        << "no bar: the content takes its room";
}

TEST(GivingWay, WithoutAnythingGivingWayEveryRowSharesTheExtraAsBefore) {
    const LayoutNode page = frame(0, 0, {leaf(0, 0, {10, 10}), leaf(0, 1, {10, 10})});
    EXPECT_EQ(leastSize(page), naturalSize(page));
    const Placement placed = placeTree(page, {10, 30});
    // Rows of 15, each leaf centred in its row (rounded down).
    EXPECT_EQ(placed.children[0].rect.y, 0 + 2);
    EXPECT_EQ(placed.children[1].rect.y, 15 + 2);
    EXPECT_EQ(placeTree(page, {10, 5}).rect.height, 20) << "nothing gives: never below natural";
}

}  // namespace
}  // namespace qm4200::kit
