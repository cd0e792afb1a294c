// The command line of qm4200-cli.
#include "app/cli_options.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "app/module_actions.h"
#include "app/window_options.h"

namespace qm4200 {
namespace {

// The words before "search" are read as options, with "/tmp/link" taken as the value of --port,
// and from "search" on they become steps in the order typed. The vset value is checked as the text
// "48.5", whereas the poll and restart arguments arrive as numbers.
TEST(CliOptions, ReadsOptionsAndStepsInOrder) {
    const CliParse parse = parseCliArguments({"--port", "/tmp/link", "--single", "--log", "search",
                                              "poll", "11", "restart", "6", "vset", "48.5"});
    // An ASSERT is needed here because the next line dereferences the optional. Streaming
    // parse.error puts the parser's own reason into the failure message.
    ASSERT_TRUE(parse.options) << parse.error;
    const CliOptions& options = *parse.options;
    EXPECT_EQ(options.port, "/tmp/link");
    EXPECT_TRUE(options.single);
    EXPECT_TRUE(options.log);
    // The size is asserted before the indexing below, so a short vector ends the test instead of
    // being read past its end.
    ASSERT_EQ(options.steps.size(), 4u);
    EXPECT_EQ(options.steps[0].actionCode, kActionSearch);
    EXPECT_EQ(options.steps[1].kind, StepKind::Poll);
    EXPECT_EQ(options.steps[1].number, 11);
    EXPECT_EQ(options.steps[2].actionCode, kActionRestart);
    EXPECT_EQ(options.steps[2].number, 6);
    EXPECT_EQ(options.steps[3].actionCode, kActionVset);
    EXPECT_EQ(options.steps[3].text, "48.5");
}

// Thirteen words make nine steps: wait-manager, package, target and manager each take the word
// after them, and the other five stand alone.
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
    // The five words without an argument share one kind and differ only in number, which follows
    // their order here: steps[3] is enter-bootloader with 0, erase is 1, program 2,
    // exit-bootloader 3, and steps[7] is upgrade with 4. Reordering the words above would break
    // this loop.
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(steps[static_cast<std::size_t>(3 + k)].kind, StepKind::UpgradeStep);
        EXPECT_EQ(steps[static_cast<std::size_t>(3 + k)].number, k) << "the upgrade menu's entry";
    }
    EXPECT_EQ(steps[8].kind, StepKind::ManagerPasses);
    EXPECT_EQ(steps[8].number, 3);
}

// passWait is an optional so that a pause of 0 given by the user stays distinct from no pause
// given at all.
TEST(CliOptions, PassWaitReplacesThePollingPauseOnlyWhenGiven) {
    const CliParse given = parseCliArguments({"--pass-wait", "0", "--log", "poll", "3"});
    ASSERT_TRUE(given.options) << given.error;
    // Zero is the lowest accepted value. An empty optional never equals a value, so this
    // comparison also proves that the option was recorded.
    EXPECT_EQ(given.options->passWait, std::chrono::milliseconds(0));
    EXPECT_TRUE(given.options->log) << "the options after it are still read";
    // One step means that "0" went to --pass-wait and "3" to poll, and neither was read as a step
    // word.
    ASSERT_EQ(given.options->steps.size(), 1u);

    // 60000 is the inclusive upper limit; the table of refused input below holds 60001 as its
    // counterpart.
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
}

// The word "ports" stands where a step would, but sets listPorts and leaves steps empty. It is
// accepted without any step, while an empty command line is refused, and mixing it with a step is
// refused in either order.
TEST(CliOptions, PortsListsTheMenuAndRunsNoStep) {
    const CliParse parse = parseCliArguments({"--port", "/tmp/link", "ports"});
    ASSERT_TRUE(parse.options) << parse.error;
    EXPECT_TRUE(parse.options->listPorts);
    EXPECT_EQ(parse.options->port, "/tmp/link");
    EXPECT_TRUE(parse.options->steps.empty());
    EXPECT_FALSE(parseCliArguments({"search"}).options->listPorts);
}

