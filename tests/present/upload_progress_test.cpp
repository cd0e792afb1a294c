// An image upload as the user reads it beside the status line and on the
// command-line tool's standard error: the bar's percent, the rate and time
// left, the progress line and the end line, from uploads told as the upgrade
// sequence tells them, each activity with its time on the link's clock.
#include "present/upload_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace qm4200 {
namespace {

using State = UploadProgress::State;

// What the sequence tells, in order, as a script.
class Upload {
  public:
    Upload& start(long atMs) {
        told_.push_back(UpgradeActivity{UpgradeStage::Programming, 0, 0, ms(atMs)});
        sent_ = 0;
        at_ = atMs;
        return *this;
    }
    // count blocks of bytesEach, one every everyMs, of an image of total bytes.
    Upload& blocks(int count, long bytesEach, long everyMs, long total) {
        for (int k = 0; k < count; ++k) {
            sent_ += bytesEach;
            at_ += everyMs;
            told_.push_back(UpgradeActivity{UpgradeStage::Sending, sent_, total, ms(at_)});
        }
        return *this;
    }
    Upload& stage(UpgradeStage stage) {
        told_.push_back(UpgradeActivity{stage, 0, 0, ms(at_)});
        return *this;
    }
    Upload& result(UpgradeResult result) {
        told_.push_back(StepResult{result});
        return *this;
    }

    UploadProgress play() const {
        UploadProgress progress;
        for (const auto& told : told_) {
            if (const auto* activity = std::get_if<UpgradeActivity>(&told)) {
                progress.activity(*activity);
            } else {
                progress.result(std::get<StepResult>(told));
            }
        }
        return progress;
    }

  private:
    static std::chrono::milliseconds ms(long value) { return std::chrono::milliseconds(value); }

