// The memory backend of the window kit.
#include "kit/memory/memory_kit.h"

#include <utility>

#include "kit/text_capacity.h"

namespace qm4200::kit {

// Keeps each component as a record in a vector, with its handle as the index, so that what callers
// set can be read back without a window. Calls any thread may make go through carryOut, which runs
// a body on the window thread under mutex_; window-thread-only calls take the same mutex through
// windowThreadLock. Handlers, the popup responder and the append observer are copied out under the
// lock and called after its release, because they may call the kit again. Queuing a call or task
// sets woken_, and run() then drains the queue until a queued quit has been carried out.
MemoryKit::MemoryKit(Threading threading)
    : calls_(
          [this] {
              {
                  // The flag changes under wakeMutex_ so that it cannot slip between run()'s test
                  // of woken_ and its going to sleep, which would lose the wake-up.
                  std::lock_guard lock(wakeMutex_);
                  woken_ = true;
              }
              loopWork_.notify_one();
          },
          threading == Threading::Direct ? WindowThreadCalls::Form::Direct
                                         : WindowThreadCalls::Form::HandOff) {}

ComponentRecord* MemoryKit::find(Handle component) {
    // Entry 0 is the placeholder for kNone. With two components created the vector holds three
    // entries: 1 and 2 are found, while 0, 3 and negative handles give null.
    if (component <= kNone || static_cast<std::size_t>(component) >= components_.size()) {
        return nullptr;
    }
    // The pointer goes into the vector, and a later create() may move its storage, so use it only
    // under the lock and look it up again afterwards.
    return &components_[static_cast<std::size_t>(component)];
}

const ComponentRecord* MemoryKit::find(Handle component) const {
    return const_cast<MemoryKit*>(this)->find(component);
}

bool MemoryKit::carryOut(const std::function<void()>& body) {
    return calls_.carryOut([&] {
        // mutex_ is not recursive, so a body must use find() and the fields directly; calling a
        // public method of the kit from it would deadlock.
        std::lock_guard lock(mutex_);
        body();
    });
}

std::unique_lock<std::mutex> MemoryKit::windowThreadLock() {
    // An empty unique_lock tests false, and callers must make that test before they touch a
    // record.
    if (!calls_.windowThreadCall()) return {};
    return std::unique_lock(mutex_);
}

Handle MemoryKit::create(Handle parent, Kind kind, std::string_view name, int column, int row,
                         unsigned style) {
    const auto lock = windowThreadLock();
    if (!lock) return kNone;
    // An unknown parent is refused before anything is stored, so a parent handle in a record is
    // either kNone or an existing component.
    if (parent != kNone && find(parent) == nullptr) return kNone;
    ComponentRecord record;
    record.parent = parent;
    record.kind = kind;
    record.name = std::string(name);
    record.column = column;
    record.row = row;
    record.style = style;
    if (kind != Kind::Edit) record.text = record.name;
    const auto handle = static_cast<Handle>(components_.size());
    components_.push_back(std::move(record));
    // The owner is looked up after push_back, since growing the vector can move every record and
    // leave an earlier pointer dangling. For kNone find() gives null, so top-level components are
    // in no child list.
    if (auto* owner = find(parent)) owner->children.push_back(handle);
    return handle;
}

void MemoryKit::setSize(Handle component, int width, int height) {
    const auto lock = windowThreadLock();
    // Without the lock find() is not even called, so the vector is never read unguarded here; the
    // other window-thread setters follow the same pattern.
    if (auto* c = lock ? find(component) : nullptr) {
        c->width = width;
        c->height = height;
    }
}

void MemoryKit::setAlignment(Handle component, Align horizontal, VAlign vertical) {
    const auto lock = windowThreadLock();
    if (auto* c = lock ? find(component) : nullptr) {
        c->align = horizontal;
        c->valign = vertical;
    }
}

void MemoryKit::setMargins(Handle component, int left, int top, int right, int bottom) {
    const auto lock = windowThreadLock();
    if (auto* c = lock ? find(component) : nullptr) c->margins = {left, top, right, bottom};
}

void MemoryKit::setBorder(Handle component, Border border) {
    const auto lock = windowThreadLock();
    if (auto* c = lock ? find(component) : nullptr) c->border = border;
}

void MemoryKit::setFont(Handle component, FontOption font) {
    const auto lock = windowThreadLock();
    if (auto* c = lock ? find(component) : nullptr) c->font = font;
}

void MemoryKit::setHandler(Handle component, Handler handler) {
    const auto lock = windowThreadLock();
    if (auto* c = lock ? find(component) : nullptr) c->handler = std::move(handler);
}

// Nothing is measured or placed; taking and dropping the lock only applies the window-thread rule
// to this call as to the others.
void MemoryKit::layout(Handle /*component*/) {
    (void)windowThreadLock();
}

void MemoryKit::show(Handle component) {
    const auto lock = windowThreadLock();
    if (auto* c = lock ? find(component) : nullptr) c->visible = true;
}

void MemoryKit::hide(Handle component) {
    const auto lock = windowThreadLock();
    if (auto* c = lock ? find(component) : nullptr) c->visible = false;
}

void MemoryKit::shutdown() {
    (void)windowThreadLock();
}

void MemoryKit::setColour(Handle component, Colour background) {
    carryOut([&] {
        if (auto* c = find(component)) c->colour = background;
    });
}

void MemoryKit::setText(Handle component, std::string_view text) {
    carryOut([&] {
        if (auto* c = find(component)) c->text = std::string(text);
    });
}

void MemoryKit::appendText(Handle component, std::string_view text) {
    std::function<void(Handle, std::string_view)> observer;
    // The observer stays empty when the component is unknown or the body was not run, so nothing
    // is reported for an append that did not happen.
    carryOut([&] {
        if (auto* c = find(component)) {
            if (c->kind == Kind::Edit && (c->style & kMultiLine) != 0) {
                appendCapped(c->text, text);
            } else {
                c->text.append(text);
            }
            observer = appendObserver_;
        }
    });
    // The observer gets the text as it was passed in, even where appendCapped has changed more of
    // the stored text than its end.
    if (observer) observer(component, text);
}

std::string MemoryKit::getText(Handle component) {
    // An unknown component, or a body that was not run, leaves this empty, and the caller cannot
    // tell that from an empty text.
    std::string text;
    carryOut([&] {
        if (const auto* c = find(component)) text = c->text;
    });
    return text;
}

void MemoryKit::setValue(Handle component, int value) {
    carryOut([&] {
        if (auto* c = find(component)) c->value = value;
    });
}

int MemoryKit::getValue(Handle component) {
    int value = 0;
    carryOut([&] {
        if (const auto* c = find(component)) value = c->value;
    });
    return value;
}

void MemoryKit::redraw(Handle component) {
    carryOut([&] {
        if (auto* c = find(component)) ++c->redraws;
    });
}

int MemoryKit::popupMenu(Handle under, const std::vector<std::string>& items) {
    int answer = -1;
    std::function<int(Handle, const std::vector<std::string>&)> responder;
    {
        const auto lock = windowThreadLock();
        if (!lock || find(under) == nullptr) return -1;
        // Recorded before the answer is known, so dismissed menus are in the history too.
        shownPopups_.push_back({under, items});
        if (!popupAnswers_.empty()) {
            answer = popupAnswers_.front();
            popupAnswers_.pop_front();
        } else {
            responder = popupResponder_;
        }
    }
    if (responder) answer = responder(under, items);
    // Scripted and responder answers pass the same test: with three items 0 to 2 are kept, while 3
    // or -5 becomes -1.
    return answer >= 0 && static_cast<std::size_t>(answer) < items.size() ? answer : -1;
}

int MemoryKit::run() {
    if (!calls_.startLoop()) return 0;
    for (;;) {
        {
            std::unique_lock lock(wakeMutex_);
            loopWork_.wait(lock, [this] { return woken_; });
            // Cleared before the queue is drained: a call queued during runQueued() sets it again
            // and gets another pass instead of being forgotten.
            woken_ = false;
        }
        calls_.runQueued();
        if (calls_.quitting()) break;
    }
    calls_.endLoop();
    return 0;
}

void MemoryKit::closeMainWindow() {
    calls_.enqueue([this] { calls_.quit(); });
}

void MemoryKit::postToLoop(std::function<void()> task) {
    // An empty function is dropped here, because calling it in the loop would throw.
    if (task) calls_.enqueue(std::move(task));
}

int MemoryKit::handlerAnswer(Handle component, int event) {
    Handler handler;
    {
        const auto lock = windowThreadLock();
        if (const auto* c = lock ? find(component) : nullptr) handler = c->handler;
    }
    // A copy, called unlocked: the handler calls the kit, and may replace itself.
    return handler ? handler(component, event) : 0;
}

int MemoryKit::pressMouse(Handle component) {
    {
        const auto lock = windowThreadLock();
        if (!lock || find(component) == nullptr) return 0;
        // Stored before the handler runs, so a handler that itself releases the mouse finds the
        // press. A second press replaces the first.
        pressed_ = component;
    }
    return handlerAnswer(component, kLeftButtonDown);
}

int MemoryKit::releaseMouse(Handle over) {
    Handle pressed = kNone;
    {
        const auto lock = windowThreadLock();
        if (!lock) return 0;
        // Taking and clearing the press in one step under the lock means a press ends once; a
        // release without a press gives 0.
        pressed = std::exchange(pressed_, kNone);
    }
    if (pressed == kNone) return 0;
    if (over != pressed) {
        handlerAnswer(pressed, kPressCancelled);
        return 0;
    }
    const int answer = handlerAnswer(pressed, kLeftButtonUp);
    if (answer != 0) return answer;
    bool toggled = false;
    {
        // The handler ran unlocked and may have created components, so the record is looked up
        // afresh.
        const auto lock = windowThreadLock();
        auto* c = lock ? find(pressed) : nullptr;
        if (c != nullptr && c->kind == Kind::CheckButton) {
            c->value = c->value != 0 ? 0 : 1;
            toggled = true;
        }
    }
    // Sent after the lock is dropped and the value flipped, so the handler can read the new value;
    // its answer is ignored.
    if (toggled) handlerAnswer(pressed, kValueChanged);
    return answer;
}

int MemoryKit::click(Handle component) {
    pressMouse(component);
    return releaseMouse(component);
}

void MemoryKit::scriptPopupAnswers(std::initializer_list<int> answers) {
    std::lock_guard lock(mutex_);
    // New answers go behind those not yet used: {2, -1} followed by {0} answers three popups with
    // 2, -1 and 0.
    popupAnswers_.insert(popupAnswers_.end(), answers.begin(), answers.end());
}

void MemoryKit::setPopupResponder(
    std::function<int(Handle under, const std::vector<std::string>& items)> responder) {
    std::lock_guard lock(mutex_);
    popupResponder_ = std::move(responder);
}

void MemoryKit::setAppendObserver(std::function<void(Handle, std::string_view)> observer) {
    std::lock_guard lock(mutex_);
    appendObserver_ = std::move(observer);
}

ComponentRecord MemoryKit::record(Handle component) const {
    std::lock_guard lock(mutex_);
    const auto* c = find(component);
    return c != nullptr ? *c : ComponentRecord{};
}

std::vector<std::vector<std::string>> MemoryKit::shownPopups() const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> lists;
    lists.reserve(shownPopups_.size());
    for (const auto& popup : shownPopups_) lists.push_back(popup.items);
    return lists;
}

std::vector<ShownPopup> MemoryKit::popupHistory() const {
    std::lock_guard lock(mutex_);
    return shownPopups_;
}

std::size_t MemoryKit::componentCount() const {
    std::lock_guard lock(mutex_);
    return components_.size() - 1;
}

}  // namespace qm4200::kit