// Help ends the reading at once: "bogus" would be an unknown step, yet it is never reached. The
// options stay empty although nothing was wrong, so a caller has to look at help before it treats
// missing options as an error.
TEST(CliOptions, HelpIsNotAnError) {
    for (const char* word : {"--help", "-h"}) {
        const CliParse parse = parseCliArguments({"--single", word, "bogus"});
        EXPECT_TRUE(parse.help);
        EXPECT_FALSE(parse.options);
    }
}

TEST(CliOptions, RefusesBadInputWithAReason) {
    // The rows cover missing arguments, numbers just outside a range, trailing characters such as
    // "3x" and combinations that make no sense together. In some, every word is good by itself:
    // --serve-metrics-any without an address to serve on, or a valid address together with
    // "ports".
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
        // Only the presence of a reason is checked here; the exact wording is compared in
        // UsageErrorsSayWhatWasWrong and OnlyTheDeclaredFormsAreOptions.
        EXPECT_FALSE(parse.error.empty());
    }
}

TEST(CliOptions, ReadsTheMetricsOptionsAndSteps) {
    const CliParse parse = parseCliArguments({"--serve-metrics", "127.0.0.1:9464", "--metrics-file",
                                              "/tmp/q.prom", "search", "monitor", "0", "health"});
    ASSERT_TRUE(parse.options) << parse.error;
    const CliOptions& options = *parse.options;
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
    // without them the comma inside the address would split it into two macro arguments.
    EXPECT_EQ(options.metrics.listen, (ListenAddress{"127.0.0.1", 9464}));
    EXPECT_EQ(options.metrics.file, "/tmp/q.prom");
    ASSERT_EQ(options.steps.size(), 3u);
    EXPECT_EQ(options.steps[1].kind, StepKind::Monitor);
    // Zero is a valid argument for monitor, whereas -1 and a missing number are refused.
    EXPECT_EQ(options.steps[1].number, 0);
    EXPECT_EQ(options.steps[2].kind, StepKind::Health);
}

struct ListenCase {
    // The address is nullopt for text that must be refused. In those rows loopback is a mere
    // filler, since it is compared only after a successful parse.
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
        // A refused text has no host to ask about, so the loopback check runs only on parsed
        // addresses.
        if (parsed) {
            EXPECT_EQ(isLoopbackHost(parsed->host), c.loopback) << c.text;
        }
    }
}

// A well-formed address outside the loopback is still an error until --serve-metrics-any is given
// too, and the message has to name that switch so the user can find it.
TEST(MetricsOptions, AnAddressBeyondTheLoopbackMustBeAllowedByName) {
    const CliParse refused = parseCliArguments({"--serve-metrics", "0.0.0.0:9464", "monitor", "0"});
    EXPECT_FALSE(refused.options);
    EXPECT_NE(refused.error.find("--serve-metrics-any"), std::string::npos) << refused.error;
    const CliParse allowed = parseCliArguments(
        {"--serve-metrics", "0.0.0.0:9464", "--serve-metrics-any", "monitor", "0"});
    ASSERT_TRUE(allowed.options) << allowed.error;
    EXPECT_TRUE(allowed.options->metrics.anyAddress);
    // "localhost" has no port, so it fails on its form, and the message shows the expected
    // HOST:PORT.
    const CliParse malformed = parseCliArguments({"--serve-metrics", "localhost", "monitor", "0"});
    EXPECT_NE(malformed.error.find("HOST:PORT"), std::string::npos) << malformed.error;
}

// The switches that shape the output, and the two that end the program at once.
struct SwitchCase {
    // The quiet and watch columns count only in rows where neither help nor version is set,
    // because the loop leaves the other rows early.
    std::vector<std::string> arguments;
    bool help;
    bool version;
    bool quiet;
    bool watch;
};

