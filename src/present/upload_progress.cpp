// The upload's share, rate, time left and end line.
#include "present/upload_progress.h"

#include <cmath>
#include <cstdint>

#include "core/number_text.h"
#include "present/upgrade_texts.h"

namespace qm4200 {
namespace {

constexpr double kBytesPerKilobyte = 1000.0;
constexpr double kBitsPerByte = 8.0;

double secondsOf(std::chrono::milliseconds span) {
    return static_cast<double>(span.count()) / 1000.0;
}

std::string twoDigits(std::int64_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

// Kilobits per second of bytes over seconds; empty when no time has passed.
std::string kilobitsText(long bytes, double seconds) {
    if (seconds <= 0) return {};
    return fixedText(static_cast<double>(bytes) * kBitsPerByte / seconds / kBytesPerKilobyte, 1) +
           " kbit/s";
}

}  // namespace

std::string rateText(double bytesPerSecond) {
    if (!(bytesPerSecond >= 0)) return {};
    // The unit is chosen on the rounded figure, so 999.7 B/s reads 1.0 kB/s.
    if (bytesPerSecond < 999.5) return fixedText(bytesPerSecond, 0) + " B/s";
    const double kilobytes = bytesPerSecond / kBytesPerKilobyte;
    return fixedText(kilobytes, kilobytes < 99.95 ? 1 : 0) + " kB/s";
}

std::string clockText(double seconds) {
    const auto whole = static_cast<std::int64_t>(std::ceil(seconds > 0 ? seconds : 0));
    const std::int64_t hours = whole / 3600;
    const std::int64_t minutes = whole / 60 % 60;
    const std::string tail = twoDigits(whole % 60);
    if (hours == 0) return std::to_string(minutes) + ":" + tail;
    return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + tail;
}

void UploadProgress::activity(const UpgradeActivity& activity) {
    switch (activity.stage) {
        case UpgradeStage::Programming:
            state_ = State::Sending;
            total_ = 0;
            blocks_ = 0;
            start_ = latest_ = {0, activity.at};
            count_ = 0;
            keep(start_);
            return;
        case UpgradeStage::Sending:
            // A block with no start seen (a listener that came late) starts
            // the upload where it was told.
            if (state_ != State::Sending) {
                UpgradeActivity begun = activity;
                begun.stage = UpgradeStage::Programming;
                this->activity(begun);
            }
            total_ = activity.total;
            latest_ = {activity.sent, activity.at};
            ++blocks_;
            keep(latest_);
            if (activity.sent >= activity.total) state_ = State::Done;
            return;
        case UpgradeStage::EnteringBootloader:
        case UpgradeStage::Erasing:
            state_ = State::Idle;
            return;
    }
}

void UploadProgress::result(const StepResult& result) {
    if (state_ != State::Sending) return;
    if (isFailure(result.value)) {
        state_ = State::Stopped;
    } else if (result.value == UpgradeResult::ProgrammingDone) {
        state_ = State::Done;
    }
}

int UploadProgress::percent() const {
    switch (state_) {
        case State::Idle:
            return 0;
        case State::Done:
            return 100;
        case State::Sending:
        case State::Stopped:
            break;
    }
    if (total_ <= 0) return 0;
    // In 64 bits: an image of several MiB times 100 passes a 32-bit long.
    return static_cast<int>(std::int64_t{latest_.sent} * 100 / std::int64_t{total_});
}

std::string UploadProgress::besideBar() const {
    switch (state_) {
        case State::Sending:
            return rateAndTimeLeft();
        case State::Done: {
            const double seconds = elapsedSeconds();
            const std::string kilobits = kilobitsText(latest_.sent, seconds);
            // To the nearest second: clockText rounds up, as a time left must.
            return "done in " + clockText(std::round(seconds)) +
                   (kilobits.empty() ? "" : ", " + kilobits);
        }
        case State::Idle:
        case State::Stopped:
            break;
    }
    return {};
}

std::string UploadProgress::progressLine() const {
    if (state_ == State::Idle || blocks_ == 0) return {};
    std::string line = activityText({UpgradeStage::Sending, latest_.sent, total_}) + "  " +
                       std::to_string(percent()) + "%";
    const std::string rate = rateAndTimeLeft();
    if (!rate.empty()) line += "  " + rate;
    return line;
}

std::string UploadProgress::endLine() const {
    const double seconds = elapsedSeconds();
    const std::string bytes = std::to_string(latest_.sent);
    switch (state_) {
        case State::Done: {
            const std::string kilobits = kilobitsText(latest_.sent, seconds);
            return "uploaded " + bytes + " bytes in " + fixedText(seconds, 1) + " s" +
                   (kilobits.empty() ? "" : ", " + kilobits);
        }
        case State::Stopped:
            return "upload stopped at " + bytes + " bytes of " + std::to_string(total_) +
                   " after " + fixedText(seconds, 1) + " s";
        case State::Idle:
        case State::Sending:
            break;
    }
    return {};
}

double UploadProgress::rate() const {
    // The newest sample at least a window before the latest block, or the
    // oldest kept while the upload is younger than the window.
    Sample from = kept_[first_];
    for (std::size_t k = count_; k > 0; --k) {
        const Sample& sample = kept_[(first_ + k - 1) % kKeptSamples];
        if (latest_.at - sample.at >= kRateWindow) {
            from = sample;
            break;
        }
    }
    const double seconds = secondsOf(latest_.at - from.at);
    if (seconds <= 0) return -1;
    return static_cast<double>(latest_.sent - from.sent) / seconds;
}

double UploadProgress::elapsedSeconds() const {
    return secondsOf(latest_.at - start_.at);
}

std::string UploadProgress::rateAndTimeLeft() const {
    const double bytesPerSecond = rate();
    if (bytesPerSecond < 0) return {};
    std::string text = rateText(bytesPerSecond);
    if (bytesPerSecond > 0) {
        text +=
            ", " + clockText(static_cast<double>(total_ - latest_.sent) / bytesPerSecond) + " left";
    }
    return text;
}

void UploadProgress::keep(const Sample& sample) {
    if (count_ > 0) {
        const Sample& newest = kept_[(first_ + count_ - 1) % kKeptSamples];
        if (sample.at - newest.at < kRateSampleSpacing) return;
    }
    if (count_ == kKeptSamples) {
        kept_[first_] = sample;
        first_ = (first_ + 1) % kKeptSamples;
        return;
    }
    kept_[(first_ + count_) % kKeptSamples] = sample;
    ++count_;
}

}  // namespace qm4200
