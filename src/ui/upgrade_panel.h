// The upgrade panel at the foot of the "Data" page: "file" picks a firmware
// package, "target" a device target of the package's manifest, "upgrade" orders
// the next upgrade step; below them the five status flags of the chosen target
// and the status line with the image upload's bar, rate and time left beside
// it. The handlers only ask the worker to read a manifest,
// keep the chosen target and store the step; the worker's upgrade sequence
// fills the module field, the flags and the status line through the upgrade
// view (ui/upgrade_view.h).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/action_codes.h"
#include "kit/kit.h"
#include "present/upgrade_texts.h"
#include "ui/screen_handles.h"
#include "ui/ui.h"

namespace qm4200 {

struct UpgradeMenuEntry {
    std::string_view text;
    UpgradeCommand command;
};
// The upgrade menu, in order, with the step each entry stores.
extern const std::array<UpgradeMenuEntry, 5> upgradeMenu;
// The upgrade menu's last entry, after the steps: the upgrade of every module
// of the table with the package chosen with "file".
constexpr const char* kUpgradeAllModulesText = "upgrade all modules";

constexpr std::string_view kUpgradeStatusText = "upgrade status";

// The "file" caption's width with a terminator: it holds one character less.
constexpr std::size_t kFileLabelWidth = 15;

// The "file" button's caption for a package: the name whole when it has at
// most 14 characters, else its first 11 followed by "...".
std::string fileCaption(std::string_view packageName);

// Builds the panel "Data" into cell (0, 5) of the page.
void buildUpgradePanel(Ui& ui, kit::Handle page);

// The buttons' handlers: each gives the pressed look, acts on the release
// (answering 1) and answers 0 to every other event. "file" lists the packages
// afresh before it shows them, and posts the chosen one by name; choosing a
// package clears the target choice, which named an entry of the package read
// before. An upgrade step is stored only while the bus is with the upgrade
// manager: ordered before any target it asks for one (kSelectTargetText);
// ordered in another link mode it is refused with kNotWithManagerText, and
// ordered while the worker runs a step with kStepRunningText, each on the
// status line and the console.
int fileCB(Ui& ui, kit::Handle button, int event);
int targetCB(Ui& ui, kit::Handle button, int event);
int upgradeCB(Ui& ui, kit::Handle button, int event);
// The "fast link" tick: however it was toggled, the bus work sees it.
int fastLinkCB(Ui& ui, kit::Handle box, int event);

}  // namespace qm4200