TEST(CliOptions, VersionHelpQuietAndWatch) {
    // Like help, --version stops the reading, so the "bogus" after it does no harm. The row with
    // "-q" and "--help" has quiet as false although -q was given: no options come back to hold it.
    const std::vector<SwitchCase> cases = {
        {{"--version"}, false, true, false, false},
        {{"--port", "/tmp/link", "--version", "bogus"}, false, true, false, false},
        {{"-q", "--help"}, true, false, false, false},
        {{"-q", "search"}, false, false, true, false},
        {{"--quiet", "search"}, false, false, true, false},
        {{"search"}, false, false, false, false},
        {{"--watch", "monitor", "5"}, false, false, false, true},
        {{"-q", "--watch", "search", "monitor", "0", "health"}, false, false, true, true},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const CliParse parse = parseCliArguments(c.arguments);
        EXPECT_EQ(parse.help, c.help);
        EXPECT_EQ(parse.version, c.version);
        // These rows must leave here, since they have no options and the ASSERT below would fail.
        // An ASSERT in a loop also returns from the whole test, so the rows after it would not
        // run.
        if (c.help || c.version) {
            EXPECT_FALSE(parse.options) << "nothing else is run";
            continue;
        }
        ASSERT_TRUE(parse.options) << parse.error;
        EXPECT_EQ(parse.options->quiet, c.quiet);
        EXPECT_EQ(parse.options->watch, c.watch);
    }
}

// A usage error says what was wrong in words the user can act on; the line
// printed adds where to read more.
TEST(CliOptions, UsageErrorsSayWhatWasWrong) {
    // The second part is the whole of parse.error, without program name or line end. A dash word
    // in the place of a step is reported as a misplaced option, not as an unknown step. The
    // --watch row has only valid words, so its fault shows only when the steps are looked at
    // together.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no step given"},
        {{"--bogus", "search"}, "unknown option --bogus"},
        {{"-x", "search"}, "unknown option -x"},
        {{"search", "-q"}, "option -q after the steps (options come first)"},
        {{"search", "--watch", "monitor", "1"},
         "option --watch after the steps (options come first)"},
        {{"--watch", "search", "poll", "3"}, "--watch needs a monitor step"},
        {{"poll", "x"}, "poll needs a number of passes, not 'x'"},
        {{"reboot", "3"}, "unknown step 'reboot'"},
        {{"--port"}, "--port needs a path"},
    };
    for (const auto& [arguments, what] : cases) {
        const CliParse parse = parseCliArguments(arguments);
        EXPECT_FALSE(parse.options) << ::testing::PrintToString(arguments);
        EXPECT_EQ(parse.error, what) << ::testing::PrintToString(arguments);
    }
    // The program name, the pointer to --help and the newline are added by this function alone, so
    // an error text must not carry them itself.
    EXPECT_EQ(cliUsageErrorText("poll needs a number of passes, not 'x'"),
              "qm4200-cli: poll needs a number of passes, not 'x'; see qm4200-cli --help\n");
    // A step's negative argument is its own, not a misplaced option.
    const CliParse negative = parseCliArguments({"vset", "-5"});
    ASSERT_TRUE(negative.options) << negative.error;
    EXPECT_EQ(negative.options->steps[0].text, "-5");
}

