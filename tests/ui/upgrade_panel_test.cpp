// The upgrade panel on the headless kit: what the builder creates and where
// its buttons stand, and what the "file", "target" and "upgrade" menus post,
// store, refuse and show, with the package list and manifests read from real
// packages in a scratch directory; and the upload's bar and rate beside the
// status line as the upgrade view shows them.
#include "ui/upgrade_panel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/memory/memory_kit.h"
#include "packages/package_fixtures.h"
#include "packages/zip_writer.h"
#include "support/fake_clock.h"
#include "support/fake_serial_port.h"
#include "ui/upgrade_view.h"

namespace qm4200 {
namespace {

using testing::FakeSerialPort;
using testing::PackageScratch;
using testing::writeFile;

using Texts = std::vector<std::string>;

// Two targets, after a line that yields none. The order of the ">" lines gives the index that the
// menu and selectedTarget use: s is 0 and p is 1. The fields are the target letter, a revision,
// the image file and its version.
constexpr const char* kTwoTargets = "; test package\n>s,r2,boot.bin,0.9\n>p,r3,img.bin,1.4\n";

class UpgradePanel : public ::testing::Test {
  protected:
    UpgradePanel() {
        // The page has to exist first, since the builder hangs its panel under it.
        page = kit.create(kit::kNone, kit::Kind::Panel, "page", -1, -1);
        buildUpgradePanel(ui, page);
    }

    kit::ComponentRecord look(kit::Handle component) const { return kit.record(component); }

    // Packages with nothing in them, listed as at start-up.
    void offerPackages(const Texts& names) {
        for (const std::string& name : names) writeFile(scratch / name, zipPackage({}));
        ASSERT_EQ(packages.listPackages(), 1);
    }
    // A package with this manifest, listed, and its manifest read as the worker
    // does for targets 'p' and 's'.
    void readPackage(const std::string& name, const std::string& manifest) {
        writeFile(scratch / name, zipPackage({{"manifest.txt", manifest}}));
        ASSERT_EQ(packages.listPackages(), 1);
        ASSERT_EQ(packages.readManifest(name, "ps", console), ManifestResult::Read);
    }
    // Clicks the button and answers its menu (-1 dismisses it).
    int choose(kit::Handle button, int answer) {
        kit.scriptPopupAnswers({answer});
        return kit.click(button);
    }
    Texts lastMenu() const { return kit.shownPopups().back(); }
    // The window's console, as the main window makes it.
    void addConsole() {
        ui.handles.consoleText =
            kit.create(page, kit::Kind::Edit, "console", 0, 9, kit::kMultiLine);
    }
    std::string consoleText() { return kit.getText(ui.handles.consoleText); }
    // An upgrade step is waiting for a manager pass (0, as at start, and
    // UpgradeCommand::None are none).
    bool stepStored() const {
        return state.directory.pendingUpgrade.load() != UpgradeCommand::None;
    }
    std::string statusLine() { return kit.getText(ui.handles.statusLine); }

