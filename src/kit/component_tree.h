// The kit's operations written once for every backend: the tree of
// components with their settings, what each setter does to it, the natural
// size of each kind, the spacing around and inside containers, the grid
// layout of a window, the press that a release ends, and the hand-off of
// calls to the window thread (kit.h's threading contract).
//
// A backend derives from ComponentTree and supplies only its native side:
// making a component's widget, showing what the tree holds (a text, a value,
// a colour, a face), measuring text, moving its widgets to the places the
// layout gives and fitting a window to its screen, a popup menu and a
// yes-or-no question. It hands the user's doings back: mouse events and keys
// on a button (deliver), typed text (textTyped), a toggled check box
// (valueChangedByUser), a shortcut's key (shortcutPressed) and a close
// (mayClose).
//
// Locking: the tree is read and changed under one lock, taken again by the
// same thread when the native side reports back while it is being changed (a
// native text change tells of itself). Handlers and popups run without it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kit/component_settings.h"
#include "kit/grid_layout.h"
#include "kit/kit.h"
#include "kit/window_thread_calls.h"

namespace qm4200::kit {

// The spacing every backend lays components out with. A child PANEL has an
// etched frame, room inside it and around it; the window keeps room around
// its content; leaf components keep a little room so neighbours do not touch
// unless told to.
inline constexpr int kFrameWidth = 2;
inline constexpr int kPanelPadding = 4;
inline constexpr int kPanelMargin = 3;
inline constexpr int kWindowPadding = 6;
inline constexpr int kLeafMargin = 2;
// The kinds' own sizes where the program gives none.
inline constexpr int kDefaultEditWidth = 100;
inline constexpr int kMultiLineDefaultLines = 4;
// Room above and below a button's caption (across: kit/grid_layout.h).
inline constexpr int kButtonTextPaddingY = 10;
// Room a check box given a width keeps right of its caption, so the caption
// never touches its neighbour.
inline constexpr int kCheckBoxCaptionRoom = 4;
inline constexpr int kDefaultPlotWidth = 240;
inline constexpr int kDefaultPlotHeight = 120;
// A progress bar's range.
inline constexpr int kProgressEmpty = 0;
inline constexpr int kProgressFull = 100;

// The face a component's text is drawn in: FixedPitch picks the face, Bold
// only the weight, so the face follows the nearest choice above.
struct Face {
    bool fixedPitch = false;
    bool bold = false;
    bool operator==(const Face&) const = default;
};

// What of a component the native side is to show again.
enum class Aspect { Text, Appended, Value, Colour, Face, Visible, Picture, Help };

// What a backend measures of a leaf in its font.
struct LeafMetrics {
    // The height of a line of text.
    int lineHeight = 0;
    // The width of a button's caption.
    int captionWidth = 0;
    // A check box's size with its caption, box and the room between them.
    Size checkBox;
};

// A leaf's natural size from its settings and what its backend measured.
Size naturalLeafSize(const ComponentSettings& component, const LeafMetrics& metrics);

// The layout's view of a component's margins and a container's insets and
// spacing; top-level is a component without a parent.
Edges marginsOf(const ComponentSettings& component);
Edges insetsOf(const ComponentSettings& component);

// The parts a backend keeps of each component beside the tree, by handle.
template <typename Part>
class PartsByHandle {
  public:
    Part* find(Handle component) {
        if (component <= kNone || static_cast<std::size_t>(component) >= parts_.size()) {
            return nullptr;
        }
        return &parts_[static_cast<std::size_t>(component)];
    }
    const Part* find(Handle component) const {
        return const_cast<PartsByHandle*>(this)->find(component);
    }
    // A new component's parts, fresh.
    Part& add(Handle component) {
        parts_.resize(static_cast<std::size_t>(component) + 1);
        return parts_.back();
    }
    void clear() { parts_.resize(1); }

