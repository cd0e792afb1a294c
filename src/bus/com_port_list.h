// The port menu's entries as data: what each shows, what it opens, and the
// short name the "COM Port" button takes once it is chosen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace qm4200 {

// One entry of the port menu: entry 0 is "not connected", the entry after the
// last port has an empty text and ends the list.
struct ComPortEntry {
    ComPortEntry() = default;
    ComPortEntry(std::int32_t flags, std::string text, std::string path, std::string name = {})
        : flags(flags), text(std::move(text)), path(std::move(path)), name(std::move(name)) {}

    // The "COM Port" button's caption once the entry is chosen.
    const std::string& caption() const { return name.empty() ? text : name; }

    std::int32_t flags = 0;
    // Shown in the menu: what identifies the port to its user ("ttyUSB0
    // usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "USB Serial Port (COM5)"),
    // or the whole path for extra paths.
    std::string text;
    // What open_comport is given: a path that names the device for good where
    // there is one (a /dev/serial/by-id link), so a lost port is found again
    // under another number.
    std::string path;
    // The device's short name ("ttyUSB0", "COM5"); empty: the text.
    std::string name;
};

// Entry 0, at most 8 ports and the end entry.
constexpr std::size_t kComPortListSize = 10;
constexpr std::size_t kMaxListedPorts = kComPortListSize - 2;
using ComPortList = std::array<ComPortEntry, kComPortListSize>;

constexpr const char* kNotConnectedText = "not connected";

}  // namespace qm4200
