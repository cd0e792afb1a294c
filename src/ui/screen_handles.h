// The components the worker writes into and reads from: created once by the
// window's builders (on either backend) and read afterwards by the worker.
#pragma once

#include <array>

#include "core/module_directory.h"
#include "kit/kit.h"

namespace qm4200 {

constexpr int kTableColumns = 10;  // columns 0..8 text cells, 9 the "Actions" buttons
constexpr int kMarkerColumn = 0;
constexpr int kAddressColumn = 1;
constexpr int kSerialColumn = 2;
constexpr int kFirstReadingColumn = 3;  // VinA, VinB, VinC, Vout, Iout, MaxTemp
constexpr int kLastTextColumn = 8;
constexpr int kFlagCells = 5;

struct ScreenHandles {
    kit::Handle consoleText = kit::kNone;
    // [row][column]; rows 1..10 and columns 0..8 are cells, the rest kNone.
    std::array<std::array<kit::Handle, kTableColumns>, kModuleRows + 1> moduleCells{};
    kit::Handle vsetField = kit::kNone;
    kit::Handle vcmdField = kit::kNone;
    kit::Handle singleCheck = kit::kNone;
    kit::Handle logCheck = kit::kNone;
    // The upgrade panel: the manager's first device, the five status flag
    // cells ("in-boot", "manager", "erased", "bad-addr", "bad-crc") and the
    // status line, and beside it the image upload's bar and its rate and
    // time left.
    kit::Handle moduleField = kit::kNone;
    std::array<kit::Handle, kFlagCells> flagCells{};
    kit::Handle statusLine = kit::kNone;
    // The upgrade panel's "fast link" tick.
    kit::Handle fastLinkCheck = kit::kNone;
    kit::Handle uploadBar = kit::kNone;
    kit::Handle uploadRate = kit::kNone;
    // The "Trends" tab's plots of Vout, Iout and MaxTemp.
    std::array<kit::Handle, 3> trendPlots{};
    // The "Health" tab's text.
    kit::Handle healthText = kit::kNone;
};

}  // namespace qm4200
