// qm4200-cli's step runner: a parsed step list carried out on an Application
// through its window's content on the headless kit, as a user's clicks would,
// each step to its end, the first failure or stop signal ending the list. A
// failed step says why on standard error, as "qm4200-cli: " and its reason.
// What the program is started with (the options, the port, the output's
// setup) and what its exit code is stay with the program's entry.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/cli_options.h"
#include "bus/stop_signals.h"
#include "kit/memory/memory_kit.h"
#include "rectifier/module_listener.h"

namespace qm4200 {

// Standard output, in its one line ending (app/line_endings.h), flushed.
void writeOut(std::string_view text);

// A step's failure on standard error, "qm4200-cli: " and the message made
// printable; always false, so a step can return it.
bool fail(const std::string& message);

// monitor --watch: each poll's row on standard output once the table shows
// it, in the summary's columns. Told after the modules table, which it reads.
class WatchLines final : public ModuleListener {
  public:
    // Set while a monitor step runs with --watch.
    std::function<void(int row)> rowPolled;

    void readingsPolled(const PolledReadings& readings) override {
        if (rowPolled) rowPolled(readings.row);
    }
};

// The entries of the menu the button shows, as shown; the menu is dismissed.
std::vector<std::string> menuEntries(kit::MemoryKit& kit, kit::Handle button);

// Picks path in the "COM Port" menu; whether the port is open then. A path the
// menu does not offer (it cannot be opened right now) is tried anyway, so the
// open says why it fails.
bool choosePortFromMenu(Application& app, kit::MemoryKit& kit, const std::string& path);

// Runs the steps in turn, a lost port tried again before each; true when every
// one was carried out. Stops at the first that fails (having said why) and
// when stop has caught a signal: the end of "monitor 0", which runs until
// one comes, and otherwise a run cut short ("stopped", false). watch: the
// lines monitor --watch prints, when asked for.
bool runSteps(Application& app, kit::MemoryKit& kit, const std::vector<CliStep>& steps,
              const StopSignals& stop, WatchLines* watch);

}  // namespace qm4200
