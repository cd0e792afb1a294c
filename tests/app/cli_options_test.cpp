// The command line of qm4200-cli.
#include "app/cli_options.h"

#include <gtest/gtest.h>

#include "app/module_actions.h"

namespace qm4200 {
namespace {

TEST(CliOptions, ReadsOptionsAndStepsInOrder) {
    const CliParse parse = parseCliArguments({"--port", "/tmp/link", "--single", "--log", "search",
                                              "poll", "11", "restart", "6", "vset", "48.5"});
    ASSERT_TRUE(parse.options) << parse.error;
    const CliOptions& options = *parse.options;
    EXPECT_EQ(options.port, "/tmp/link");
    EXPECT_TRUE(options.single);
    EXPECT_TRUE(options.log);
    ASSERT_EQ(options.steps.size(), 4u);
    EXPECT_EQ(options.steps[0].actionCode, kActionSearch);
    EXPECT_EQ(options.steps[1].kind, StepKind::Poll);
    EXPECT_EQ(options.steps[1].number, 11);
    EXPECT_EQ(options.steps[2].actionCode, kActionRestart);
    EXPECT_EQ(options.steps[2].number, 6);
    EXPECT_EQ(options.steps[3].actionCode, kActionVset);
    EXPECT_EQ(options.steps[3].text, "48.5");
}

TEST(CliOptions, ReadsTheUpgradeSteps) {
    const CliParse parse = parseCliArguments({"wait-manager", "20", "package", "fw.zip", "target",
                                              "1", "enter-bootloader", "erase", "program",
                                              "exit-bootloader", "upgrade", "manager", "3"});
    ASSERT_TRUE(parse.options) << parse.error;
    const auto& steps = parse.options->steps;
    ASSERT_EQ(steps.size(), 9u);
    EXPECT_EQ(steps[0].kind, StepKind::WaitManager);
    EXPECT_EQ(steps[0].number, 20);
    EXPECT_EQ(steps[1].kind, StepKind::Package);
    EXPECT_EQ(steps[1].text, "fw.zip");
    EXPECT_EQ(steps[2].kind, StepKind::Target);
    EXPECT_EQ(steps[2].number, 1);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(steps[static_cast<std::size_t>(3 + k)].kind, StepKind::UpgradeStep);
        EXPECT_EQ(steps[static_cast<std::size_t>(3 + k)].number, k) << "the upgrade menu's entry";
    }
    EXPECT_EQ(steps[8].kind, StepKind::ManagerPasses);
    EXPECT_EQ(steps[8].number, 3);
}

TEST(CliOptions, PassWaitReplacesThePollingPauseOnlyWhenGiven) {
    const CliParse given = parseCliArguments({"--pass-wait", "0", "--log", "poll", "3"});
    ASSERT_TRUE(given.options) << given.error;
    EXPECT_EQ(given.options->passWait, std::chrono::milliseconds(0));
    EXPECT_TRUE(given.options->log) << "the options after it are still read";
    ASSERT_EQ(given.options->steps.size(), 1u);

    const CliParse longest = parseCliArguments({"--pass-wait", "60000", "search"});
    ASSERT_TRUE(longest.options) << longest.error;
    EXPECT_EQ(longest.options->passWait, std::chrono::milliseconds(60000));

    const CliParse absent = parseCliArguments({"search"});
    ASSERT_TRUE(absent.options) << absent.error;
    EXPECT_FALSE(absent.options->passWait) << "the worker keeps its own pause";
}

TEST(CliOptions, FastLinkIsOffUnlessGiven) {
    const CliParse given = parseCliArguments({"--fast-link", "--single", "search"});
    ASSERT_TRUE(given.options) << given.error;
    EXPECT_TRUE(given.options->fastLink);
    EXPECT_TRUE(given.options->single) << "the options after it are still read";
    const CliParse absent = parseCliArguments({"search"});
    ASSERT_TRUE(absent.options) << absent.error;
    EXPECT_FALSE(absent.options->fastLink);
    EXPECT_NE(std::string(kCliUsage).find("[--fast-link]"), std::string::npos);
}

TEST(CliOptions, PortsListsTheMenuAndRunsNoStep) {
    const CliParse parse = parseCliArguments({"--port", "/tmp/link", "ports"});
    ASSERT_TRUE(parse.options) << parse.error;
    EXPECT_TRUE(parse.options->listPorts);
    EXPECT_EQ(parse.options->port, "/tmp/link");
    EXPECT_TRUE(parse.options->steps.empty());
    EXPECT_FALSE(parseCliArguments({"search"}).options->listPorts);
}

TEST(CliOptions, HelpIsNotAnError) {
    for (const char* word : {"--help", "-h"}) {
        const CliParse parse = parseCliArguments({"--single", word, "bogus"});
        EXPECT_TRUE(parse.help);
        EXPECT_FALSE(parse.options);
    }
}

TEST(CliOptions, RefusesBadInputWithAReason) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--port"},
        {"--verbose", "search"},
        {"poll"},
        {"poll", "-1"},
        {"poll", "3x"},
        {"details", "0"},
        {"details", "248"},
        {"status", "abc"},
        {"reboot", "3"},
        {"vset"},
        {"target", "10"},
        {"wait-manager", "soon"},
        {"package"},
        {"--pass-wait"},
        {"--pass-wait", "search"},
        {"--pass-wait", "-1", "search"},
        {"--pass-wait", "60001", "search"},
        {"--pass-wait", "5ms", "search"},
        {"ports", "search"},
        {"search", "ports"},
        {"monitor"},
        {"monitor", "-1"},
        {"monitor", "2678401"},
        {"--serve-metrics"},
        {"--serve-metrics-any", "monitor", "0"},
        {"--metrics-file"},
        {"--metrics-file", "", "monitor", "0"},
        {"--serve-metrics", "127.0.0.1:9464", "ports"},
    };
    for (const auto& arguments : bad) {
        const CliParse parse = parseCliArguments(arguments);
        EXPECT_FALSE(parse.options) << ::testing::PrintToString(arguments);
        EXPECT_FALSE(parse.error.empty());
    }
}

