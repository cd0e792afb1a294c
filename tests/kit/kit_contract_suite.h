// The kit contract every backend passes (kit/kit.h): components, text and
// values, handlers and the mouse, popups, and the threading rules between the
// worker and the window thread. Observed only through the Kit interface and
// handler calls, so each backend runs the same cases through its driver.
//
// The cases are a typed suite over drivers (kit/kit_driver.h): a test program
// includes this header once and instantiates the suite for its backends'
// drivers, e.g. INSTANTIATE_TYPED_TEST_SUITE_P(Memory, KitContract, MemoryKitDriver).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/kit_driver.h"

namespace qm4200::kit::testing {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// How long the window thread stays busy, once the worker's call has been made,
// to show that the call waits for it. A busy machine can only make a call that
// does not wait return later, never one that waits return sooner.
constexpr auto kWindowBusy = 100ms;
// A worker must be done within this once the window has closed: long enough
// for a busy machine, short of a hung test.
constexpr auto kReleaseBound = 10s;

// Waits until flag is set, for at most kReleaseBound.
inline bool waitUntilSet(const std::atomic<bool>& flag) {
    const auto limit = std::chrono::steady_clock::now() + kReleaseBound;
    while (!flag) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A worker thread joined with a bound: one still stuck in a kit call ends the
// test binary with a message instead of hanging it.
class Worker {
  public:
    explicit Worker(std::function<void()> body)
        : thread_([this, body = std::move(body)] {
              body();
              finished_.set_value();
          }) {}
    ~Worker() {
        if (!joinWithin(kReleaseBound)) {
            std::fprintf(stderr, "worker still blocked in a kit call; giving up\n");
            std::abort();
        }
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool joinWithin(std::chrono::milliseconds bound) {
        if (!thread_.joinable()) return true;
        if (done_.wait_for(bound) != std::future_status::ready) return false;
        thread_.join();
        return true;
    }

  private:
    std::promise<void> finished_;
    std::future<void> done_ = finished_.get_future();
    std::thread thread_;
};

struct Event {
    Handle component;
    int event;
    bool operator==(const Event&) const = default;
};

inline void PrintTo(const Event& e, std::ostream* os) {
    *os << "{" << e.component << ", " << e.event << "}";
}

template <KitDriver D>
class KitContract : public ::testing::Test {
  protected:
    Handle child(Kind kind, const char* name, unsigned style = 0) {
        return kit.create(window, kind, name, 0, nextRow++, style);
    }
    // A handler that logs every event it is given and answers `answer`.
    Handler logging(int answer = 0) {
        return [this, answer](Handle component, int event) {
            events.push_back({component, event});
            return answer;
        };
    }

    D driver;
    Kit& kit = driver.kit();
    Handle window = kit.create(kNone, Kind::Panel, "main", -1, -1);
    int nextRow = 0;
    std::vector<Event> events;
};

TYPED_TEST_SUITE_P(KitContract);

TYPED_TEST_P(KitContract, NoneAndUnknownHandlesAreIgnored) {
    Kit& kit = this->kit;
    const Handle field = this->child(Kind::Edit, "field");
    kit.setText(field, "kept");
    kit.setValue(field, 7);
    PlotData lostPlot;
    lostPlot.series.push_back({"lost", kWhite, {{0, 1}}});
    // The handle after the newest one: an off-by-one lookup would reach `field`.
    for (const Handle bad : {kNone, Handle{field + 1}, Handle{-3}, Handle{100000}}) {
        SCOPED_TRACE(bad);
        kit.setSize(bad, 10, 10);
        kit.setAlignment(bad, Align::Left, VAlign::Top);
        kit.setMargins(bad, 1, 2, 3, 4);
        kit.setColour(bad, kWhite);
        kit.setBorder(bad, Border::Sunken);
        kit.setFont(bad, FontOption::Bold);
        kit.setText(bad, "lost");
        kit.appendText(bad, "lost");
        kit.setValue(bad, 1);
        kit.setPlot(bad, lostPlot);
        kit.setHandler(bad, this->logging());
        kit.redraw(bad);
        kit.layout(bad);
        kit.show(bad);
        kit.hide(bad);
        EXPECT_EQ(kit.getText(bad), "");
        EXPECT_EQ(kit.getValue(bad), 0);
        EXPECT_EQ(kit.getPlot(bad), PlotData{});
        if (bad != kNone) {
            EXPECT_EQ(kit.create(bad, Kind::Button, "orphan", 0, 0), kNone);
        }
    }
    EXPECT_EQ(kit.getText(field), "kept");
    EXPECT_EQ(kit.getValue(field), 7);
}

TYPED_TEST_P(KitContract, ButtonsShowTheirNameAndEditsStartEmpty) {
    struct Case {
        Kind kind;
        const char* name;
        const char* text;
    };
    for (const Case& c : {Case{Kind::Button, "Search", "Search"},
                          Case{Kind::CheckButton, "Log", "Log"}, Case{Kind::Edit, "Vset", ""}}) {
        SCOPED_TRACE(c.name);
        const Handle h = this->child(c.kind, c.name);
        ASSERT_NE(h, kNone);
        EXPECT_EQ(this->kit.getText(h), c.text);
        EXPECT_EQ(this->kit.getValue(h), 0);
    }
}

TYPED_TEST_P(KitContract, TextAndValuesReadBackAsSet) {
    Kit& kit = this->kit;
    const Handle console = this->child(Kind::Edit, "console", kMultiLine | kReadOnly);
    const Handle single = this->child(Kind::CheckButton, "Single");

    kit.appendText(console, "Searching\n");
    kit.appendText(console, "found 3");
    EXPECT_EQ(kit.getText(console), "Searching\nfound 3");
    kit.setText(console, "48.000");
    EXPECT_EQ(kit.getText(console), "48.000");
    kit.setText(console, "");
    kit.appendText(console, "x");
    EXPECT_EQ(kit.getText(console), "x");

    kit.setValue(single, 1);
    EXPECT_EQ(kit.getValue(single), 1);
    kit.setValue(single, 0);
    EXPECT_EQ(kit.getValue(single), 0);
    // Another component keeps its own text.
    EXPECT_EQ(kit.getText(single), "Single");
}

TYPED_TEST_P(KitContract, ProgressBarHoldsItsValueWithinItsRange) {
    const Handle bar = this->child(Kind::ProgressBar, "upgrade");
    ASSERT_NE(bar, kNone);
    EXPECT_EQ(this->kit.getValue(bar), 0);
    const std::pair<int, int> cases[] = {{42, 42}, {100, 100}, {250, 100}, {-5, 0}, {7, 7}};
    for (const auto& [set, held] : cases) {
        SCOPED_TRACE(set);
        this->kit.setValue(bar, set);
        EXPECT_EQ(this->kit.getValue(bar), held);
    }
}

// A plot is given its lines from the worker, as readings come in, and gives
// them back as given, to either thread; another kind takes none.
TYPED_TEST_P(KitContract, PlotGivesBackTheLinesTheWorkerGaveIt) {
    Kit& kit = this->kit;
    auto& driver = this->driver;
    const Handle plot = this->child(Kind::Plot, "readings");
    const Handle field = this->child(Kind::Edit, "field");
    ASSERT_NE(plot, kNone);
    EXPECT_EQ(kit.getPlot(plot), PlotData{});
    PlotData readings{{{"Module 1", 0x0000FF, {{0, 48.0}, {1, 0, true}, {2, 47.9}}},
                       {"Module 2", 0x00C000, {{0, 24.0}, {2, 24.1}}}},
                      0,
                      2,
                      0,
                      60};
    readings.valueFromText = "0";
    readings.valueToText = "60";
    readings.timeFromText = "-2";
    readings.timeToText = "now";
    readings.legend = true;
    PlotData workerSaw;
    PlotData windowSaw;
    PlotData fieldHeld = readings;

    Worker worker([&] {
        kit.setPlot(plot, readings);
        kit.setPlot(field, readings);
        workerSaw = kit.getPlot(plot);
        driver.postToLoop([&] {
            windowSaw = kit.getPlot(plot);
            fieldHeld = kit.getPlot(field);
            driver.closeMainWindow();
        });
    });
    driver.runLoop();

    EXPECT_TRUE(worker.joinWithin(kReleaseBound));
    EXPECT_EQ(workerSaw, readings);
    EXPECT_EQ(windowSaw, readings);
    EXPECT_EQ(fieldHeld, PlotData{});
}

TYPED_TEST_P(KitContract, ClickGivesPressThenReleaseAndHandlersMayCallTheKit) {
    Kit& kit = this->kit;
    const Handle button = this->child(Kind::Button, "Search");
    const Handle status = this->child(Kind::Edit, "status");
    kit.setHandler(button, [&](Handle component, int event) {
        this->events.push_back({component, event});
        if (event == kLeftButtonUp) kit.setText(status, "searching");
        return 1;
    });

    this->driver.click(button);

    EXPECT_THAT(this->events,
                ElementsAre(Event{button, kLeftButtonDown}, Event{button, kLeftButtonUp}));
    EXPECT_EQ(kit.getText(status), "searching");
}

TYPED_TEST_P(KitContract, PressReleasedOverAnotherComponentIsCancelled) {
    const Handle pressed = this->child(Kind::Button, "Vset");
    const Handle other = this->child(Kind::Button, "Vcmd");
    this->kit.setHandler(pressed, this->logging(1));
    this->kit.setHandler(other, this->logging(1));

    this->driver.press(pressed);
    this->driver.releaseOver(other);
    EXPECT_THAT(this->events,
                ElementsAre(Event{pressed, kLeftButtonDown}, Event{pressed, kPressCancelled}));

    // The cancelled press leaves nothing behind: the next click is a whole click.
    this->events.clear();
    this->driver.click(other);
    EXPECT_THAT(this->events,
                ElementsAre(Event{other, kLeftButtonDown}, Event{other, kLeftButtonUp}));
}

TYPED_TEST_P(KitContract, CheckBoxTogglesOnAClickNoHandlerConsumes) {
    // A handler's answers to the press and to the release.
    struct Answers {
        int press;
        int release;
    };
    struct Case {
        const char* what;
        int start;
        std::optional<Answers> handler;
        bool releasedElsewhere;
        int expected;
    };
    const Case cases[] = {
        {"unticked, no handler", 0, std::nullopt, false, 1},
        {"ticked, no handler", 1, std::nullopt, false, 0},
        {"handler lets the click through", 0, Answers{0, 0}, false, 1},
        {"handler consumes the click", 0, Answers{1, 1}, false, 0},
        // The box saw the press; the release alone decides.
        {"handler consumes only the release", 0, Answers{0, 1}, false, 0},
        {"press released elsewhere", 0, std::nullopt, true, 0},
    };
    const Handle elsewhere = this->child(Kind::Button, "elsewhere");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Handle box = this->child(Kind::CheckButton, "Log");
        this->kit.setValue(box, c.start);
        if (c.handler) {
            this->kit.setHandler(box, [answers = *c.handler](Handle, int event) {
                return event == kLeftButtonDown ? answers.press : answers.release;
            });
        }
        if (c.releasedElsewhere) {
            this->driver.press(box);
            this->driver.releaseOver(elsewhere);
        } else {
            this->driver.click(box);
        }
        EXPECT_EQ(this->kit.getValue(box), c.expected);
    }
}

// The tick's change reaches the handler after the release, with the new value
// already in place; a click the handler consumed and a value set by the
// program tell nothing.
TYPED_TEST_P(KitContract, CheckBoxTellsItsHandlerOfTheUsersToggle) {
    const Handle box = this->child(Kind::CheckButton, "Log");
    bool consume = false;
    std::vector<int> valuesSeen;
    std::vector<int> events;
    this->kit.setHandler(box, [&](Handle component, int event) {
        events.push_back(event);
        if (event == kValueChanged) valuesSeen.push_back(this->kit.getValue(component));
        return consume && event != kValueChanged ? 1 : 0;
    });

    this->driver.click(box);
    this->driver.click(box);
    this->kit.setValue(box, 1);
    consume = true;
    this->driver.click(box);

    EXPECT_THAT(valuesSeen, ElementsAre(1, 0));
    EXPECT_THAT(events, ElementsAre(kLeftButtonDown, kLeftButtonUp, kValueChanged, kLeftButtonDown,
                                    kLeftButtonUp, kValueChanged, kLeftButtonDown, kLeftButtonUp));
}

TYPED_TEST_P(KitContract, PopupFromAHandlerGivesTheChosenIndex) {
    Kit& kit = this->kit;
    const Handle portButton = this->child(Kind::Button, "COM");
    const Handle chosen = this->child(Kind::Edit, "chosen");
    const std::vector<std::string> items = {"not connected", "ttyUSB0", "ttyUSB1"};
    kit.setHandler(portButton, [&](Handle component, int event) {
        if (event != kLeftButtonUp) return 0;
        const int choice = kit.popupMenu(component, items);
        kit.setText(chosen, choice >= 0 ? items[static_cast<std::size_t>(choice)] : "dismissed");
        return 1;
    });

    const std::pair<int, const char*> cases[] = {
        {1, "ttyUSB0"}, {-1, "dismissed"}, {2, "ttyUSB1"}, {0, "not connected"}};
    for (const auto& [answer, text] : cases) {
        SCOPED_TRACE(answer);
        this->driver.answerNextPopup(answer);
        this->driver.click(portButton);
        EXPECT_EQ(kit.getText(chosen), text);
    }
}

// The window thread is kept busy in a task; a worker's call made meanwhile must
// not complete until the task is over, and then is seen by the window thread.
TYPED_TEST_P(KitContract, WorkerCallsWaitForTheWindowThread) {
    Kit& kit = this->kit;
    auto& driver = this->driver;
    const Handle field = this->child(Kind::Edit, "field");
    std::atomic<bool> workerCalling{false};
    std::atomic<bool> workerReturned{false};
    bool workerCalledWhileBusy = false;
    bool returnedWhileBusy = true;
    std::string textWhileBusy = "unset";
    std::string textAfter = "unset";
    std::optional<Worker> worker;

    driver.postToLoop([&] {
        worker.emplace([&] {
            workerCalling = true;
            kit.setText(field, "from worker");
            workerReturned = true;
            driver.postToLoop([&] {
                textAfter = kit.getText(field);
                driver.closeMainWindow();
            });
        });
        workerCalledWhileBusy = waitUntilSet(workerCalling);
        std::this_thread::sleep_for(kWindowBusy);
        returnedWhileBusy = workerReturned;
        textWhileBusy = kit.getText(field);
    });
    driver.runLoop();

    ASSERT_TRUE(worker);
    EXPECT_TRUE(worker->joinWithin(kReleaseBound));
    EXPECT_TRUE(workerCalledWhileBusy);
    EXPECT_FALSE(returnedWhileBusy);
    EXPECT_EQ(textWhileBusy, "");
    EXPECT_EQ(textAfter, "from worker");
}

TYPED_TEST_P(KitContract, WorkerCallsGoThroughTheWindowThreadAndReadBack) {
    Kit& kit = this->kit;
    auto& driver = this->driver;
    const Handle console = this->child(Kind::Edit, "console", kMultiLine);
    const Handle logBox = this->child(Kind::CheckButton, "Log");
    kit.setText(console, "old");
    std::string workerText;
    int workerValue = -1;
    std::string windowText;
    int windowValue = -1;

    Worker worker([&] {
        kit.setText(console, "Vset ");
        kit.appendText(console, "48.000");
        workerText = kit.getText(console);
        kit.setValue(logBox, 1);
        workerValue = kit.getValue(logBox);
        kit.setColour(console, kWhite);
        kit.redraw(console);
        driver.postToLoop([&] {
            windowText = kit.getText(console);
            windowValue = kit.getValue(logBox);
            driver.closeMainWindow();
        });
    });
    driver.runLoop();

    EXPECT_TRUE(worker.joinWithin(kReleaseBound));
    EXPECT_EQ(workerText, "Vset 48.000");
    EXPECT_EQ(workerValue, 1);
    EXPECT_EQ(windowText, "Vset 48.000");
    EXPECT_EQ(windowValue, 1);
}

TYPED_TEST_P(KitContract, WorkerCallsBeforeTheLoopAreCarriedOutOnceItRuns) {
    Kit& kit = this->kit;
    auto& driver = this->driver;
    const Handle field = this->child(Kind::Edit, "field");
    std::atomic<bool> workerCalling{false};
    std::atomic<bool> workerReturned{false};
    std::string seenByWindow = "unset";

    Worker worker([&] {
        workerCalling = true;
        kit.setText(field, "early");
        workerReturned = true;
        driver.postToLoop([&] {
            seenByWindow = kit.getText(field);
            driver.closeMainWindow();
        });
    });
    EXPECT_TRUE(waitUntilSet(workerCalling));
    std::this_thread::sleep_for(kWindowBusy);
    EXPECT_FALSE(workerReturned) << "the call did not wait for the window thread";
    EXPECT_EQ(kit.getText(field), "");
    driver.runLoop();

    EXPECT_TRUE(worker.joinWithin(kReleaseBound));
    EXPECT_EQ(seenByWindow, "early");
}

// A worker's call is left waiting behind the window's close: it is released
// when the loop ends, and every later call from either thread returns at once
// with nothing done.
TYPED_TEST_P(KitContract, AfterTheLoopEndsEveryCallReturnsAtOnce) {
    Kit& kit = this->kit;
    auto& driver = this->driver;
    const Handle field = this->child(Kind::Edit, "field");
    const Handle box = this->child(Kind::CheckButton, "Single");
    kit.setText(field, "shown");
    kit.setValue(box, 1);
    std::atomic<bool> closeAsked{false};
    std::atomic<bool> lateCallMade{false};
    std::atomic<bool> loopEnded{false};
    struct {
        std::string text = "unset";
        int value = -1;
        Handle created = -1;
    } workerSaw;

    Worker worker([&] {
        for (int i = 0; i < 3; ++i) kit.setText(field, std::to_string(i));
        driver.postToLoop([&] {
            driver.closeMainWindow();
            closeAsked = true;
            // Stays on the window thread until the worker's next call is waiting.
            waitUntilSet(lateCallMade);
            std::this_thread::sleep_for(kWindowBusy);
        });
        while (!closeAsked) std::this_thread::yield();
        // Queued behind the close: waiting as the loop ends.
        lateCallMade = true;
        kit.setText(field, "too late");
        while (!loopEnded) kit.setText(field, "after the end");
        kit.appendText(field, "late");
        kit.setValue(box, 1);
        workerSaw.text = kit.getText(field);
        workerSaw.value = kit.getValue(box);
        workerSaw.created = kit.create(this->window, Kind::Button, "late", 0, 0);
    });
    driver.runLoop();
    loopEnded = true;

    EXPECT_TRUE(worker.joinWithin(kReleaseBound)) << "a worker call was not released";
    EXPECT_EQ(workerSaw.text, "");
    EXPECT_EQ(workerSaw.value, 0);
    EXPECT_EQ(workerSaw.created, kNone);

    EXPECT_EQ(kit.getText(field), "");
    EXPECT_EQ(kit.getValue(box), 0);
    EXPECT_EQ(kit.create(this->window, Kind::Edit, "late", 0, 0), kNone);
    EXPECT_EQ(kit.popupMenu(field, {"a", "b"}), -1);
    kit.setHandler(field, this->logging());
    kit.setSize(field, 10, 10);
    kit.layout(this->window);
    kit.hide(field);
    kit.shutdown();
    EXPECT_THAT(this->events, IsEmpty());
}

REGISTER_TYPED_TEST_SUITE_P(
    KitContract, NoneAndUnknownHandlesAreIgnored, ButtonsShowTheirNameAndEditsStartEmpty,
    TextAndValuesReadBackAsSet, ProgressBarHoldsItsValueWithinItsRange,
    PlotGivesBackTheLinesTheWorkerGaveIt, ClickGivesPressThenReleaseAndHandlersMayCallTheKit,
    PressReleasedOverAnotherComponentIsCancelled, CheckBoxTogglesOnAClickNoHandlerConsumes,
    CheckBoxTellsItsHandlerOfTheUsersToggle, PopupFromAHandlerGivesTheChosenIndex,
    WorkerCallsWaitForTheWindowThread, WorkerCallsGoThroughTheWindowThreadAndReadBack,
    WorkerCallsBeforeTheLoopAreCarriedOutOnceItRuns, AfterTheLoopEndsEveryCallReturnsAtOnce);

}  // namespace qm4200::kit::testing
