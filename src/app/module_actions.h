// The action codes a handler posts and what the worker does for each: the
// module commands and reports (0 to 6, on one module's address), the two
// setpoints (8 and 9, broadcast to every module) and the search (10).
#pragma once

#include <cstdint>

#include "app/worker.h"
#include "kit/kit.h"
#include "kit/screen_handles.h"
#include "rectifier/module_directory.h"
#include "rectifier/module_reports.h"
#include "rectifier/module_search.h"
#include "rectifier/register_map.h"

namespace qm4200 {

enum ActionCode : std::int32_t {
    kActionDetails = 0,
    kActionStatus = 1,
    kActionUpgradeMode = 2,
    kActionLampTest = 3,
    kActionRestart = 4,
    kActionEnterStandby = 5,
    kActionExitStandby = 6,
    kActionVcmd = 8,
    kActionVset = 9,
    kActionSearch = 10,
    kActionReadManifest = 11,
};

// The longest setpoint text taken from a field.
constexpr std::size_t kSetpointTextLimit = 99;

struct ModuleActionContext {
    RectifierAccess& access;
    ModuleReports& reports;
    ModuleSearch& search;
    kit::Kit& kit;
    const ScreenHandles& handles;
    ModuleDirectory& directory;
};

// Fills the entries of codes 0 to 10; the others stay empty (nothing happens).
void addModuleActions(ActionTable& table, const ModuleActionContext& context);

}  // namespace qm4200
