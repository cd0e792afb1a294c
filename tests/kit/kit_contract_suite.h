// The kit contract every backend passes (kit/kit.h): components, text and
// values, handlers, the mouse and the keyboard, popups, the close guard and
// tips, and the threading rules between the worker and the window thread.
// Observed only through the Kit interface and handler calls, so each backend
// runs the same cases through its driver.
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
#include "kit/kit_scenes.h"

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

// A single-line field holds exactly what it shows, whatever the user types,
// presses or pastes and whatever the program sets (a search's fill), and a
// handler reading it on a click gets that text: Enter adds no line, a line
// break pasted or set is dropped.
TYPED_TEST_P(KitContract, SingleLineFieldHoldsWhatItShowsAndAClickSendsIt) {
    Kit& kit = this->kit;
    auto& driver = this->driver;
    struct Step {
        enum What { Focus, Type, Paste, Press, Set } what;
        std::string text{};
        KeyPress key = KeyPress::Enter;
    };
    const auto focus = Step{Step::Focus};
    const auto type = [](std::string text) { return Step{Step::Type, std::move(text)}; };
    const auto paste = [](std::string text) { return Step{Step::Paste, std::move(text)}; };
    const auto set = [](std::string text) { return Step{Step::Set, std::move(text)}; };
    const auto press = [](KeyPress key) { return Step{Step::Press, {}, key}; };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Enter after typing adds no line", {focus, type("52"), press(KeyPress::Enter)}, "52"},
        {"typing goes on after Enter",
         {focus, type("52"), press(KeyPress::Enter), type("3")},
         "523"},
        {"Backspace takes the last character",
         {focus, type("48.5"), press(KeyPress::Backspace)},
         "48."},
        {"a search's fill, then Backspace",
         {set("53.500"), focus, press(KeyPress::Backspace)},
         "53.50"},
        {"select all, then typing replaces a fill",
         {set("53.500"), focus, press(KeyPress::SelectAll), type("47")},
         "47"},
        {"Enter after a fill, then typing",
         {set("53.500"), focus, press(KeyPress::Enter), type("1")},
         "53.5001"},
        {"select all and Backspace empty it",
         {focus, type("52"), press(KeyPress::SelectAll), press(KeyPress::Backspace)},
         ""},
        {"a fill replaces what was typed", {focus, type("9"), set("53.500")}, "53.500"},
        {"a pasted line break is dropped", {focus, paste("5\n2")}, "52"},
        {"a pasted line end is dropped", {focus, type("4"), paste("8\r\n")}, "48"},
        {"a line break the program sets is dropped", {set("4\n9")}, "49"},
    };
    std::vector<Handle> fields;
    const Handle send = this->child(Kind::Button, "Vset");
    for (std::size_t k = 0; k < cases.size(); ++k) fields.push_back(this->child(Kind::Edit, ""));
    Handle clicked = kNone;
    std::string sent = "unset";
    kit.setHandler(send, [&](Handle, int event) {
        if (event == kLeftButtonUp) sent = kit.getText(clicked);
        return 1;
    });
    driver.showActive(this->window);

    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const Handle field = fields[k];
        for (const Step& step : c.steps) {
            switch (step.what) {
                case Step::Focus:
                    driver.focus(field);
                    break;
                case Step::Type:
                    driver.type(step.text);
                    break;
                case Step::Paste:
                    driver.paste(step.text);
                    break;
                case Step::Press:
                    driver.pressKey(step.key);
                    break;
                case Step::Set:
                    kit.setText(field, step.text);
                    break;
            }
        }
        EXPECT_EQ(driver.shownText(field), c.expected);
        EXPECT_EQ(kit.getText(field), c.expected);
        clicked = field;
        driver.click(send);
        EXPECT_EQ(sent, c.expected);
    }
}

// Tab goes round the buttons, check boxes and fields in the order they were
// made, into and out of panels, passing the read-only line (a reading);
// Shift+Tab goes back.
TYPED_TEST_P(KitContract, TabVisitsTheControlsAndPassesTheReadings) {
    auto& driver = this->driver;
    const std::vector<Handle> ring = scenes::buildTabRing(this->kit, this->window);
    driver.showActive(this->window);
    driver.focus(ring.front());

    std::vector<Handle> visited = {driver.focused()};
    while (visited.size() < ring.size()) {
        driver.pressKey(KeyPress::Tab);
        visited.push_back(driver.focused());
    }
    EXPECT_EQ(visited, ring);
    driver.pressKey(KeyPress::ShiftTab);
    EXPECT_EQ(driver.focused(), ring[ring.size() - 2]);
}

// Space and Enter on the focused button give its handler what a click
// gives; Space on a check box toggles it as a click does.
TYPED_TEST_P(KitContract, SpaceAndEnterOnAFocusedButtonAreAClick) {
    auto& driver = this->driver;
    const Handle button = this->child(Kind::Button, "Search");
    const Handle box = this->child(Kind::CheckButton, "Log");
    this->kit.setHandler(button, this->logging(1));
    this->kit.setHandler(box, this->logging(0));
    driver.showActive(this->window);

    for (const KeyPress key : {KeyPress::Space, KeyPress::Enter}) {
        SCOPED_TRACE(key == KeyPress::Space ? "Space" : "Enter");
        this->events.clear();
        driver.focus(button);
        driver.pressKey(key);
        EXPECT_THAT(this->events,
                    ElementsAre(Event{button, kLeftButtonDown}, Event{button, kLeftButtonUp}));
    }
    this->events.clear();
    driver.focus(box);
    driver.pressKey(KeyPress::Space);
    EXPECT_EQ(this->kit.getValue(box), 1);
    EXPECT_THAT(this->events, ::testing::Contains(Event{box, kValueChanged}));
}

