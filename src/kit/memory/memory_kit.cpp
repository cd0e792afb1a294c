// The memory backend of the window kit.
#include "kit/memory/memory_kit.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace qm4200::kit {
namespace {

// Characters, not bytes: a caption's width in the headless metrics.
int characters(std::string_view text) {
    // A UTF-8 continuation byte has the bit pattern 10xxxxxx, so masking with 0xC0 gives 0x80 and
    // the byte is skipped. "é" is stored as 0xC3 0xA9: the first byte counts, the second does not,
    // giving 1.
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0u) != 0x80u;
    }));
}

}  // namespace

MemoryKit::MemoryKit(Threading threading)
    : ComponentTree(
          [this] {
              {
                  // woken_ is set under the mutex that run() waits with, so a wake falling between
                  // its check and its sleep is not lost. A wake with nobody waiting stays recorded
                  // in the flag.
                  std::lock_guard held(wakeMutex_);
                  woken_ = true;
              }
              loopWork_.notify_one();
          },
          threading == Threading::Direct ? WindowThreadCalls::Form::Direct
                                         : WindowThreadCalls::Form::HandOff) {}

bool MemoryKit::makeNative(Handle handle, const ComponentSettings& /*component*/) {
    // Both vectors are indexed by handle, so they need handle + 1 entries. This relies on handles
    // arriving in rising order: a lower one would cut off the entries of those after it.
    redraws_.resize(static_cast<std::size_t>(handle) + 1, 0);
    carets_.resize(static_cast<std::size_t>(handle) + 1);
    return true;
}

void MemoryKit::refresh(Handle handle, const ComponentSettings& /*component*/, Aspect aspect) {
    if (aspect == Aspect::Picture) ++redraws_[static_cast<std::size_t>(handle)];
    // A text set by the program shows from its start, the caret there.
    if (aspect == Aspect::Text) carets_[static_cast<std::size_t>(handle)] = {};
}

LeafMetrics MemoryKit::measure(Handle /*handle*/, const ComponentSettings& component) {
    // Counted in characters, so an accented letter takes the same width as a plain one.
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
    // The text goes in first, so an observer that reads the component finds it already appended.
    ComponentTree::appendText(component, text);
    std::function<void(Handle, std::string_view)> observer;
    {
        const auto held = lock();
        // Copied under the lock and called after it is released, so the observer can use the kit
        // itself. For an unknown handle the copy stays empty and nothing is called.
        if (find(component) != nullptr) observer = appendObserver_;
    }
    if (observer) observer(component, text);
}