    std::vector<std::variant<UpgradeActivity, StepResult>> told_;
    long sent_ = 0;
    long at_ = 0;
};

constexpr long k64KiB = 65536;

// 20 blocks of 1000 bytes, one every 500 ms: 2000 B/s for 10 s.
Upload steady() {
    return Upload().start(0).blocks(20, 1000, 500, 100000);
}
// 64 KiB in two halves, the whole in 61.2 s.
Upload whole64KiB() {
    return Upload().start(0).blocks(2, 32768, 30600, k64KiB);
}
// 4096 bytes of 64 KiB at 320 B/s, then a block refused.
Upload refusedAt4096() {
    return Upload().start(0).blocks(128, 32, 100, k64KiB).result(UpgradeResult::SequenceTrouble);
}

struct Case {
    const char* name;
    Upload upload;
    State state;
    int percent;
    std::string besideBar;
    std::string progressLine;
    std::string endLine;
};

TEST(UploadProgress, WhatTheUserReadsOfAnUpload) {
    const Case cases[] = {
        {"nothing sent yet", Upload(), State::Idle, 0, "", "", ""},
        {"started, no block answered yet", Upload().start(1000), State::Sending, 0, "", "", ""},
        {"the first block at no elapsed time", Upload().start(1000).blocks(1, 32, 0, k64KiB),
         State::Sending, 0, "", "programming... 32 bytes of 65536  0%", ""},
        {"the first block", Upload().start(0).blocks(1, 32, 100, 2048), State::Sending, 1,
         "320 B/s, 0:07 left", "programming... 32 bytes of 2048  1%  320 B/s, 0:07 left", ""},
        {"a steady rate from a few samples", steady(), State::Sending, 20, "2.0 kB/s, 0:40 left",
         "programming... 20000 bytes of 100000  20%  2.0 kB/s, 0:40 left", ""},
        // Over the last 5 s: 8000 bytes, not the latest block's 1000 B/s.
        {"a slower rate comes in over the window", steady().blocks(2, 1000, 1000, 100000),
         State::Sending, 22, "1.6 kB/s, 0:49 left",
         "programming... 22000 bytes of 100000  22%  1.6 kB/s, 0:49 left", ""},
        {"a stalled upload", steady().blocks(1, 1000, 40000, 100000), State::Sending, 21,
         "25 B/s, 52:40 left", "programming... 21000 bytes of 100000  21%  25 B/s, 52:40 left", ""},
        {"the rate again once the stall has left the window",
         steady().blocks(1, 1000, 40000, 100000).blocks(12, 1000, 500, 100000), State::Sending, 33,
         "2.0 kB/s, 0:34 left", "programming... 33000 bytes of 100000  33%  2.0 kB/s, 0:34 left",
         ""},
        {"the end", whole64KiB(), State::Done, 100, "done in 1:01, 8.6 kbit/s",
         "programming... 65536 bytes of 65536  100%  1.1 kB/s, 0:00 left",
         "uploaded 65536 bytes in 61.2 s, 8.6 kbit/s"},
        {"several MiB with hours left", Upload().start(0).blocks(1, 1048576, 1000000, 6291456),
         State::Sending, 16, "1.0 kB/s, 1:23:20 left",
         "programming... 1048576 bytes of 6291456  16%  1.0 kB/s, 1:23:20 left", ""},
        {"32 MiB: short of 100% until the last byte",
         Upload().start(0).blocks(1, 33554431, 3200000, 33554432), State::Sending, 99,
         "10.5 kB/s, 0:01 left",
         "programming... 33554431 bytes of 33554432  99%  10.5 kB/s, 0:01 left", ""},
        {"a refused block stops it where it was", refusedAt4096(), State::Stopped, 6, "",
         "programming... 4096 bytes of 65536  6%  320 B/s, 3:12 left",
         "upload stopped at 4096 bytes of 65536 after 12.8 s"},
        {"an image of no bytes", Upload().start(0).result(UpgradeResult::ProgrammingDone),
         State::Done, 100, "done in 0:00", "", "uploaded 0 bytes in 0.0 s"},
        {"a finished upload stays past a later step's failure",
         whole64KiB().result(UpgradeResult::ExitPrimaryFirst), State::Done, 100,
         "done in 1:01, 8.6 kbit/s",
         "programming... 65536 bytes of 65536  100%  1.1 kB/s, 0:00 left",
         "uploaded 65536 bytes in 61.2 s, 8.6 kbit/s"},
        {"the next step empties the bar", whole64KiB().stage(UpgradeStage::Erasing), State::Idle, 0,
         "", "", ""},
        {"a new upload starts afresh", refusedAt4096().start(20000).blocks(1, 32, 100, 64),
         State::Sending, 50, "320 B/s, 0:01 left",
         "programming... 32 bytes of 64  50%  320 B/s, 0:01 left", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UploadProgress progress = c.upload.play();
        EXPECT_EQ(progress.state(), c.state);
        EXPECT_EQ(progress.percent(), c.percent);
        EXPECT_EQ(progress.besideBar(), c.besideBar);
        EXPECT_EQ(progress.progressLine(), c.progressLine);
        EXPECT_EQ(progress.endLine(), c.endLine);
    }
}

TEST(UploadProgress, RatesAndClockTimesReadCompactly) {
    const struct {
        double bytesPerSecond;
        std::string text;
    } rates[] = {
        {-1, ""},
        {0, "0 B/s"},
        {313.7, "314 B/s"},
        {999.4, "999 B/s"},
        {999.6, "1.0 kB/s"},
        {1949, "1.9 kB/s"},
        {99949, "99.9 kB/s"},
        {99950, "100 kB/s"},
    };
    for (const auto& r : rates) EXPECT_EQ(rateText(r.bytesPerSecond), r.text) << r.bytesPerSecond;

    const struct {
        double seconds;
        std::string text;
    } times[] = {
        {0, "0:00"},    {0.2, "0:01"},       {42, "0:42"},      {59.5, "1:00"},
        {600, "10:00"}, {3599.5, "1:00:00"}, {3723, "1:02:03"}, {-3, "0:00"},
    };
    for (const auto& t : times) EXPECT_EQ(clockText(t.seconds), t.text) << t.seconds;
}

}  // namespace
}  // namespace qm4200
