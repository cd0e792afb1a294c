// The demo bus of `qm4200 --demo`: the bus simulator with three modules on a
// pseudo-terminal of its own, started with the window and ended with it, also
// when the window program is killed.
#pragma once

#include <string>
#include <vector>

namespace qm4200 {

class DemoBus {
  public:
    // Starts simulatorPath on a fresh link and returns at once, so the
    // simulator starts while the window is built; ready() waits for it.
    // simulatorOptions go to the simulator after its link and modules (the
    // timing of a real line: "--wire-baud", "19200").
    explicit DemoBus(const std::string& simulatorPath,
                     const std::vector<std::string>& simulatorOptions = {});
    ~DemoBus();
    DemoBus(const DemoBus&) = delete;
    DemoBus& operator=(const DemoBus&) = delete;

    // Whether the simulator serves its link; the first call waits (at most
    // 5 s) for it to say so.
    bool ready();
    // The path the simulator's pseudo-terminal is reached at.
    const std::string& link() const { return link_; }

  private:
    std::string directory_;
    std::string link_;
    int pid_ = -1;      // the simulator's process id
    int saysReady_ = -1;  // where the simulator says it is ready, until it has
    bool ready_ = false;
};

// The simulator next to the program, else the one of the build tree.
std::string demoSimulatorPath(const char* programPath);

}  // namespace qm4200
