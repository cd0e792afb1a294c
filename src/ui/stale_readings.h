// How the modules table shows readings that are not live: the row's reading
// cells ("VinA" to "MaxTemp") get a grey background, their texts left as they
// are, and their own colour back once the readings are live again; the console
// says when a module stops answering its polls and when it answers again.
#pragma once

#include "kit/kit.h"
#include "rectifier/reading_freshness.h"
#include "ui/screen_handles.h"

namespace qm4200 {

// Darker than the window's face, on which the live cells are drawn, and light
// enough for their black text.
constexpr kit::Colour kStaleReadingColour = 0xB4B4B4;

class StaleReadingsView final : public ReadingFreshness::Listener {
  public:
    StaleReadingsView(kit::Kit& kit, const ScreenHandles& handles) : kit_(kit), handles_(handles) {}

    void readingsStale(int row, bool stale) override;
    void moduleAnswers(int address, bool answers) override;

  private:
    kit::Kit& kit_;
    const ScreenHandles& handles_;
};

}  // namespace qm4200
