// The kit's operations over the shared component tree.
#include "kit/component_tree.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "kit/text_capacity.h"

namespace qm4200::kit {
namespace {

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

Pixel plotPixel(const PlotData& plot, Size area, PlotPoint point) {
    // The share of an axis's range a coordinate lies at, 0 at its start.
    const auto share = [](double at, double from, double to) {
        return to != from ? (at - from) / (to - from) : 0.0;
    };
    const double right = area.width - 1;
    const double bottom = area.height - 1;
    return {static_cast<int>(std::lround(share(point.time, plot.timeFrom, plot.timeTo) * right)),
            static_cast<int>(
                std::lround(bottom - share(point.value, plot.valueFrom, plot.valueTo) * bottom))};
}

PlotLayout plotLayout(const PlotData& plot, Size whole, int lineHeight, const TextWidth& width) {
    // Room between a text and the frame, and between legend entries.
    constexpr int kTextGap = 3;
    const auto inRange = [](double at, double from, double to) {
        return at >= std::min(from, to) && at <= std::max(from, to);
    };
    const auto hasText = [](const PlotTick& tick) { return !tick.text.empty(); };
    const bool valueTexts = !plot.valueFromText.empty() || !plot.valueToText.empty() ||
                            std::any_of(plot.valueTicks.begin(), plot.valueTicks.end(), hasText);
    const bool timeTexts = !plot.timeFromText.empty() || !plot.timeToText.empty() ||
                           std::any_of(plot.timeTicks.begin(), plot.timeTicks.end(), hasText);
    int valueColumn = std::max(width(plot.valueFromText), width(plot.valueToText));
    for (const PlotTick& tick : plot.valueTicks) {
        if (inRange(tick.at, plot.valueFrom, plot.valueTo)) {
            valueColumn = std::max(valueColumn, width(tick.text));
        }
    }
    const int left = valueTexts ? valueColumn + kTextGap : 0;
    const int top = plot.legend ? lineHeight : 0;
    const int bottom = timeTexts ? lineHeight : 0;

    PlotLayout laid;
    laid.frame = {left, top, std::max(0, whole.width - left),
                  std::max(0, whole.height - top - bottom)};
    laid.lines = {laid.frame.x + 1, laid.frame.y + 1, std::max(0, laid.frame.width - 2),
                  std::max(0, laid.frame.height - 2)};
    const auto put = [&](const std::string& text, int x, int y) {
        if (!text.empty()) laid.texts.push_back({text, x, y});
    };
    const int frameBottom = laid.frame.y + laid.frame.height;
    const int frameRight = laid.frame.x + laid.frame.width;
    // The spans the texts under the frame take across, and those left of it
    // take up and down: a tick's text goes only where it keeps a gap from them.
    std::vector<std::pair<int, int>> across;
    std::vector<std::pair<int, int>> upDown;
    const auto clear = [](const std::vector<std::pair<int, int>>& taken, int from, int to) {
        return std::none_of(taken.begin(), taken.end(), [&](const std::pair<int, int>& span) {
            return from < span.second + kTextGap && span.first < to + kTextGap;
        });
    };
    const auto putValue = [&](const std::string& text, int y) {
        if (text.empty()) return;
        put(text, left - kTextGap - width(text), y);
        upDown.emplace_back(y, y + lineHeight);
    };
    const auto putTime = [&](const std::string& text, int x) {
        if (text.empty()) return;
        put(text, x, frameBottom);
        across.emplace_back(x, x + width(text));
    };
    putValue(plot.valueToText, laid.frame.y);
    putValue(plot.valueFromText, frameBottom - lineHeight);
    putTime(plot.timeFromText, laid.frame.x);
    putTime(plot.timeToText, frameRight - width(plot.timeToText));

    const Size area{laid.lines.width, laid.lines.height};
    for (const PlotTick& tick : plot.timeTicks) {
        if (!inRange(tick.at, plot.timeFrom, plot.timeTo)) continue;
        const int x = laid.lines.x + plotPixel(plot, area, {tick.at, plot.valueFrom, false}).x;
        laid.timeGrid.push_back(x);
        if (tick.text.empty()) continue;
        const int textWidth = width(tick.text);
        const int from = x - textWidth / 2;
        if (from < 0 || from + textWidth > whole.width) continue;
        if (clear(across, from, from + textWidth)) putTime(tick.text, from);
    }
    for (const PlotTick& tick : plot.valueTicks) {
        if (!inRange(tick.at, plot.valueFrom, plot.valueTo)) continue;
        const int y = laid.lines.y + plotPixel(plot, area, {plot.timeFrom, tick.at, false}).y;
        laid.valueGrid.push_back(y);
        if (tick.text.empty()) continue;
        const int from = y - lineHeight / 2;
        if (from < laid.frame.y || from + lineHeight > frameBottom) continue;
        if (clear(upDown, from, from + lineHeight)) putValue(tick.text, from);
    }
    if (plot.legend) {
        const int side = std::max(1, lineHeight / 2);
        int x = left;
        for (const PlotSeries& series : plot.series) {
            laid.swatches.push_back({{x, (lineHeight - side) / 2, side, side}, series.colour});
            x += side + kTextGap;
            put(series.name, x, 0);
            x += width(series.name) + 2 * kTextGap;
        }
    }
    return laid;
}

std::optional<PlotHover> plotHover(const PlotData& plot, Size area, Pixel pointer, int reach) {
    std::optional<PlotHover> nearest;
    long long best = static_cast<long long>(reach) * reach;
    for (std::size_t s = 0; s < plot.series.size(); ++s) {
        const PlotSeries& series = plot.series[s];
        const std::size_t count = std::min(series.points.size(), series.pointTexts.size());
        for (std::size_t k = 0; k < count; ++k) {
            if (series.points[k].gap || series.pointTexts[k].empty()) continue;
            const Pixel at = plotPixel(plot, area, series.points[k]);
            if (at.x < 0 || at.y < 0 || at.x >= area.width || at.y >= area.height) continue;
            const long long dx = at.x - pointer.x;
            const long long dy = at.y - pointer.y;
            const long long distance = dx * dx + dy * dy;
            if (distance > best || (nearest && distance == best)) continue;
            best = distance;
            nearest = PlotHover{s, k, at};
        }
    }
    return nearest;
}

Rect plotLabelBox(Size whole, Pixel at, Size label) {
    // Clear of the point by a few pixels, so the line under it stays in view.
    constexpr int kClear = 6;
    int x = at.x + kClear;
    if (x + label.width > whole.width) x = at.x - kClear - label.width;
    int y = at.y - kClear - label.height;
    if (y < 0) y = at.y + kClear;
    x = std::max(0, std::min(x, whole.width - label.width));
    y = std::max(0, std::min(y, whole.height - label.height));
    return {x, y, label.width, label.height};
}

std::vector<std::vector<Pixel>> plotRuns(const PlotData& plot, Size area,
                                         const PlotSeries& series) {
    std::vector<std::vector<Pixel>> runs;
    bool open = false;
    for (const PlotPoint& point : series.points) {
        if (point.gap) {
            open = false;
            continue;
        }
        if (!open) runs.emplace_back();
        open = true;
        runs.back().push_back(plotPixel(plot, area, point));
    }
    for (auto& run : runs) {
        if (run.size() == 1) run.push_back({run.front().x + 1, run.front().y});
    }
    return runs;
}

bool isContainer(Kind kind) {
    return kind == Kind::Panel || kind == Kind::HiddenFrame;
}

bool isMultiLineEdit(const ComponentSettings& component) {
    return component.kind == Kind::Edit && (component.style & kMultiLine) != 0;
}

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

std::string withoutLineBreaks(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (const char ch : text) {
        if (ch != '\n' && ch != '\r') kept.push_back(ch);
    }
    return kept;
}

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

Edges marginsOf(const ComponentSettings& c) {
    int kindMargin = kLeafMargin;
    if (isContainer(c.kind)) kindMargin = c.kind == Kind::Panel && !topLevel(c) ? kPanelMargin : 0;
    const auto margin = [&](std::size_t side) {
        return c.margins[side] >= 0 ? c.margins[side] : kindMargin;
    };
    return {margin(0), margin(1), margin(2), margin(3)};
}

Edges insetsOf(const ComponentSettings& c) {
    if (!isContainer(c.kind)) return {};
    if (topLevel(c)) return {kWindowPadding, kWindowPadding, kWindowPadding, kWindowPadding};
    if (c.kind != Kind::Panel) return {};
    const int inset = kFrameWidth + kPanelPadding;
    return {inset, inset, inset, inset};
}

ComponentTree::ComponentTree(Wake wake, WindowThreadCalls::Form form)
    : calls_(std::move(wake), form) {
    components_.push_back(nullptr);  // kNone
}

ComponentSettings* ComponentTree::find(Handle component) {
    if (component <= kNone || static_cast<std::size_t>(component) >= components_.size()) {
        return nullptr;
    }
    return components_[static_cast<std::size_t>(component)].get();
}

const ComponentSettings* ComponentTree::find(Handle component) const {
    return const_cast<ComponentTree*>(this)->find(component);
}

std::unique_lock<std::recursive_mutex> ComponentTree::lock() const {
    return std::unique_lock(mutex_);
}

std::unique_lock<std::recursive_mutex> ComponentTree::windowThreadLock() {
    if (!calls_.windowThreadCall()) return {};
    return std::unique_lock(mutex_);
}

bool ComponentTree::carryOut(const std::function<void()>& body) {
    return calls_.carryOut([&] {
        const auto held = lock();
        body();
    });
}

Handle ComponentTree::windowOf(Handle component) const {
    Handle root = component;
    for (const auto* c = find(root); c != nullptr && !topLevel(*c); c = find(root)) {
        root = c->parent;
    }
    return find(root) != nullptr ? root : kNone;
}

Colour ComponentTree::effectiveColour(Handle component) const {
    for (const auto* c = find(component); c != nullptr; c = find(c->parent)) {
        if (c->colour != kInheritColour) return c->colour;
    }
    return kButtonFace;
}

Face ComponentTree::effectiveFace(Handle component) const {
    bool bold = false;
    for (const auto* c = find(component); c != nullptr; c = find(c->parent)) {
        if (c->font == FontOption::Bold) bold = true;
        if (c->font == FontOption::FixedPitch) return {true, bold};
    }
    return {false, bold};
}

void ComponentTree::forEachIn(Handle component, const std::function<void(Handle)>& visit) const {
    const auto* c = find(component);
    if (c == nullptr) return;
    visit(component);
    for (const Handle child : c->children) forEachIn(child, visit);
}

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

void ComponentTree::clear() {
    components_.resize(1);
}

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
    if (!makeNative(handle, made)) {
        components_.pop_back();
        return kNone;
    }
    if (owner != nullptr) owner->children.push_back(handle);
    refresh(handle, made, Aspect::Colour);
    refresh(handle, made, Aspect::Face);
    return handle;
}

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
    c->leastHeight = std::max(0, leastHeight);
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
    if (component == window) {
        closeByUser(window);
        return true;
    }
    deliver(component, kLeftButtonDown);
    deliver(component, kLeftButtonUp);
    return true;
}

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
        if (!isMultiLineEdit(*c)) {
            replaceText(component, c->text + std::string(text));
            return;
        }
        // Past the cap, whole lines leave the top (kit/text_capacity.h).
        const TextToKeep keep = capAppend(c->text, text);
        const bool whole = keep.dropFromCurrent != 0 || keep.appended.size() != text.size();
        c->text.erase(0, keep.dropFromCurrent);
        c->text.append(keep.appended);
        c->appendedFrom = whole ? 0 : c->text.size() - text.size();
        const Handle shownBefore = std::exchange(showingText_, component);
        refresh(component, *c, Aspect::Appended);
        showingText_ = shownBefore;
    });
}

