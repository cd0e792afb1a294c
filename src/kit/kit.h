// The window kit: the operations the window code and the worker use on
// components, whatever draws them. Components are named by handles; an
// operation on kNone or on a handle that was never created does nothing (and a
// getter gives the empty text or 0).
//
// Backends: memory (headless, for tests and the command-line tool), Qt (the
// real window on Linux) and Win32 (the real window on Windows); each passes the
// one contract suite in tests/kit.
//
// Threading contract
// - The window thread is the thread that builds the window and runs run().
// - Window thread only: create, setSize, setAlignment, setMargins, setBorder,
//   setFont, setHandler, setGivesWay, setHelp, addShortcut, setCloseGuard,
//   popupMenu, layout, show, hide, run, shutdown. Handlers and the close
//   guard are called on the window thread.
// - Any thread: setText, appendText, getText, setValue, getValue, setPlot,
//   getPlot, setColour, redraw. A call from another thread (the worker's) is
//   carried out on the window thread while the caller waits, so it sees the
//   component exactly as the window shows it.
// - After run() has returned, every operation does nothing and returns at once
//   (getters give the empty text, 0 or an empty plot, create gives kNone,
//   popupMenu -1), from any thread: a worker blocked on a window-thread call
//   never holds up the program's end.
// - No operation may be called where the program bars kit calls
//   (kit::barCallsWhile in kit/window_thread_calls.h; the program bars them
//   while a thread holds the serial port's exchange lock, which a port change
//   on the window thread waits for). Backends assert this in debug builds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm4200::kit {

using Handle = std::int32_t;
constexpr Handle kNone = 0;

// A PROGRESS_BAR shows a value from 0 to 100 as a filled part of a bar; a
// PLOT draws lines of values over time.
enum class Kind { Panel, HiddenFrame, Button, CheckButton, Edit, ProgressBar, Plot };
enum class Align { Centre, Left, Right, Fill };
enum class VAlign { Centre, Top };
enum class Border { Raised, Sunken, Flat };
enum class FontOption { Inherit, FixedPitch, Bold };

// Sizes in pixels, or one of these.
constexpr int kKindDefault = -2;  // the kind's own default size
constexpr int kOneTextLine = -1;  // a height of one text line of the component's font

// 0x00BBGGRR; with the top bit set, system colour number n (kit/colours.h).
using Colour = std::uint32_t;
constexpr Colour kInheritColour = 0xFFFFFFFFu;  // no colour of its own: the parent's
constexpr Colour kWhite = 0xFFFFFF;
constexpr Colour kSystemColour = 0x80000000u;
constexpr Colour kButtonFace = kSystemColour + 15;
constexpr Colour kButtonShadow = kSystemColour + 16;

// Style bits of an EDIT. A single-line EDIT the user can type into never
// holds a line break: one typed, pasted or set is dropped, so the field holds
// what it shows.
enum EditStyle : unsigned {
    kSingleLine = 0,
    kMultiLine = 1u << 0,
    kReadOnly = 1u << 1,
    kBorder = 1u << 2,
    kVerticalScroll = 1u << 3,
    kTextCentred = 1u << 4,
};

// The keyboard: Tab moves the focus through the buttons, check boxes and
// fields in the order they were made, past the single-line read-only fields
// (the mouse still selects and copies their text). A button with the focus
// acts on Space (pressed as the key goes down, released as it comes up) and
// on Enter (a whole click), with the events a click gives.
//
// Window events handed to handlers, with the window system's numbers.
constexpr int kLeftButtonDown = 513;
// Given only when the button is released over the component that was pressed.
constexpr int kLeftButtonUp = 514;
// The press ended elsewhere (the window system's capture-lost event): the
// component that was pressed gets this instead of kLeftButtonUp.
constexpr int kPressCancelled = 533;
// A check box's tick was changed by the user, with the mouse or the keyboard;
// delivered after the change, so getValue gives the new state.
constexpr int kValueChanged = 273;

// One point of a plotted line. A gap has no value: the line stops at the
// point before it and starts again at the point after it.
struct PlotPoint {
    double time = 0;
    double value = 0;
    bool gap = false;
    bool operator==(const PlotPoint&) const = default;
};

// A named line of a plot: its points in the order they are joined, and the
// colour it is drawn in. pointTexts, when it holds a text for point k, is
// what the plot shows beside that point while the pointer is nearest to it.
struct PlotSeries {
    std::string name;
    Colour colour = 0;
    std::vector<PlotPoint> points;
    std::vector<std::string> pointTexts{};
    bool operator==(const PlotSeries&) const = default;
};

// A mark on an axis: where it falls, in the axis's units, and its text.
struct PlotTick {
    double at = 0;
    std::string text;
    bool operator==(const PlotTick&) const = default;
};

