// A port whose open results are printed on standard output as the programs
// print them, for the tests that read those lines there.
#pragma once

#include <cstdio>

#include "bus/process_console.h"
#include "present/console_notices.h"

namespace qm4200::testing {

template <class Port>
class PrintingPort : public Port {
  public:
    using Port::Port;

  private:
    // Set up after the port itself, whichever constructor made it.
    struct Wiring {
        explicit Wiring(PrintingPort& port) { port.setMessages({&port.lines_, nullptr}); }
    };
    StderrConsole standardOutput_{stdout};
    PortOpenLines lines_{standardOutput_};
    Wiring wiring_{*this};
};

}  // namespace qm4200::testing
