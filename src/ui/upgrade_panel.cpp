// The upgrade panel and its three menus.
#include "ui/upgrade_panel.h"

#include <vector>

#include "packages/manifest.h"
#include "ui/button_events.h"

namespace qm4200 {
namespace {

// The buttons' widths hold their longest captions ("file" a package name of
// 14 characters, "target: p"), so a caption never moves the components beside
// them: 14 characters at up to 8 pixels each, and 9 of them, with the room
// a button keeps around its caption.
constexpr int kFileButtonWidth = 14 * 8 + 16;
constexpr int kTargetButtonWidth = 9 * 8 + 16;
constexpr int kUpgradeButtonWidth = kTargetButtonWidth;
constexpr int kModuleFieldWidth = 150;
constexpr int kFlagCellWidth = 60;
constexpr int kStatusLineWidth = 550;
// Wide enough for the box and "fast link" in the window's font.
constexpr int kFastLinkWidth = 100;
// Beside the status line: the upload's bar, and its rate and time left, wide
// enough for "done in 12:34, 12.3 kbit/s".
constexpr int kUploadBarWidth = 100;
constexpr int kUploadRateWidth = 190;
constexpr std::size_t kFileLabelKept = 11;  // characters of a long name before "..."

using Callback = int (*)(Ui&, kit::Handle, int);

kit::Handle addButton(Ui& ui, kit::Handle frame, const char* caption, int column, int width,
                      Callback callback) {
    const kit::Handle button = ui.kit.create(frame, kit::Kind::Button, caption, column, 0);
    ui.kit.setSize(button, width, kit::kKindDefault);
    ui.kit.setHandler(button, [&ui, callback](kit::Handle component, int event) {
        return callback(ui, component, event);
    });
    return button;
}

kit::Handle addField(kit::Kit& kit, kit::Handle frame, std::string_view name, int column,
                     unsigned style, int width) {
    const kit::Handle field = kit.create(frame, kit::Kind::Edit, name, column, 0, style);
    kit.setSize(field, width, kit::kOneTextLine);
    return field;
}

void addFastLinkCheck(Ui& ui, kit::Handle frame, int column) {
    const kit::Handle box = ui.kit.create(frame, kit::Kind::CheckButton, "fast link", column, 0);
    ui.kit.setSize(box, kFastLinkWidth, kit::kKindDefault);
    ui.kit.setValue(box, ui.state.fastLink.load() ? 1 : 0);
    ui.kit.setHandler(
        box, [&ui](kit::Handle component, int event) { return fastLinkCB(ui, component, event); });
    ui.handles.fastLinkCheck = box;
}

bool isUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The chosen entry of a menu of `count` items; -1 when it was dismissed.
int chosenIndex(int choice, std::size_t count) {
    return choice >= 0 && static_cast<std::size_t>(choice) < count ? choice : -1;
}

void setCaption(kit::Kit& kit, kit::Handle button, const std::string& caption) {
    kit.setText(button, caption);
    kit.redraw(button);
}

// An upgrade step not stored, said on the status line and the console.
int refuseStep(Ui& ui, std::string_view why) {
    ui.kit.setText(ui.handles.statusLine, why);
    appendToConsole(ui, std::string(why) + "\r\n");
    return 1;
}

}  // namespace

static_assert(flagNames.size() == kFlagCells, "a text for every flag cell of the panel");

const std::array<UpgradeMenuEntry, 5> upgradeMenu = {{
    {"enter bootloader", UpgradeCommand::EnterBootloader},
    {"erase", UpgradeCommand::Erase},
    {"program", UpgradeCommand::Program},
    {"exit bootloader", UpgradeCommand::ExitBootloader},
    {"upgrade", UpgradeCommand::AllSteps},
}};

std::string fileCaption(std::string_view packageName) {
    if (packageName.size() < kFileLabelWidth) return std::string(packageName);
    // Cut between characters, never inside a UTF-8 sequence, so the caption
    // stays valid text for the window.
    std::size_t kept = kFileLabelKept;
    while (kept > 0 && isUtf8Continuation(packageName[kept])) --kept;
    return std::string(packageName.substr(0, kept)) + "...";
}

void buildUpgradePanel(Ui& ui, kit::Handle page) {
    kit::Kit& kit = ui.kit;
    const kit::Handle panel = kit.create(page, kit::Kind::Panel, "Data", 0, 5);
    const kit::Handle buttons = kit.create(panel, kit::Kind::HiddenFrame, "buttons", 0, 0);
    const kit::Handle statusBits = kit.create(panel, kit::Kind::HiddenFrame, "status bits", 0, 1);
    const kit::Handle status = kit.create(panel, kit::Kind::HiddenFrame, "status", 0, 2);

    ui.fileLabel = "file";
    ui.targetLabel = "target";
    ui.upgradeButtons.file = addButton(ui, buttons, "file", 0, kFileButtonWidth, fileCB);
    ui.upgradeButtons.target = addButton(ui, buttons, "target", 1, kTargetButtonWidth, targetCB);
    ui.handles.moduleField =
        addField(kit, buttons, "module", 2, kit::kSingleLine, kModuleFieldWidth);
    kit.setColour(ui.handles.moduleField, kit::kWhite);
    ui.upgradeButtons.upgrade =
        addButton(ui, buttons, "upgrade", 3, kUpgradeButtonWidth, upgradeCB);
    addFastLinkCheck(ui, buttons, 4);

    for (int i = 0; i < kFlagCells; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const kit::Handle cell = addField(kit, statusBits, flagNames[k], i,
                                          kit::kReadOnly | kit::kTextCentred, kFlagCellWidth);
        kit.setText(cell, flagNames[k]);
        ui.handles.flagCells[k] = cell;
    }

    ui.handles.statusLine = addField(kit, status, "", 0, kit::kReadOnly, kStatusLineWidth);
    kit.setColour(ui.handles.statusLine, kit::kWhite);
    kit.setText(ui.handles.statusLine, kUpgradeStatusText);
    ui.handles.uploadBar = kit.create(status, kit::Kind::ProgressBar, "upload progress", 1, 0);
    kit.setSize(ui.handles.uploadBar, kUploadBarWidth, kit::kOneTextLine);
    ui.handles.uploadRate =
        addField(kit, status, "upload rate", 2, kit::kReadOnly, kUploadRateWidth);
    ui.state.selectedTarget.store(-1);
}

int fileCB(Ui& ui, kit::Handle button, int event) {
    pressLook(ui.kit, button, event);
    if (event != kit::kLeftButtonUp) return 0;
    // Listed afresh each time, so a package copied in meanwhile is offered.
    ui.packages.listPackages();
    const std::vector<std::string> items = ui.packages.list.packageItems();
    const int choice = chosenIndex(ui.kit.popupMenu(button, items), items.size());
    if (choice < 0) return 1;
    // The request carries the name: by the time the worker takes it, the
    // list may have been made again with another package at that index.
    const std::string& name = items[static_cast<std::size_t>(choice)];
    // The chosen target was an entry of the package read before: kept, it
    // would name whatever stands at its place in the new manifest.
    ui.state.selectedTarget.store(-1);
    ui.targetLabel = "target";
    setCaption(ui.kit, ui.upgradeButtons.target, ui.targetLabel);
    ui.state.post(Request::readManifest(choice, name));
    ui.chosenPackage = name;
    ui.fileLabel = fileCaption(name);
    setCaption(ui.kit, button, ui.fileLabel);
    return 1;
}

int targetCB(Ui& ui, kit::Handle button, int event) {
    pressLook(ui.kit, button, event);
    if (event != kit::kLeftButtonUp) return 0;
    const std::vector<std::string> items = ui.packages.manifest.targetItems();
    const int choice = chosenIndex(ui.kit.popupMenu(button, items), items.size());
    if (choice < 0) return 1;
    const ManifestEntry entry = ui.packages.manifest.entry(choice);
    // The worker may have read a shorter manifest while the menu was open: the
    // slot chosen is now its end marker and names no target.
    if (entry.target == 0) return 1;
    ui.state.selectedTarget.store(choice);
    const std::string letter(1, entry.target);
    ui.kit.setText(ui.handles.statusLine,
                   letter + ' ' + entry.device + ' ' + entry.member + ' ' + entry.label);
    ui.targetLabel = "target: " + letter;
    setCaption(ui.kit, button, ui.targetLabel);
    return 1;
}

int upgradeCB(Ui& ui, kit::Handle button, int event) {
    pressLook(ui.kit, button, event);
    if (event != kit::kLeftButtonUp) return 0;
    std::vector<std::string> texts;
    for (const UpgradeMenuEntry& entry : upgradeMenu) texts.emplace_back(entry.text);
    texts.emplace_back(kUpgradeAllModulesText);
    const int choice = chosenIndex(ui.kit.popupMenu(button, texts), texts.size());
    if (choice < 0) return 1;
    if (static_cast<std::size_t>(choice) == upgradeMenu.size()) {
        // Every module of the table, with the package chosen with "file".
        if (ui.chosenPackage.empty()) {
            ui.kit.setText(ui.handles.statusLine, kSelectTargetText);
            return 1;
        }
        ui.state.post(Request::upgradeAll(ui.chosenPackage));
        return 1;
    }
    if (ui.state.selectedTarget.load() < 0) {
        ui.kit.setText(ui.handles.statusLine, kSelectTargetText);
        return 1;
    }
    // Stored now, it would wait for the next manager mode and start the
    // step minutes later, unasked.
    if (ui.state.linkMode() != LinkMode::Manager) return refuseStep(ui, kNotWithManagerText);
    if (ui.state.pending.running().code == kActionUpgradeAll) {
        return refuseStep(ui, kUpgradeAllRunningText);
    }
    // Stored now, it would run again after the step under way (a second
    // "program" would flash the target once more).
    if (ui.state.upgradeStepRunning.load()) return refuseStep(ui, kStepRunningText);
    // Taken by the worker's next manager pass.
    UpgradeCommand command = upgradeMenu[static_cast<std::size_t>(choice)].command;
    ui.state.directory.pendingUpgrade.store(command);
    // A change of link mode drops the stored order; one that came between the
    // look above and the store would have found nothing to drop.
    if (ui.state.linkMode() != LinkMode::Manager) {
        ui.state.directory.pendingUpgrade.compare_exchange_strong(command, UpgradeCommand::None);
        return refuseStep(ui, kNotWithManagerText);
    }
    return 1;
}

int fastLinkCB(Ui& ui, kit::Handle box, int event) {
    if (event == kit::kValueChanged) ui.state.fastLink.store(ui.kit.getValue(box) == 1);
    return 0;
}

}  // namespace qm4200
