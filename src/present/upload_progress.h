// What the user reads of an image upload beside the status line: the share
// sent for the progress bar, the rate and the time left, and the line that
// ends an upload, for the window and the command-line tool alike. Made from
// the upgrade sequence's activities alone, their bytes and their times on the
// link's clock; nothing here reads a clock.
//
// The rate is the bytes acknowledged over the last kRateWindow of the upload
// (since its start while it is younger), so one slow block or a retry moves
// the time left a little and not at once, and a stall shows in the rate
// within that window. Texts, with kB = 1000 bytes:
//   while sending      "313 B/s, 3:29 left", "1.9 kB/s, 0:42 left",
//                      "12.3 kB/s, 1:02:03 left"; empty until time has passed
//   every byte sent    "done in 1:01, 8.6 kbit/s" (the time to the nearest second)
//   the end line       "uploaded 65536 bytes in 61.2 s, 8.6 kbit/s", or
//                      "upload stopped at 4096 bytes of 65536 after 3.2 s"
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "upgrade/upgrade_events.h"

namespace qm4200 {

// The span the rate is measured over, and the spacing of the samples kept
// for it: the samples kept cover more than the span.
constexpr std::chrono::milliseconds kRateWindow{5000};
constexpr std::chrono::milliseconds kRateSampleSpacing{250};

class UploadProgress {
  public:
    enum class State : std::uint8_t {
        Idle,     // nothing is being sent: no upload yet, or another step began
        Sending,  // the image is going out
        Done,     // every byte of the image has been acknowledged
        Stopped,  // a step failed while the image was going out
    };

    // "programming..." starts an upload, each block answered adds to it, and
    // any other activity (entering a bootloader, erasing) leaves it Idle.
    void activity(const UpgradeActivity& activity);
    // A failure while sending stops the upload; a finished one stays shown
    // until the next activity. "programming done" for an image of no bytes
    // ends an upload that sent nothing.
    void result(const StepResult& result);

    State state() const { return state_; }
    // Blocks answered in this upload, so a reader can tell a new one.
    long blocks() const { return blocks_; }
    // When the latest block was answered (the start before the first).
    std::chrono::milliseconds lastAt() const { return latest_.at; }

    // The bar: 0 while Idle, the whole percent acknowledged while sending or
    // where it stopped (100 only once every byte is sent), 100 when done.
    int percent() const;
    // Beside the bar: the rate and the time left while sending, the time and
    // rate of the whole upload once done, empty otherwise.
    std::string besideBar() const;
    // The command-line tool's line for the latest block: the status line's
    // text, the percent and the rate with the time left, two spaces apart:
    // "programming... 4096 bytes of 65536  6%  1.9 kB/s, 0:33 left"; empty
    // before the first block.
    std::string progressLine() const;
    // Once Done or Stopped, the line that ends the upload; empty otherwise.
    std::string endLine() const;

  private:
    struct Sample {
        long sent = 0;
        std::chrono::milliseconds at{0};
    };
    static constexpr std::size_t kKeptSamples = 32;

    // Bytes per second over the window ending at the latest block; below 0
    // while no time has passed.
    double rate() const;
    // Seconds from the start to the latest block.
    double elapsedSeconds() const;
    // "1.9 kB/s, 0:42 left", or empty.
    std::string rateAndTimeLeft() const;
    void keep(const Sample& sample);

    State state_ = State::Idle;
    long total_ = 0;
    long blocks_ = 0;
    Sample start_;
    Sample latest_;
    // Samples at least kRateSampleSpacing apart, oldest first from first_.
    std::array<Sample, kKeptSamples> kept_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

// The texts' parts, for the table of their cases.
// "313 B/s", "1.9 kB/s", "123 kB/s"; empty for a rate below 0.
std::string rateText(double bytesPerSecond);
// "0:07", "3:29", "1:02:03"; seconds rounded up.
std::string clockText(double seconds);

}  // namespace qm4200