// A shortcut clicks its button wherever the focus is, and leaves the focus
// where it was.
TYPED_TEST_P(KitContract, ShortcutClicksItsComponent) {
    auto& driver = this->driver;
    const Handle search = this->child(Kind::Button, "Search");
    const Handle field = this->child(Kind::Edit, "", kBorder);
    this->kit.setHandler(search, this->logging(1));
    this->kit.addShortcut(Key::F5, search);
    driver.showActive(this->window);
    driver.focus(field);

    driver.pressShortcut(Key::F5);

    EXPECT_THAT(this->events,
                ElementsAre(Event{search, kLeftButtonDown}, Event{search, kLeftButtonUp}));
    EXPECT_EQ(driver.focused(), field);
}

// The user's close (the close box, Ctrl+Q) asks the close guard: a risk is
// put as a question and the window stays open on no, closes on yes; the
// loop ends with the close and nothing queued after it runs.
TYPED_TEST_P(KitContract, UserCloseAsksAboutARiskAndStaysOpenOnNo) {
    Kit& kit = this->kit;
    auto& driver = this->driver;
    const std::string risk =
        "an upload to target s of module 6 is at 51 %: closing leaves it half programmed";
    int guardAsked = 0;
    kit.setCloseGuard([&] {
        ++guardAsked;
        return risk;
    });
    kit.addShortcut(Key::CtrlQ, this->window);
    driver.showActive(this->window);
    std::vector<std::string> questions;
    bool openAfterCloseBoxNo = false;
    bool openAfterCtrlQNo = false;
    bool ranAfterYes = false;

    driver.postToLoop([&] {
        driver.answerNextQuestion(false);
        driver.userCloses();
        questions.push_back(driver.lastQuestion());
        driver.postToLoop([&] {
            openAfterCloseBoxNo = true;
            driver.answerNextQuestion(false);
            driver.pressShortcut(Key::CtrlQ);
            driver.postToLoop([&] {
                openAfterCtrlQNo = true;
                driver.answerNextQuestion(true);
                driver.pressShortcut(Key::CtrlQ);
                questions.push_back(driver.lastQuestion());
                driver.postToLoop([&] {
                    ranAfterYes = true;
                    driver.closeMainWindow();
                });
            });
        });
    });
    driver.runLoop();

    EXPECT_EQ(guardAsked, 3);
    EXPECT_THAT(questions, ElementsAre(risk, risk));
    EXPECT_TRUE(openAfterCloseBoxNo);
    EXPECT_TRUE(openAfterCtrlQNo);
    EXPECT_FALSE(ranAfterYes);
}

// With nothing at risk the window closes at once, with no question.
TYPED_TEST_P(KitContract, UserCloseWithNothingAtRiskIsImmediate) {
    auto& driver = this->driver;
    int guardAsked = 0;
    this->kit.setCloseGuard([&] {
        ++guardAsked;
        return std::string();
    });
    driver.showActive(this->window);
    bool ranAfterClose = false;
    driver.postToLoop([&] {
        // Were a question put, it would be answered no and the window kept.
        driver.answerNextQuestion(false);
        driver.userCloses();
        driver.postToLoop([&] {
            ranAfterClose = true;
            driver.closeMainWindow();
        });
    });
    driver.runLoop();

    EXPECT_EQ(guardAsked, 1);
    EXPECT_EQ(driver.lastQuestion(), "");
    EXPECT_FALSE(ranAfterClose);
}

// Each control shows the tip it was given; a tip taken away shows no more.
TYPED_TEST_P(KitContract, ControlsShowTheTipsTheyAreGiven) {
    Kit& kit = this->kit;
    struct Case {
        Handle control;
        const char* tip;
    };
    const Case cases[] = {
        {this->child(Kind::Button, "Search"), "Searches the bus for modules (F5)"},
        {this->child(Kind::CheckButton, "Log"), "Appends every poll's readings to a CSV file"},
        {this->child(Kind::Edit, "", kBorder), "The output voltage to set, in volts"},
    };
    for (const Case& c : cases) kit.setHelp(c.control, "name", c.tip);
    this->driver.showActive(this->window);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tip);
        EXPECT_EQ(this->driver.tipOf(c.control), c.tip);
    }
    kit.setHelp(cases[0].control, "Search", "");
    EXPECT_EQ(this->driver.tipOf(cases[0].control), "");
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
    WorkerCallsBeforeTheLoopAreCarriedOutOnceItRuns, AfterTheLoopEndsEveryCallReturnsAtOnce,
    SingleLineFieldHoldsWhatItShowsAndAClickSendsIt, TabVisitsTheControlsAndPassesTheReadings,
    SpaceAndEnterOnAFocusedButtonAreAClick, ShortcutClicksItsComponent,
    UserCloseAsksAboutARiskAndStaysOpenOnNo, UserCloseWithNothingAtRiskIsImmediate,
    ControlsShowTheTipsTheyAreGiven);

}  // namespace qm4200::kit::testing