int MemoryKit::showPopup(Handle under, const std::vector<std::string>& items) {
    std::function<int(Handle, const std::vector<std::string>&)> responder;
    {
        const auto held = lock();
        // Recorded before an answer is looked for, so a popup nobody answers is still in the
        // history.
        shownPopups_.push_back({under, items});
        // Scripted answers are used up front to back and go before the responder. With 2 and 0
        // scripted, the first popup gives 2, the second 0, and the third asks the responder, or
        // gives -1 if there is none.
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
    // When the loop may not start, run() returns at once without waiting for a wake.
    if (!calls_.startLoop()) return 0;
    for (;;) {
        {
            std::unique_lock held(wakeMutex_);
            loopWork_.wait(held, [this] { return woken_; });
            // Cleared before the queued calls run: a wake arriving while they run sets it again,
            // and the next wait returns at once. Clearing it afterwards could lose that wake.
            woken_ = false;
        }
        calls_.runQueued();
        // Looked at only after the queue has been run, since the quit from closeMainWindow()
        // arrives as a queued call.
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
        // Noted before the handler runs, so a release made from inside the handler already finds
        // the press.
        pressed_ = component;
    }
    return deliver(component, kLeftButtonDown);
}

int MemoryKit::releaseMouse(Handle over) {
    Handle pressed = kNone;
    {
        const auto held = windowThreadLock();
        if (!held) return 0;
        // Taken and emptied in one step, before any handler is called: each press ends in one
        // release or one cancel, and a second release finds kNone and gives 0.
        pressed = std::exchange(pressed_, kNone);
    }
    if (pressed == kNone) return 0;
    if (over != pressed) {
        deliver(pressed, kPressCancelled);
        return 0;
    }
    const int answer = deliver(pressed, kLeftButtonUp);
    // A handler that answers other than 0 has consumed the click, so a check box keeps its tick as
    // it was.
    if (answer != 0) return answer;
    int toggled = -1;
    {
        const auto held = windowThreadLock();
        const ComponentSettings* c = held ? find(pressed) : nullptr;
        // The component is looked up again because the handler has run since and may have changed
        // its value. The new tick is worked out under the lock but passed on after it is released;
        // -1 means there is nothing to toggle.
        if (c != nullptr && c->kind == Kind::CheckButton) toggled = c->value != 0 ? 0 : 1;
    }
    if (toggled >= 0) valueChangedByUser(pressed, toggled);
    return answer;
}

int MemoryKit::click(Handle component) {
    // The press's answer is dropped; the caller gets only the release's.
    pressMouse(component);
    return releaseMouse(component);
}

void MemoryKit::focus(Handle component) {
    const auto held = windowThreadLock();
    const ComponentSettings* c = held ? find(component) : nullptr;
    if (c == nullptr) return;
    focused_ = component;
    const std::size_t end = c->text.size();
    carets_[static_cast<std::size_t>(component)] = {end, end};
}

Handle MemoryKit::focused() const {
    const auto held = lock();
    return focused_;
}

void MemoryKit::insertAt(std::string& text, Caret& caret, std::string_view typed) {
    // The selection lies between the caret and its anchor, whichever comes first. In "abcd" with
    // the caret at 3 and the anchor at 1, typing "X" replaces bytes 1 and 2: the text becomes
    // "aXd" and both ends move to 2. Empty typed text just deletes the selection.
    const std::size_t from = std::min(caret.at, caret.anchor);
    const std::size_t to = std::max(caret.at, caret.anchor);
    text.replace(from, to - from, typed);
    caret.at = caret.anchor = from + typed.size();
}

// The change works on copies of the text and caret taken under the lock, and textTyped() then gets
// the result with the lock released. Nothing happens unless the focus is on an EDIT that is not
// read-only.
void MemoryKit::editFocused(const std::function<void(std::string& text, Caret& caret)>& change) {
    Handle field = kNone;
    std::string text;
    Caret caret;
    {
        const auto held = windowThreadLock();
        const ComponentSettings* c = held ? find(focused_) : nullptr;
        if (c == nullptr || c->kind != Kind::Edit || (c->style & kReadOnly) != 0) return;
        field = focused_;
        text = c->text;
        caret = carets_[static_cast<std::size_t>(field)];
        // Held within the text, so that the change can use both offsets as positions in it without
        // checking.
        caret.at = std::min(caret.at, text.size());
        caret.anchor = std::min(caret.anchor, text.size());
    }
    change(text, caret);
    textTyped(field, text);
    const auto held = lock();
    // The stored text may be shorter than the one handed over, as when a single-line field drops a
    // line break. Typing "a\nb" into an empty one puts the caret at 3, but "ab" is kept, so it is
    // held to 2.
    const std::size_t size = find(field)->text.size();
    carets_[static_cast<std::size_t>(field)] = {std::min(caret.at, size),
                                                std::min(caret.anchor, size)};
}

void MemoryKit::typeText(std::string_view text) {
    editFocused([&](std::string& held, Caret& caret) { insertAt(held, caret, text); });
}

void MemoryKit::paste(std::string_view text) {
    typeText(text);
}

void MemoryKit::clickFocused() {
    Handle target = kNone;
    {
        const auto held = windowThreadLock();
        const ComponentSettings* c = held ? find(focused_) : nullptr;
        if (c != nullptr && (c->kind == Kind::Button || c->kind == Kind::CheckButton)) {
            // Only the handle leaves the locked block; the click follows outside it because it
            // calls handlers.
            target = focused_;
        }
    }
    if (target != kNone) click(target);
}

void MemoryKit::pressKey(TypedKey key) {
    switch (key) {
        case TypedKey::Tab:
        case TypedKey::ShiftTab:
            moveFocus(key == TypedKey::ShiftTab);
            return;
        case TypedKey::Space: {
            const ComponentSettings* c = nullptr;
            {
                const auto held = windowThreadLock();
                c = held ? find(focused_) : nullptr;
            }
            if (c != nullptr && c->kind == Kind::Edit) {
                typeText(" ");
            } else {
                clickFocused();
            }
            return;
        }
        case TypedKey::Enter: {
            bool multiLine = false;
            {
                const auto held = windowThreadLock();
                const ComponentSettings* c = held ? find(focused_) : nullptr;
                multiLine = c != nullptr && isMultiLineEdit(*c);
            }
            // A single-line field takes no line break; a button is clicked.
            if (multiLine) {
                // A read-only multi-line field gets here too; editFocused() then leaves it
                // unchanged.
                typeText("\n");
            } else {
                clickFocused();
            }
            return;
        }
        case TypedKey::Backspace:
            editFocused([](std::string& text, Caret& caret) {
                // With a selection, only the selection is deleted. With none and the caret at 0,
                // both ends stay equal and the text does not change.
                if (caret.at == caret.anchor && caret.at > 0) {
                    // The whole character before the caret.
                    caret.anchor = caret.at - 1;
                    // Steps back over continuation bytes to the character's first byte. In "aé" (3
                    // bytes) with the caret at 3, the anchor goes to 2, then to 1, and both bytes
                    // of "é" are removed.
                    while (caret.anchor > 0 &&
                           (static_cast<unsigned char>(text[caret.anchor]) & 0xC0u) == 0x80u) {
                        --caret.anchor;
                    }
                }
                insertAt(text, caret, "");
            });
            return;
        case TypedKey::SelectAll:
            editFocused([](std::string& text, Caret& caret) {
                caret.anchor = 0;
                caret.at = text.size();
            });
            return;
    }
}

void MemoryKit::moveFocus(bool back) {
    const auto held = windowThreadLock();
    if (!held) return;
    // Tab stays within the window holding the focus; with no focus yet it starts in window 1.
    const Handle root = focused_ != kNone ? windowOf(focused_) : 1;
    std::vector<Handle> stops;
    std::vector<Handle> hidden;
    forEachIn(root, [&](Handle h) {
        const ComponentSettings& c = *find(h);
        // A component counts as hidden when its parent is already in the list, so a hidden
        // container takes everything inside it along. This needs forEachIn() to visit a parent
        // before its children.
        const bool shown =
            c.visible && std::find(hidden.begin(), hidden.end(), c.parent) == hidden.end();
        if (!shown) {
            hidden.push_back(h);
            return;
        }
        if (takesTabStop(c)) stops.push_back(h);
    });
    if (stops.empty()) return;
    const auto at = std::find(stops.begin(), stops.end(), focused_);
    std::size_t next = 0;
    if (at == stops.end()) {
        // When the focus is on none of the stops, Tab goes to the first and Shift+Tab to the last.
        next = back ? stops.size() - 1 : 0;
    } else {
        const auto k = static_cast<std::size_t>(at - stops.begin());
        // Wraps at both ends. With 3 stops, going back from 0 gives (0 + 3 - 1) % 3 = 2; adding
        // the size first keeps the unsigned value from passing below 0.
        next = back ? (k + stops.size() - 1) % stops.size() : (k + 1) % stops.size();
    }
    focused_ = stops[next];
    const ComponentSettings& c = *find(focused_);
    Caret& caret = carets_[static_cast<std::size_t>(focused_)];
    // Tabbing into a single-line field selects its whole text, so typing replaces it; a multi-line
    // field starts with the caret at 0 and nothing selected.
    caret = c.kind == Kind::Edit && !isMultiLineEdit(c) ? Caret{c.text.size(), 0} : Caret{};
}

void MemoryKit::pressShortcut(Key key) {
    Handle root = 1;
    {
        const auto held = windowThreadLock();
        if (!held) return;
        // The shortcut goes to the window holding the focus, or to window 1 when there is none.
        if (focused_ != kNone) root = windowOf(focused_);
    }
    shortcutPressed(root, key);
}

void MemoryKit::userCloses() {
    {
        const auto held = windowThreadLock();
        if (!held || find(1) == nullptr) return;
    }
    closeByUser(1);
}

void MemoryKit::closeByUser(Handle window) {
    // Decided before the lock is taken: askYesNo() takes the lock itself and calls its responder
    // without it.
    if (!mayClose(window)) return;
    {
        const auto held = lock();
        if (ComponentSettings* c = find(window)) c->visible = false;
    }
    // Closing window 1 also ends the message loop; another window is only hidden.
    if (window == 1) closeMainWindow();
}

bool MemoryKit::askYesNo(Handle /*window*/, const std::string& question) {
    std::function<bool(const std::string&)> responder;
    {
        const auto held = lock();
        shownQuestions_.push_back(question);
        if (!questionAnswers_.empty()) {
            const bool answer = questionAnswers_.front();
            questionAnswers_.pop_front();
            return answer;
        }
        responder = questionResponder_;
    }
    // With no scripted answer left and no responder, the answer is no.
    return responder ? responder(question) : false;
}

void MemoryKit::scriptQuestionAnswers(std::initializer_list<bool> answers) {
    const auto held = lock();
    // Added behind the answers not yet used, which still come first.
    questionAnswers_.insert(questionAnswers_.end(), answers.begin(), answers.end());
}

void MemoryKit::setQuestionResponder(std::function<bool(const std::string& question)> responder) {
    const auto held = lock();
    questionResponder_ = std::move(responder);
}

std::vector<std::string> MemoryKit::shownQuestions() const {
    const auto held = lock();
    return shownQuestions_;
}

void MemoryKit::scriptPopupAnswers(std::initializer_list<int> answers) {
    const auto held = lock();
    popupAnswers_.insert(popupAnswers_.end(), answers.begin(), answers.end());
}

void MemoryKit::setPopupResponder(
    std::function<int(Handle under, const std::vector<std::string>& items)> responder) {
    const auto held = lock();
    // Asked only once the scripted answers have run out; an empty function makes such popups count
    // as dismissed again.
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
        // Only the settings part of the record is assigned; the redraw count is kept apart from
        // the settings and is filled in next. An unknown handle gives a default record.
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