// The forms an option library takes besides our own are words of no option,
// refused as they always were; a value is the next word whatever it is; "--"
// is a word like any other; the first fault ends the reading.
TEST(CliOptions, OnlyTheDeclaredFormsAreOptions) {
    // A refused word is quoted whole: "-qh" is not split into -q and -h, and "--port=/tmp/link" is
    // not cut at the equals sign. The order of faults matters too: with "--bogus" before "--help"
    // the error wins, and a bad --pass-wait value wins over a later --version.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"--port=/tmp/link", "search"}, "unknown option --port=/tmp/link"},
        {{"--port=", "search"}, "unknown option --port="},
        {{"--single=1", "search"}, "unknown option --single=1"},
        {{"--help=", "search"}, "unknown option --help="},
        {{"-qh", "search"}, "unknown option -qh"},
        {{"-hq"}, "unknown option -hq"},
        {{"-h=1"}, "unknown option -h=1"},
        {{"--", "search"}, "unknown option --"},
        {{"-5", "search"}, "unknown option -5"},
        {{"---x", "search"}, "unknown option ---x"},
        {{"--bogus", "--help"}, "unknown option --bogus"},
        {{"--pass-wait", "x", "--version"}, "--pass-wait needs milliseconds 0 to 60000, not 'x'"},
        {{"--serve-metrics", "--metrics-file", "search"},
         "--serve-metrics needs HOST:PORT (such as 127.0.0.1:9464, port 1 to 65535), not "
         "'--metrics-file'"},
        {{"--metrics-file", "", "search"}, "--metrics-file needs a path"},
        {{"--metrics-file"}, "--metrics-file needs a path"},
        {{"search", "--", "poll", "1"}, "option -- after the steps (options come first)"},
    };
    for (const auto& [arguments, what] : refused) {
        const CliParse parse = parseCliArguments(arguments);
        // A refusal must leave all three outcomes unset, or a caller that checks help or version
        // first would miss the error.
        EXPECT_FALSE(parse.options || parse.help || parse.version)
            << ::testing::PrintToString(arguments);
        EXPECT_EQ(parse.error, what) << ::testing::PrintToString(arguments);
    }
    // "--single" is consumed as the port's value, so the single flag stays off and reading goes on
    // with -q.
    const CliParse dashValue = parseCliArguments({"--port", "--single", "-q", "search"});
    ASSERT_TRUE(dashValue.options) << dashValue.error;
    EXPECT_EQ(dashValue.options->port, "--single");
    EXPECT_FALSE(dashValue.options->single);
    EXPECT_TRUE(dashValue.options->quiet);
    const CliParse again = parseCliArguments({"--port", "a", "--port", "b", "-q", "-q", "search"});
    ASSERT_TRUE(again.options) << again.error;
    EXPECT_EQ(again.options->port, "b") << "the last one given";
    // Everything from the first step on is the steps' own.
    const CliParse steps = parseCliArguments({"-q", "vset", "-h", "vcmd", "--", "search"});
    // Three steps come from five words: vset takes "-h" and vcmd takes "--" as plain text, so
    // neither asks for help nor counts as a misplaced option.
    ASSERT_TRUE(steps.options) << steps.error;
    ASSERT_EQ(steps.options->steps.size(), 3u);
    EXPECT_EQ(steps.options->steps[0].text, "-h");
    EXPECT_EQ(steps.options->steps[1].text, "--");
    EXPECT_FALSE(steps.help);
}