// What a plot shows: its lines, and the ranges of its axes, time across from
// timeFrom at the left edge to timeTo at the right, values up from valueFrom
// at the bottom edge to valueTo at the top. Lines leaving the ranges are cut
// at the plot's edges.
//
// Texts that say how to read it, each drawn only when not empty: the value
// range's ends left of the lines (valueToText level with their top,
// valueFromText with their bottom), the time range's ends under them
// (timeFromText under their left end, timeToText under their right end), and
// with legend a line over them naming each series after a swatch of its colour.
//
// Ticks: a light grid line across the lines at each tick inside its axis's
// range, drawn under them; a time tick's text centred under its line, a value
// tick's left of it, each drawn only where it covers no other text.
struct PlotData {
    std::vector<PlotSeries> series;
    double timeFrom = 0;
    double timeTo = 1;
    double valueFrom = 0;
    double valueTo = 1;
    std::string valueFromText{};
    std::string valueToText{};
    std::string timeFromText{};
    std::string timeToText{};
    bool legend = false;
    std::vector<PlotTick> timeTicks{};
    std::vector<PlotTick> valueTicks{};
    bool operator==(const PlotData&) const = default;
};

// Answers 1 when it consumed the event, 0 to let the kit go on (painting,
// toggling). A handler captures whatever it needs to know about its component.
using Handler = std::function<int(Handle component, int event)>;

// What the user closing the main window would cut short: asked on the window
// thread before the window closes; an empty text lets it close at once.
using CloseGuard = std::function<std::string()>;

// The keys a shortcut can be bound to.
enum class Key { F5, CtrlQ };

class Kit {
  public:
    virtual ~Kit() = default;

    // parent kNone makes a top-level window; column and row -1 centre it on screen.
    virtual Handle create(Handle parent, Kind kind, std::string_view name, int column, int row,
                          unsigned style = 0) = 0;
    // Width and height in pixels, kKindDefault, or (height) kOneTextLine.
    virtual void setSize(Handle component, int width, int height) = 0;
    virtual void setAlignment(Handle component, Align horizontal, VAlign vertical) = 0;
    virtual void setMargins(Handle component, int left, int top, int right, int bottom) = 0;
    // Shows at the component's next redraw.
    virtual void setColour(Handle component, Colour background) = 0;
    virtual void setBorder(Handle component, Border border) = 0;
    virtual void setFont(Handle component, FontOption font) = 0;

    // The text of a text field, the caption of a button.
    virtual void setText(Handle component, std::string_view text) = 0;
    virtual void appendText(Handle component, std::string_view text) = 0;
    virtual std::string getText(Handle component) = 0;
    // A button's or check box's value (a check box: 1 ticked, 0 not), a
    // progress bar's percentage (held within 0 to 100).
    virtual void setValue(Handle component, int value) = 0;
    virtual int getValue(Handle component) = 0;
    // What a plot shows; nothing on another kind (getPlot: an empty plot).
    virtual void setPlot(Handle plot, const PlotData& data) = 0;
    virtual PlotData getPlot(Handle plot) = 0;

    virtual void setHandler(Handle component, Handler handler) = 0;

    // Lets the component give way when its window is short of height (a
    // small screen, or the user made the window shorter): it may be made as
    // short as leastHeight pixels, and it takes its window's extra height
    // before the rest when the window is taller than its content (windows can
    // be resized). A leaf is drawn as tall as it is made; a container keeps
    // its content's height and scrolls it, and must be given this before its
    // children are made. Window thread only; shows at the next layout.
    virtual void setGivesWay(Handle /*component*/, int /*leastHeight*/) {}

    // The keyboard's and the reader's part. Every backend carries them out;
    // a kit that only passes calls on (a test's) may leave them out.
    // What a screen reader names the component by and the tip shown when the
    // pointer rests on it; either may be empty.
    virtual void setHelp(Handle /*component*/, std::string_view /*name*/,
                         std::string_view /*tip*/) {}
    // The key, pressed anywhere in the component's window, clicks it (its
    // handler gets kLeftButtonDown, then kLeftButtonUp); bound to a top-level
    // window, it closes that window as its close box does.
    virtual void addShortcut(Key /*key*/, Handle /*component*/) {}
    // Asked each time the user closes the main window (its close box, a
    // shortcut): a text that is not empty is put to the user as a yes-or-no
    // question, and the window stays open unless the answer is yes. The
    // program's own close (shutdown, a close from a test) is not asked.
    virtual void setCloseGuard(CloseGuard /*guard*/) {}

    // Shows items as a popup choice menu centred horizontally under the
    // component, its top at the component's bottom edge; gives the chosen
    // index, or -1 when the user dismisses it.
    virtual int popupMenu(Handle under, const std::vector<std::string>& items) = 0;

    virtual void redraw(Handle component) = 0;
    virtual void layout(Handle component) = 0;
    virtual void show(Handle component) = 0;
    virtual void hide(Handle component) = 0;

    // Runs the message loop until the main window is closed.
    virtual int run() = 0;
    virtual void shutdown() = 0;
};

}  // namespace qm4200::kit
