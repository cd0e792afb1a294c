// The module search (addresses 1 to 99, up to ten modules into the table) and
// the polling of one table row. What they find and read goes to a listener.
#pragma once

#include <cstdint>
#include <functional>

#include "bus/run_flag.h"
#include "core/shared_state.h"
#include "rectifier/module_listener.h"
#include "rectifier/register_map.h"

namespace qm4200 {

constexpr int kFirstModuleAddress = 1;
constexpr int kLastModuleAddress = 99;

class ModuleSearch {
  public:
    // Seconds since 1970-01-01 00:00 UTC.
    using Clock = std::function<std::int64_t()>;

    ModuleSearch(RectifierAccess& access, SharedState& state, ModuleListener& listener);
    // Where the time of a poll comes from; tests replace it.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // The search leaves off between two addresses once running is cleared.
    void setRunFlag(const RunFlag& running) { running_ = &running; }
    // Each poll also reads the status word and both setpoints (for metrics).
    void setPollsStatusAndSetpoints(bool on) { pollsStatusAndSetpoints_ = on; }

    // Probes the addresses in turn and puts the modules that answer into the
    // table's rows; singleModule stops at the first. The rows left over are
    // emptied. The bus goes on with polling once a module has answered on
    // this port, and to the upgrade manager while none ever has.
    void searchModules(bool singleModule);
    // Reads the readings of the module in row (1..10), if any. A poll during
    // which the link mode or the port changed tells nothing.
    void pollModule(int row);

  private:
    RectifierAccess& access_;
    SharedState& state_;
    ModuleDirectory& directory_;
    ModuleListener& listener_;
    Clock clock_;
    const RunFlag* running_ = nullptr;
    bool pollsStatusAndSetpoints_ = false;
};

}  // namespace qm4200
