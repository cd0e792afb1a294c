// The lost-port watch: what the user is told (in the presentation's lines),
// and how often a lost port is tried again, on a port whose loss and return
// the test decides.
#include "bus/port_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "present/port_notices.h"
#include "support/fake_clock.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;

// A port that is lost or comes back when the test says so.
class LosablePort final : public SerialPort {
  public:
    ComPortList list_comports() override { return {}; }
    int open_comport(const std::string&) override {
        lost_ = false;
        return 0;
    }
    int close_comport() override {
        lost_ = false;
        return 0;
    }
    bool isOpen() const override { return true; }
    int put_buffer(const std::uint8_t*, std::size_t) override { return 0; }
    int put_byte(std::uint8_t) override { return 0; }
    int get_byte() override { return kNoByte; }
    void set_parity_mark(int) override {}
    void set_parity_even() override {}

    bool lost() const override { return lost_; }
    std::string lostPath() const override { return lost_ ? path : ""; }
    bool worked() const override { return worked_; }
    int reopenLost() override {
        ++tries;
        if (!lost_) return 0;
        if (!deviceBack) return 2;
        lost_ = false;
        worked_ = false;  // a fresh handle has carried nothing yet
        return 0;
    }

    void lose() { lost_ = true; }
    // A transfer went through.
    void work() { worked_ = true; }

    std::string path = "/dev/ttyUSB0";
    bool deviceBack = false;
    int tries = 0;

  private:
    bool lost_ = false;
    bool worked_ = false;
};

struct Watched {
    LosablePort port;
    testing::FakeClock clock;
    std::vector<std::string> notices;
    PortWatch watch{port, clock, [this](const PortNotice& notice) {
                        notices.push_back(portNoticeText(notice));
                    }};
};

TEST(PortWatch, SaysOnceThatThePortIsLostTriesEverySecondAndSaysWhenItIsBack) {
    Watched w;
    EXPECT_FALSE(w.watch.check());
    EXPECT_EQ(w.port.tries, 0) << "a working port is not touched";

    w.port.lose();
    EXPECT_TRUE(w.watch.check());
    EXPECT_EQ(w.port.tries, 1) << "the dead handle is released at the first look";
    // Passes every 250 ms for ten seconds: a try per second, and no second notice.
    for (int pass = 0; pass < 40; ++pass) {
        w.clock.advance(250ms);
        EXPECT_TRUE(w.watch.check());
    }
    EXPECT_EQ(w.port.tries, 1 + 10);
    EXPECT_EQ(w.notices,
              std::vector<std::string>{
                  "Comport /dev/ttyUSB0 lost; it is opened again when it comes back\r\n"});

    w.port.deviceBack = true;
    w.clock.advance(1000ms);
    EXPECT_FALSE(w.watch.check());
    ASSERT_EQ(w.notices.size(), 2u);
    EXPECT_EQ(w.notices[1], "Comport /dev/ttyUSB0 is back\r\n");

    // A second loss, after the port has worked again, is told again.
    w.port.work();
    EXPECT_FALSE(w.watch.check());
    w.port.deviceBack = false;
    w.port.lose();
    EXPECT_TRUE(w.watch.check());
    EXPECT_EQ(w.notices.size(), 3u);
}

// A device that opens but hangs up at once (lost at the first transfer after
// every reopen): the loss and the return are told once, not at every pass.
TEST(PortWatch, APortLostAgainBeforeItWorkedIsNotToldAgainButStillTriedEverySecond) {
    Watched w;
    w.port.deviceBack = true;
    w.port.lose();
    EXPECT_FALSE(w.watch.check());  // told lost, reopened, told back
    const int firstTries = w.port.tries;
    // Passes every 250 ms for ten seconds, the port lost again in each.
    for (int pass = 0; pass < 40; ++pass) {
        w.clock.advance(250ms);
        w.port.lose();
        w.watch.check();
    }
    EXPECT_EQ(w.notices, (std::vector<std::string>{
                             "Comport /dev/ttyUSB0 lost; it is opened again when it comes back\r\n",
                             "Comport /dev/ttyUSB0 is back\r\n"}));
    EXPECT_EQ(w.port.tries - firstTries, 10) << "tried once a second, not at every pass";

    // Once a transfer has gone through, a new loss is told, and its end.
    w.clock.advance(1000ms);
    w.port.lose();
    EXPECT_FALSE(w.watch.check());
    w.port.work();
    EXPECT_FALSE(w.watch.check());
    w.port.lose();
    EXPECT_FALSE(w.watch.check());
    EXPECT_EQ(w.notices.size(), 4u);
    EXPECT_EQ(w.notices[3], "Comport /dev/ttyUSB0 is back\r\n");
}

TEST(PortWatch, APortChosenWhileLostEndsTheWatchSilently) {
    Watched w;
    w.port.lose();
    EXPECT_TRUE(w.watch.check());
    w.port.open_comport("/dev/ttyUSB1");
    EXPECT_FALSE(w.watch.check());
    EXPECT_EQ(w.notices.size(), 1u) << "no 'is back' for a port the user changed";

    // The same path lost again later is a new loss.
    w.port.lose();
    EXPECT_TRUE(w.watch.check());
    EXPECT_EQ(w.notices.size(), 2u);
}

}  // namespace
}  // namespace qm4200
