// The kit's operations over the shared component tree.
#include "kit/component_tree.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "kit/text_capacity.h"

namespace qm4200::kit {
namespace {

// Keeps the components of all windows in one list indexed by handle, and carries out the program's
// calls on it. A call stores the setting first, then tells the backend through refresh. Set-up
// calls need windowThreadLock and do nothing without it; text, value, colour and plot calls run
// inside carryOut. Layout turns the settings into nodes, has them placed, records the result and
// hands the window to the backend. User input comes back through deliver, textTyped and
// valueChangedByUser, and handlers run after deliver has let go of its lock.
bool topLevel(const ComponentSettings& component) {
    return component.parent == kNone;
}

// Any text but a single-line field's, which the user types into, keeps its
// line breaks; so do the read-only cells, which the program alone fills.
bool holdsLineBreaks(const ComponentSettings& component) {
    return component.kind != Kind::Edit || isMultiLineEdit(component) ||
           (component.style & kReadOnly) != 0;
}

}  // namespace

// Decides how layoutNode treats a component: these kinds are sized from their children, the others
// are measured as leaves.
bool isContainer(Kind kind) {
    return kind == Kind::Panel || kind == Kind::HiddenFrame;
}

bool isMultiLineEdit(const ComponentSettings& component) {
    return component.kind == Kind::Edit && (component.style & kMultiLine) != 0;
}

// A read-only single-line field is passed over, as nothing can be typed there; a read-only
// multi-line field still takes the stop, so the keyboard can reach its text.
bool takesTabStop(const ComponentSettings& component) {
    switch (component.kind) {
        case Kind::Button:
        case Kind::CheckButton:
            return true;
        case Kind::Edit:
            return isMultiLineEdit(component) || (component.style & kReadOnly) == 0;
        case Kind::Panel:
        case Kind::HiddenFrame:
        case Kind::ProgressBar:
        case Kind::Plot:
            return false;
    }
    return false;
}

// Breaks are dropped, not turned into spaces: "12\r\n34" becomes "1234". The result is never
// longer than the input, which lets textTyped detect a removal by comparing sizes.
std::string withoutLineBreaks(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (const char ch : text) {
        if (ch != '\n' && ch != '\r') kept.push_back(ch);
    }
    return kept;
}

// The size a leaf asks for, without margins. A negative width or height stands for the kind's
// default; other values are taken as given, except that buttons and check boxes may widen for
// their caption.
Size naturalLeafSize(const ComponentSettings& c, const LeafMetrics& metrics) {
    const int textLine = metrics.lineHeight + 2 * kFrameWidth + 2;
    const int buttonHeight = metrics.lineHeight + kButtonTextPaddingY;
    int width = c.width;
    if (c.kind == Kind::Button) {
        width = buttonWidth(c.width, metrics.captionWidth);
    } else if (c.kind == Kind::CheckButton && width >= 0) {
        // A given width is the least: the box and its whole caption always show.
        width = std::max(width, metrics.checkBox.width + kCheckBoxCaptionRoom);
    } else if (width < 0) {
        width = c.kind == Kind::CheckButton ? metrics.checkBox.width
                : c.kind == Kind::Plot      ? kDefaultPlotWidth
                                            : kDefaultEditWidth;
    }
    int height = c.height;
    // Tested before the negative default, so the constant keeps its meaning whatever its sign.
    if (height == kOneTextLine) {
        height = c.kind == Kind::Button ? buttonHeight : textLine;
    } else if (height < 0) {
        switch (c.kind) {
            case Kind::Button:
                height = buttonHeight;
                break;
            case Kind::CheckButton:
                height = metrics.checkBox.height;
                break;
            case Kind::Edit:
                height = isMultiLineEdit(c)
                             ? metrics.lineHeight * kMultiLineDefaultLines + 2 * kFrameWidth + 4
                             : textLine;
                break;
            case Kind::Plot:
                height = kDefaultPlotHeight;
                break;
            case Kind::ProgressBar:
            case Kind::Panel:
            case Kind::HiddenFrame:
                height = textLine;
                break;
        }
    }
    return {width, height};
}

// Each side falls back on its own: margins {-1, 0, -1, 5} on a button give kLeafMargin, 0,
// kLeafMargin, 5. An explicit 0 therefore means no margin, not the default. Top-level windows and
// hidden frames default to 0.
Edges marginsOf(const ComponentSettings& c) {
    int kindMargin = kLeafMargin;
    if (isContainer(c.kind)) kindMargin = c.kind == Kind::Panel && !topLevel(c) ? kPanelMargin : 0;
    const auto margin = [&](std::size_t side) {
        return c.margins[side] >= 0 ? c.margins[side] : kindMargin;
    };
    return {margin(0), margin(1), margin(2), margin(3)};
}

// The room between a container's edge and its children. The top-level test comes first, so a
// window gets the window padding whatever its container kind; a nested hidden frame has no frame
// to clear and takes none.
Edges insetsOf(const ComponentSettings& c) {
    if (!isContainer(c.kind)) return {};
    if (topLevel(c)) return {kWindowPadding, kWindowPadding, kWindowPadding, kWindowPadding};
    if (c.kind != Kind::Panel) return {};
    const int inset = kFrameWidth + kPanelPadding;
    return {inset, inset, inset, inset};
}

ComponentTree::ComponentTree(Wake wake, WindowThreadCalls::Form form)
    : calls_(std::move(wake), form) {
    // The empty slot keeps handle and index equal: the first component made gets handle 1, which
    // mayClose takes for the main window.
    components_.push_back(nullptr);  // kNone
}

// Gives null for kNone, negative handles and handles past the end, so callers may pass on what
// they were given. It takes no lock; the caller holds it. Each component has its own allocation,
// so the pointer outlives growth of the list, but not clear().
ComponentSettings* ComponentTree::find(Handle component) {
    if (component <= kNone || static_cast<std::size_t>(component) >= components_.size()) {
        return nullptr;
    }
    return components_[static_cast<std::size_t>(component)].get();
}

const ComponentSettings* ComponentTree::find(Handle component) const {
    return const_cast<ComponentTree*>(this)->find(component);
}

// The mutex is recursive: a call arriving while this thread already holds it, such as textTyped
// out of a refresh, locks again instead of deadlocking.
std::unique_lock<std::recursive_mutex> ComponentTree::lock() const {
    return std::unique_lock(mutex_);
}

// The empty lock tests false, and callers must test it before they touch the tree. That is what
// "held ? find(component) : nullptr" does.
std::unique_lock<std::recursive_mutex> ComponentTree::windowThreadLock() {
    if (!calls_.windowThreadCall()) return {};
    return std::unique_lock(mutex_);
}

// The lock is taken inside the call handed to calls_, not around it, so this method holds nothing
// while calls_ arranges the call. The getters ignore the result: if the body did not run or the
// handle is unknown, they return their starting value, an empty text, 0 or an empty plot.
bool ComponentTree::carryOut(const std::function<void()>& body) {
    return calls_.carryOut([&] {
        const auto held = lock();
        body();
    });
}

// Climbs the parents to the component that has none: with 7 in 3 and 3 in 1, it goes 7, 3, 1 and
// returns 1. An unknown handle gives kNone.
Handle ComponentTree::windowOf(Handle component) const {
    Handle root = component;
    for (const auto* c = find(root); c != nullptr && !topLevel(*c); c = find(root)) {
        root = c->parent;
    }
    return find(root) != nullptr ? root : kNone;
}

// The nearest colour set on the way up wins, the component's own first.
Colour ComponentTree::effectiveColour(Handle component) const {
    for (const auto* c = find(component); c != nullptr; c = find(c->parent)) {
        if (c->colour != kInheritColour) return c->colour;
    }
    return kButtonFace;
}

// Bold adds up on the way, but the climb ends at the first fixed-pitch setting. A bold field in a
// fixed-pitch panel is both; a fixed-pitch field in a bold panel is not bold, since the panel is
// never reached.
Face ComponentTree::effectiveFace(Handle component) const {
    bool bold = false;
    for (const auto* c = find(component); c != nullptr; c = find(c->parent)) {
        if (c->font == FontOption::Bold) bold = true;
        if (c->font == FontOption::FixedPitch) return {true, bold};
    }
    return {false, bold};
}

// Visits a component before its children, and nothing for an unknown handle. The loop walks the
// live child list, so visit must not create or clear components.
void ComponentTree::forEachIn(Handle component, const std::function<void(Handle)>& visit) const {
    const auto* c = find(component);
    if (c == nullptr) return;
    visit(component);
    for (const Handle child : c->children) forEachIn(child, visit);
}

// Goes in order of creation through all windows. A parent comes before its children, because
// create accepts only a parent that exists. The caller holds the lock.
void ComponentTree::forEach(
    const std::function<void(Handle, const ComponentSettings&)>& visit) const {
    for (std::size_t k = 1; k < components_.size(); ++k) {
        visit(static_cast<Handle>(k), *components_[k]);
    }
}

std::size_t ComponentTree::componentCount() const {
    const auto held = lock();
    return components_.size() - 1;
}

// Slot 0 stays, so the next component made gets handle 1 again. Pointers obtained from find are
// dangling afterwards.
void ComponentTree::clear() {
    components_.resize(1);
}

// Gives kNone when the lock is refused, the parent is unknown or the native widget cannot be made.
// An edit field starts empty; other kinds start with their name as text.
Handle ComponentTree::create(Handle parent, Kind kind, std::string_view name, int column, int row,
                             unsigned style) {
    const auto held = windowThreadLock();
    if (!held) return kNone;
    ComponentSettings* owner = find(parent);
    if (parent != kNone && owner == nullptr) return kNone;
    auto component = std::make_unique<ComponentSettings>();
    component->parent = parent;
    component->kind = kind;
    component->name = std::string(name);
    component->column = column;
    component->row = row;
    component->style = style;
    if (kind != Kind::Edit) component->text = component->name;
    const auto handle = static_cast<Handle>(components_.size());
    components_.push_back(std::move(component));
    const ComponentSettings& made = *components_.back();
    // The component is already in the list here, so the backend can look its handle up. On failure
    // it is taken out again before the parent has heard of it, so no child list names a handle
    // that is then given to the next component.
    if (!makeNative(handle, made)) {
        components_.pop_back();
        return kNone;
    }
    // The order of this list is the order layoutNode and keepPlacement pair children by.
    if (owner != nullptr) owner->children.push_back(handle);
    // Colour and face may come from an ancestor, so they are applied even though nothing was set
    // on the component itself.
    refresh(handle, made, Aspect::Colour);
    refresh(handle, made, Aspect::Face);
    return handle;
}

// Only stores the size; it takes effect at the window's next layout, as alignment and margins do.
void ComponentTree::setSize(Handle component, int width, int height) {
    const auto held = windowThreadLock();
    if (auto* c = held ? find(component) : nullptr) {
        c->width = width;
        c->height = height;
    }
}

void ComponentTree::setAlignment(Handle component, Align horizontal, VAlign vertical) {
    const auto held = windowThreadLock();
    if (auto* c = held ? find(component) : nullptr) {
        c->align = horizontal;
        c->valign = vertical;
    }
}

void ComponentTree::setMargins(Handle component, int left, int top, int right, int bottom) {
    const auto held = windowThreadLock();
    if (auto* c = held ? find(component) : nullptr) c->margins = {left, top, right, bottom};
}

void ComponentTree::setBorder(Handle component, Border border) {
    const auto held = windowThreadLock();
    // Shows at the next redraw, as a colour does.
    if (auto* c = held ? find(component) : nullptr) c->border = border;
}

void ComponentTree::setFont(Handle component, FontOption font) {
    const auto held = windowThreadLock();
    auto* c = held ? find(component) : nullptr;
    if (c == nullptr) return;
    c->font = font;
    applyFaceBelow(component);
}

// Components below may inherit the face, so the whole subtree is refreshed, not just the one that
// was set.
void ComponentTree::applyFaceBelow(Handle component) {
    forEachIn(component, [this](Handle h) { refresh(h, *find(h), Aspect::Face); });
}

void ComponentTree::setColour(Handle component, Colour background) {
    carryOut([&] {
        auto* c = find(component);
        if (c == nullptr) return;
        c->colour = background;
        applyColourBelow(component);
    });
}

void ComponentTree::applyColourBelow(Handle component) {
    forEachIn(component, [this](Handle h) { refresh(h, *find(h), Aspect::Colour); });
}

void ComponentTree::setGivesWay(Handle component, int leastHeight) {
    const auto held = windowThreadLock();
    auto* c = held ? find(component) : nullptr;
    if (c == nullptr) return;
    // A negative leastHeight means "does not give way", so a request for -5 is kept as 0.
    c->leastHeight = std::max(0, leastHeight);
    // The backend hears of scrolling only while the container is still empty, so this must be
    // called before its children are made.
    if (isContainer(c->kind) && c->parent != kNone && c->children.empty()) {
        scrollsContent(component, *c);
    }
}

void ComponentTree::setHandler(Handle component, Handler handler) {
    const auto held = windowThreadLock();
    if (auto* c = held ? find(component) : nullptr) c->handler = std::move(handler);
}

void ComponentTree::setHelp(Handle component, std::string_view name, std::string_view tip) {
    const auto held = windowThreadLock();
    auto* c = held ? find(component) : nullptr;
    if (c == nullptr) return;
    c->helpName = std::string(name);
    c->helpTip = std::string(tip);
    refresh(component, *c, Aspect::Help);
}

// A key has one binding per window. Binding it in window 1 to component 4 and then to 9 leaves one
// entry, for 9, and keyBound is called only the first time. The same key in another window is a
// separate entry.
void ComponentTree::addShortcut(Key key, Handle component) {
    const auto held = windowThreadLock();
    if (!held || find(component) == nullptr) return;
    const Handle root = windowOf(component);
    const auto bound = std::find_if(shortcuts_.begin(), shortcuts_.end(), [&](const Shortcut& s) {
        return s.key == key && s.window == root;
    });
    if (bound != shortcuts_.end()) {
        bound->component = component;
        return;
    }
    shortcuts_.push_back({key, root, component});
    keyBound(root, key);
}

void ComponentTree::setCloseGuard(CloseGuard guard) {
    const auto held = windowThreadLock();
    if (held) closeGuard_ = std::move(guard);
}

// Tells whether the key was used here. The component is looked up under the lock and acted on
// after its release, since closing and handlers call back into the kit.
bool ComponentTree::shortcutPressed(Handle window, Key key) {
    Handle component = kNone;
    {
        const auto held = lock();
        for (const Shortcut& s : shortcuts_) {
            if (s.key == key && s.window == window && find(s.component) != nullptr) {
                component = s.component;
            }
        }
    }
    if (component == kNone) return false;
    // A key bound to the window itself closes it instead of clicking.
    if (component == window) {
        closeByUser(window);
        return true;
    }
    // Both halves are needed: deliver ignores a button-up that has no recorded button-down.
    deliver(component, kLeftButtonDown);
    deliver(component, kLeftButtonUp);
    return true;
}

// Only the main window is guarded; others may always close. The guard is copied and called
// unlocked, as it and the question may take long. An empty answer, or no guard, means nothing is
// at risk; any other text is put to the user as the question.
bool ComponentTree::mayClose(Handle window) {
    CloseGuard guard;
    {
        const auto held = lock();
        // The main window is the first component made (it has no parent to wait for).
        if (window != 1 || find(window) == nullptr) return true;
        guard = closeGuard_;
    }
    const std::string risk = guard ? guard() : std::string();
    return risk.empty() || askYesNo(window, risk);
}

void ComponentTree::setText(Handle component, std::string_view text) {
    carryOut([&] {
        if (find(component) != nullptr) replaceText(component, std::string(text));
    });
}

void ComponentTree::appendText(Handle component, std::string_view text) {
    carryOut([&] {
        auto* c = find(component);
        if (c == nullptr) return;
        // Goes the way of setText, so that line breaks are removed where the kind holds none and a
        // button's new width is noticed.
        if (!isMultiLineEdit(*c)) {
            replaceText(component, c->text + std::string(text));
            return;
        }
        // Past the cap, whole lines leave the top (kit/text_capacity.h).
        const TextToKeep keep = capAppend(c->text, text);
        // True when the old text lost its top or the new text was cut, so that showing only the
        // addition would be wrong. Appending 20 characters to 100 with nothing dropped gives
        // appendedFrom 100; if 30 had to go from the top it is 0.
        const bool whole = keep.dropFromCurrent != 0 || keep.appended.size() != text.size();
        c->text.erase(0, keep.dropFromCurrent);
        c->text.append(keep.appended);
        c->appendedFrom = whole ? 0 : c->text.size() - text.size();
        // While this is set, textTyped ignores what the native field reports for the component,
        // since the change is the program's own. The former value is put back, not cleared, so
        // that nested refreshes keep their mark.
        const Handle shownBefore = std::exchange(showingText_, component);
        refresh(component, *c, Aspect::Appended);
        showingText_ = shownBefore;
    });
}

void ComponentTree::replaceText(Handle component, std::string text) {
    auto* c = find(component);
    // Measured before the text changes, because neededWidth reads the current caption. The caller
    // holds the lock and has checked that the component exists.
    const int widthBefore = neededWidth(component);
    c->text = holdsLineBreaks(*c) ? std::move(text) : withoutLineBreaks(text);
    const Handle shownBefore = std::exchange(showingText_, component);
    refresh(component, *c, Aspect::Text);
    showingText_ = shownBefore;
    // A caption that changes the width the button needs (its own width, or
    // more than the width it was given) moves the window's content around it.
    const Handle root = windowOf(component);
    // A window not yet on screen is left alone; its own layout will measure the new caption.
    if (neededWidth(component) != widthBefore && root != kNone && onScreen(root, *find(root))) {
        layoutWindow(root);
    }
}

int ComponentTree::neededWidth(Handle component) {
    const auto* c = find(component);
    // Other kinds give the same width before and after a change of text, so replaceText lays
    // nothing out for them.
    if (c->kind != Kind::Button) return c->width;
    return buttonWidth(c->width, measure(component, *c).captionWidth);
}

std::string ComponentTree::getText(Handle component) {
    std::string text;
    carryOut([&] {
        if (const auto* c = find(component)) text = c->text;
    });
    return text;
}

// The value is fitted to the kind: 130 becomes 1 on a check box, the full mark on a progress bar,
// and stays 130 elsewhere. No handler is called here; that belongs to valueChangedByUser.
void ComponentTree::setValue(Handle component, int value) {
    carryOut([&] {
        auto* c = find(component);
        if (c == nullptr) return;
        if (c->kind == Kind::CheckButton) {
            c->value = value != 0 ? 1 : 0;
        } else if (c->kind == Kind::ProgressBar) {
            c->value = std::clamp(value, kProgressEmpty, kProgressFull);
        } else {
            c->value = value;
        }
        refresh(component, *c, Aspect::Value);
    });
}

int ComponentTree::getValue(Handle component) {
    int value = 0;
    carryOut([&] {
        if (const auto* c = find(component)) value = c->value;
    });
    return value;
}

void ComponentTree::setPlot(Handle plot, const PlotData& data) {
    carryOut([&] {
        auto* c = find(plot);
        if (c == nullptr || c->kind != Kind::Plot) return;
        c->plot = data;
        refresh(plot, *c, Aspect::Picture);
    });
}

PlotData ComponentTree::getPlot(Handle plot) {
    PlotData data;
    carryOut([&] {
        if (const auto* c = find(plot)) data = c->plot;
    });
    return data;
}

int ComponentTree::popupMenu(Handle under, const std::vector<std::string>& items) {
    {
        const auto held = windowThreadLock();
        if (!held || find(under) == nullptr) return -1;
    }
    // Called with this method's lock released, so other threads are not held up while the user
    // chooses. Any index outside the items becomes -1, the same as no choice.
    const int chosen = showPopup(under, items);
    return chosen >= 0 && static_cast<std::size_t>(chosen) < items.size() ? chosen : -1;
}

void ComponentTree::redraw(Handle component) {
    carryOut([&] {
        if (const auto* c = find(component)) refresh(component, *c, Aspect::Picture);
    });
}

void ComponentTree::layout(Handle component) {
    const auto held = windowThreadLock();
    if (!held) return;
    // Whichever component is named, its whole window is laid out, as one size can move everything
    // around it.
    if (const Handle root = windowOf(component); root != kNone) layoutWindow(root);
}

void ComponentTree::show(Handle component) {
    const auto held = windowThreadLock();
    auto* c = held ? find(component) : nullptr;
    if (c == nullptr) return;
    c->visible = true;
    refresh(component, *c, Aspect::Visible);
}

// The component keeps its place in the grid, since layoutNode does not look at visible.
void ComponentTree::hide(Handle component) {
    const auto held = windowThreadLock();
    auto* c = held ? find(component) : nullptr;
    if (c == nullptr) return;
    c->visible = false;
    refresh(component, *c, Aspect::Visible);
}

void ComponentTree::postToLoop(std::function<void()> task) {
    // An empty function is dropped here, because calling it later would throw.
    if (task) calls_.enqueue(std::move(task));
}

// The position from the last layout, within the window; an empty rectangle before the first one or
// for an unknown handle.
Rect ComponentTree::placement(Handle component) const {
    const auto held = lock();
    const auto* c = find(component);
    return c != nullptr ? c->inWindow : Rect{};
}

int ComponentTree::deliver(Handle component, int event) {
    Handler handler;
    {
        const auto held = lock();
        auto* c = find(component);
        if (c == nullptr) return 0;
        // Each press is recorded until its release or cancellation, which then removes one record.
        // A release after a cancellation finds none and returns 0 without reaching the handler, so
        // a cancelled press cannot turn into a click.
        if (event == kLeftButtonDown) {
            pressed_.push_back(component);
        } else if (event == kLeftButtonUp || event == kPressCancelled) {
            const auto found = std::find(pressed_.begin(), pressed_.end(), component);
            if (found == pressed_.end()) return 0;
            pressed_.erase(found);
            pressEnded(component, *c);
        }
        handler = c->handler;
    }
    // A copy, called unlocked: the handler calls the kit, and may replace itself.
    return handler ? handler(component, event) : 0;
}

void ComponentTree::textTyped(Handle component, std::string text) {
    const auto held = lock();
    auto* c = find(component);
    if (c == nullptr || component == showingText_) return;
    if (holdsLineBreaks(*c)) {
        c->text = std::move(text);
        return;
    }
    // A line break the native side let in is taken out of the field too, so
    // that it shows what it holds.
    c->text = withoutLineBreaks(text);
    // Only removal can change the size, so a difference means a break was taken out. The field is
    // rewritten only then, which spares ordinary typing a refresh.
    if (c->text.size() != text.size()) {
        const Handle shownBefore = std::exchange(showingText_, component);
        refresh(component, *c, Aspect::Text);
        showingText_ = shownBefore;
    }
}

void ComponentTree::valueChangedByUser(Handle component, int value) {
    {
        const auto held = lock();
        auto* c = find(component);
        if (c == nullptr) return;
        // Stored before the event goes out, so a handler that asks getValue sees the new tick.
        c->value = value != 0 ? 1 : 0;
    }
    deliver(component, kValueChanged);
}

// Builds the subtree's layout input from the settings; the handle must exist and the lock be held.
// Only leaves are measured, as a container's size follows from its children.
LayoutNode ComponentTree::layoutNode(Handle handle) {
    const ComponentSettings& c = *find(handle);
    LayoutNode node;
    node.column = c.column;
    node.row = c.row;
    node.align = c.align;
    node.valign = c.valign;
    node.container = isContainer(c.kind);
    node.margins = marginsOf(c);
    node.insets = insetsOf(c);
    // The top-level window's height is the backend's to choose (contentSizeFor).
    if (c.parent != kNone) node.leastHeight = c.leastHeight;
    // Room for the bar is set aside for any nested container that gives way, whether or not it
    // ends up scrolling.
    if (node.container && node.leastHeight >= 0) node.scrollBar = scrollBarWidth();
    if (node.container) {
        for (const Handle child : c.children) node.children.push_back(layoutNode(child));
    } else {
        node.natural = naturalLeafSize(c, measure(handle, c));
    }
    return node;
}

// x and y are the parent's corner in the window, and placed.rect is relative to it: a child at (5,
// 8) in a panel at (10, 40) gets inWindow (15, 48). Children are paired with placements by index,
// so both lists must keep the order layoutNode used.
void ComponentTree::keepPlacement(Handle handle, const Placement& placed, int x, int y) {
    ComponentSettings& c = *find(handle);
    c.placed = placed.rect;
    c.content = placed.content;
    c.scrolls = placed.scrolls;
    c.inWindow = {x + placed.rect.x, y + placed.rect.y, placed.rect.width, placed.rect.height};
    for (std::size_t k = 0; k < c.children.size() && k < placed.children.size(); ++k) {
        keepPlacement(c.children[k], placed.children[k], c.inWindow.x, c.inWindow.y);
    }
}

void ComponentTree::layoutWindow(Handle root) {
    const LayoutNode node = layoutNode(root);
    // The backend picks the content size knowing both what the window would like and the least it
    // can shrink to.
    const Placement placed =
        placeTree(node, contentSizeFor(root, naturalSize(node), leastSize(node)));
    // Recorded before placeWindow, so the backend finds the new positions in the tree when it
    // moves its widgets.
    keepPlacement(root, placed, 0, 0);
    placeWindow(root, {placed.rect.width, placed.rect.height});
}

}  // namespace qm4200::kit