void ComponentTree::replaceText(Handle component, std::string text) {
    auto* c = find(component);
    const int widthBefore = neededWidth(component);
    c->text = holdsLineBreaks(*c) ? std::move(text) : withoutLineBreaks(text);
    const Handle shownBefore = std::exchange(showingText_, component);
    refresh(component, *c, Aspect::Text);
    showingText_ = shownBefore;
    // A caption that changes the width the button needs (its own width, or
    // more than the width it was given) moves the window's content around it.
    const Handle root = windowOf(component);
    if (neededWidth(component) != widthBefore && root != kNone && onScreen(root, *find(root))) {
        layoutWindow(root);
    }
}

int ComponentTree::neededWidth(Handle component) {
    const auto* c = find(component);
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
    if (const Handle root = windowOf(component); root != kNone) layoutWindow(root);
}

void ComponentTree::show(Handle component) {
    const auto held = windowThreadLock();
    auto* c = held ? find(component) : nullptr;
    if (c == nullptr) return;
    c->visible = true;
    refresh(component, *c, Aspect::Visible);
}

void ComponentTree::hide(Handle component) {
    const auto held = windowThreadLock();
    auto* c = held ? find(component) : nullptr;
    if (c == nullptr) return;
    c->visible = false;
    refresh(component, *c, Aspect::Visible);
}

void ComponentTree::postToLoop(std::function<void()> task) {
    if (task) calls_.enqueue(std::move(task));
}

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
        c->value = value != 0 ? 1 : 0;
    }
    deliver(component, kValueChanged);
}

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
    if (node.container && node.leastHeight >= 0) node.scrollBar = scrollBarWidth();
    if (node.container) {
        for (const Handle child : c.children) node.children.push_back(layoutNode(child));
    } else {
        node.natural = naturalLeafSize(c, measure(handle, c));
    }
    return node;
}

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
    const Placement placed =
        placeTree(node, contentSizeFor(root, naturalSize(node), leastSize(node)));
    keepPlacement(root, placed, 0, 0);
    placeWindow(root, {placed.rect.width, placed.rect.height});
}

}  // namespace qm4200::kit
