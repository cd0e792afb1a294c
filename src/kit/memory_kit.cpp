// The memory backend of the window kit.
#include "kit/memory_kit.h"

namespace qm4200::kit {

// Keeps components as records in a vector indexed by handle, with one mutex guarding the records,
// the popup script and the closed flag. Each call works at once on the calling thread under that
// mutex, and there is no queue between threads. Handlers and the append observer are copied under
// the lock and called after it is released, so that they can call the kit again. run() only sleeps
// until closeMainWindow() sets the flag, while events come from direct calls to sendEvent() or
// click().
ComponentRecord* MemoryKit::find(Handle component) {
    if (component <= kNone || static_cast<std::size_t>(component) >= components_.size()) {
        return nullptr;
    }
    return &components_[static_cast<std::size_t>(component)];
}

const ComponentRecord* MemoryKit::find(Handle component) const {
    // The cast lets both overloads share one range check; find() itself changes nothing.
    return const_cast<MemoryKit*>(this)->find(component);
}

Handle MemoryKit::create(Handle parent, Kind kind, std::string_view name, int column, int row,
                         unsigned style) {
    std::lock_guard lock(mutex_);
    // Checked before the record is built, so a refused call leaves no component behind and uses up
    // no handle.
    if (parent != kNone && find(parent) == nullptr) return kNone;
    ComponentRecord record;
    record.parent = parent;
    record.kind = kind;
    record.name = std::string(name);
    record.column = column;
    record.row = row;
    record.style = style;
    // A button's caption and a container's title are its name; a text field starts empty.
    if (kind != Kind::Edit) record.text = record.name;
    // The new handle is the index push_back is about to fill; the placeholder at 0 makes the first
    // one 1.
    const auto handle = static_cast<Handle>(components_.size());
    components_.push_back(std::move(record));
    // Looked up only after push_back, which may have moved the records. A kNone parent gives null
    // here and is skipped.
    if (auto* owner = find(parent)) owner->children.push_back(handle);
    return handle;
}

void MemoryKit::setSize(Handle component, int width, int height) {
    std::lock_guard lock(mutex_);
    if (auto* c = find(component)) {
        c->width = width;
        c->height = height;
    }
}

void MemoryKit::setAlignment(Handle component, Align horizontal, VAlign vertical) {
    std::lock_guard lock(mutex_);
    if (auto* c = find(component)) {
        c->align = horizontal;
        c->valign = vertical;
    }
}

void MemoryKit::setMargins(Handle component, int left, int top, int right, int bottom) {
    std::lock_guard lock(mutex_);
    if (auto* c = find(component)) c->margins = {left, top, right, bottom};
}

void MemoryKit::setColour(Handle component, Colour background) {
    std::lock_guard lock(mutex_);
    if (auto* c = find(component)) c->colour = background;
}

void MemoryKit::setBorder(Handle component, Border border) {
    std::lock_guard lock(mutex_);
    if (auto* c = find(component)) c->border = border;
}

void MemoryKit::setFont(Handle component, FontOption font) {
    std::lock_guard lock(mutex_);
    if (auto* c = find(component)) c->font = font;
}

void MemoryKit::setText(Handle component, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (auto* c = find(component)) c->text = std::string(text);
}

void MemoryKit::appendText(Handle component, std::string_view text) {
    std::function<void(Handle, std::string_view)> observer;
    {
        std::lock_guard lock(mutex_);
        auto* c = find(component);
        // Returning before the observer is copied means an append to an unknown component is not
        // reported.
        if (c == nullptr) return;
        c->text.append(text);
        observer = appendObserver_;
    }
    if (observer) observer(component, text);
}

void MemoryKit::setAppendObserver(std::function<void(Handle, std::string_view)> observer) {
    std::lock_guard lock(mutex_);
    appendObserver_ = std::move(observer);
}

std::string MemoryKit::getText(Handle component) {
    std::lock_guard lock(mutex_);
    const auto* c = find(component);
    return c != nullptr ? c->text : std::string();
}

void MemoryKit::setValue(Handle component, int value) {
    std::lock_guard lock(mutex_);
    if (auto* c = find(component)) c->value = value;
}

int MemoryKit::getValue(Handle component) {
    std::lock_guard lock(mutex_);
    const auto* c = find(component);
    return c != nullptr ? c->value : 0;
}

void MemoryKit::setHandler(Handle component, Handler handler, void* userData) {
    std::lock_guard lock(mutex_);
    if (auto* c = find(component)) {
        // Handler and user data change under one lock, so a reader sees a matching pair.
        c->handler = std::move(handler);
        c->userData = userData;
    }
}

void* MemoryKit::userData(Handle component) {
    std::lock_guard lock(mutex_);
    const auto* c = find(component);
    return c != nullptr ? c->userData : nullptr;
}

int MemoryKit::popupMenu(Handle /*under*/, const std::vector<std::string>& items) {
    std::lock_guard lock(mutex_);
    // The list is recorded whatever the answer, and without a look at the component it was asked
    // for.
    shownPopups_.push_back(items);
    if (popupAnswers_.empty()) return -1;
    const int answer = popupAnswers_.front();
    popupAnswers_.pop_front();
    // An answer is used up even when it is out of range: with two items, 2 is taken from the
    // script and reported as -1.
    return answer >= 0 && static_cast<std::size_t>(answer) < items.size() ? answer : -1;
}

void MemoryKit::redraw(Handle component) {
    std::lock_guard lock(mutex_);
    if (auto* c = find(component)) ++c->redraws;
}

void MemoryKit::layout(Handle /*component*/) {}

void MemoryKit::show(Handle component) {
    std::lock_guard lock(mutex_);
    if (auto* c = find(component)) c->visible = true;
}

void MemoryKit::hide(Handle component) {
    std::lock_guard lock(mutex_);
    if (auto* c = find(component)) c->visible = false;
}

int MemoryKit::run() {
    std::unique_lock lock(mutex_);
    // Waiting releases mutex_, so other threads can go on using the kit. The flag is never reset,
    // so a close before run() is not missed and a later run() returns at once.
    closed_.wait(lock, [this] { return windowClosed_; });
    return 0;
}

void MemoryKit::shutdown() {}

void MemoryKit::closeMainWindow() {
    {
        std::lock_guard lock(mutex_);
        windowClosed_ = true;
    }
    // Notified after the lock is released, so a woken run() need not wait for this thread to let
    // go of mutex_.
    closed_.notify_all();
}

void MemoryKit::scriptPopupAnswers(std::initializer_list<int> answers) {
    std::lock_guard lock(mutex_);
    popupAnswers_.insert(popupAnswers_.end(), answers.begin(), answers.end());
}

int MemoryKit::sendEvent(Handle component, int event) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        const auto* c = find(component);
        // An unknown component answers 0, the same as a component without a handler.
        if (c == nullptr) return 0;
        handler = c->handler;
    }
    // The handler runs unlocked: it calls back into the kit.
    return handler ? handler(component, event) : 0;
}

int MemoryKit::click(Handle component) {
    // The answer to the press is dropped; only the release decides the result and the toggle.
    sendEvent(component, kLeftButtonDown);
    const int answer = sendEvent(component, kLeftButtonUp);
    // Locked only now, because sendEvent() takes the same mutex and the handlers may as well.
    std::lock_guard lock(mutex_);
    auto* c = find(component);
    // A handler answering 0 lets the box toggle just as having none does, and a non-zero answer
    // keeps the value. Any non-zero value turns to 0, so 5 becomes 0 and the next click makes it
    // 1.
    if (answer == 0 && c != nullptr && c->kind == Kind::CheckButton) c->value = c->value ? 0 : 1;
    return answer;
}

ComponentRecord MemoryKit::record(Handle component) const {
    std::lock_guard lock(mutex_);
    const auto* c = find(component);
    return c != nullptr ? *c : ComponentRecord{};
}

std::vector<std::vector<std::string>> MemoryKit::shownPopups() const {
    std::lock_guard lock(mutex_);
    return shownPopups_;
}

std::size_t MemoryKit::componentCount() const {
    std::lock_guard lock(mutex_);
    // Entry 0 is the kNone placeholder and is not counted.
    return components_.size() - 1;
}

}  // namespace qm4200::kit
