// The memory backend of the window kit.
#include "kit/memory/memory_kit.h"

#include <algorithm>
#include <utility>

namespace qm4200::kit {
namespace {

// Characters, not bytes: a caption's width in the headless metrics.
int characters(std::string_view text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0u) != 0x80u;
    }));
}

}  // namespace

MemoryKit::MemoryKit(Threading threading)
    : ComponentTree(
          [this] {
              {
                  std::lock_guard held(wakeMutex_);
                  woken_ = true;
              }
              loopWork_.notify_one();
          },
          threading == Threading::Direct ? WindowThreadCalls::Form::Direct
                                         : WindowThreadCalls::Form::HandOff) {}

bool MemoryKit::makeNative(Handle handle, const ComponentSettings& /*component*/) {
    redraws_.resize(static_cast<std::size_t>(handle) + 1, 0);
    return true;
}

void MemoryKit::refresh(Handle handle, const ComponentSettings& /*component*/, Aspect aspect) {
    if (aspect == Aspect::Picture) ++redraws_[static_cast<std::size_t>(handle)];
}

LeafMetrics MemoryKit::measure(Handle /*handle*/, const ComponentSettings& component) {
    const int caption = characters(component.text) * kHeadlessCharacterWidth;
    return {kHeadlessLineHeight,
            caption,
            {kHeadlessLineHeight + kHeadlessCheckBoxGap + caption,
             kHeadlessLineHeight + 2 * kFrameWidth + 2}};
}

bool MemoryKit::onScreen(Handle /*root*/, const ComponentSettings& component) const {
    return component.visible;
}

void MemoryKit::shutdown() {
    (void)windowThreadLock();
}

void MemoryKit::appendText(Handle component, std::string_view text) {
    ComponentTree::appendText(component, text);
    std::function<void(Handle, std::string_view)> observer;
    {
        const auto held = lock();
        if (find(component) != nullptr) observer = appendObserver_;
    }
    if (observer) observer(component, text);
}

int MemoryKit::showPopup(Handle under, const std::vector<std::string>& items) {
    std::function<int(Handle, const std::vector<std::string>&)> responder;
    {
        const auto held = lock();
        shownPopups_.push_back({under, items});
        if (!popupAnswers_.empty()) {
            const int answer = popupAnswers_.front();
            popupAnswers_.pop_front();
            return answer;
        }
        responder = popupResponder_;
    }
    return responder ? responder(under, items) : -1;
}

int MemoryKit::run() {
    if (!calls_.startLoop()) return 0;
    for (;;) {
        {
            std::unique_lock held(wakeMutex_);
            loopWork_.wait(held, [this] { return woken_; });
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

int MemoryKit::pressMouse(Handle component) {
    {
        const auto held = windowThreadLock();
        if (!held || find(component) == nullptr) return 0;
        pressed_ = component;
    }
    return deliver(component, kLeftButtonDown);
}

int MemoryKit::releaseMouse(Handle over) {
    Handle pressed = kNone;
    {
        const auto held = windowThreadLock();
        if (!held) return 0;
        pressed = std::exchange(pressed_, kNone);
    }
    if (pressed == kNone) return 0;
    if (over != pressed) {
        deliver(pressed, kPressCancelled);
        return 0;
    }
    const int answer = deliver(pressed, kLeftButtonUp);
    if (answer != 0) return answer;
    int toggled = -1;
    {
        const auto held = windowThreadLock();
        const ComponentSettings* c = held ? find(pressed) : nullptr;
        if (c != nullptr && c->kind == Kind::CheckButton) toggled = c->value != 0 ? 0 : 1;
    }
    if (toggled >= 0) valueChangedByUser(pressed, toggled);
    return answer;
}

int MemoryKit::click(Handle component) {
    pressMouse(component);
    return releaseMouse(component);
}

void MemoryKit::scriptPopupAnswers(std::initializer_list<int> answers) {
    const auto held = lock();
    popupAnswers_.insert(popupAnswers_.end(), answers.begin(), answers.end());
}

void MemoryKit::setPopupResponder(
    std::function<int(Handle under, const std::vector<std::string>& items)> responder) {
    const auto held = lock();
    popupResponder_ = std::move(responder);
}

void MemoryKit::setAppendObserver(std::function<void(Handle, std::string_view)> observer) {
    const auto held = lock();
    appendObserver_ = std::move(observer);
}

ComponentRecord MemoryKit::record(Handle component) const {
    const auto held = lock();
    ComponentRecord record;
    if (const ComponentSettings* c = find(component)) {
        static_cast<ComponentSettings&>(record) = *c;
        record.redraws = redraws_[static_cast<std::size_t>(component)];
    }
    return record;
}

std::vector<std::vector<std::string>> MemoryKit::shownPopups() const {
    const auto held = lock();
    std::vector<std::vector<std::string>> lists;
    lists.reserve(shownPopups_.size());
    for (const auto& popup : shownPopups_) lists.push_back(popup.items);
    return lists;
}

std::vector<ShownPopup> MemoryKit::popupHistory() const {
    const auto held = lock();
    return shownPopups_;
}

}  // namespace qm4200::kit