TEST(CliOptions, ReadsTheMetricsOptionsAndSteps) {
    const CliParse parse = parseCliArguments({"--serve-metrics", "127.0.0.1:9464", "--metrics-file",
                                              "/tmp/q.prom", "search", "monitor", "0", "health"});
    ASSERT_TRUE(parse.options) << parse.error;
    const CliOptions& options = *parse.options;
    EXPECT_EQ(options.metrics.listen, (ListenAddress{"127.0.0.1", 9464}));
    EXPECT_EQ(options.metrics.file, "/tmp/q.prom");
    ASSERT_EQ(options.steps.size(), 3u);
    EXPECT_EQ(options.steps[1].kind, StepKind::Monitor);
    EXPECT_EQ(options.steps[1].number, 0);
    EXPECT_EQ(options.steps[2].kind, StepKind::Health);
}

struct ListenCase {
    const char* text;
    std::optional<ListenAddress> address;
    bool loopback;
};

TEST(MetricsOptions, ListenAddressesAndWhichAreTheLoopback) {
    const std::vector<ListenCase> cases = {
        {"127.0.0.1:9464", ListenAddress{"127.0.0.1", 9464}, true},
        {"127.3.2.1:1", ListenAddress{"127.3.2.1", 1}, true},
        {"localhost:65535", ListenAddress{"localhost", 65535}, true},
        {"[::1]:9464", ListenAddress{"::1", 9464}, true},
        {"0.0.0.0:9464", ListenAddress{"0.0.0.0", 9464}, false},
        {"192.168.1.20:9464", ListenAddress{"192.168.1.20", 9464}, false},
        {"[::]:9464", ListenAddress{"::", 9464}, false},
        {"rack-pc.local:9464", ListenAddress{"rack-pc.local", 9464}, false},
        {"9464", std::nullopt, false},
        {":9464", std::nullopt, false},
        {"127.0.0.1:", std::nullopt, false},
        {"127.0.0.1:0", std::nullopt, false},
        {"127.0.0.1:65536", std::nullopt, false},
        {"127.0.0.1:94x", std::nullopt, false},
        {"127.0.0.1:-1", std::nullopt, false},
        {"256.0.0.1:9464", std::nullopt, false},
        {"127.0.1:9464", std::nullopt, false},
        {"127.0.0.1.5:9464", std::nullopt, false},
        {"::1:9464", std::nullopt, false},
        {"[]:9464", std::nullopt, false},
        {"[zz]:9464", std::nullopt, false},
        {"host name:9464", std::nullopt, false},
    };
    for (const ListenCase& c : cases) {
        const std::optional<ListenAddress> parsed = parseListenAddress(c.text);
        EXPECT_EQ(parsed, c.address) << c.text;
        if (parsed) {
            EXPECT_EQ(isLoopbackHost(parsed->host), c.loopback) << c.text;
        }
    }
}

TEST(MetricsOptions, AnAddressBeyondTheLoopbackMustBeAllowedByName) {
    const CliParse refused = parseCliArguments({"--serve-metrics", "0.0.0.0:9464", "monitor", "0"});
    EXPECT_FALSE(refused.options);
    EXPECT_NE(refused.error.find("--serve-metrics-any"), std::string::npos) << refused.error;
    const CliParse allowed = parseCliArguments(
        {"--serve-metrics", "0.0.0.0:9464", "--serve-metrics-any", "monitor", "0"});
    ASSERT_TRUE(allowed.options) << allowed.error;
    EXPECT_TRUE(allowed.options->metrics.anyAddress);
    const CliParse malformed = parseCliArguments({"--serve-metrics", "localhost", "monitor", "0"});
    EXPECT_NE(malformed.error.find("HOST:PORT"), std::string::npos) << malformed.error;
}

}  // namespace
}  // namespace qm4200
