// The upgrade sequence against a small scripted manager on the fake port, with
// the upgrade panel's view on the memory kit: what each ordered step sends and
// shows, in order; the programming run's blocks and results; the flag colours;
// the discovery's upkeep of the module field; the bounded erase waits, the
// erase's time told while it waits, and the stop, all in virtual time.
#include "upgrade/upgrade_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/action_codes.h"
#include "kit/memory/memory_kit.h"
#include "packages/package_fixtures.h"
#include "packages/zip_writer.h"
#include "present/upgrade_texts.h"
#include "ui/upgrade_view.h"
#include "upgrade/fake_manager.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::describe;
using testing::FakeClock;
using testing::FakeManager;
using testing::FakeSerialPort;
using testing::kIdentity;
using testing::kPresenceChecks;
using Lines = std::vector<std::string>;

// The memory kit, noting every text written to a component together with the
// number of requests on the port at that moment, so texts and frames read as
// one timeline.
class TimelineKit final : public kit::Kit {
  public:
    // A text whose requestsBefore is n was written after frame n-1, counted from 0, and before
    // frame n. The number is an index into the port's frames, so it holds only as long as those
    // frames are kept; forget() therefore clears both lists together.
    struct Text {
        std::size_t requestsBefore;
        kit::Handle component;
        std::string text;
    };

    // Neither object is owned. Both must outlive the wrapper, which the fixture ensures by
    // declaring the port and the memory kit before it.
    TimelineKit(kit::MemoryKit& memory, const FakeSerialPort& port)
        : memory_(memory), port_(port) {}

    std::vector<Text> texts;

    kit::Handle create(kit::Handle parent, kit::Kind kind, std::string_view name, int column,
                       int row, unsigned style) override {
        return memory_.create(parent, kind, name, column, row, style);
    }
    void setSize(kit::Handle c, int width, int height) override {
        memory_.setSize(c, width, height);
    }
    void setAlignment(kit::Handle c, kit::Align h, kit::VAlign v) override {
        memory_.setAlignment(c, h, v);
    }
    void setMargins(kit::Handle c, int left, int top, int right, int bottom) override {
        memory_.setMargins(c, left, top, right, bottom);
    }
    void setColour(kit::Handle c, kit::Colour colour) override { memory_.setColour(c, colour); }
    void setBorder(kit::Handle c, kit::Border border) override { memory_.setBorder(c, border); }
    void setFont(kit::Handle c, kit::FontOption font) override { memory_.setFont(c, font); }
    void setText(kit::Handle c, std::string_view text) override {
        // Only texts that come through this wrapper are noted. The fixture prepares texts by
        // calling the memory kit directly, so a prepared text never shows up in timeline().
        texts.push_back({port_.requests().size(), c, std::string(text)});
        memory_.setText(c, text);
    }
    // Appended text is passed on without a note, so lines added to a console this way are absent
    // from timeline() and have to be checked on the component's own text.
    void appendText(kit::Handle c, std::string_view text) override { memory_.appendText(c, text); }
    std::string getText(kit::Handle c) override { return memory_.getText(c); }
    void setValue(kit::Handle c, int value) override { memory_.setValue(c, value); }
    int getValue(kit::Handle c) override { return memory_.getValue(c); }
    void setPlot(kit::Handle c, const kit::PlotData& data) override { memory_.setPlot(c, data); }
    kit::PlotData getPlot(kit::Handle c) override { return memory_.getPlot(c); }
    void setHandler(kit::Handle c, kit::Handler handler) override {
        memory_.setHandler(c, std::move(handler));
    }
    int popupMenu(kit::Handle under, const std::vector<std::string>& items) override {
        return memory_.popupMenu(under, items);
    }
    void redraw(kit::Handle c) override { memory_.redraw(c); }
    void layout(kit::Handle c) override { memory_.layout(c); }
    void show(kit::Handle c) override { memory_.show(c); }
    void hide(kit::Handle c) override { memory_.hide(c); }
    int run() override { return memory_.run(); }
    void shutdown() override { memory_.shutdown(); }

  private:
    kit::MemoryKit& memory_;
    const FakeSerialPort& port_;
};

// The port's virtual clock, with a stop that comes at the start of a wait of a
// chosen length, as a closing window clears the run flag during that wait.
class InterruptedClock final : public LinkClock {
  public:
    // Wraps the fixture's port clock, so a wait asked for here still moves the same virtual time
    // and is still recorded in the sleeps that longWaits() reads.
    InterruptedClock(FakeClock& clock, SharedState& shared) : clock_(clock), shared_(shared) {}
    // Takes the exact length of the wait to interrupt, not a moment in time: the stop comes with
    // the first wait of that length, whenever it is slept.
    void stopDuring(std::chrono::milliseconds wait) { stopAt_ = wait; }

    std::chrono::milliseconds now() const override { return clock_.now(); }
    bool sleepFor(std::chrono::milliseconds wait) override {
        // While no length was chosen, stopAt_ is empty and equals no wait, so the clock behaves as
        // the plain one. The stop is requested before the sleep is passed on, so the inner clock
        // already finds the run flag cleared when the wait starts.
        if (stopAt_ == wait) shared_.requestStop();
        return clock_.sleepFor(wait);
    }

  private:
    FakeClock& clock_;
    SharedState& shared_;
    std::optional<std::chrono::milliseconds> stopAt_;
};

// The cells in the order in which every expected list of colours is written. By the FlagCells
// cases their status bits are 0x80, 0x40, 0x01, 0x08 and 0x02, so the list G, G, C, C, C stands
// for status 0xC0.
const std::array<std::string, kFlagCells> kFlagNames = {"in-boot", "manager", "erased", "bad-addr",
                                                        "bad-crc"};
// Three entries with the targets p, s and q. The packages built by usePackage() hold no
// "none.bin", so q can be chosen like the others but its image cannot be opened.
constexpr const char* kManifest =
    ">p,DEV-A,img.bin,B7\n>s,DEV-B,img.bin,B8\n>q,DEV-C,none.bin,B9\n";

// The sequence on a found manager serving 'p', 'q' and 's', with the package
// "fw.zip" read (entries p and s take "img.bin", q names a member it lacks).
// Public, so that the cases of a table can set it up.
class UpgradeSequenceTest : public ::testing::Test {
  public:
    UpgradeSequenceTest() {
        // The port's clock and the interrupting wrapper are separate objects, and the wrapper does
        // not hand its flag on, so each is given the run flag. A clock left without it would not
        // learn of a stop from shared.
        port.clock().setRunFlag(shared.running);
        clock.setRunFlag(shared.running);
        // Every frame the sequence sends is answered by the scripted manager, which runs inside
        // the send. Its hooks onBlock and onStatus can thus change shared state in the middle of a
        // step.
        port.setResponder([this](const Bytes& request) { return manager.answer(request); });
        diagnostics.setUserConsole([this](std::string_view text) { appendToConsole(ui, text); });

        const kit::Handle window = memory.create(kit::kNone, kit::Kind::Panel, "window", -1, -1);
        // Storing the handles in screen fills ui.handles, since screen is a reference to it. The
        // components are made by the memory kit, and the wrapper reaches the same ones because it
        // passes each handle on unchanged.
        screen.consoleText =
            memory.create(window, kit::Kind::Edit, "console", 0, 3, kit::kMultiLine);
        screen.moduleField = memory.create(window, kit::Kind::Edit, "module", 0, 0);
        for (int k = 0; k < kFlagCells; ++k) {
            screen.flagCells[k] = memory.create(window, kit::Kind::Edit, kFlagNames[k], k, 1,
                                                kit::kReadOnly | kit::kTextCentred);
            // Each cell carries its own name as text, which the colour and redraw checks leave out
            // of account. It is written past the wrapper, so the timeline starts empty.
            memory.setText(screen.flagCells[k], kFlagNames[k]);
        }
        screen.statusLine = memory.create(window, kit::Kind::Edit, "status", 0, 2, kit::kReadOnly);
        memory.setText(screen.statusLine, "upgrade status");
        screen.uploadBar = memory.create(window, kit::Kind::ProgressBar, "upload progress", 1, 2);
        screen.uploadRate = memory.create(window, kit::Kind::Edit, "upload rate", 2, 2);

        // The manager found and its targets known; discovery between two cycles,
        // so a pass sends nothing of its own.
        state.managerAddress = 1;
        // The list includes q although the scripted manager itself reports only p and s. It is the
        // list handed to readManifest() with the package, so the q entry has a known target behind
        // it.
        state.deviceTarget.append("pqs");
        // This state sends nothing here because the device table is empty. With the manager in the
        // first slot the same state sends "presence 1", as two of the Discovery cases show.
        state.discoveryState = kPresenceChecks;
        shared.setLinkMode(LinkMode::Manager);
        usePackage(Bytes{'\r', '\n', 0x1A, 0x00, 0xFF});
    }