    PackageScratch scratch;
    kit::MemoryKit kit;
    SharedState state;
    FakeSerialPort port;
    CapturingConsole console;
    Packages packages{scratch.path(), scratch.path()};
    SerialPortChoice portChoice{port, state};
    Ui ui{kit, state, portChoice, [this](std::string_view text) { console.write(text); }, packages};
    kit::Handle page = kit::kNone;
    const UpgradeButtons& buttons = ui.upgradeButtons;
};

TEST_F(UpgradePanel, FramesComponentsAndInitialTextsAsBuilt) {
    ASSERT_EQ(look(page).children.size(), 1u);
    const kit::Handle panel = look(page).children[0];
    EXPECT_EQ(look(panel).kind, kit::Kind::Panel);
    EXPECT_EQ(look(panel).name, "Data");
    EXPECT_EQ(look(panel).column, 0);
    EXPECT_EQ(look(panel).row, 5);

    const std::vector<kit::Handle> frames = look(panel).children;
    const char* frameNames[] = {"buttons", "status bits", "status"};
    ASSERT_EQ(frames.size(), 3u);
    for (int row = 0; row < 3; ++row) {
        const kit::ComponentRecord frame = look(frames[static_cast<std::size_t>(row)]);
        EXPECT_EQ(frame.kind, kit::Kind::HiddenFrame);
        EXPECT_EQ(frame.name, frameNames[row]);
        EXPECT_EQ(frame.column, 0);
        EXPECT_EQ(frame.row, row);
    }

    struct Expected {
        kit::Handle component;
        std::size_t frame;
        kit::Kind kind;
        std::string text;
        int column;
        int width;
        int height;
        unsigned style;
        kit::Colour colour;
    };
    using kit::kKindDefault;
    using kit::kOneTextLine;
    const unsigned flagStyle = kit::kReadOnly | kit::kTextCentred;
    const auto flag = [&](std::size_t i) { return ui.handles.flagCells[i]; };
    const Expected expected[] = {
        // Each button as wide as its longest caption.
        {buttons.file, 0, kit::Kind::Button, "file", 0, 128, kKindDefault, 0, kit::kInheritColour},
        {buttons.target, 0, kit::Kind::Button, "target", 1, 88, kKindDefault, 0,
         kit::kInheritColour},
        {ui.handles.moduleField, 0, kit::Kind::Edit, "", 2, 150, kOneTextLine, kit::kSingleLine,
         kit::kWhite},
        {buttons.upgrade, 0, kit::Kind::Button, "upgrade", 3, 88, kKindDefault, 0,
         kit::kInheritColour},
        {flag(0), 1, kit::Kind::Edit, "in-boot", 0, 60, kOneTextLine, flagStyle,
         kit::kInheritColour},
        {flag(1), 1, kit::Kind::Edit, "manager", 1, 60, kOneTextLine, flagStyle,
         kit::kInheritColour},
        {flag(2), 1, kit::Kind::Edit, "erased", 2, 60, kOneTextLine, flagStyle,
         kit::kInheritColour},
        {flag(3), 1, kit::Kind::Edit, "bad-addr", 3, 60, kOneTextLine, flagStyle,
         kit::kInheritColour},
        {flag(4), 1, kit::Kind::Edit, "bad-crc", 4, 60, kOneTextLine, flagStyle,
         kit::kInheritColour},
        {ui.handles.statusLine, 2, kit::Kind::Edit, "upgrade status", 0, 550, kOneTextLine,
         kit::kReadOnly, kit::kWhite},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.text + " in column " + std::to_string(e.column));
        const kit::ComponentRecord r = look(e.component);
        EXPECT_EQ(r.parent, frames[e.frame]);
        EXPECT_EQ(r.kind, e.kind);
        EXPECT_EQ(r.text, e.text);
        EXPECT_EQ(r.column, e.column);
        EXPECT_EQ(r.row, 0);
        EXPECT_EQ(r.width, e.width);
        EXPECT_EQ(r.height, e.height);
        EXPECT_EQ(r.style, e.style);
        EXPECT_EQ(r.colour, e.colour);
        EXPECT_EQ(r.align, kit::Align::Centre);
        EXPECT_EQ(r.valign, kit::VAlign::Centre);
        EXPECT_EQ(static_cast<bool>(r.handler), e.kind == kit::Kind::Button);
    }
    EXPECT_EQ(look(ui.handles.moduleField).name, "module");