  private:
    std::vector<Part> parts_{1};  // index 0 stands for kNone
};

bool isContainer(Kind kind);
bool isMultiLineEdit(const ComponentSettings& component);
// Whether Tab stops at the component: a button, a check box, a field, but
// not a single-line read-only field (a reading), nor a container or a plot.
bool takesTabStop(const ComponentSettings& component);
// The text without its line ends ("5\n2" -> "52"): what a single-line field holds.
std::string withoutLineBreaks(std::string_view text);

class ComponentTree : public Kit {
  public:
    ~ComponentTree() override = default;
    ComponentTree(const ComponentTree&) = delete;
    ComponentTree& operator=(const ComponentTree&) = delete;

    Handle create(Handle parent, Kind kind, std::string_view name, int column, int row,
                  unsigned style = 0) override;
    void setSize(Handle component, int width, int height) override;
    void setAlignment(Handle component, Align horizontal, VAlign vertical) override;
    void setMargins(Handle component, int left, int top, int right, int bottom) override;
    void setColour(Handle component, Colour background) override;
    void setBorder(Handle component, Border border) override;
    void setFont(Handle component, FontOption font) override;
    void setText(Handle component, std::string_view text) override;
    void appendText(Handle component, std::string_view text) override;
    std::string getText(Handle component) override;
    void setValue(Handle component, int value) override;
    int getValue(Handle component) override;
    void setPlot(Handle plot, const PlotData& data) override;
    PlotData getPlot(Handle plot) override;
    void setHandler(Handle component, Handler handler) override;
    void setGivesWay(Handle component, int leastHeight) override;
    void setHelp(Handle component, std::string_view name, std::string_view tip) override;
    void addShortcut(Key key, Handle component) override;
    void setCloseGuard(CloseGuard guard) override;
    int popupMenu(Handle under, const std::vector<std::string>& items) override;
    void redraw(Handle component) override;
    void layout(Handle component) override;
    void show(Handle component) override;
    void hide(Handle component) override;

    // Runs the task on the window thread inside the loop, in order with
    // queued calls, as a window system delivers an event; from any thread.
    // Dropped once the loop has ended.
    void postToLoop(std::function<void()> task);

    // How many components there are; their handles run from 1 to this.
    std::size_t componentCount() const;

    // Where the last layout put a component in its window's content (window
    // thread); an empty rectangle before any layout.
    Rect placement(Handle component) const;

    // Called by the native side on the window thread.
    // A mouse event for the component's handler: its answer, 0 without one. A
    // release or a cancel ends a press, once; with no press it is dropped.
    int deliver(Handle component, int event);
    // The user changed a text field's text.
    void textTyped(Handle component, std::string text);
    // The user changed a check box's tick: kept and told to its handler.
    void valueChangedByUser(Handle component, int value);
    // The user pressed a shortcut's key in a top-level window: carried out
    // (a click on the component it is bound to, or the window's close through
    // closeByUser); false when no shortcut of that window has the key.
    bool shortcutPressed(Handle window, Key key);
    // The user asks to close a top-level window: whether it may close. For
    // the main window (the first made) the close guard is asked, and a risk
    // it names is put to the user (askYesNo); without the lock.
    bool mayClose(Handle window);

  protected:
    using Wake = WindowThreadCalls::Wake;
    explicit ComponentTree(Wake wake,
                           WindowThreadCalls::Form form = WindowThreadCalls::Form::HandOff);