    // Writes "fw.zip" holding the manifest and the image "img.bin", and reads its manifest.
    void usePackage(const Bytes& bytes) {
        // Kept so that a test can compare what the target received with what the package held.
        // usePackageBytes() does not set it, so the comparison holds only after usePackage().
        image = bytes;
        const std::vector<ZipMember> members = {
            {"manifest.txt", kManifest}, {"img.bin", std::string(bytes.begin(), bytes.end())}};
        testing::writeFile(scratch / "fw.zip", zipPackage(members));
        // ASSERT_EQ can stand only in a function returning void, and a failure leaves just this
        // helper: the constructor or test that called it runs on.
        ASSERT_EQ(packages.readManifest("fw.zip", state.deviceTarget.view(), console),
                  ManifestResult::Read);
    }
    // Writes "fw.zip" from these bytes and reads its manifest.
    void usePackageBytes(const ZipBytes& bytes) {
        testing::writeFile(scratch / "fw.zip", bytes);
        ASSERT_EQ(packages.readManifest("fw.zip", state.deviceTarget.view(), console),
                  ManifestResult::Read);
    }
    void choose(char target) {
        for (int k = 0; k < kManifestSlots; ++k) {
            // A target that is not in the manifest leaves the earlier choice as it was, and of two
            // slots with the same target the later one wins. Call this after the package has been
            // read, because it searches the slots the manifest filled.
            if (packages.manifest.entry(k).target == target) shared.selectedTarget = k;
        }
    }
    // One pass with the command ordered; discovery is put back between two
    // cycles first, so that it sends nothing.
    void order(UpgradeCommand command) {
        // Set before every order because a pass may move the discovery on, and a later state would
        // add its own calls to the expected timeline.
        state.discoveryState = kPresenceChecks;
        // Overwrites any command still waiting. A test about a command stored earlier must
        // therefore call sequence.managerPass() itself.
        shared.directory.pendingUpgrade = command;
        sequence.managerPass();
    }
    // Forgets the frames and texts so far; a write not yet answered takes effect.
    void forget() {
        // The three records are cleared together: texts refer to frames by count, and longWaits()
        // is read beside the timeline. Clearing one alone would mix steps that ran before with the
        // step under test.
        port.clearWrites();
        timelineKit.texts.clear();
        port.clock().clearSleeps();
    }

