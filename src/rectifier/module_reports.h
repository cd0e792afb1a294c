// The two reports a module's actions menu asks for: its details (identity and
// every reading) and its status word, handed to a listener as values.
#pragma once

#include "rectifier/module_listener.h"
#include "rectifier/register_map.h"

namespace qm4200 {

class ModuleReports {
  public:
    ModuleReports(RectifierAccess& access, ModuleListener& listener);

    // Reads the identity, then, when the module answered, every reading; true
    // when the module answered (its identity was read).
    bool report_details(int address);
    // True when the status word was read.
    bool report_rect_status(int address);

  private:
    RectifierAccess& access_;
    ModuleListener& listener_;
};

}  // namespace qm4200
