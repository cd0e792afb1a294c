// The memory backend's own behaviour beyond the kit contract: the Direct form
// the command-line tool uses, the records and popup log tests read, the append
// observer, the answers of its mouse controls, and the debug checks on misuse.
#include "kit/memory/memory_kit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/window_thread_calls.h"

namespace qm4200::kit {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Threading = MemoryKit::Threading;

// No loop is ever run here, so the values read after the join can only come from calls carried out
// on the worker itself. The join also orders those calls before the reads.
TEST(MemoryKitDirect, CallsFromAnyThreadAreCarriedOutAtOnceWithoutALoop) {
    MemoryKit kit;
    const Handle window = kit.create(kNone, Kind::Panel, "main", -1, -1);
    const Handle console = kit.create(window, Kind::Edit, "console", 0, 0, kMultiLine);
    const Handle box = kit.create(window, Kind::CheckButton, "Log", 0, 1);

    std::thread worker([&] {
        kit.setText(console, "found ");
        kit.appendText(console, "3");
        kit.setValue(box, 1);
        // A click on a check button flips its value, here from the 1 just set to 0.
        kit.click(box);
    });
    worker.join();

    EXPECT_EQ(kit.getText(console), "found 3");
    EXPECT_EQ(kit.getValue(box), 0);
}

// Once the loop has ended the kit's calls fall flat instead of failing: reads give an empty
// string, create gives kNone. record() is the exception and still shows the last state, which is
// how the test tells "ignored" from "cleared".
TEST(MemoryKitDirect, AfterRunReturnsCallsDoNothing) {
    MemoryKit kit;
    const Handle field = kit.create(kNone, Kind::Edit, "field", -1, -1);
    kit.setText(field, "before");
    // run() holds this thread, so the close has to come from another one. It may land before or
    // after the loop starts, and run() must return in both cases.
    std::thread closer([&] { kit.closeMainWindow(); });
    kit.run();
    closer.join();

    kit.setText(field, "after");
    EXPECT_EQ(kit.getText(field), "");
    EXPECT_EQ(kit.create(kNone, Kind::Panel, "again", -1, -1), kNone);
    // The record still holds what was shown when the loop ended.
    EXPECT_EQ(kit.record(field).text, "before");
}

// Covers the record from creation through every setter. The final two create arguments before the
// style are column and row, so the field made with 3, 0 must read back as column 3, row 0.
TEST(MemoryKitRecords, HoldEverySettingAndTheTree) {
    MemoryKit kit;
    const Handle window = kit.create(kNone, Kind::Panel, "main", -1, -1);
    const Handle row = kit.create(window, Kind::HiddenFrame, "row", 0, 2);
    const Handle field = kit.create(row, Kind::Edit, "Vset", 3, 0, kBorder | kTextCentred);
    const Handle button = kit.create(row, Kind::Button, "Set", 4, 0);

    // Held as a separate object taken before the setters run, so it keeps the values a component
    // has when nothing but its style was given.
    const ComponentRecord fresh = kit.record(field);
    EXPECT_EQ(fresh.width, kKindDefault);
    EXPECT_EQ(fresh.height, kKindDefault);
    EXPECT_EQ(fresh.colour, kInheritColour);
    EXPECT_EQ(fresh.border, Border::Raised);
    EXPECT_TRUE(fresh.visible);

    kit.setSize(field, 60, kOneTextLine);
    kit.setAlignment(field, Align::Right, VAlign::Top);
    kit.setMargins(field, 1, 2, 3, 4);
    kit.setColour(field, kButtonFace);
    kit.setBorder(field, Border::Sunken);
    kit.setFont(field, FontOption::FixedPitch);
    // Redraws are counted rather than merged: two calls in a row must give 2.
    kit.redraw(field);
    kit.redraw(field);
    kit.hide(field);

    const ComponentRecord r = kit.record(field);
    EXPECT_EQ(r.parent, row);
    EXPECT_EQ(r.kind, Kind::Edit);
    EXPECT_EQ(r.name, "Vset");
    EXPECT_EQ(std::pair(r.column, r.row), std::pair(3, 0));
    EXPECT_EQ(r.style, kBorder | kTextCentred);
    EXPECT_EQ(std::pair(r.width, r.height), std::pair(60, kOneTextLine));
    EXPECT_EQ(std::pair(r.align, r.valign), std::pair(Align::Right, VAlign::Top));
    EXPECT_EQ(r.margins, (std::array{1, 2, 3, 4}));
    EXPECT_EQ(r.colour, kButtonFace);
    EXPECT_EQ(r.border, Border::Sunken);
    EXPECT_EQ(r.font, FontOption::FixedPitch);
    EXPECT_EQ(r.redraws, 2);
    EXPECT_FALSE(r.visible);
    kit.show(field);
    EXPECT_TRUE(kit.record(field).visible);

    // Children are listed in creation order and only one level deep: the window lists the row, but
    // not the field and button inside it.
    EXPECT_THAT(kit.record(window).children, ElementsAre(row));
    EXPECT_THAT(kit.record(row).children, ElementsAre(field, button));
    EXPECT_EQ(kit.componentCount(), 4u);
    // Asking for the record of no component is allowed and gives one with an empty name.
    EXPECT_EQ(kit.record(kNone).name, "");
}

TEST(MemoryKitAppendObserver, SeesEachAppendAfterItIsShown) {
    MemoryKit kit;
    const Handle console = kit.create(kNone, Kind::Edit, "console", -1, -1, kMultiLine);
    struct Seen {
        Handle component;
        std::string text;
        std::string shown;
    };
    std::vector<Seen> seen;
    // Reading the kit from the observer shows it is called outside the kit's lock.
    kit.setAppendObserver([&](Handle component, std::string_view text) {
        // The text arrives as a view, so it is copied to outlive the call. Reading the component
        // here captures what was shown at that moment: for the second append "resetb", not
        // "reset".
        seen.push_back({component, std::string(text), kit.getText(component)});
    });

    kit.appendText(console, "a");
    kit.setText(console, "reset");  // not an append
    kit.appendText(console, "b");
    // Only one component exists, so the next handle up belongs to nothing.
    kit.appendText(console + 1, "lost");  // no such component

    // Stops the test here if the count is wrong, since the lines below index into the vector.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].component, console);
    EXPECT_EQ(seen[0].text, "a");
    EXPECT_EQ(seen[0].shown, "a");
    EXPECT_EQ(seen[1].text, "b");
    EXPECT_EQ(seen[1].shown, "resetb");
}

TEST(MemoryKitPopups, ScriptThenResponderThenDismissed) {
    MemoryKit kit;
    const Handle port = kit.create(kNone, Kind::Button, "COM", -1, -1);
    const Handle table = kit.create(kNone, Kind::Panel, "modules", -1, -1);
    const std::vector<std::string> ports = {"not connected", "ttyUSB0", "ttyUSB1"};
    const std::vector<std::string> actions = {"Restart", "Upgrade"};

    // Each popup shown takes one answer from the front. The 5 is beyond the three ports and counts
    // as a dismissal, yet is still used up, leaving 1 for the table's menu.
    kit.scriptPopupAnswers({2, 5, 1});
    EXPECT_EQ(kit.popupMenu(port, ports), 2);
    EXPECT_EQ(kit.popupMenu(port, ports), -1) << "an answer beyond the items";
    // No such component: nothing shown, and the script's answer is kept.
    EXPECT_EQ(kit.popupMenu(table + 1, ports), -1);
    EXPECT_EQ(kit.popupMenu(table, actions), 1);
    EXPECT_EQ(kit.popupMenu(table, actions), -1) << "an empty script dismisses";

    std::vector<Handle> askedUnder;
    // For the port it picks the last item, 3 - 1 = 2; for the table it answers 7, beyond the two
    // actions. The popup the script answers must not reach it, so askedUnder holds two entries
    // after three popups.
    kit.setPopupResponder([&](Handle under, const std::vector<std::string>& items) {
        askedUnder.push_back(under);
        return under == port ? static_cast<int>(items.size()) - 1 : 7;
    });
    kit.scriptPopupAnswers({0});
    EXPECT_EQ(kit.popupMenu(table, actions), 0) << "the script goes before the responder";
    EXPECT_EQ(kit.popupMenu(port, ports), 2);
    EXPECT_EQ(kit.popupMenu(table, actions), -1) << "a responder's answer beyond the items";
    EXPECT_THAT(askedUnder, ElementsAre(port, table));

    const auto history = kit.popupHistory();
    // Seven popups were shown: four before the responder was set and three after. Dismissed ones
    // are logged too, but the one under an unknown component is not, so index 2 is the first menu
    // under the table.
    ASSERT_EQ(history.size(), 7u);
    EXPECT_EQ(history[0].under, port);
    EXPECT_EQ(history[2].under, table);
    EXPECT_EQ(history[2].items, actions);
    EXPECT_EQ(kit.shownPopups().front(), ports);
}

TEST(MemoryKitMouse, ControlsGiveTheHandlersAnswers) {
    MemoryKit kit;
    const Handle button = kit.create(kNone, Kind::Button, "Search", -1, -1);
    const Handle other = kit.create(kNone, Kind::Button, "Stop", -1, -1);
    std::vector<int> events;
    // Different answers for press and release show which one a control passes on: click gives the
    // release's 1, pressMouse the press's 2.
    kit.setHandler(button, [&](Handle, int event) {
        events.push_back(event);
        return event == kLeftButtonDown ? 2 : 1;
    });

    EXPECT_EQ(kit.releaseMouse(button), 0) << "no press to end";
    EXPECT_THAT(events, IsEmpty());
    EXPECT_EQ(kit.click(button), 1);
    EXPECT_EQ(kit.pressMouse(button), 2);
    // Releasing over another component ends the press as cancelled. The button's handler is told,
    // but its answer 1 is dropped and 0 comes back.
    EXPECT_EQ(kit.releaseMouse(other), 0);
    EXPECT_EQ(kit.releaseMouse(button), 0) << "the press already ended";
    EXPECT_THAT(events,
                ElementsAre(kLeftButtonDown, kLeftButtonUp, kLeftButtonDown, kPressCancelled));
}

TEST(MemoryKitHandOff, NothingRunsAfterTheLoopHasEnded) {
    MemoryKit kit(Threading::HandOff);
    bool ranInLoop = false;
    bool ranAfter = false;
    // Tasks posted before run() wait in the queue and are taken in order, so this one runs ahead
    // of the close.
    kit.postToLoop([&] { ranInLoop = true; });
    kit.closeMainWindow();
    kit.postToLoop([&] { ranAfter = true; });  // queued behind the close
    kit.run();
    kit.postToLoop([&] { ranAfter = true; });
    kit.closeMainWindow();
    kit.run();  // a second run returns at once
    EXPECT_TRUE(ranInLoop);
    EXPECT_FALSE(ranAfter);
}

// The stretch in which this test's program bars kit calls.
thread_local bool callsBarred = false;

// Misuse the kit asserts on in debug builds; release builds go on.
TEST(MemoryKitDeathTest, MisuseAssertsInDebugBuilds) {
    // This style starts the child process afresh instead of only forking, which suits cases that
    // start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    barCallsWhile([] { return callsBarred; });
    using Misuse = void (*)(MemoryKit & kit, Handle component);
    struct Case {
        const char* what;
        Threading threading;
        bool onWorker;
        Misuse misuse;
        const char* message;
    };
    // The barred calls are made on the window thread, so only the bar can stop them. The worker
    // cases need HandOff, because the Direct form accepts calls from any thread.
    const Case cases[] = {
        {"a text call where the program bars them", Threading::Direct, false,
         [](MemoryKit& kit, Handle component) {
             callsBarred = true;
             kit.setText(component, "x");
         },
         "bars kit calls"},
        {"a window-thread call where the program bars them", Threading::HandOff, false,
         [](MemoryKit& kit, Handle component) {
             callsBarred = true;
             kit.layout(component);
         },
         "bars kit calls"},
        {"create from a worker", Threading::HandOff, true,
         [](MemoryKit& kit, Handle component) {
             kit.create(component, Kind::Button, "late", 0, 0);
         },
         "another thread"},
        {"a click from a worker", Threading::HandOff, true,
         [](MemoryKit& kit, Handle component) { kit.click(component); }, "another thread"},
        {"a popup from a worker", Threading::HandOff, true,
         [](MemoryKit& kit, Handle component) { kit.popupMenu(component, {"a"}); },
         "another thread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryKit kit(c.threading);
        const Handle window = kit.create(kNone, Kind::Panel, "main", -1, -1);
        const auto misuse = [&] {
            if (!c.onWorker) return c.misuse(kit, window);
            // The worker must be joined before it goes out of scope, as destroying a joinable
            // thread ends the program by itself.
            std::thread worker([&] { c.misuse(kit, window); });
            worker.join();
        };
        // In debug builds the misuse runs in a child process, so callsBarred stays false here and
        // the next case can create its window. The message must match too, so dying for another
        // reason does not pass.
        EXPECT_DEBUG_DEATH(misuse(), c.message);
    }
    // The check is set through a free function and outlasts each kit, so it is taken away for the
    // tests that follow.
    barCallsWhile(nullptr);
}

}  // namespace
}  // namespace qm4200::kit