    // The native side. Called on the window thread, under the tree's lock
    // unless said otherwise.
    // Makes the widget of a component just added to the tree (its parent's
    // widget already made); false when it cannot be made.
    virtual bool makeNative(Handle handle, const ComponentSettings& component) = 0;
    // Shows again one aspect of a component the tree has changed: its text (a
    // window's title, a caption, a field's text), what an append added to a
    // multi-line field (ComponentSettings::appendedFrom), its value, its
    // colour or face (its own or the nearest above it: effectiveColour,
    // effectiveFace), whether it is shown, or its whole picture.
    virtual void refresh(Handle handle, const ComponentSettings& component, Aspect aspect) = 0;
    virtual LeafMetrics measure(Handle handle, const ComponentSettings& component) = 0;
    // Moves the widgets of a window's components to their places (in the
    // tree) and fits the window, whose content is `content` large, to its screen.
    virtual void placeWindow(Handle root, Size content) = 0;
    // Whether a top-level window is on screen: a caption that changes the
    // width of its button lays such a window out again.
    virtual bool onScreen(Handle root, const ComponentSettings& component) const = 0;
    // Shows a popup menu and gives the index chosen, or -1; without the lock.
    virtual int showPopup(Handle under, const std::vector<std::string>& items) = 0;
    // A press on the component has ended, before its handler hears of it.
    virtual void pressEnded(Handle /*handle*/, const ComponentSettings& /*component*/) {}
    // A container has been let give way (Kit::setGivesWay), before any child
    // is made in it: it is to scroll its content.
    virtual void scrollsContent(Handle /*handle*/, const ComponentSettings& /*component*/) {}
    // The width of a vertical scroll bar.
    virtual int scrollBarWidth() const { return 0; }
    // The size to lay a window's content out at, from its natural size and
    // its least (everything that gives way at its least): the room its screen
    // has for it, or the size the user made it. The layout never goes below
    // the natural width and the least height.
    virtual Size contentSizeFor(Handle /*root*/, Size natural, Size /*least*/) { return natural; }
    // Puts a question to the user over a top-level window, with yes and no
    // for answers: true for yes; without the lock.
    virtual bool askYesNo(Handle window, const std::string& question) = 0;
    // Closes a top-level window as its close box does (asking mayClose first).
    virtual void closeByUser(Handle window) = 0;
    // A shortcut's key has been bound in a top-level window for the first time.
    virtual void keyBound(Handle /*window*/, Key /*key*/) {}

    ComponentSettings* find(Handle component);
    const ComponentSettings* find(Handle component) const;
    // The top-level window a component is in, or kNone.
    Handle windowOf(Handle component) const;
    Colour effectiveColour(Handle component) const;
    Face effectiveFace(Handle component) const;
    // Lays out a top-level window and places its widgets (window thread, locked).
    void layoutWindow(Handle root);
    // Calls visit for the component and every component below it, parents first.
    void forEachIn(Handle component, const std::function<void(Handle)>& visit) const;
    // Every component, oldest first, with its handle.
    void forEach(const std::function<void(Handle, const ComponentSettings&)>& visit) const;
    // Drops every component (after the native side has let go of its widgets).
    void clear();

    // A body run on the window thread under the tree's lock: at once there,
    // handed over from another thread. False when the loop has ended first.
    bool carryOut(const std::function<void()>& body);
    // The tree's lock for a window-thread-only operation; not owned (do
    // nothing) after the loop has ended or from the wrong thread.
    std::unique_lock<std::recursive_mutex> windowThreadLock();
    std::unique_lock<std::recursive_mutex> lock() const;

    WindowThreadCalls calls_;

  private:
    // Shows a component's new text (not a multi-line field's append); lays
    // its window out again when a button's caption needs another width.
    void replaceText(Handle component, std::string text);
    // The width a component takes whatever its neighbours: a button's from
    // its caption, another's as given.
    int neededWidth(Handle component);
    void applyColourBelow(Handle component);
    void applyFaceBelow(Handle component);
    LayoutNode layoutNode(Handle handle);
    void keepPlacement(Handle handle, const Placement& placed, int x, int y);

    mutable std::recursive_mutex mutex_;
    // The component whose text the tree is showing: its native side telling
    // of the change is no typing.
    Handle showingText_ = kNone;
    // The components pressed and not yet released.
    std::vector<Handle> pressed_;
    // The shortcuts bound, with the top-level window each acts in.
    struct Shortcut {
        Key key;
        Handle window;
        Handle component;
    };
    std::vector<Shortcut> shortcuts_;
    CloseGuard closeGuard_;
    // Index 0 stands for kNone; each component stays where it is while
    // others are added.
    std::vector<std::unique_ptr<ComponentSettings>> components_;
};

}  // namespace qm4200::kit
