// The two reports a module's actions menu prints into the console: its details
// (identity and every reading, one labelled line each) and its status word with
// the names of the bits that are set.
#pragma once

#include <array>
#include <string_view>

#include "core/screen_handles.h"
#include "kit/kit.h"
#include "rectifier/register_map.h"

namespace qm4200 {

// The names of the 16 bits of the status word, bit 0 first.
extern const std::array<const char*, 16> rectStatusBits;

class ModuleReports {
  public:
    ModuleReports(RectifierAccess& access, kit::Kit& kit, const ScreenHandles& handles);

    void report_details(int address);
    void report_rect_status(int address);
    // Appends "\t<label>\t<value>\r\n" to the console.
    void detail_line(std::string_view label, std::string_view value);

  private:
    RectifierAccess& access_;
    kit::Kit& kit_;
    const ScreenHandles& handles_;
};

}  // namespace qm4200