    EXPECT_EQ(ui.fileLabel, "file");
    EXPECT_EQ(ui.targetLabel, "target");
    EXPECT_EQ(state.selectedTarget.load(), -1);
    EXPECT_EQ(state.directory.pendingUpgrade.load(), UpgradeCommand::None);
    EXPECT_TRUE(state.pending.empty());
}

// Ticked, the bus work takes the fast link; the status line marks an upload
// made on it beside its own text, and only an upload.
TEST_F(UpgradePanel, FastLinkTickSetsTheFlagAndMarksTheUploadsStatusLine) {
    const kit::Handle box = ui.handles.fastLinkCheck;
    const kit::ComponentRecord r = look(box);
    EXPECT_EQ(r.kind, kit::Kind::CheckButton);
    EXPECT_EQ(r.text, "fast link");
    EXPECT_EQ(r.parent, look(buttons.upgrade).parent);
    EXPECT_EQ(r.column, 4);
    EXPECT_EQ(kit.getValue(box), 0);
    EXPECT_FALSE(state.fastLink.load());

    UpgradeView view{ui};
    const UpgradeActivity sending{UpgradeStage::Sending, 1504, 2048};
    view.activity(sending);
    EXPECT_EQ(statusLine(), "programming... 1504 bytes of 2048");

    kit.click(box);
    EXPECT_TRUE(state.fastLink.load());
    view.activity(sending);
    EXPECT_EQ(statusLine(), "programming... 1504 bytes of 2048 [fast link]");
    view.activity(UpgradeActivity{UpgradeStage::Programming});
    EXPECT_EQ(statusLine(), "programming... [fast link]");
    view.activity(UpgradeActivity{UpgradeStage::Erasing});
    EXPECT_EQ(statusLine(), "erasing...");

    kit.click(box);
    EXPECT_FALSE(state.fastLink.load());
    view.activity(sending);
    EXPECT_EQ(statusLine(), "programming... 1504 bytes of 2048");
}

TEST_F(UpgradePanel, ButtonsLookPressedAndOpenTheirMenuOnlyOnAReleaseOverThemselves) {
    for (const kit::Handle button : {buttons.file, buttons.target, buttons.upgrade}) {
        SCOPED_TRACE(look(button).text);
        // Taken anew for each button, because the history keeps growing through the loop.
        const std::size_t shown = kit.popupHistory().size();
        EXPECT_EQ(kit.pressMouse(button), 0);
        EXPECT_EQ(look(button).border, kit::Border::Sunken);
        EXPECT_EQ(kit.popupHistory().size(), shown) << "nothing opens on the press";

        // Released over another component: no menu, and the button does not stay sunken.
        kit.releaseMouse(ui.handles.statusLine);
        EXPECT_EQ(look(button).border, kit::Border::Raised);
        EXPECT_EQ(kit.popupHistory().size(), shown);

        // The release over the button itself opens the menu. Dismissing it leaves the captions and
        // the state as they were for the next button.
        EXPECT_EQ(choose(button, -1), 1);
        EXPECT_EQ(look(button).border, kit::Border::Raised);
        ASSERT_EQ(kit.popupHistory().size(), shown + 1);
        EXPECT_EQ(kit.popupHistory().back().under, button);
    }
}

TEST(FileCaption, KeepsFourteenCharactersAndCutsLongerNamesToElevenAndDots) {
    struct Case {
        std::string name;
        std::string caption;
    };
    // The limit is in bytes: "abcdefghij.zip" has 14 and stays whole, "abcdefghijk.zip" has 15 and
    // becomes 11 bytes plus three dots, again 14. The "ü" takes two bytes. After ten letters it
    // would fill bytes 11 and 12, so the cut moves back to 10; after nine it ends at byte 11 and
    // is kept. That last name has only 14 characters but 15 bytes, so it is cut.
    const Case cases[] = {
        {"fw.zip", "fw.zip"},
        {"abcdefghij.zip", "abcdefghij.zip"},
        {"abcdefghijk.zip", "abcdefghijk..."},
        {"a.zip", "a.zip"},
        {std::string(95, 'x') + ".zip", "xxxxxxxxxxx..."},
        // Cut between characters: an "ü" across the eleventh byte goes whole.
        {"abcdefghij\xC3\xBC.zip", "abcdefghij..."},
        {"abcdefghi\xC3\xBC.zip", "abcdefghi\xC3\xBC..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileCaption(c.name), c.caption) << c.name;
    }
}

TEST_F(UpgradePanel, FileMenuOffersTheListedPackagesAndPostsTheChosenOne) {
    offerPackages({"fw.zip", "abcdefghij.zip", "abcdefghijk.zip", "a.zip", "notes.txt"});
    const Texts listed = {"a.zip", "abcdefghij.zip", "abcdefghijk.zip", "fw.zip"};
    struct Choice {
        int index;
        std::string caption;
    };
    // In this order: a short caption after a cut one leaves nothing of the longer.
    const Choice choices[] = {
        {3, "fw.zip"},
        {1, "abcdefghij.zip"},
        {2, "abcdefghijk..."},
        {0, "a.zip"},
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(choose(buttons.file, c.index), 1);
        EXPECT_EQ(lastMenu(), listed);
        EXPECT_EQ(state.pending.take(),
                  Request::readManifest(c.index, listed[static_cast<std::size_t>(c.index)]));
        EXPECT_EQ(look(buttons.file).text, c.caption);
        EXPECT_EQ(ui.fileLabel, c.caption);
    }
}

TEST_F(UpgradePanel, WithoutPackagesBothMenusAreEmptyAndNothingCanBeChosen) {
    writeFile(scratch / "notes.txt", std::string("not a package"));
    EXPECT_EQ(packages.listPackages(), 0);

    // Answer 0 points at an entry the empty menu does not have, so the handler must check the
    // index against the list and not only for -1.
    EXPECT_EQ(choose(buttons.file, 0), 1);
    EXPECT_EQ(lastMenu(), Texts{});
    EXPECT_TRUE(state.pending.empty());
    EXPECT_EQ(look(buttons.file).text, "file");

    // The target menu is empty for its own reason: no manifest has been read, so there are no
    // targets to offer.
    EXPECT_EQ(choose(buttons.target, 0), 1);
    EXPECT_EQ(lastMenu(), Texts{});
    EXPECT_EQ(state.selectedTarget.load(), -1);
    EXPECT_EQ(look(buttons.target).text, "target");
    EXPECT_EQ(statusLine(), "upgrade status");
}

TEST_F(UpgradePanel, UpgradeStepBeforeAnyTargetAsksForOneAndStoresNothing) {
    EXPECT_EQ(choose(buttons.upgrade, 1), 1);  // "erase"
    EXPECT_EQ(lastMenu(), (Texts{"enter bootloader", "erase", "program", "exit bootloader",
                                 "upgrade", "upgrade all modules"}));
    EXPECT_EQ(statusLine(), "select a file and target");
    EXPECT_EQ(state.directory.pendingUpgrade.load(), UpgradeCommand::None);
    EXPECT_TRUE(state.pending.empty());
}

TEST_F(UpgradePanel, TargetFromTheManifestSetsIndexCaptionAndStatusLine) {
    readPackage("fw.zip", kTwoTargets);

    EXPECT_EQ(choose(buttons.target, 1), 1);
    EXPECT_EQ(lastMenu(), (Texts{"s boot.bin 0.9", "p img.bin 1.4"}));
    EXPECT_EQ(state.selectedTarget.load(), 1);
    EXPECT_EQ(look(buttons.target).text, "target: p");
    EXPECT_EQ(ui.targetLabel, "target: p");
    EXPECT_EQ(statusLine(), "p r3 img.bin 1.4");
    EXPECT_TRUE(state.pending.empty()) << "a target needs no request";

    // Another package clears the choice: it named an entry of the package
    // read before, and would flash that package's image.
    EXPECT_EQ(choose(buttons.file, 0), 1);
    EXPECT_EQ(state.pending.take(), Request::readManifest(0, "fw.zip"));
    EXPECT_EQ(state.selectedTarget.load(), -1);
    EXPECT_EQ(look(buttons.target).text, "target");
    EXPECT_EQ(ui.targetLabel, "target");
    EXPECT_EQ(choose(buttons.upgrade, 2), 1);
    EXPECT_EQ(statusLine(), "select a file and target");
    EXPECT_EQ(state.directory.pendingUpgrade.load(), UpgradeCommand::None);

    EXPECT_EQ(choose(buttons.target, 0), 1);
    EXPECT_EQ(state.selectedTarget.load(), 0);
    EXPECT_EQ(look(buttons.target).text, "target: s");
    EXPECT_EQ(statusLine(), "s r2 boot.bin 0.9");
}

TEST_F(UpgradePanel, UpgradeMenuStoresTheChosenStepOnceATargetIsChosen) {
    readPackage("fw.zip", kTwoTargets);
    choose(buttons.target, 1);
    state.setLinkMode(LinkMode::Manager);
    struct Step {
        int entry;
        std::int32_t code;
    };
    for (const Step& s : {Step{0, 103}, Step{1, 106}, Step{2, 107}, Step{3, 109}, Step{4, 110}}) {
        SCOPED_TRACE(s.entry);
        EXPECT_EQ(choose(buttons.upgrade, s.entry), 1);
        EXPECT_EQ(static_cast<std::int32_t>(state.directory.pendingUpgrade.load()), s.code);
        EXPECT_EQ(statusLine(), "p r3 img.bin 1.4");
        EXPECT_TRUE(state.pending.empty());
    }
}

TEST_F(UpgradePanel, UpgradeAllModulesAsksForAFileThenPostsItsName) {
    EXPECT_EQ(choose(buttons.upgrade, 5), 1);
    EXPECT_EQ(statusLine(), "select a file and target");
    EXPECT_TRUE(state.pending.empty());

    offerPackages({"fw.zip", "a.zip"});
    choose(buttons.file, 1);
    state.pending.take();
    EXPECT_EQ(choose(buttons.upgrade, 5), 1);
    EXPECT_EQ(state.pending.take(), Request::upgradeAll("fw.zip"));
    EXPECT_EQ(state.directory.pendingUpgrade.load(), UpgradeCommand::None)
        << "no manager step is ordered";
}

TEST_F(UpgradePanel, AStepOrderedWhileTheWorkerRunsOneIsRefusedAndSaidSo) {
    readPackage("fw.zip", kTwoTargets);
    choose(buttons.target, 1);
    addConsole();
    state.setLinkMode(LinkMode::Manager);
    state.upgradeStepRunning = true;

    EXPECT_EQ(choose(buttons.upgrade, 2), 1);

    EXPECT_FALSE(stepStored());
    EXPECT_EQ(statusLine(), kStepRunningText);
    EXPECT_EQ(kit.getText(ui.handles.consoleText), std::string(kStepRunningText) + "\r\n");
}

// The upgrade of every module drives the manager passes itself: a step ordered
// meanwhile would be carried out in the middle of one module's upgrade.
TEST_F(UpgradePanel, AStepOrderedWhileEveryModuleIsUpgradedIsRefusedAndSaidSo) {
    readPackage("fw.zip", kTwoTargets);
    choose(buttons.target, 1);
    addConsole();
    state.setLinkMode(LinkMode::Manager);
    state.post(Request::upgradeAll("fw.zip"));
    state.pending.takeToRun();

    EXPECT_EQ(choose(buttons.upgrade, 2), 1);
    EXPECT_FALSE(stepStored());
    const std::string refusal = "the upgrade of every module is running: order dropped";
    EXPECT_EQ(statusLine(), refusal);
    EXPECT_EQ(consoleText(), refusal + "\r\n");

    // Once the run has ended, the same order is stored.
    state.pending.finished();
    EXPECT_EQ(choose(buttons.upgrade, 2), 1);
    EXPECT_TRUE(stepStored());
}

// An order made while the bus is not with the upgrade manager would wait for
// the next manager mode and start its step then, unasked: it is refused on
// the status line and the console, and nothing is stored. Without a target
// the panel asks for one first.
TEST_F(UpgradePanel, AStepOrderedWhileTheBusIsNotWithTheManagerIsRefusedAndSaidSo) {
    readPackage("fw.zip", kTwoTargets);
    addConsole();
    const std::string refusal =
        "the bus is not with the upgrade manager: choose upgrade in a module's Actions first";
    state.setLinkMode(LinkMode::Polling);
    EXPECT_EQ(choose(buttons.upgrade, 1), 1);
    EXPECT_EQ(statusLine(), "select a file and target");
    EXPECT_EQ(consoleText(), "");

    choose(buttons.target, 1);
    for (const LinkMode mode : {LinkMode::Idle, LinkMode::Polling}) {
        for (int entry = 0; entry < 5; ++entry) {
            SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + ", entry " +
                         std::to_string(entry));
            state.setLinkMode(mode);
            kit.setText(ui.handles.consoleText, "");
            EXPECT_EQ(choose(buttons.upgrade, entry), 1);
            EXPECT_EQ(statusLine(), refusal);
            EXPECT_EQ(consoleText(), refusal + "\r\n");
            EXPECT_FALSE(stepStored());
            EXPECT_TRUE(state.pending.empty());
        }
    }

    // Once the bus is with the manager, the same order is stored.
    state.setLinkMode(LinkMode::Manager);
    kit.setText(ui.handles.consoleText, "");
    EXPECT_EQ(choose(buttons.upgrade, 1), 1);
    EXPECT_EQ(state.directory.pendingUpgrade.load(), UpgradeCommand::Erase);
    EXPECT_EQ(consoleText(), "");
}

// A stored order belongs to the manager mode it was made in: a change of link
// mode drops it, so the manager mode after it starts with nothing ordered.
// Setting the mode it is in already is no change.
TEST_F(UpgradePanel, AStoredOrderIsDroppedWhenTheLinkModeChanges) {
    readPackage("fw.zip", kTwoTargets);
    choose(buttons.target, 1);
    for (const LinkMode next : {LinkMode::Idle, LinkMode::Polling}) {
        SCOPED_TRACE(static_cast<int>(next));
        state.setLinkMode(LinkMode::Manager);
        choose(buttons.upgrade, 1);
        ASSERT_EQ(state.directory.pendingUpgrade.load(), UpgradeCommand::Erase);
        state.setLinkMode(LinkMode::Manager);
        EXPECT_EQ(state.directory.pendingUpgrade.load(), UpgradeCommand::Erase);

        state.setLinkMode(next);
        EXPECT_EQ(state.directory.pendingUpgrade.load(), UpgradeCommand::None);
        state.setLinkMode(LinkMode::Manager);
        EXPECT_EQ(state.directory.pendingUpgrade.load(), UpgradeCommand::None);
    }
}

// "file" lists the working directory's packages each time it is pressed, and
// the request names the package chosen: listed again before the worker took
// it, the list may hold another package at that place.
TEST_F(UpgradePanel, FileListsThePackagesAfreshAndPostsTheChosenOneByName) {
    offerPackages({"fw.zip"});
    writeFile(scratch / "new.zip", zipPackage({}));

    EXPECT_EQ(choose(buttons.file, 1), 1);
    EXPECT_EQ(lastMenu(), (Texts{"fw.zip", "new.zip"}));
    EXPECT_EQ(look(buttons.file).text, "new.zip");

    // Another package sorts before it while the request waits.
    writeFile(scratch / "a.zip", zipPackage({}));
    EXPECT_EQ(choose(buttons.file, -1), 1);
    EXPECT_EQ(lastMenu(), (Texts{"a.zip", "fw.zip", "new.zip"}));
    const Request posted = state.pending.take();
    EXPECT_EQ(posted.packageName, "new.zip");
    EXPECT_EQ(packages.list.packageName(posted.packageIndex), "fw.zip") << "the index moved on";

    // One removed is no longer offered.
    std::filesystem::remove(scratch / "fw.zip");
    choose(buttons.file, -1);
    EXPECT_EQ(lastMenu(), (Texts{"a.zip", "new.zip"}));
}

// The buttons keep their places, and those of the components beside them,
// whatever their captions say: the longest "file" caption (14 characters)
// and "target: p" fit the widths they were given.
TEST_F(UpgradePanel, LongerCaptionsMoveNothing) {
    readPackage("abcdefghijklmnop.zip", kTwoTargets);
    kit.layout(page);
    kit.show(page);
    const kit::Handle placed[] = {buttons.file, buttons.target, ui.handles.moduleField,
                                  buttons.upgrade, ui.handles.fastLinkCheck};
    std::vector<kit::Rect> before;
    for (const kit::Handle component : placed) before.push_back(look(component).placed);
    for (std::size_t k = 1; k < before.size(); ++k) ASSERT_GT(before[k].x, before[k - 1].x);

    choose(buttons.file, 0);
    choose(buttons.target, 1);
    ASSERT_EQ(look(buttons.file).text, "abcdefghijk...");
    ASSERT_EQ(look(buttons.target).text, "target: p");
    kit.layout(page);

    for (std::size_t k = 0; k < before.size(); ++k) {
        SCOPED_TRACE(look(placed[k]).name);
        EXPECT_EQ(look(placed[k]).placed, before[k]);
    }
}

TEST_F(UpgradePanel, DismissedMenusChangeNothing) {
    readPackage("fw.zip", kTwoTargets);
    state.setLinkMode(LinkMode::Manager);
    choose(buttons.file, 0);
    state.pending.take();
    choose(buttons.target, 1);
    choose(buttons.upgrade, 2);

    for (const kit::Handle button : {buttons.file, buttons.target, buttons.upgrade}) {
        SCOPED_TRACE(look(button).text);
        EXPECT_EQ(choose(button, -1), 1);
        EXPECT_TRUE(state.pending.empty());
        EXPECT_EQ(look(buttons.file).text, "fw.zip");
        EXPECT_EQ(look(buttons.target).text, "target: p");
        EXPECT_EQ(state.selectedTarget.load(), 1);
        EXPECT_EQ(state.directory.pendingUpgrade.load(), UpgradeCommand::Program);
        EXPECT_EQ(statusLine(), "p r3 img.bin 1.4");
    }
}

TEST_F(UpgradePanel, ATargetWhoseSlotEndedTheManifestReadWhileTheMenuWasOpenIsNotChosen) {
    readPackage("fw.zip", kTwoTargets);
    // The worker reads a package with one target while the user looks at the menu
    // of two and picks the second.
    kit.setPopupResponder([this](kit::Handle, const Texts&) {
        // Replaces the two targets with one while the click is still waiting for its answer, as
        // the worker could do from its own thread.
        readPackage("one.zip", ">p,r3,img.bin,1.5\n");
        // Valid in the menu of two that was shown, but past the end of the new list, whose only
        // index is 0. The handler must check the answer against the manifest as it is after the
        // menu closes.
        return 1;
    });
    // Clicked directly and not through choose, which would script an answer of its own next to the
    // responder.
    EXPECT_EQ(kit.click(buttons.target), 1);
    // Confirms that the second manifest really was read during the click; without it the checks
    // below would not test the changed list.
    EXPECT_EQ(packages.manifest.targetItems(), Texts{"p img.bin 1.5"});
    EXPECT_EQ(state.selectedTarget.load(), -1);
    EXPECT_EQ(look(buttons.target).text, "target");
    EXPECT_EQ(statusLine(), "upgrade status");
}

TEST_F(UpgradePanel, TheUploadsBarAndRateStandBesideTheStatusLine) {
    const kit::Handle status = look(ui.handles.statusLine).parent;
    const kit::ComponentRecord bar = look(ui.handles.uploadBar);
    const kit::ComponentRecord rate = look(ui.handles.uploadRate);
    EXPECT_EQ(bar.parent, status);
    EXPECT_EQ(bar.kind, kit::Kind::ProgressBar);
    EXPECT_EQ(bar.column, 1);
    EXPECT_EQ(bar.value, 0);
    EXPECT_EQ(rate.parent, status);
    EXPECT_EQ(rate.kind, kit::Kind::Edit);
    EXPECT_EQ(rate.column, 2);
    EXPECT_EQ(rate.style, kit::kReadOnly);
    EXPECT_EQ(rate.text, "");
}

// The view on the built panel, told an upload of 64 KiB at 320 B/s with its
// times taken from a virtual clock.
TEST_F(UpgradePanel, TheUploadShowsItsShareAndRateThenItsWholeTimeAndRate) {
    UpgradeView view(ui);
    testing::FakeClock clock;
    const auto bar = [this] { return kit.getValue(ui.handles.uploadBar); };
    const auto rate = [this] { return kit.getText(ui.handles.uploadRate); };
    const auto block = [&](long sent, long total) {
        clock.sleepFor(std::chrono::milliseconds(100));
        view.activity({UpgradeStage::Sending, sent, total, clock.now()});
    };

    view.activity({UpgradeStage::Erasing, 0, 0, clock.now()});
    view.activity({UpgradeStage::Programming, 0, 0, clock.now()});
    EXPECT_EQ(bar(), 0);
    EXPECT_EQ(rate(), "");
    for (long sent = 32; sent <= 4096; sent += 32) block(sent, 65536);
    // The status line keeps its own text; the rest stands beside it.
    EXPECT_EQ(statusLine(), "programming... 4096 bytes of 65536");
    EXPECT_EQ(bar(), 6);
    EXPECT_EQ(rate(), "320 B/s, 3:12 left");

    for (long sent = 4128; sent <= 65536; sent += 32) block(sent, 65536);
    EXPECT_EQ(bar(), 100);
    EXPECT_EQ(rate(), "done in 3:25, 2.6 kbit/s");
    view.resultReported(StepResult{UpgradeResult::ProgrammingDone});
    EXPECT_EQ(statusLine(), "programming done");
    EXPECT_EQ(bar(), 100) << "a finished upload stays shown";

    // The next upload is cut by a refused block: the bar stays where it
    // stopped, with no time left beside it; the step after empties it.
    view.activity({UpgradeStage::Programming, 0, 0, clock.now()});
    EXPECT_EQ(bar(), 0);
    EXPECT_EQ(rate(), "");
    block(32, 64);
    EXPECT_EQ(bar(), 50);
    view.resultReported(StepResult{UpgradeResult::SequenceTrouble});
    EXPECT_EQ(statusLine(), "sequence trouble");
    EXPECT_EQ(bar(), 50);
    EXPECT_EQ(rate(), "");
    view.activity({UpgradeStage::EnteringBootloader, 0, 0, clock.now()});
    EXPECT_EQ(bar(), 0);
}

}  // namespace
}  // namespace qm4200
