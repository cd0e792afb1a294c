// What closing the window would cut short, from the upgrade work's events:
// an upload under way, an upgrade of every module between its uploads, and
// nothing once either has ended; the batch's events go on to the report.
#include "present/close_risk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qm4200 {
namespace {

using namespace std::chrono_literals;

// The listener after the risk: what reached it, in order.
class HeardBatch final : public BatchListener {
  public:
    // Filled by the four overrides in the order they are called. CloseRisk's batchStarting has no
    // counterpart here and so leaves no entry.
    std::vector<std::string> heard;
    void batchRefused(BatchRefusal, std::string_view package, PasswordProblem) override {
        heard.push_back("refused " + std::string(package));
    }
    void moduleStarted(int address) override {
        heard.push_back("started " + std::to_string(address));
    }
    void moduleDone(const ModuleUpgradeRecord& record) override {
        heard.push_back("done " + std::to_string(record.address));
    }
    void batchEnded(int upgraded, int failed, int) override {
        heard.push_back("ended " + std::to_string(upgraded) + "/" + std::to_string(failed));
    }
};

constexpr long kImage = 65536;
// 51 % of the image.
constexpr long kHalfSent = 33424;

// An upload of kImage bytes, sending and `sent` bytes in.
UploadProgress sending(long sent) {
    // No result is given, so the upload counts as still under way; a case that needs an ended one
    // calls result() on the returned copy.
    UploadProgress upload;
    upload.activity({UpgradeStage::Programming, 0, kImage, 0ms});
    upload.activity({UpgradeStage::Sending, sent, kImage, 30000ms});
    return upload;
}

TEST(CloseRisk, NamesTheUploadOrTheRunUnderWayAndNothingOnceEnded) {
    struct Case {
        const char* what;
        // Plays the case's events into a fresh CloseRisk; an empty text means that closing would
        // cut nothing short.
        std::function<void(CloseRisk&)> events;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"nothing has happened", [](CloseRisk&) {}, ""},
        {"an upload to the module asked to upgrade",
         [](CloseRisk& risk) {
             risk.moduleAsked(6);
             risk.uploadSeen('s', sending(kHalfSent));
         },
         "an upload to target s of module 6 is at 51 %: closing leaves it half programmed"},
        {"an upload with no module asked",
         [](CloseRisk& risk) { risk.uploadSeen('p', sending(kHalfSent)); },
         "an upload to target p is at 51 %: closing leaves it half programmed"},
        {"an upload that is done",
         [](CloseRisk& risk) {
             risk.moduleAsked(6);
             UploadProgress upload = sending(kImage);
             upload.result(UpgradeResult::ProgrammingDone);
             risk.uploadSeen('s', upload);
         },
         ""},
        {"an upload that stopped",
         [](CloseRisk& risk) {
             // The same 51 % as in the first upload case, which does warn. The result alone makes
             // the difference, so an upload that stopped midway is no longer a risk.
             UploadProgress upload = sending(kHalfSent);
             upload.result(UpgradeResult::SequenceTrouble);
             risk.uploadSeen('s', upload);
         },
         ""},
        {"a run at its second module, between uploads",
         [](CloseRisk& risk) {
             // The run's modules replace the one asked for earlier: module 2 must not show up in
             // the text. The position counts the moduleStarted calls, so the second call of a run
             // of 3 reads "2 of 3" without any moduleDone in between.
             risk.moduleAsked(2);
             risk.batchStarting(3);
             risk.moduleStarted(5);
             risk.moduleStarted(6);
         },
         "an upgrade of every module is at module 6 (2 of 3): closing leaves it half "
         "programmed"},
        {"a run's upload names the run's module",
         [](CloseRisk& risk) {
             risk.moduleAsked(2);
             risk.batchStarting(3);
             risk.moduleStarted(6);
             // While an upload is sending, its text takes the place of the run's "1 of 3" line,
             // and the module named is the run's 6, not the 2 asked for before.
             risk.uploadSeen('s', sending(kHalfSent));
         },
         "an upload to target s of module 6 is at 51 %: closing leaves it half programmed"},
        {"a run that has not reached a module yet", [](CloseRisk& risk) { risk.batchStarting(3); },
         ""},
        {"a run that ended",
         [](CloseRisk& risk) {
             risk.batchStarting(1);
             risk.moduleStarted(6);
             risk.uploadSeen('s', sending(kHalfSent));
             // The upload seen before has no result and still stands at 51 %, yet the end of the
             // run clears it along with the run.
             risk.batchEnded(1, 0, 0);
         },
         ""},
        {"a run that was refused",
         [](CloseRisk& risk) {
             risk.batchStarting(2);
             risk.batchRefused(BatchRefusal::NoPassword, "fw.zip", PasswordProblem::NotSet);
         },
         ""},
    };
    // Guards the expected texts, which spell out 51 %: 33424 of 65536 is just over 51 %, while one
    // byte less would be just under.
    ASSERT_EQ(sending(kHalfSent).percent(), 51);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own listener and risk, so no module, run or upload carries over from
        // the case before. The listener is declared first because the risk passes events on to it.
        HeardBatch report;
        CloseRisk risk(report);
        c.events(risk);
        EXPECT_EQ(risk.text(), c.text);
    }
}

TEST(CloseRisk, PassesEveryEventOfTheRunOnToTheReport) {
    HeardBatch report;
    CloseRisk risk(report);
    ModuleUpgradeRecord record;
    record.address = 5;

    // Five calls are made but four entries expected, since batchStarting is for the risk itself.
    // ElementsAre compares order and number, so an event dropped, doubled or moved fails the test.
    risk.batchStarting(2);
    risk.moduleStarted(5);
    risk.moduleDone(record);
    risk.batchEnded(1, 0, 0);
    risk.batchRefused(BatchRefusal::NoModules, "fw.zip", PasswordProblem::None);

    EXPECT_THAT(report.heard,
                ::testing::ElementsAre("started 5", "done 5", "ended 1/0", "refused fw.zip"));
}

}  // namespace
}  // namespace qm4200
