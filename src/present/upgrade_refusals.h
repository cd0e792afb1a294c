// The lines that tell the user an upgrade order or request was refused or
// dropped, made from the values the upgrade sequence and the register map
// give, and the listener that writes them to the program's diagnostics.
#pragma once

#include <string>
#include <string_view>

#include "bus/process_console.h"
#include "rectifier/register_map.h"
#include "upgrade/upgrade_events.h"

namespace qm4200 {

// "enter bootloader" refused before anything was sent; its detail follows.
constexpr std::string_view kEnterBootloaderRefusedText = "enter bootloader not sent: ";
// An order made while a step runs is dropped, not kept for later.
constexpr std::string_view kStepRunningText =
    "a step is running: order dropped, order it again when it has ended";

// The console line of a refused "enter bootloader": kEnterBootloaderRefusedText,
// the result's detail, "\r\n".
std::string enterBootloaderRefusedLine(const StepResult& refusal);
// The console line of a dropped order: kStepRunningText, "\r\n".
std::string orderDroppedLine();
// The console line of a module's upgrade request that was not sent
// ("upgrade request not sent: " and why, "\r\n"); empty when it was sent.
std::string upgradeRequestRefusedLine(const UpgradeRequestSent& request);

// Passes every call on to the listener it wraps; a refused step and a
// dropped order are first told to the user through diagnostics, so the
// process console and the window's console read the line before the panel
// changes.
class UpgradeNotices : public UpgradeListener {
  public:
    UpgradeNotices(UpgradeListener& next, Diagnostics& diagnostics)
        : next_(next), diagnostics_(diagnostics) {}

    void listingChanged(std::string_view firstDevice) override;
    void activity(const UpgradeActivity& activity) override;
    void flagsRead(const StatusFlags& flags) override;
    void resultReported(const StepResult& result) override;
    void stepRefused(const StepResult& result) override;
    void orderDropped() override;

  private:
    UpgradeListener& next_;
    Diagnostics& diagnostics_;
};

}  // namespace qm4200
