// The window kit: the operations the window code and the worker use on
// components, whatever draws them. Components are named by handles; an
// operation on kNone or on a handle that was never created does nothing (and a
// getter gives the empty text or 0).
//
// Backends: memory (headless, for tests and the command-line tool) and Qt (the
// real window). Text, value and colour calls may come from the worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm4200::kit {

using Handle = std::int32_t;
constexpr Handle kNone = 0;

enum class Kind { Panel, HiddenFrame, Button, CheckButton, Edit };
enum class Align { Centre, Left, Right, Fill };
enum class VAlign { Centre, Top };
enum class Border { Raised, Sunken, Flat };
enum class FontOption { Inherit, FixedPitch, Bold };

// 0x00BBGGRR; with the top bit set, a system colour number.
using Colour = std::uint32_t;
constexpr Colour kInheritColour = 0xFFFFFFFFu;
constexpr Colour kWhite = 0xFFFFFF;
constexpr Colour kSystemColour = 0x80000000u;
constexpr Colour kButtonFace = kSystemColour + 15;
constexpr Colour kButtonShadow = kSystemColour + 16;

// Style bits of an EDIT.
enum EditStyle : unsigned {
    kSingleLine = 0,
    kMultiLine = 1u << 0,
    kReadOnly = 1u << 1,
    kBorder = 1u << 2,
    kVerticalScroll = 1u << 3,
    kTextCentred = 1u << 4,
};

// Window events handed to handlers.
constexpr int kLeftButtonDown = 513;
constexpr int kLeftButtonUp = 514;

// Answers 1 when it consumed the event, 0 to let the kit go on.
using Handler = std::function<int(Handle component, int event)>;

class Kit {
  public:
    virtual ~Kit() = default;

    // parent kNone makes a top-level window; column and row -1 centre it on screen.
    virtual Handle create(Handle parent, Kind kind, std::string_view name, int column, int row,
                          unsigned style = 0) = 0;
    // -1 keeps the kind's default; a height of -1 is one text line.
    virtual void setSize(Handle component, int width, int height) = 0;
    virtual void setAlignment(Handle component, Align horizontal, VAlign vertical) = 0;
    virtual void setMargins(Handle component, int left, int top, int right, int bottom) = 0;
    virtual void setColour(Handle component, Colour background) = 0;
    virtual void setBorder(Handle component, Border border) = 0;
    virtual void setFont(Handle component, FontOption font) = 0;

    // The text of a text field, the caption of a button.
    virtual void setText(Handle component, std::string_view text) = 0;
    virtual void appendText(Handle component, std::string_view text) = 0;
    virtual std::string getText(Handle component) = 0;
    virtual void setValue(Handle component, int value) = 0;
    virtual int getValue(Handle component) = 0;

    virtual void setHandler(Handle component, Handler handler, void* userData) = 0;
    virtual void* userData(Handle component) = 0;

    // Shows items under the component, centred; gives the chosen index or -1.
    virtual int popupMenu(Handle under, const std::vector<std::string>& items) = 0;

    virtual void redraw(Handle component) = 0;
    virtual void layout(Handle component) = 0;
    virtual void show(Handle component) = 0;
    virtual void hide(Handle component) = 0;

    // Runs until the main window is closed.
    virtual int run() = 0;
    virtual void shutdown() = 0;
};

}  // namespace qm4200::kit