// Every option and step the parser takes is in the help, under its group.
TEST(CliOptions, HelpListsEveryOptionAndStepInItsGroup) {
    // The names in the help's first column (each before its argument, several
    // on a line between commas), with the heading of the group they are under.
    std::map<std::string, std::string> groups;
    std::istringstream help(kCliHelp);
    // Empty until the first heading is met, which keeps the lines before it out of the map.
    std::string group;
    for (std::string line; std::getline(help, line);) {
        // A heading is a line that ends in a colon and has no space, so a sentence ending in a
        // colon is not mistaken for one.
        if (!line.empty() && line.back() == ':' && line.find(' ') == std::string::npos) {
            group = line.substr(0, line.size() - 1);
        } else if (line.starts_with("  ") && line[2] != ' ' && !group.empty()) {
            // Names sit at an indent of exactly two spaces, and their column ends at the next
            // double space. A line "  -q, --quiet  text" has that gap at 13, so 11 characters are
            // taken: "-q, --quiet". Without a gap, npos less 2 is still a huge count and substr
            // stops at the end of the line.
            std::istringstream terms(line.substr(2, line.find("  ", 2) - 2));
            for (std::string term; std::getline(terms, term, ',');) {
                std::istringstream words(term);
                std::string name;
                // Extraction skips the space left after a comma and stops before the argument, so
                // only the bare name becomes the key.
                words >> name;
                groups[name] = group;
            }
        }
    }
    // The lookup uses find because operator[] would insert an empty entry; a word absent from the
    // help then shows up as "(missing)" in the failure.
    const auto groupOf = [&groups](const std::string& word) {
        const auto found = groups.find(word);
        return found == groups.end() ? std::string("(missing)") : found->second;
    };
    // Each word with what makes a run of it valid.
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> words = {
        {"--port", {"--port", "/dev/ttyUSB0", "search"}, "Port"},
        {"ports", {"ports"}, "Port"},
        {"--single", {"--single", "search"}, "Port"},
        {"--log", {"--log", "search"}, "Port"},
        {"--pass-wait", {"--pass-wait", "0", "search"}, "Port"},
        {"search", {"search"}, "Steps"},
        {"poll", {"poll", "3"}, "Steps"},
        {"details", {"details", "3"}, "Steps"},
        {"status", {"status", "3"}, "Steps"},
        {"upgrade-mode", {"upgrade-mode", "3"}, "Steps"},
        {"lamp-test", {"lamp-test", "3"}, "Steps"},
        {"restart", {"restart", "3"}, "Steps"},
        {"standby-on", {"standby-on", "3"}, "Steps"},
        {"standby-off", {"standby-off", "3"}, "Steps"},
        {"vset", {"vset", "48"}, "Steps"},
        {"vcmd", {"vcmd", "48"}, "Steps"},
        {"health", {"health"}, "Steps"},
        {"monitor", {"monitor", "0"}, "Steps"},
        {"--watch", {"--watch", "monitor", "0"}, "Steps"},
        {"manager", {"manager", "3"}, "Upgrade"},
        {"wait-manager", {"wait-manager", "20"}, "Upgrade"},
        {"package", {"package", "fw.zip"}, "Upgrade"},
        {"target", {"target", "0"}, "Upgrade"},
        {"enter-bootloader", {"enter-bootloader"}, "Upgrade"},
        {"erase", {"erase"}, "Upgrade"},
        {"program", {"program"}, "Upgrade"},
        {"exit-bootloader", {"exit-bootloader"}, "Upgrade"},
        {"upgrade", {"upgrade"}, "Upgrade"},
        {"upgrade-all", {"upgrade-all", "fw.zip"}, "Upgrade"},
        {"--fast-link", {"--fast-link", "search"}, "Upgrade"},
        {"--serve-metrics", {"--serve-metrics", "127.0.0.1:9464", "monitor", "0"}, "Metrics"},
        {"--serve-metrics-any",
         {"--serve-metrics", "0.0.0.0:9464", "--serve-metrics-any", "monitor", "0"},
         "Metrics"},
        {"--metrics-file", {"--metrics-file", "/tmp/q.prom", "monitor", "0"}, "Metrics"},
        {"-q", {"-q", "search"}, "Output"},
        {"--quiet", {"--quiet", "search"}, "Output"},
        {"--version", {"--version"}, "Output"},
        {"--help", {"--help"}, "Output"},
    };
    for (const auto& [word, arguments, group] : words) {
        const CliParse parse = parseCliArguments(arguments);
        // --version and --help are accepted without producing options, so any of the three
        // outcomes counts as taken.
        EXPECT_TRUE(parse.options || parse.help || parse.version) << word << ": " << parse.error;
        EXPECT_EQ(groupOf(word), group) << word;
    }
    // Laid out for a terminal of 80 columns.
    std::istringstream lines(kCliHelp);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

// The window program's command line, read before the window system starts.
struct WindowCase {
    // The same words can be valid for one backend and refused for the other, so each row names its
    // backend.
    WindowBackend backend;
    std::vector<std::string> arguments;
    std::string error;  // empty: accepted
    // Placed last with a default, so that rows without a platform can leave it out.
    std::optional<std::string> platform = std::nullopt;
};

TEST(WindowOptions, OwnOptionsQtsOptionsAndUnknownOnes) {
    const auto qt = WindowBackend::Qt;
    const auto win32 = WindowBackend::Win32;
    // For Qt, its own options may have one or two dashes and carry the value after an equals sign
    // or as the next word. Win32 knows none of these, nor --demo, but takes bare words as ports,
    // which Qt refuses as unexpected.
    const std::vector<WindowCase> cases = {
        {qt, {}, ""},
        {qt, {"--demo", "--trace", "--layout-file", "/tmp/l"}, ""},
        {qt, {"--demo-sim", "--wire-baud 19200", "-platform", "xcb"}, "", "xcb"},
        {qt, {"--platform", "offscreen"}, "", "offscreen"},
        {qt, {"-platform=minimal", "-reverse", "-style", "fusion"}, "", "minimal"},
        {qt, {"-stylesheet=a.qss", "-qwindowtitle", "Bus 2"}, ""},
        {qt, {"--bogus"}, "unknown option --bogus"},
        {qt, {"-bogus=3"}, "unknown option -bogus=3"},
        {qt, {"-platform"}, "-platform needs a value"},
        {qt, {"--layout-file"}, "--layout-file needs a path"},
        {qt, {"COM7"}, "unexpected argument 'COM7'"},
        {qt, {"--serve-metrics-any"}, "--serve-metrics-any needs --serve-metrics"},
        {win32, {"COM7", "--trace", "\\\\.\\COM12"}, ""},
        {win32, {"--demo"}, "unknown option --demo"},
        {win32, {"-platform", "xcb"}, "unknown option -platform"},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const WindowParse parse = parseWindowArguments(c.arguments, c.backend);
        EXPECT_EQ(parse.error, c.error);
        // Options are present exactly when the error is empty; no row in this table asks for help
        // or version.
        EXPECT_EQ(parse.options.has_value(), c.error.empty());
        if (parse.options) {
            EXPECT_EQ(parse.options->platform, c.platform);
        }
    }
    // Qt's option takes the next word as its value, even one of our options';
    // the forms an option library takes besides ours are unknown.
    const std::vector<WindowCase> values = {
        {qt, {"-platform", "--trace"}, "", "--trace"},
        {qt, {"--platform", "--", "-reverse"}, "", "--"},
        {qt, {"-platform", "-h"}, "", "-h"},
        {qt, {"-style", "--layout-file", "x"}, "unexpected argument 'x'"},
        {qt, {"--trace=1"}, "unknown option --trace=1"},
        {qt, {"--layout-file=/tmp/l"}, "unknown option --layout-file=/tmp/l"},
        {qt, {"-hx"}, "unknown option -hx"},
        {qt, {"--", "--trace"}, "unknown option --"},
        {qt, {"--layout-file", "--demo"}, ""},
        {win32, {"--", "COM7"}, "unknown option --"},
        {win32, {"-", "COM7"}, ""},
        {win32, {"--metrics-file=a"}, "unknown option --metrics-file=a"},
    };
    for (const WindowCase& c : values) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const WindowParse parse = parseWindowArguments(c.arguments, c.backend);
        EXPECT_EQ(parse.error, c.error);
        EXPECT_FALSE(parse.help);
        if (parse.options) {
            EXPECT_EQ(parse.options->platform, c.platform);
            // Where these rows are accepted, "--trace" and "--demo" occur only as values, so a
            // flag that is on would mean a value was also read as an option.
            EXPECT_FALSE(parse.options->trace);
            EXPECT_FALSE(parse.options->demo);
        }
    }
    const WindowParse layout = parseWindowArguments({"--layout-file", "--demo"}, qt);
    ASSERT_TRUE(layout.options);
    EXPECT_EQ(layout.options->layoutFile, "--demo");
    // Bare words are gathered in the order given, even with an option between them.
    const WindowParse ports = parseWindowArguments({"COM7", "--trace", "COM3"}, win32);
    ASSERT_TRUE(ports.options);
    EXPECT_EQ(ports.options->extraPorts, (std::vector<std::string>{"COM7", "COM3"}));
    EXPECT_TRUE(ports.options->trace);
    // The simulator's options arrive as one argument and are split at the space into two words;
    // --demo-sim also turns demo on by itself.
    const WindowParse demo = parseWindowArguments({"--demo-sim", "--wire-baud 19200"}, qt);
    ASSERT_TRUE(demo.options);
    EXPECT_TRUE(demo.options->demo);
    EXPECT_EQ(demo.options->demoOptions, (std::vector<std::string>{"--wire-baud", "19200"}));

    // Both backends read from left to right and stop at the first word that settles the outcome:
    // "--bogus" before "--version" is an error, while "--version" before "--bogus" is a version
    // request.
    for (const WindowBackend backend : {qt, win32}) {
        EXPECT_TRUE(parseWindowArguments({"--bogus", "--version"}, backend).error.size() > 0)
            << "the first fault ends the reading";
        EXPECT_TRUE(parseWindowArguments({"--trace", "--version", "--bogus"}, backend).version);
        EXPECT_TRUE(parseWindowArguments({"-h"}, backend).help);
    }
    EXPECT_EQ(windowUsageErrorText("unknown option --bogus"),
              "qm4200: unknown option --bogus; see qm4200 --help\n");
}