    // The frames and the texts written, in order, since the last forget().
    Lines timeline() const {
        const std::vector<Bytes> requests = port.requests();
        Lines lines;
        // The iterator is shared by all calls of the lambda below, so each text is listed once.
        // That works because texts are noted in time order, with counts that never decrease.
        auto text = timelineKit.texts.begin();
        const auto textsUpTo = [&](std::size_t before) {
            for (; text != timelineKit.texts.end() && text->requestsBefore <= before; ++text) {
                lines.push_back(nameOf(text->component) + ": " + text->text);
            }
        };
        for (std::size_t k = 0; k < requests.size(); ++k) {
            // Texts with a count up to k come before frame k. A text written after two frames has
            // the count 2, is passed over for frames 0 and 1, and is listed just ahead of frame 2.
            textsUpTo(k);
            lines.push_back(describe(requests[k]));
        }
        // Picks up the texts written after the last frame, such as the result line that ends a
        // programming run.
        textsUpTo(requests.size());
        return lines;
    }
    std::string nameOf(kit::Handle component) const {
        if (component == screen.moduleField) return "module field";
        if (component == screen.statusLine) return "status line";
        if (component == screen.uploadRate) return "upload rate";
        // Any other component appears by its handle number, so an unexpected write makes the
        // comparison fail instead of going unnoticed.
        return "component " + std::to_string(component);
    }
    // The text of the latest result.
    std::string lastResult() const { return upgradeResultText(sequence.lastResult()); }
    // Compares whole lines, so "status line: erasing..." does not count the lines that add the
    // seconds. The count starts at the last forget().
    std::size_t countOf(const std::string& line) const {
        const Lines lines = timeline();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // A fixed wait after an erase command as it is slept: in pieces of a
    // tick, after each of which the erase tells its time.
    static std::vector<std::chrono::milliseconds> eraseWait(std::chrono::milliseconds wait) {
        std::vector<std::chrono::milliseconds> pieces;
        // The comparison is strict, so the last piece is never a needless zero: a wait of exactly
        // three ticks gives three whole pieces, and one of two and a half ticks gives two whole
        // pieces and the half.
        for (; wait > kEraseTickWait; wait -= kEraseTickWait) pieces.push_back(kEraseTickWait);
        pieces.push_back(wait);
        return pieces;
    }
    // The status line's texts of an erase under way: "erasing... 1 s (wait 10 s)" and on.
    std::vector<std::string> erasingTexts() const {
        std::vector<std::string> texts;
        for (const auto& t : timelineKit.texts) {
            // The blank at the end of the prefix keeps out the plain "erasing..." that goes with
            // each erase command, and leaves only the texts with a time.
            if (t.component == screen.statusLine && t.text.starts_with("erasing... ")) {
                texts.push_back(t.text);
            }
        }
        return texts;
    }
    // The waits longer than a reply wait.
    std::vector<std::chrono::milliseconds> longWaits() {
        std::vector<std::chrono::milliseconds> waits;
        for (const auto wait : port.clock().sleeps()) {
            // Reply waits and the pause between two status reads are no longer than
            // kManagerReplyWait, so they drop out. What stays is the fixed waits of the steps,
            // which can then be listed exactly.
            if (wait > kManagerReplyWait) waits.push_back(wait);
        }
        return waits;
    }
    std::string text(kit::Handle component) const { return memory.record(component).text; }
    std::vector<kit::Colour> flagColours() const {
        std::vector<kit::Colour> colours;
        for (const kit::Handle cell : screen.flagCells)
            colours.push_back(memory.record(cell).colour);
        return colours;
    }
    std::vector<int> flagRedraws() const {
        std::vector<int> redraws;
        for (const kit::Handle cell : screen.flagCells)
            redraws.push_back(memory.record(cell).redraws);
        return redraws;
    }

    // Members are built in the order of their declaration, and the later ones are constructed from
    // the earlier: the clock from port and shared, the view from ui, the notices from view and
    // diagnostics, the sequence from most of them. Moving one above something it takes would pass
    // on an object not yet built.
    FakeManager manager;
    SharedState shared;
    FakeSerialPort port;
    // The link sleeps on this clock and not on the port's own, which is what lets a test stop the
    // program in the middle of a chosen wait.
    InterruptedClock clock{port.clock(), shared};
    CapturingConsole console;
    ManagerLink link{port, console, clock};
    ManagerState state;
    testing::PackageScratch scratch;
    Packages packages{scratch.path(), scratch.path()};
    kit::MemoryKit memory;
    TimelineKit timelineKit{memory, port};
    SerialPortChoice portChoice{port, shared};
    Ui ui{timelineKit, shared, portChoice, [this](std::string_view text) { console.write(text); },
          packages};
    ScreenHandles& screen = ui.handles;
    UpgradeView view{ui};
    // Some cases assign another password after the sequence has been built and expect its next
    // step to act on the new one, so the sequence has to look at this member when the step runs.
    UpgradePassword password = parseUpgradePassword("Zq9#");
    // The window's console hears the lines told to the user, as in the program.
    Diagnostics diagnostics{console};
    UpgradeNotices notices{view, diagnostics};
    UpgradeSequence sequence{link, state, packages, shared, notices, password, scratch.path()};
    Bytes image;
};

constexpr kit::Colour G = kFlagGreen;
constexpr kit::Colour R = kFlagRed;
constexpr kit::Colour C = kFlagClear;

// --- Passes with nothing ordered ---------------------------------------------

using IdlePass = UpgradeSequenceTest;

// A target is chosen, yet its status is not read: with no command ordered and no earlier result,
// the pass sends only the discovery's own call. All cells therefore keep their first colour and a
// redraw count of 0.
TEST_F(IdlePass, FirstPassAfterStartUpChangesNothingOnThePanel) {
    state.discoveryState = kDiscoveryStart;
    choose('p');

    sequence.managerPass();

    EXPECT_EQ(timeline(), (Lines{"C"}));
    EXPECT_EQ(text(screen.moduleField), "");
    EXPECT_EQ(text(screen.statusLine), "upgrade status");
    EXPECT_EQ(flagColours(), std::vector<kit::Colour>(kFlagCells, kit::kInheritColour));
    EXPECT_EQ(flagRedraws(), std::vector<int>(kFlagCells, 0));
    EXPECT_EQ(lastResult(), "");
    EXPECT_EQ(shared.directory.pendingUpgrade, UpgradeCommand::None);
}

TEST_F(IdlePass, AfterAResultRepaintsTheFlagsAndLeavesTheStatusLine) {
    choose('p');
    // The order must produce a result, because only then do idle passes read the status. A primary
    // that is not in its bootloader would get no write and leave the result empty.
    manager.targets['p'].inBoot = true;
    order(UpgradeCommand::ExitBootloader);
    ASSERT_EQ(lastResult(), "okay");
    // A text that no step writes, put there past the timeline. If the idle pass showed its old
    // result again, both the text and the timeline would tell.
    memory.setText(screen.statusLine, "p DEV-A img.bin B7");
    // The exit has cleared the in-boot bit, so the next status is 0x40 with 0x08, that is 0x48:
    // the second cell turns green, the fourth red, and the others clear.
    manager.targets['p'].otherBits = 0x08;
    forget();
    const std::vector<int> redraws = flagRedraws();

    order(UpgradeCommand::None);

    EXPECT_EQ(timeline(), (Lines{"status p"}));
    EXPECT_EQ(text(screen.statusLine), "p DEV-A img.bin B7");
    EXPECT_EQ(flagColours(), (std::vector<kit::Colour>{C, G, C, R, C}));
    for (int k = 0; k < kFlagCells; ++k) EXPECT_EQ(flagRedraws()[k], redraws[k] + 1);
}

TEST_F(IdlePass, ReadsAnUnreadableStatusOnceMoreAfter50msThenPaintsNothing) {
    choose('p');
    manager.targets['p'].inBoot = true;
    order(UpgradeCommand::ExitBootloader);
    // Set only after the first order, so that there is a result and the idle pass tries to read
    // the status at all.
    manager.silent = true;
    forget();
    const std::vector<kit::Colour> colours = flagColours();
    const std::vector<int> redraws = flagRedraws();

    order(UpgradeCommand::None);

    EXPECT_EQ(timeline(), Lines(6, "status p"));
    // Three tries with their reply waits, the 50 ms between the reads, three more.
    EXPECT_EQ(port.clock().sleeps(), std::vector<std::chrono::milliseconds>(7, 50ms));
    EXPECT_EQ(flagColours(), colours);
    EXPECT_EQ(flagRedraws(), redraws);
}

// --- Discovery and the module field --------------------------------------------

struct DiscoveryCase {
    const char* name;
    std::function<void(UpgradeSequenceTest&)> setUp;
    Lines timeline;
    std::string moduleField;
    int managerAddress;
    std::string deviceTarget;
    int connected;
};

void PrintTo(const DiscoveryCase& c, std::ostream* out) {
    *out << c.name;
}

class Discovery : public UpgradeSequenceTest,
                  public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(Discovery, ShowsTheFirstListedDeviceAndFetchesItsTargets) {
    const DiscoveryCase& c = GetParam();
    // The address, the list "xy" and the field's "before" are marks that no discovery step would
    // write. They tell apart what a pass replaced, what it emptied and what it left alone.
    state.managerAddress = kNoManagerAddress;
    state.deviceTarget = {};
    state.deviceTarget.append("xy");
    memory.setText(screen.moduleField, "before");
    c.setUp(*this);

    sequence.managerPass();

    EXPECT_EQ(timeline(), c.timeline);
    EXPECT_EQ(text(screen.moduleField), c.moduleField);
    EXPECT_EQ(state.managerAddress, c.managerAddress);
    EXPECT_EQ(state.deviceTarget.view(), c.deviceTarget);
    // The table expects 1 in each case where the module field was rewritten, the change to
    // "Searching..." included, and 0 where nothing changed.
    EXPECT_EQ(shared.directory.connected, c.connected);
}

// Makes the table look as if the manager had been found in an earlier cycle, so that a pass in the
// presence state has a slot to check.
void managerInFirstSlot(UpgradeSequenceTest& t) {
    std::copy_n(kIdentity, kIdentityLength, t.state.deviceTable[0].identity.begin());
    t.state.deviceTable[0].address = 1;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Discovery,
    ::testing::Values(DiscoveryCase{"ManagerAnswersTheCall",
                                    [](UpgradeSequenceTest& t) { t.state.discoveryState = 0; },
                                    {"call 0", "assign 1", "module field: 01:QM4200-MGR-1",
                                     "targets"},
                                    "01:QM4200-MGR-1",
                                    1,
                                    "ps",
                                    1},
                      DiscoveryCase{"TargetsRequestUnanswered",
                                    [](UpgradeSequenceTest& t) {
                                        t.state.discoveryState = 0;
                                        // A silent manager still answers the discovery call, which
                                        // is handled ahead of the silent check. It is found and
                                        // assigned its address, and only the targets request goes
                                        // without a reply, is tried three times and leaves the
                                        // list empty.
                                        t.manager.silent = true;
                                    },
                                    {"call 0", "assign 1", "module field: 01:QM4200-MGR-1",
                                     "targets", "targets", "targets"},
                                    "01:QM4200-MGR-1",
                                    1,
                                    "",
                                    1},
                      DiscoveryCase{"ManagerDroppedFromTheFirstSlot",
                                    [](UpgradeSequenceTest& t) {
                                        managerInFirstSlot(t);
                                        // Being absent, the manager leaves the one presence
                                        // request unanswered. That single miss is enough to drop
                                        // it from the field, while the old target list "xy" stays.
                                        t.manager.present = false;
                                    },
                                    {"presence 1", "module field: Searching..."},
                                    "Searching...",
                                    kNoManagerAddress,
                                    "xy",
                                    1},
                      DiscoveryCase{"NothingChanges",
                                    [](UpgradeSequenceTest& t) {
                                        managerInFirstSlot(t);
                                        // With the address already matching the first slot, the
                                        // answered presence check finds nothing new, so neither
                                        // the field nor the targets are fetched again.
                                        t.state.managerAddress = 1;
                                    },
                                    {"presence 1"},
                                    "before",
                                    1,
                                    "xy",
                                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Enter bootloader ----------------------------------------------------------

struct StepCase {
    const char* name;
    char target;
    std::function<void(FakeManager&)> setUp;
    Lines timeline;
    // Empty when the command is passed over without a result. The status line must then still show
    // the text the fixture gave it.
    std::string lastResult;
    LinkMode linkMode = LinkMode::Manager;
};

void PrintTo(const StepCase& c, std::ostream* out) {
    *out << c.name;
}

class Step : public UpgradeSequenceTest, public ::testing::WithParamInterface<StepCase> {
  protected:
    // The case's setUp runs before the order and nothing is forgotten in between, so a case may
    // only set the manager's state; frames sent by it would enter the expected timeline.
    void run(UpgradeCommand command) {
        const StepCase& c = GetParam();
        choose(c.target);
        c.setUp(manager);

        order(command);

        EXPECT_EQ(timeline(), c.timeline);
        EXPECT_EQ(lastResult(), c.lastResult);
        EXPECT_EQ(text(screen.statusLine), c.lastResult.empty() ? "upgrade status" : c.lastResult);
        EXPECT_EQ(shared.linkMode(), c.linkMode);
        EXPECT_EQ(shared.directory.pendingUpgrade, UpgradeCommand::None);
    }
};

const auto kAsIs = [](FakeManager&) {};
const auto kPrimaryInBoot = [](FakeManager& m) { m.targets['p'].inBoot = true; };
// Writes still take effect on a silent manager, since it handles them before looking at this flag.
// Only the requests that expect a reply go without one.
const auto kSilent = [](FakeManager& m) { m.silent = true; };

using EnterBootloader = Step;

// The status decides first: only a readable status without the in-boot bit leads to the password
// and the write. The status after the result is the one for the flags, and it is absent where
// there is no result.
TEST_P(EnterBootloader, SendsThePasswordAndTheWriteOnlyForAPrimaryOutOfItsBootloader) {
    run(UpgradeCommand::EnterBootloader);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, EnterBootloader,
    ::testing::Values(
        StepCase{"Primary",
                 'p',
                 kAsIs,
                 {"status p", "status line: enter bootloader", "password", "write p 1",
                  "status line: okay", "status p"},
                 "okay"},
        StepCase{"PrimaryAlreadyInBoot", 'p', kPrimaryInBoot, {"status p"}, ""},
        StepCase{"PrimaryStatusUnreadable", 'p', kSilent, {"status p", "status p", "status p"}, ""},
        StepCase{"Secondary", 's', kAsIs, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

using EnterBootloaderPass = UpgradeSequenceTest;

// The command does nothing for s, but the pass still reports the result it holds, here the "okay"
// of p, and reads the status of the target chosen now. The text set by hand is therefore replaced.
TEST_F(EnterBootloaderPass, ForTheSecondaryShowsTheEarlierResultAgain) {
    choose('p');
    order(UpgradeCommand::EnterBootloader);
    choose('s');
    memory.setText(screen.statusLine, "s DEV-B img.bin B8");
    forget();

    order(UpgradeCommand::EnterBootloader);

    EXPECT_EQ(timeline(), (Lines{"status line: okay", "status s"}));
}

// After the write the status is 0xC0, which gives two green cells. The status is read twice in
// this pass, but the read that only decides about the step paints nothing, hence one redraw.
TEST_F(EnterBootloaderPass, PaintsTheFlagsFromTheStatusAfterTheWrite) {
    choose('p');
    order(UpgradeCommand::EnterBootloader);
    EXPECT_EQ(flagColours(), (std::vector<kit::Colour>{G, G, C, C, C}));
    EXPECT_EQ(flagRedraws(), std::vector<int>(kFlagCells, 1));
}

// --- Erase ---------------------------------------------------------------------

using Erase = UpgradeSequenceTest;

TEST_F(Erase, WaitsThenReadsTheStatusUntilErased) {
    choose('p');
    manager.targets['p'].inBoot = true;
    // The counter is 2 when the erase takes effect. The first read lowers it to 1, the second to
    // 0, and the third finds 0 and reports the target erased, so three reads come before "okay"
    // and a fourth paints the flags.
    manager.statusReadsBeforeErased = 2;

    order(UpgradeCommand::Erase);

    EXPECT_EQ(timeline(), (Lines{"status line: erasing...", "write p 2",
                                 "status line: erasing... 1 s (wait 2.5 s)",
                                 "status line: erasing... 2 s (wait 2.5 s)", "status p", "status p",
                                 "status p", "status line: okay", "status p"}));
    EXPECT_EQ(longWaits(), eraseWait(2500ms));
    EXPECT_EQ(lastResult(), "okay");
    EXPECT_EQ(flagColours(), (std::vector<kit::Colour>{G, G, G, C, C}));
}

// Three tries without a reply make one failed read, and the step then ends with "okay" instead of
// reading on to the limit. The first frame is the write itself: this step asks for no status
// beforehand.
TEST_F(Erase, AnUnreadableStatusEndsTheWaitAtOnce) {
    choose('p');
    manager.silent = true;

    order(UpgradeCommand::Erase);

    Lines expected = {"status line: erasing...",
                      "write p 2",
                      "status line: erasing... 1 s (wait 2.5 s)",
                      "status line: erasing... 2 s (wait 2.5 s)",
                      "status p",
                      "status p",
                      "status p",
                      "status line: okay"};
    expected.insert(expected.end(), 6, "status p");  // the flags: two reads of three tries
    EXPECT_EQ(timeline(), expected);
}

// The erase step sends its command once and then only reads the status, which explains more than a
// hundred reads beside a single write. A programming run repeats the command instead.
TEST_F(Erase, ANeverErasedTargetEndsTheWaitAtTheLimit) {
    choose('p');
    manager.neverErased = true;

    order(UpgradeCommand::Erase);

    EXPECT_EQ(text(screen.statusLine), "erase did not complete");
    EXPECT_EQ(lastResult(), "erase did not complete");
    EXPECT_GE(port.clock().now(), kEraseLimit);
    EXPECT_LT(port.clock().now(), kEraseLimit + 1s);
    EXPECT_GT(countOf("status p"), 100u);
    EXPECT_EQ(countOf("write p 2"), 1u);
}

TEST_F(Erase, AStopDuringTheWaitEndsThePassWithoutAnotherFrame) {
    choose('p');
    // The erase wait is slept in ticks, so the stop falls into its first piece and the time stays
    // short of the whole settle wait.
    clock.stopDuring(kEraseTickWait);

    order(UpgradeCommand::Erase);

    // The plain erase leaves "erasing..." standing when it is stopped and reads no flags. A
    // programming run stopped at the same point does write a last line.
    EXPECT_EQ(timeline(), (Lines{"status line: erasing...", "write p 2"}));
    EXPECT_LT(port.clock().now(), kEraseSettleWait);
    EXPECT_EQ(shared.directory.pendingUpgrade, UpgradeCommand::None);
}

// An erase stored, then the bus handed to the modules and later back to the
// manager (a module's "upgrade" action): the manager pass that follows starts
// no erase.
TEST_F(Erase, AnOrderStoredBeforeTheLinkModeChangedStartsNothingLater) {
    choose('p');
    shared.directory.pendingUpgrade = UpgradeCommand::Erase;
    shared.setLinkMode(LinkMode::Polling);
    shared.setLinkMode(LinkMode::Manager);
    forget();
    state.discoveryState = kPresenceChecks;

    // Called directly because order() would store a command of its own and hide whether the old
    // one had survived the two mode changes.
    sequence.managerPass();

    EXPECT_EQ(countOf("write p 2"), 0u);
    EXPECT_EQ(text(screen.statusLine), "upgrade status");
    EXPECT_EQ(sequence.lastStep().command, UpgradeCommand::None) << "no step was served";
}

// "erasing..." first, as each erase command goes out; then once a second the
// time since the step's first erase command, beside it, with the wait it is
// in: the fixed wait after a command, numbered from a programming run's second
// command on, or the status reads until erased with their limit. Times in
// virtual seconds, each write's and read's exchange taking a few milliseconds.
struct EraseTextCase {
    const char* name;
    UpgradeCommand command;
    std::function<void(FakeManager&)> setUp;
    Lines texts;  // the status line's texts beside "erasing...", in order
};

void PrintTo(const EraseTextCase& c, std::ostream* out) {
    *out << c.name;
}

// "erasing... N s (<wait>)" for N from first to last.
Lines erasingSeconds(int first, int last, const std::string& wait) {
    // Both ends are included: erasingSeconds(1, 2, "wait 2.5 s") gives the texts for 1 s and 2 s.
    // If last is below first, the list is empty.
    Lines texts;
    for (int second = first; second <= last; ++second) {
        texts.push_back("erasing... " + std::to_string(second) + " s (" + wait + ")");
    }
    return texts;
}

Lines joined(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class EraseTexts : public UpgradeSequenceTest,
                   public ::testing::WithParamInterface<EraseTextCase> {};

TEST_P(EraseTexts, ShowTheTimeAndTheWaitBesideErasing) {
    const EraseTextCase& c = GetParam();
    choose('p');
    manager.targets['p'].inBoot = true;
    c.setUp(manager);

    order(c.command);

    EXPECT_EQ(erasingTexts(), c.texts);
    // Each command began with the status line's own text.
    EXPECT_EQ(countOf("status line: erasing..."), countOf("write p 2"));
}

// The seconds run on from the first erase command. In the programming case the waits end at about
// 10, 20 and 30 s, so those seconds have no text of their own: 1 to 9, 11 to 19, 21 to 29. In the
// erase step the label changes after 2.5 s, so 3 is the first second with the new one and 59 the
// last before the limit.
INSTANTIATE_TEST_SUITE_P(
    Erasing, EraseTexts,
    ::testing::Values(EraseTextCase{"EraseStepWaitsTwoAndAHalfSeconds", UpgradeCommand::Erase,
                                    [](FakeManager&) {}, erasingSeconds(1, 2, "wait 2.5 s")},
                      EraseTextCase{"EraseStepReadsUntilErasedUpToItsLimit", UpgradeCommand::Erase,
                                    [](FakeManager& m) { m.neverErased = true; },
                                    joined({erasingSeconds(1, 2, "wait 2.5 s"),
                                            erasingSeconds(3, 59, "until erased, at most 60 s")})},
                      EraseTextCase{"ProgramWaitsTenSecondsAfterEachErase", UpgradeCommand::Program,
                                    [](FakeManager& m) { m.statusReadsBeforeErased = 2; },
                                    joined({erasingSeconds(1, 9, "wait 10 s"),
                                            erasingSeconds(11, 19, "erase 2, wait 10 s"),
                                            erasingSeconds(21, 29, "erase 3, wait 10 s")})}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Program -------------------------------------------------------------------

using Program = UpgradeSequenceTest;

Bytes imageOf(std::size_t size) {
    const std::string bytes = testing::imageBytes(size);
    return Bytes(bytes.begin(), bytes.end());
}

TEST_F(Program, ErasesThenSendsTheImageBlockByBlockAndEndsWithTheFinalWrite) {
    // Raw bytes: line ends, an end-of-file mark and a zero go as they are.
    Bytes bytes{'\r', '\n', 0x1A, 0x00};
    // Four chosen bytes and 29 more make 33, one over a block of 32, so the run also has to send a
    // last block of a single byte.
    const Bytes rest = imageOf(29);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    usePackage(bytes);
    choose('p');
    manager.targets['p'].inBoot = true;

    order(UpgradeCommand::Program);

    Lines erasing;
    for (int second = 1; second <= 9; ++second) {
        erasing.push_back("status line: erasing... " + std::to_string(second) + " s (wait 10 s)");
    }
    Lines expected = {"status p", "status line: erasing...", "write p 2"};
    expected.insert(expected.end(), erasing.begin(), erasing.end());
    // The rates can be compared as exact text because the time they are worked out from is
    // virtual. A change in what an exchange takes on the fake port would change them.
    expected.insert(expected.end(), {"status p", "status line: programming...", "data p 0 +32",
                                     "status line: programming... 32 bytes of 33",
                                     "upload rate: 314 B/s, 0:01 left", "data p 1 +1",
                                     "status line: programming... 33 bytes of 33",
                                     "upload rate: done in 0:00, 1.3 kbit/s", "write p 3",
                                     "status p", "status line: programming done"});
    EXPECT_EQ(timeline(), expected);
    EXPECT_EQ(memory.record(screen.uploadBar).value, 100);
    std::vector<std::chrono::milliseconds> waits = eraseWait(10000ms);
    // These two waits follow the last block: a run that is cut off among its blocks shows no long
    // wait at all.
    waits.insert(waits.end(), {3000ms, 1000ms});
    EXPECT_EQ(longWaits(), waits);
    EXPECT_EQ(manager.targets['p'].received, image);
    // The image is also written to a file in the scratch folder on its way to the target. Reading
    // it back shows that the line ends, the 0x1A and the zero were not translated there either.
    EXPECT_EQ(testing::readFile(scratch / kImageFileName), std::string(image.begin(), image.end()));
    // Painted from the first status, from each block's reply, and after the final write.
    EXPECT_EQ(flagRedraws(), std::vector<int>(kFlagCells, 4));
    // The erased bit went out with the first accepted block, so the third cell is clear again at
    // the end although the erase succeeded.
    EXPECT_EQ(flagColours(), (std::vector<kit::Colour>{G, G, C, C, C}));
    EXPECT_EQ(lastResult(), "programming done");
}

struct ProgramCase {
    const char* name;
    std::size_t imageSize;
    std::function<void(FakeManager&)> setUp;
    char target = 'p';
    std::string result;
    // The defaults from here on describe a run that ended before it touched the target: no block,
    // no erase, no final write and no progress. Cases that fail early simply leave these fields
    // out.
    std::vector<FakeManager::Block> blocks{};
    std::size_t erases = 0;
    bool finalWrite = false;
    std::string lastProgress{};  // the last "programming... n bytes of m", if any
};

void PrintTo(const ProgramCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramRun : public UpgradeSequenceTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramRun, EndsWithItsResult) {
    const ProgramCase& c = GetParam();
    // The package goes first because choose() looks through its manifest. The size picks the
    // blocks: 33 bytes give 32 and 1, 64 give two full ones, and 0 gives none.
    usePackage(imageOf(c.imageSize));
    choose(c.target);
    c.setUp(manager);

    order(UpgradeCommand::Program);

    EXPECT_EQ(lastResult(), c.result);
    EXPECT_EQ(text(screen.statusLine), c.result);
    EXPECT_EQ(manager.blocks, c.blocks);
    const std::string target(1, c.target);
    EXPECT_EQ(countOf("write " + target + " 2"), c.erases);
    EXPECT_EQ(countOf("write " + target + " 3"), c.finalWrite ? 1u : 0u);
    std::string lastProgress;
    for (const auto& t : timelineKit.texts) {
        // The blank after the dots leaves out the plain "programming..." at the start of the
        // upload, so an empty image or a run that never got that far yields an empty text.
        if (t.text.starts_with("programming... ")) lastProgress = t.text;
    }
    EXPECT_EQ(lastProgress, c.lastProgress);
}

// In its bootloader and already erased, so a run goes straight to the blocks. Cases about the
// blocks use it to keep erase waits out of the picture.
const auto kReady = [](FakeManager& m) {
    m.targets['p'].inBoot = true;
    m.targets['p'].erased = true;
};

// An image of 0 bytes still gets its final write, whereas any trouble with a block keeps that
// write back. The result alone would not show this difference, so each case states both.
INSTANTIATE_TEST_SUITE_P(
    Results, ProgramRun,
    ::testing::Values(
        ProgramCase{"ErasedTargetSkipsTheErase",
                    64,
                    kReady,
                    'p',
                    "programming done",
                    {{'p', 0, 32}, {'p', 1, 32}},
                    0,
                    true,
                    "programming... 64 bytes of 64"},
        ProgramCase{"ImageOf33BytesGoesAsTwoBlocks",
                    33,
                    kReady,
                    'p',
                    "programming done",
                    {{'p', 0, 32}, {'p', 1, 1}},
                    0,
                    true,
                    "programming... 33 bytes of 33"},
        ProgramCase{"EmptyImageSendsNoBlock", 0, kReady, 'p', "programming done", {}, 0, true, ""},
        ProgramCase{"ErasesUntilErased",
                    1,
                    [](FakeManager& m) {
                        m.targets['p'].inBoot = true;
                        // Each erase is followed by one status read, and a repeated erase does not
                        // reset the counter. The reads after the first and second erase lower it
                        // from 2 to 1 and to 0, and the one after the third finds the target
                        // erased: three erases.
                        m.statusReadsBeforeErased = 2;  // the erase is repeated twice
                    },
                    'p',
                    "programming done",
                    {{'p', 0, 1}},
                    3,
                    true,
                    "programming... 1 bytes of 1"},
        ProgramCase{"NotInItsBootloader", 33, kAsIs, 'p', "failed to enter bootloader"},
        ProgramCase{"StatusUnreadable", 33, kSilent, 'p', "could not read status"},
        ProgramCase{"RefusedBlockCountsInTheProgress",
                    33,
                    [](FakeManager& m) {
                        kReady(m);
                        // The manager refuses the second block after it has arrived. The progress
                        // still reaches 33 of 33, because it counts the answered block before the
                        // refusal ends the run.
                        m.refusedBlock = 1;
                    },
                    'p',
                    "sequence trouble",
                    {{'p', 0, 32}, {'p', 1, 1}},
                    0,
                    false,
                    "programming... 33 bytes of 33"},
        ProgramCase{"UnexpectedNextBlock",
                    33,
                    [](FakeManager& m) {
                        kReady(m);
                        // After block 0 the manager should ask for block 1. Asking for 2 breaks
                        // the order, so the run ends after one block with 32 bytes shown.
                        m.answerToFirstBlock = 2;
                    },
                    'p',
                    "sequence trouble",
                    {{'p', 0, 32}},
                    0,
                    false,
                    "programming... 32 bytes of 33"},
        // Found before the erase: the target keeps its firmware.
        ProgramCase{"MemberMissingFromThePackage",
                    33,
                    [](FakeManager& m) { m.targets['q'].inBoot = true; },
                    'q',
                    "cannot open upgrade file",
                    {},
                    0,
                    false,
                    ""},
        ProgramCase{"NeverErasedEndsAtTheLimit",
                    33,
                    [](FakeManager& m) {
                        m.targets['p'].inBoot = true;
                        // With ten seconds after each erase and a limit of 60, the command goes
                        // out six times before the run gives up.
                        m.neverErased = true;
                    },
                    'p',
                    "erase did not complete",
                    {},
                    6,
                    false,
                    ""},
        ProgramCase{"SecondaryTarget",
                    40,
                    [](FakeManager& m) {
                        m.targets['s'].inBoot = true;
                        m.targets['s'].erased = true;
                    },
                    's',
                    "programming done",
                    {{'s', 0, 32}, {'s', 1, 8}},
                    0,
                    true,
                    "programming... 40 bytes of 40"}),
    [](const auto& info) { return std::string(info.param.name); });

// The list of waits shows that nothing but the six erase waits was slept, and the upper bound on
// the time shows that no seventh was begun.
TEST_F(Program, ANeverErasedTargetIsGivenUpInVirtualTime) {
    choose('p');
    manager.targets['p'].inBoot = true;
    manager.neverErased = true;

    order(UpgradeCommand::Program);

    std::vector<std::chrono::milliseconds> waits;
    for (int erase = 0; erase < 6; ++erase) {
        const auto one = eraseWait(kProgramEraseWait);
        waits.insert(waits.end(), one.begin(), one.end());
    }
    EXPECT_EQ(longWaits(), waits);
    EXPECT_GE(port.clock().now(), kEraseLimit);
    EXPECT_LT(port.clock().now(), kEraseLimit + kProgramEraseWait);
}

TEST_F(Program, AStopDuringTheEraseWaitEndsTheRunAtOnce) {
    choose('p');
    manager.targets['p'].inBoot = true;
    // The tick is the first piece of the ten second wait, so the run has sent its status read and
    // one erase when it is stopped.
    clock.stopDuring(kEraseTickWait);

    order(UpgradeCommand::Program);

    // Nothing more is sent; the status line says the run stopped.
    EXPECT_EQ(timeline(), (Lines{"status p", "status line: erasing...", "write p 2",
                                 "status line: programming stopped"}));
    EXPECT_EQ(lastResult(), "programming stopped");
    EXPECT_LT(port.clock().now(), kProgramEraseWait);
}

// A stop between two blocks: nothing more is sent, and the panel says the
// upload stopped, with the line that ends it, rather than keeping the count of
// the last block acknowledged.
TEST_F(Program, AStopDuringTheBlocksSendsNothingMoreAndSaysSo) {
    usePackage(imageOf(96));
    choose('p');
    kReady(manager);
    manager.onBlock = [this](int number) {
        // The hook runs while the manager is taking block 1, after the block has been recorded and
        // before its reply is built. The block therefore counts as sent but is never counted as
        // acknowledged.
        if (number == 1) shared.requestStop();
    };
    std::vector<std::string> endLines;
    view.setUploadObserver([&endLines](const UploadProgress& upload) {
        // The observer hears every state of the upload, most of them with an empty end line.
        // Collecting only the others lets the test demand that the end is told exactly once.
        if (!upload.endLine().empty()) endLines.push_back(upload.endLine());
    });

    order(UpgradeCommand::Program);

    EXPECT_EQ(manager.blocks, (std::vector<FakeManager::Block>{{'p', 0, 32}, {'p', 1, 32}}));
    EXPECT_EQ(countOf("write p 3"), 0u);
    // That one read is the check at the start of the run; painting the flags after the stop would
    // add a second.
    EXPECT_EQ(countOf("status p"), 1u) << "the flags were read after the stop";
    EXPECT_EQ(longWaits(), std::vector<std::chrono::milliseconds>{});
    EXPECT_EQ(lastResult(), "programming stopped");
    EXPECT_EQ(text(screen.statusLine), "programming stopped");
    // Of 96 bytes 32 were acknowledged, a third, which the bar shows as 33. Counting block 1 as
    // well would give 66.
    EXPECT_EQ(memory.record(screen.uploadBar).value, 33) << "the bar stays where it stopped";
    ASSERT_EQ(endLines.size(), 1u);
    EXPECT_TRUE(std::regex_match(endLines[0],
                                 std::regex(R"(upload stopped at 32 bytes of 96 after \d+\.\d s)")))
        << endLines[0];
}

// An adapter unplugged during the upload: the run ends at once with the
// port's loss, not with the blocks' sequence, and sends nothing more.
TEST_F(Program, ALostPortEndsTheRunAsSuch) {
    const struct {
        const char* name;
        std::optional<int> lostAtBlock;  // none: lost before the run
        std::vector<FakeManager::Block> blocks;
        std::string progress;
    } cases[] = {
        {"LostDuringTheBlocks", 1, {{'p', 0, 32}, {'p', 1, 32}}, "programming... 32 bytes of 96"},
        {"LostBeforeTheRun", std::nullopt, {}, ""},
    };
    usePackage(imageOf(96));
    choose('p');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened again for each case, because the one before has unplugged the port.
        port.open_comport("/dev/ttyUSB0");
        manager.blocks.clear();
        // Needed for every case and not just once: the blocks taken in the first round cleared the
        // erased bit, and the next run would then start with an erase.
        kReady(manager);
        manager.onBlock = [this, &c](int number) {
            // Comparing a number with an empty optional is false, so in the case without a block
            // the hook never unplugs anything.
            if (number == c.lostAtBlock) port.unplug();
        };
        if (!c.lostAtBlock) port.unplug();
        // Also drops the progress texts of the previous case, which the search below would
        // otherwise find for a run that showed none.
        forget();

        order(UpgradeCommand::Program);

        EXPECT_EQ(lastResult(), "port lost");
        EXPECT_EQ(text(screen.statusLine), "port lost");
        EXPECT_EQ(manager.blocks, c.blocks);
        EXPECT_EQ(countOf("write p 3"), 0u);
        EXPECT_EQ(longWaits(), std::vector<std::chrono::milliseconds>{});
        std::string lastProgress;
        for (const auto& t : timelineKit.texts) {
            if (t.text.starts_with("programming... ")) lastProgress = t.text;
        }
        EXPECT_EQ(lastProgress, c.progress);
    }
}

// --- All steps as one order -------------------------------------------------------

struct AllStepsCase {
    const char* name;
    char target;
    std::function<void(FakeManager&)> setUp;
    std::string result;
    // True as soon as the order went out, whether or not the target obeyed: the primary that never
    // enters its bootloader has true here and fails afterwards.
    bool entered;    // the password and the write to enter the bootloader went out
    bool imageSent;  // the whole image arrived
    bool exited;     // the write to leave the bootloader went out
    LinkMode mode = LinkMode::Manager;
};

void PrintTo(const AllStepsCase& c, std::ostream* out) {
    *out << c.name;
}

class AllSteps : public UpgradeSequenceTest, public ::testing::WithParamInterface<AllStepsCase> {};

TEST_P(AllSteps, RunInTurnAndEndAtTheFirstFailure) {
    const AllStepsCase& c = GetParam();
    // The image must not be empty: a target that received nothing would otherwise compare equal to
    // it, and imageSent could not be told apart.
    usePackage(imageOf(40));
    choose(c.target);
    c.setUp(manager);

    order(UpgradeCommand::AllSteps);

    EXPECT_EQ(lastResult(), c.result);
    EXPECT_EQ(text(screen.statusLine), c.result);
    const std::string target(1, c.target);
    EXPECT_EQ(countOf("password"), c.entered ? 1u : 0u);
    // Looks for p by name even in the cases for s, where it expects none: the secondary gets
    // neither the password nor the order to enter.
    EXPECT_EQ(countOf("write p 1"), c.entered ? 1u : 0u);
    EXPECT_EQ(manager.targets[c.target].received == image, c.imageSent);
    // The final write is tied to the complete image. With block 1 refused, 32 of the 40 bytes have
    // arrived, so neither this write nor the exit may follow.
    EXPECT_EQ(countOf("write " + target + " 3"), c.imageSent ? 1u : 0u);
    EXPECT_EQ(countOf("write " + target + " 4"), c.exited ? 1u : 0u);
    EXPECT_EQ(shared.linkMode(), c.mode);
}

// The exit has its own condition even in a combined run: s is programmed to the end while p is in
// its bootloader, but is then not told to leave, and the link stays in manager mode.
INSTANTIATE_TEST_SUITE_P(
    Targets, AllSteps,
    ::testing::Values(AllStepsCase{"PrimaryRunningItsApplication", 'p', [](FakeManager&) {}, "okay",
                                   true, true, true},
                      AllStepsCase{"PrimaryLeftInItsBootloaderByACutRunIsProgrammedAgain", 'p',
                                   [](FakeManager& m) {
                                       m.targets['p'].inBoot = true;
                                       m.targets['p'].erased = true;
                                   },
                                   "okay", false, true, true},
                      AllStepsCase{"PrimaryThatNeverEntersItsBootloader", 'p',
                                   [](FakeManager& m) { m.staysOutOfBoot = true; },
                                   "failed to enter bootloader", true, false, false},
                      AllStepsCase{"PrimaryRefusingABlockIsNotStarted", 'p',
                                   [](FakeManager& m) { m.refusedBlock = 1; }, "sequence trouble",
                                   true, false, false},
                      AllStepsCase{"SecondaryInItsBootloaderReturnsToPolling", 's',
                                   [](FakeManager& m) { m.targets['s'].inBoot = true; }, "okay",
                                   false, true, true, LinkMode::Polling},
                      AllStepsCase{"SecondaryWhileThePrimaryIsInItsBootloader", 's',
                                   [](FakeManager& m) {
                                       m.targets['p'].inBoot = true;
                                       m.targets['s'].inBoot = true;
                                   },
                                   "please exit primary bootloader first", false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Exit bootloader -------------------------------------------------------------

using ExitBootloader = Step;

// The primary's status is read first for either target. For p it tells whether there is anything
// to leave, with an unreadable status taken as yes; for s it must show that p is out. Only the
// exit of s returns the link to polling.
TEST_P(ExitBootloader, LeavesWhenThePrimaryAllowsIt) {
    run(UpgradeCommand::ExitBootloader);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ExitBootloader,
    ::testing::Values(
        StepCase{"PrimaryInBoot",
                 'p',
                 kPrimaryInBoot,
                 {"status p", "write p 4", "status line: okay", "status p"},
                 "okay"},
        StepCase{"PrimaryRunningItsApplication", 'p', kAsIs, {"status p"}, ""},
        StepCase{"PrimaryStatusUnreadableCountsAsInBoot",
                 'p',
                 kSilent,
                 {"status p", "status p", "status p", "write p 4", "status line: okay", "status p",
                  "status p", "status p", "status p", "status p", "status p"},
                 "okay"},
        StepCase{"SecondaryWhilePrimaryInBoot",
                 's',
                 kPrimaryInBoot,
                 {"status p", "status line: please exit primary bootloader first", "status s"},
                 "please exit primary bootloader first"},
        StepCase{"SecondaryReturnsToPolling",
                 's',
                 kAsIs,
                 {"status p", "write s 4", "status line: okay", "status s"},
                 "okay",
                 LinkMode::Polling},
        StepCase{"OtherTarget", 'q', kPrimaryInBoot, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

using ExitBootloaderPass = UpgradeSequenceTest;

TEST_F(ExitBootloaderPass, SecondaryIsRefusedUntilThePrimaryHasLeftItsBootloader) {
    manager.targets['p'].inBoot = true;
    manager.targets['s'].inBoot = true;

    choose('s');
    order(UpgradeCommand::ExitBootloader);
    EXPECT_EQ(text(screen.statusLine), "please exit primary bootloader first");
    EXPECT_EQ(shared.linkMode(), LinkMode::Manager);

    choose('p');
    order(UpgradeCommand::ExitBootloader);
    EXPECT_EQ(text(screen.statusLine), "okay");
    // The exit of the primary must not hand the bus back, since s is still in its bootloader and
    // needs the manager for its own exit.
    EXPECT_EQ(shared.linkMode(), LinkMode::Manager);

    choose('s');
    forget();
    order(UpgradeCommand::ExitBootloader);
    EXPECT_EQ(timeline(), (Lines{"status p", "write s 4", "status line: okay", "status s"}));
    EXPECT_EQ(shared.linkMode(), LinkMode::Polling);
    EXPECT_FALSE(manager.targets['s'].inBoot);
}

TEST_F(ExitBootloaderPass, AStepOrderedWhileAPassRunsIsServedByTheNextPass) {
    manager.targets['p'].inBoot = true;
    choose('p');
    order(UpgradeCommand::ExitBootloader);  // a first result, so every pass reads the status
    ASSERT_EQ(text(screen.statusLine), "okay");
    // The first order has made p leave, so it is put back for the step that arrives later.
    manager.targets['p'].inBoot = true;
    // The user orders "exit bootloader" while the pass is reading the status.
    manager.onStatus = [this] {
        shared.directory.pendingUpgrade = UpgradeCommand::ExitBootloader;
        // Has to be the last statement, because it destroys the function being run together with
        // its captured pointer. Without it each later status read would store the command again,
        // and the final check for None would fail.
        manager.onStatus = nullptr;
    };
    state.discoveryState = kPresenceChecks;
    sequence.managerPass();
    EXPECT_EQ(shared.directory.pendingUpgrade, UpgradeCommand::ExitBootloader) << "kept, not wiped";

    // Again without order(), which would overwrite the waiting command with its own and prove
    // nothing about the one that was kept.
    state.discoveryState = kPresenceChecks;
    sequence.managerPass();
    EXPECT_FALSE(manager.targets['p'].inBoot);
    EXPECT_EQ(shared.directory.pendingUpgrade, UpgradeCommand::None);
}

// --- Outcomes that must not reach the target ----------------------------------------
//
// Each case orders one step with something wrong around it; the frames and the
// texts must show that nothing unsafe went out, and the step reads as failed.

struct OutcomeCase {
    const char* name;
    std::function<void(UpgradeSequenceTest&)> setUp;
    UpgradeCommand command;
    Lines timeline;
    std::string statusLine;
    bool failed;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

class Outcome : public UpgradeSequenceTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcome, SendsNothingUnsafeAndTellsWhy) {
    const OutcomeCase& c = GetParam();
    // Every case starts from a primary that is ready to be programmed, so that only the fault set
    // up by the case stands between the order and the target. A case may undo this in its setUp,
    // which runs afterwards.
    manager.targets['p'].inBoot = true;
    manager.targets['p'].erased = true;
    c.setUp(*this);
    // Comes after setUp, so whatever the preparation caused stays out of the expected timeline.
    forget();

    order(c.command);

    EXPECT_EQ(timeline(), c.timeline);
    EXPECT_EQ(text(screen.statusLine), c.statusLine);
    // A refused step is recorded like one that ran: with its command and with failed set, so a
    // caller can tell a refusal from a pass that served nothing.
    EXPECT_EQ(sequence.lastStep().command, c.command);
    EXPECT_EQ(sequence.lastStep().failed, c.failed);
    EXPECT_TRUE(manager.blocks.empty());
    EXPECT_EQ(shared.directory.pendingUpgrade, UpgradeCommand::None);
}

const std::string kImage(40, 'i');
// The manifest has p as its only entry, and the caller supplies the member for it. The faults are
// put into that member, so the manifest can still be read and the fault is met when the image is
// opened.
ZipBytes packageWith(ZipMember image) {
    return zipPackage({{"manifest.txt", ">p,DEV-A,img.bin,B7\n"}, std::move(image)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Outcome,
    ::testing::Values(
        // The third entry of the first package stays chosen while a package of
        // one entry is read: its slot now lies past the end marker.
        OutcomeCase{"StaleTargetAfterAShorterPackage",
                    [](UpgradeSequenceTest& t) {
                        t.choose('q');
                        t.usePackageBytes(packageWith({"img.bin", kImage}));
                    },
                    UpgradeCommand::Program,
                    {"status line: select a file and target"},
                    "select a file and target",
                    true},
        OutcomeCase{"NoChoiceAtAll",
                    [](UpgradeSequenceTest& t) { t.shared.selectedTarget = -1; },
                    UpgradeCommand::Erase,
                    {"status line: select a file and target"},
                    "select a file and target",
                    true},
        OutcomeCase{"EnterBootloaderWithoutThePassword",
                    [](UpgradeSequenceTest& t) {
                        // Parsing nullptr gives the state of a setting that is not set. The
                        // refusal is the first entry of the timeline, so it is made before any
                        // frame, and the single status read after it is the one for the flags.
                        t.password = parseUpgradePassword(nullptr);
                        t.manager.targets['p'].inBoot = false;
                        t.choose('p');
                    },
                    UpgradeCommand::EnterBootloader,
                    {"status line: enter bootloader not sent: the setting "
                     "QM4200_UPGRADE_PASSWORD is not set",
                     "status p"},
                    "enter bootloader not sent: the setting QM4200_UPGRADE_PASSWORD is not set",
                    true},
        OutcomeCase{"ImageWithAWrongCrc",
                    [](UpgradeSequenceTest& t) {
                        // Changing one bit of the right CRC makes it wrong for certain, whatever
                        // the image holds.
                        t.usePackageBytes(packageWith(
                            ZipMember("img.bin", kImage).withCrc(crcOf(kImage) ^ 0x100)));
                        t.choose('p');
                    },
                    UpgradeCommand::Program,
                    {"status line: image damaged: CRC mismatch"},
                    "image damaged: CRC mismatch",
                    true},
        OutcomeCase{"ImageWhoseSizesDisagree",
                    [](UpgradeSequenceTest& t) {
                        t.usePackageBytes(
                            packageWith(ZipMember("img.bin", kImage).withUncompressedSize(41)));
                        t.choose('p');
                    },
                    UpgradeCommand::Program,
                    {"status line: image damaged: sizes disagree"},
                    "image damaged: sizes disagree",
                    true},
        OutcomeCase{"ImageCutShortInThePackage",
                    [](UpgradeSequenceTest& t) {
                        ZipBytes bytes = packageWith({"img.bin", kImage});
                        // Cut inside the image's data: a download that stopped. The
                        // name's first place is in the manifest, its second the header.
                        const std::string name = "img.bin";
                        auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
                        at = std::search(at + 1, bytes.end(), name.begin(), name.end());
                        // Keeps the member's name in its header and ten bytes after it, too few
                        // for an image of 40. A zip file has its directory at the end, so that is
                        // cut off too, and usePackageBytes() still expects the manifest to be
                        // read.
                        bytes.resize(static_cast<std::size_t>(at - bytes.begin()) + name.size() +
                                     10);
                        t.usePackageBytes(bytes);
                        t.choose('p');
                    },
                    UpgradeCommand::Program,
                    {"status line: image truncated"},
                    "image truncated",
                    true},
        OutcomeCase{"ExitOfTheSecondaryWhileThePrimaryIsInBoot",
                    [](UpgradeSequenceTest& t) { t.choose('s'); },
                    UpgradeCommand::ExitBootloader,
                    {"status p", "status line: please exit primary bootloader first", "status s"},
                    "please exit primary bootloader first",
                    true},
        OutcomeCase{"AStepThatSucceeds",
                    [](UpgradeSequenceTest& t) { t.choose('p'); },
                    UpgradeCommand::ExitBootloader,
                    {"status p", "write p 4", "status line: okay", "status p"},
                    "okay",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain test on the parameterised fixture: it has no case, so it must not call GetParam(). The
// password set here has seven characters where the message asks for four.
TEST_F(Outcome, TheRefusedPasswordIsToldOnTheConsolesToo) {
    password = parseUpgradePassword("toolong");
    choose('p');

    order(UpgradeCommand::EnterBootloader);

    const std::string line =
        "enter bootloader not sent: the setting QM4200_UPGRADE_PASSWORD "
        "must be exactly four printable ASCII characters\r\n";
    // The same line has to arrive at both places, in the window's console and on the program's
    // own, and as their only text.
    EXPECT_EQ(text(screen.consoleText), line);
    EXPECT_EQ(console.text(), line);
    EXPECT_EQ(countOf("password"), 0u);
    EXPECT_EQ(countOf("write p 1"), 0u);
}

// A second "program" clicked during a run would otherwise flash the target
// once more after it.
TEST_F(Outcome, AnOrderMadeWhileAStepRunsIsDroppedAndSaidSo) {
    usePackage(imageOf(64));
    choose('p');
    manager.targets['p'].inBoot = true;
    manager.targets['p'].erased = true;
    bool runningSeen = false;
    manager.onBlock = [this, &runningSeen](int) {
        // The step must be marked as running while its blocks go out, as a click at that moment
        // has to be recognised as coming too late. The hook fires for both blocks, so the command
        // is stored twice.
        runningSeen = shared.upgradeStepRunning.load();
        shared.directory.pendingUpgrade = UpgradeCommand::Program;
    };

    order(UpgradeCommand::Program);

    EXPECT_TRUE(runningSeen);
    EXPECT_FALSE(shared.upgradeStepRunning.load());
    EXPECT_EQ(lastResult(), "programming done");
    // The notice replaces the result on the status line, while lastResult() keeps "programming
    // done": the dropped order does not change how the step ended.
    EXPECT_EQ(text(screen.statusLine), kStepRunningText);
    EXPECT_NE(console.text().find(std::string(kStepRunningText) + "\r\n"), std::string::npos);
    // One line only, although the command was stored at both blocks: the drop is told once, after
    // the step.
    EXPECT_EQ(text(screen.consoleText), std::string(kStepRunningText) + "\r\n");
    EXPECT_EQ(shared.directory.pendingUpgrade, UpgradeCommand::None);
    // The hook has to go before the next pass, or a block sent then would store yet another order.
    manager.onBlock = nullptr;
    manager.blocks.clear();

    order(UpgradeCommand::None);
    EXPECT_TRUE(manager.blocks.empty()) << "the dropped order ran";
}

// --- Status flags ----------------------------------------------------------------

using FlagCells = UpgradeSequenceTest;

TEST_F(FlagCells, PaintEachCellByItsBit) {
    // Status 0x34 has none of the five bits and leaves all cells clear, so other bits must not
    // colour anything. 0xCB is 0x80, 0x40, 0x08, 0x02 and 0x01 together and colours all five.
    struct Case {
        int status;
        std::vector<kit::Colour> colours;
    };
    const Case cases[] = {
        {0x00, {C, C, C, C, C}}, {0xFF, {G, G, G, R, R}}, {0x80, {G, C, C, C, C}},
        {0x40, {C, G, C, C, C}}, {0x01, {C, C, G, C, C}}, {0x08, {C, C, C, R, C}},
        {0x02, {C, C, C, C, R}}, {0x34, {C, C, C, C, C}}, {0xCB, {G, G, G, R, R}},
    };
    choose('p');
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        sequence.showStatusFlags(c.status);
        ++round;
        EXPECT_EQ(flagColours(), c.colours);
        // Each call redraws every cell once, whether or not its colour changed, so the count
        // follows the number of calls.
        EXPECT_EQ(flagRedraws(), std::vector<int>(kFlagCells, round));
    }
    // A status that is passed in is painted as it is, without asking the manager.
    EXPECT_EQ(timeline(), Lines{});
}

TEST_F(FlagCells, ReadTheChosenTargetsStatusWhenGivenNone) {
    choose('s');
    manager.targets['s'].inBoot = true;

    // A value of -1 stands for no status given. Had it been painted as a number, all its bits
    // would be set and the last two cells would be red.
    sequence.showStatusFlags(-1);

    EXPECT_EQ(timeline(), (Lines{"status s"}));
    EXPECT_EQ(flagColours(), (std::vector<kit::Colour>{G, G, C, C, C}));
}

TEST_F(FlagCells, DoNothingWhileNoEntryIsChosen) {
    // Even a status that is passed in is ignored while nothing is chosen, and with -1 there is no
    // target to ask about, so no frame goes out.
    sequence.showStatusFlags(0xFF);
    sequence.showStatusFlags(-1);

    EXPECT_EQ(timeline(), Lines{});
    EXPECT_EQ(flagRedraws(), std::vector<int>(kFlagCells, 0));
}

}  // namespace
}  // namespace qm4200