struct DisplayCase {
    std::optional<std::string> platform;  // -platform on the command line
    // In the three variables nullptr stands for unset and "" for set but empty; the second row of
    // the table expects both to count as missing.
    const char* display;
    const char* waylandDisplay;
    const char* qpaPlatform;
    const char* missing;  // the variable named, nullptr: the window can start
};

TEST(WindowOptions, NoDisplayIsOneLineBeforeQtStarts) {
    // A platform on the command line overrides QT_QPA_PLATFORM, which in turn decides which
    // display variable matters: with "xcb", a Wayland display does not help. Text after a colon,
    // as in "offscreen:fontengine=freetype", does not change the result. For the list
    // "wayland;xcb" a set DISPLAY is enough, and with neither variable set it is DISPLAY that gets
    // named.
    const std::vector<DisplayCase> cases = {
        {std::nullopt, nullptr, nullptr, nullptr, "DISPLAY"},
        {std::nullopt, "", "", "", "DISPLAY"},
        {std::nullopt, ":0", nullptr, nullptr, nullptr},
        {std::nullopt, nullptr, "wayland-0", nullptr, nullptr},
        {std::nullopt, nullptr, nullptr, "offscreen", nullptr},
        {std::nullopt, nullptr, nullptr, "offscreen:fontengine=freetype", nullptr},
        {std::nullopt, nullptr, nullptr, "xcb", "DISPLAY"},
        {std::nullopt, nullptr, "wayland-0", "xcb", "DISPLAY"},
        {std::nullopt, nullptr, nullptr, "wayland", "WAYLAND_DISPLAY"},
        {std::nullopt, ":0", nullptr, "wayland-egl", "WAYLAND_DISPLAY"},
        {std::nullopt, ":0", nullptr, "wayland;xcb", nullptr},
        {std::nullopt, nullptr, nullptr, "wayland;xcb", "DISPLAY"},
        {std::nullopt, nullptr, nullptr, "vnc", nullptr},
        {"offscreen", nullptr, nullptr, "xcb", nullptr},
        {"xcb", nullptr, nullptr, "offscreen", "DISPLAY"},
        {"xcb", ":99", nullptr, nullptr, nullptr},
    };
    for (const DisplayCase& c : cases) {
        // Each pointer is tested before it is joined, since adding a null char pointer to a
        // std::string is undefined behaviour.
        SCOPED_TRACE(std::string("platform ") + c.platform.value_or("(none)") + ", DISPLAY " +
                     (c.display ? c.display : "(unset)") + ", WAYLAND_DISPLAY " +
                     (c.waylandDisplay ? c.waylandDisplay : "(unset)") + ", QT_QPA_PLATFORM " +
                     (c.qpaPlatform ? c.qpaPlatform : "(unset)"));
        const std::string text =
            missingDisplayText(c.platform, {c.display, c.waylandDisplay, c.qpaPlatform});
        // An empty text is the signal that the window may start; otherwise the text is a complete
        // line, newline included.
        if (c.missing == nullptr) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_EQ(text, std::string("qm4200: no display found (") + c.missing +
                                " is not set); qm4200-cli works without one\n");
        }
    }
}

}  // namespace
}  // namespace qm4200
