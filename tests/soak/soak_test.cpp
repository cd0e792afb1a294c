// A fault-injection soak: qm4200-cli runs against qm4200-sim with the line made
// unreliable on purpose (replies with a bad CRC, stray bytes, late replies,
// silent modules, withheld manager replies), and everything the tool shows or
// logs is held against what the simulated bus really sent.
//
// The simulator runs with --verbose: its trace pairs every request it received
// with its fate (sent intact, sent with a bad CRC, withheld, no reply), and an
// intact reply carries the values its model held at that moment. The tool's
// trace on standard error lists every Modbus transaction with the reply bytes
// it gathered and its verdict. The two are paired in order, request by
// request, and the soak checks:
//   - every reply the tool accepted is the intact reply to that very request
//     (stray bytes behind it aside, which leave its values as they were);
//   - every reading in the CSV log, the modules table, the setpoint fields, a
//     details report and a status line is the value of that intact reply ("?"
//     exactly where the tool did not accept one);
//   - every CSV line is well formed, timed within its run, one per poll;
//   - every upgrade ends either with the image byte for byte in the
//     simulator's image folder and "programming done", or with a failure text
//     and no image: never "programming done" without the image;
//   - after the faults the steps that follow still run and give their output;
//     a report its module did not answer ends the run there, with exit code 1
//     and the line that names it.
//
// Without arguments it runs a short soak (a few hundred transactions, two
// upgrades, the profile at the end of the reply window left out); with --full,
// as tests/soak/soak.sh runs it, the full one. Counts are printed at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bus/crc16.h"
#include "packages/zip_writer.h"
#include "present/upgrade_texts.h"
#include "support/processes.h"

namespace qm4200::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// How much the soak does: Modbus transactions (shared out between the Modbus
// fault profiles) and upgrades (shared out between the upgrade profiles).
struct Volume {
    long transactions = 300;
    long upgrades = 2;
    int pollPassesPerRun = 11;  // one pass over the ten table rows and the empty pass
    bool full = false;          // the full soak, run by hand
};
Volume gVolume;

// Twenty modules with 5 silent: a search fills the ten table rows well before
// address 99 even when line faults hide a few modules from it. Module 8
// answers its first 30 requests (its search and a few polls) and then falls
// silent while it is polled.
const std::vector<std::string> kModbusBus = {
    "--modules",      "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20",
    "--silent",       "5",
    "--silent-after", "8:30"};
constexpr int kLiveModule = 3;
constexpr int kSilentModule = 5;

// The master reads a reply from 21 ms after its request for as long as bytes
// keep coming within 50 ms: a reply must begin within about 71 ms. 30 ms lands
// well inside that window; 60 ms near its end, leaving the simulator about
// 10 ms for its own scheduling. A reply later than that is taken as the reply
// to the next request, so that profile runs only in the full soak, by hand on
// a quiet machine, not beside other tests.
struct Profile {
    const char* name;
    std::vector<std::string> faults;
    bool fullSoakOnly = false;
};
const std::vector<Profile> kModbusProfiles = {
    {"CorruptAndNoise", {"--corrupt-every", "20", "--noise"}},
    {"DelayInsideTheWindow", {"--delay-ms", "30", "--corrupt-every", "20", "--noise"}},
    {"DelayNearTheWindowsEnd", {"--delay-ms", "60", "--corrupt-every", "20", "--noise"}, true},
};
// Withheld manager replies: every third (a request gets a good reply within
// its three tries unless stray bytes spoil one too, so most upgrades go
// through), and every second together with more damaged and late replies (one
// request in about twenty fails, so nearly every upgrade ends in one of the
// failure texts, at whichever step).
const std::vector<Profile> kUpgradeProfiles = {
    {"DroppedManagerReplies", {"--drop-every", "3", "--corrupt-every", "20", "--noise"}},
    {"DroppedDamagedAndLateReplies",
     {"--drop-every", "2", "--corrupt-every", "9", "--noise", "--delay-ms", "30"}},
};

constexpr const char* kPassword = "KWLM";
// The tool's own texts when a step before the upgrade cannot be done: no
// manager was listed in time, or the manifest offered no target because the
// manager's target letters could not be read ("device has no targets").
const std::vector<std::string> kStepFailureTexts = {
    "no upgrade manager listed", "device has no targets", "the target menu has no entry"};

// ---------------------------------------------------------------------------
// Counts over the whole soak.

struct Tally {
    long transactions = 0;           // Modbus transactions in the tool's trace
    long accepted = 0;               // judged "okay"
    long judgedCorrupt = 0;          // "bad crc", "bad reply" or an exception
    long absent = 0;                 // "no response"
    long simIntact = 0;              // the simulator's replies: sent intact
    long simDamaged = 0;             // sent with a bad CRC
    long simSilent = 0;              // requests nobody answered
    long intactButLost = 0;          // intact replies the tool could not take (stray bytes, timing)
    long acceptedWithStrayTail = 0;  // intact replies taken with stray bytes behind them
    long noiseBursts = 0;
    long managerFrames = 0;  // manager requests the simulator received
    long managerWithheld = 0;
    long cliRuns = 0;
    long csvLines = 0;
    long readings = 0;  // readings compared, "?" included
    long readingsShownAsValues = 0;
    long upgradesDelivered = 0;
    std::map<std::string, long> upgradeFailures;
    long nextStepChecks = 0;
    long violations = 0;

    void add(const Tally& other) {
        transactions += other.transactions;
        accepted += other.accepted;
        judgedCorrupt += other.judgedCorrupt;
        absent += other.absent;
        simIntact += other.simIntact;
        simDamaged += other.simDamaged;
        simSilent += other.simSilent;
        intactButLost += other.intactButLost;
        acceptedWithStrayTail += other.acceptedWithStrayTail;
        noiseBursts += other.noiseBursts;
        managerFrames += other.managerFrames;
        managerWithheld += other.managerWithheld;
        cliRuns += other.cliRuns;
        csvLines += other.csvLines;
        readings += other.readings;
        readingsShownAsValues += other.readingsShownAsValues;
        upgradesDelivered += other.upgradesDelivered;
        for (const auto& [text, count] : other.upgradeFailures) upgradeFailures[text] += count;
        nextStepChecks += other.nextStepChecks;
        violations += other.violations;
    }
};
std::map<std::string, Tally> gTallies;  // by profile

// A wrong result: a test failure with the run it came from; the first few in full.
void violation(Tally& tally, const std::string& run, const std::string& what) {
    ++tally.violations;
    if (tally.violations <= 20) {
        ADD_FAILURE() << run << ": " << what;
    } else if (tally.violations == 21) {
        ADD_FAILURE() << run << ": further violations only counted";
    }
}

// ---------------------------------------------------------------------------
// Traces.

// "01 03 00 13": the bytes, or nothing when a byte is hidden ("**") or not hex.
std::optional<Bytes> hexBytes(std::string_view text) {
    Bytes bytes;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        if (at + 2 > text.size()) return std::nullopt;
        unsigned value = 0;
        for (std::size_t k = at; k < at + 2; ++k) {
            const char c = text[k];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
        at += 2;
    }
    return bytes;
}

std::string hexText(const Bytes& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char item[4];
        std::snprintf(item, sizeof item, "%02X ", byte);
        text += item;
    }
    return text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result.push_back(line);
    }
    return result;
}

// A Modbus request of the tool: 8 bytes ending in their CRC, low byte first,
// and not a manager frame (whose length byte counts the frame and whose CRC
// comes high byte first), the same rule the simulator sorts frames by.
bool isModbusRequest(const Bytes& frame) {
    if (frame.size() != 8) return false;
    const std::uint16_t crc = crc16(frame.data(), 6);
    if (frame[6] != crcLowByte(crc) || frame[7] != crcHighByte(crc)) return false;
    const bool managerShape =
        frame[1] == 8 && frame[6] == crcHighByte(crc) && frame[7] == crcLowByte(crc);
    return !managerShape;
}

// One Modbus transaction as the tool's trace shows it:
// "send request: <8 bytes> :: <reply bytes>  (<result>)".
struct CliTransaction {
    Bytes request;
    Bytes reply;
    std::string result;
};

std::vector<CliTransaction> cliTransactions(const std::string& err, std::string& problem) {
    constexpr std::string_view kLabel = "send request: ";
    std::vector<CliTransaction> found;
    for (const std::string& line : lines(err)) {
        if (line.rfind(kLabel, 0) != 0) continue;
        const std::size_t split = line.find(":: ");
        const std::size_t open = line.rfind(" (");
        if (split == std::string::npos || open == std::string::npos || open + 1 < split + 3 ||
            line.back() != ')') {
            problem = "unreadable trace line: " + line;
            continue;
        }
        const auto request =
            hexBytes(std::string_view(line).substr(kLabel.size(), split - kLabel.size()));
        const auto reply = hexBytes(std::string_view(line).substr(split + 3, open - split - 3));
        // A request with hidden bytes (the upgrade password) is none of the soak's.
        if (!request || !reply) continue;
        found.push_back({*request, *reply, line.substr(open + 2, line.size() - open - 3)});
    }
    return found;
}

// What the simulator did with one received frame.
enum class Fate { Pending, Intact, Damaged, Withheld, NoReply };
struct SimExchange {
    Bytes request;
    Fate fate = Fate::Pending;
    Bytes reply;  // as sent
};

struct SimTrace {
    std::vector<SimExchange> exchanges;
    long noiseBursts = 0;
    std::string problem;
};

// Pairs each "rx" line with its fate: "no reply" and "withheld" follow their
// frame at once; replies go out in the order their requests came, each as a
// "tx" line, once its delay is over.
SimTrace parseSimTrace(const std::string& text) {
    SimTrace trace;
    std::deque<std::size_t> awaiting;
    const auto bytesAfter = [](const std::string& line, std::size_t at) {
        return hexBytes(std::string_view(line).substr(at)).value_or(Bytes{});
    };
    for (const std::string& line : lines(text)) {
        if (line.rfind("rx ", 0) == 0) {
            SimExchange exchange;
            // A frame with hidden password bytes keeps an empty request.
            exchange.request = bytesAfter(line, 3);
            trace.exchanges.push_back(exchange);
            awaiting.push_back(trace.exchanges.size() - 1);
        } else if (line == "no reply" || line.rfind("withheld", 0) == 0) {
            if (awaiting.empty()) {
                trace.problem = "a fate without a frame: " + line;
                continue;
            }
            trace.exchanges[awaiting.back()].fate =
                line == "no reply" ? Fate::NoReply : Fate::Withheld;
            awaiting.pop_back();
        } else if (line.rfind("tx (noise)", 0) == 0) {
            ++trace.noiseBursts;
        } else if (line.rfind("tx (bad crc) ", 0) == 0 || line.rfind("tx ", 0) == 0) {
            if (awaiting.empty()) {
                trace.problem = "a reply without a request: " + line;
                continue;
            }
            const bool damaged = line.rfind("tx (bad crc) ", 0) == 0;
            SimExchange& exchange = trace.exchanges[awaiting.front()];
            exchange.fate = damaged ? Fate::Damaged : Fate::Intact;
            exchange.reply = bytesAfter(line, damaged ? 13 : 3);
            awaiting.pop_front();
        }
    }
    return trace;
}

// ---------------------------------------------------------------------------
// Truth: each transaction of the tool with what the bus really answered.

struct Transaction {
    int address = 0;
    int function = 0;
    int reg = 0;
    int count = 0;
    bool accepted = false;  // the tool judged the reply "okay"
    // The values of the simulator's intact reply to this request; empty when it sent none.
    std::optional<std::vector<int>> truth;
    // The values of the reply the tool took (what it shows when it accepted it).
    std::vector<int> taken;
};

std::vector<int> registerValues(const Bytes& reply) {
    std::vector<int> values;
    if (reply.size() < 5) return values;
    for (std::size_t at = 3; at + 1 < reply.size() - 2 && values.size() < reply[2] / 2u; at += 2) {
        values.push_back(reply[at] * 256 + reply[at + 1]);
    }
    return values;
}

// Pairs the tool's Modbus transactions with the Modbus frames the simulator
// received, judges each accepted reply, and counts.
std::vector<Transaction> pairTransactions(const std::vector<CliTransaction>& tool,
                                          const SimTrace& sim, Tally& tally,
                                          const std::string& run) {
    std::vector<const SimExchange*> received;
    for (const SimExchange& exchange : sim.exchanges) {
        if (isModbusRequest(exchange.request)) {
            received.push_back(&exchange);
        } else {
            ++tally.managerFrames;
            if (exchange.fate == Fate::Withheld) ++tally.managerWithheld;
        }
    }
    tally.noiseBursts += sim.noiseBursts;
    if (!sim.problem.empty()) violation(tally, run, "simulator trace: " + sim.problem);
    if (received.size() != tool.size()) {
        violation(tally, run,
                  "the tool traced " + std::to_string(tool.size()) +
                      " Modbus transactions, the simulator received " +
                      std::to_string(received.size()));
    }
    std::vector<Transaction> paired;
    for (std::size_t k = 0; k < std::min(tool.size(), received.size()); ++k) {
        const CliTransaction& mine = tool[k];
        const SimExchange& bus = *received[k];
        if (mine.request != bus.request) {
            violation(tally, run,
                      "transaction " + std::to_string(k) + " out of step: the tool sent " +
                          hexText(mine.request) + ", the simulator received " +
                          hexText(bus.request));
            break;
        }
        Transaction t;
        t.address = mine.request[0];
        t.function = mine.request[1];
        t.reg = mine.request[2] * 256 + mine.request[3];
        t.count = mine.request[4] * 256 + mine.request[5];
        t.accepted = mine.result == "okay";
        if (bus.fate == Fate::Intact) t.truth = registerValues(bus.reply);
        if (t.accepted) t.taken = registerValues(mine.reply);

        ++tally.transactions;
        if (t.accepted) {
            ++tally.accepted;
        } else if (mine.result == "no response") {
            ++tally.absent;
        } else {
            ++tally.judgedCorrupt;
        }
        switch (bus.fate) {
            case Fate::Intact:
                ++tally.simIntact;
                if (!t.accepted) ++tally.intactButLost;
                break;
            case Fate::Damaged:
                ++tally.simDamaged;
                break;
            case Fate::NoReply:
                ++tally.simSilent;
                break;
            case Fate::Withheld:
            case Fate::Pending:
                break;
        }
        // A stray byte 0x00 right behind an intact reply passes the CRC check:
        // over a frame and the first byte of its CRC the CRC is the second byte
        // of it, then 0x00. The tool takes such a reply; the values it decodes
        // follow the byte count and are the intact ones, as the checks of the
        // readings confirm. Counted, not a wrong result.
        const bool strayTail = bus.fate == Fate::Intact && mine.reply.size() > bus.reply.size() &&
                               std::equal(bus.reply.begin(), bus.reply.end(), mine.reply.begin());
        if (t.accepted && strayTail) {
            ++tally.acceptedWithStrayTail;
        } else if (t.accepted && (bus.fate != Fate::Intact || mine.reply != bus.reply)) {
            violation(tally, run,
                      "accepted a reply the bus did not send intact for this request: " +
                          hexText(mine.request) + ":: " + hexText(mine.reply) + "(the simulator: " +
                          (bus.fate == Fate::Intact ? "sent " + hexText(bus.reply)
                                                    : std::string("sent no intact reply")) +
                          ")");
        }
        paired.push_back(std::move(t));
    }
    return paired;
}

// ---------------------------------------------------------------------------
// The texts a reading must show.

// Marks a reading whose truth is unknown: it never equals a text the tool shows.
constexpr const char* kNoTruth = "(no intact reply)";

std::string printed(const char* format, double value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A reading of value number `at` of the transaction's reply, formatted by `text`.
template <typename Format>
std::string expected(const Transaction& t, std::size_t at, Format text) {
    if (!t.accepted) return "?";
    if (!t.truth || t.truth->size() <= at) return kNoTruth;
    return text((*t.truth)[at]);
}

std::string hexWord(int word) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(word));
    return text;
}

// A register divided by a scale factor, three decimals; "?" without the factor.
std::string scaled(const Transaction& t, float scale) {
    if (t.accepted && scale == 0) return "?";
    return expected(t, 0, [scale](int raw) {
        return printed("%.3f", static_cast<double>(static_cast<float>(raw) / scale));
    });
}

std::string inputVoltage(const Transaction& t, std::size_t phase) {
    return expected(t, phase, [](int raw) { return printed("%.2f", raw / 100.0); });
}

// The scale factors the tool holds: those of the last scale reads it made,
// 0 for a read that failed.
struct Scales {
    float bus = 0;
    float voltage = 0;
    float current = 0;

    void follow(const Transaction& t) {
        float* factor = t.reg == 854   ? &bus
                        : t.reg == 860 ? &voltage
                        : t.reg == 861 ? &current
                                       : nullptr;
        if (factor == nullptr || t.function != 3 || t.count != 1) return;
        *factor = t.accepted && !t.taken.empty() ? static_cast<float>(t.taken[0]) : 0;
    }
};

bool isRead(const Transaction& t, int address, int reg, int count) {
    return t.function == 3 && t.address == address && t.reg == reg && t.count == count;
}

// The identity texts of simulated module `address`, fixed by its model.
std::string modelSerial(int address) {
    char text[32];
    std::snprintf(text, sizeof text, address % 2 == 0 ? "QM4200-SIM-%06dR" : "QM4200-SIM-%06d",
                  address);
    return text;
}

// One poll of a table row: four reads, then (with "Log") one CSV line.
struct Poll {
    int address = 0;
    std::array<std::string, 6> texts;  // VinA, VinB, VinC, Vout, Iout, MaxTemp
};

std::vector<Poll> pollsOf(const std::vector<Transaction>& paired) {
    std::vector<Poll> polls;
    Scales scales;
    for (std::size_t k = 0; k < paired.size(); ++k) {
        scales.follow(paired[k]);
        const int a = paired[k].address;
        if (k + 3 >= paired.size() || !isRead(paired[k], a, 523, 1) ||
            !isRead(paired[k + 1], a, 527, 1) || !isRead(paired[k + 2], a, 531, 1) ||
            !isRead(paired[k + 3], a, 500, 6)) {
            continue;
        }
        Poll poll;
        poll.address = a;
        for (std::size_t phase = 0; phase < 3; ++phase) {
            poll.texts[phase] = inputVoltage(paired[k + 3], phase);
        }
        poll.texts[3] = scaled(paired[k], scales.voltage);
        poll.texts[4] = scaled(paired[k + 1], scales.current);
        poll.texts[5] = scaled(paired[k + 2], 10);
        polls.push_back(poll);
        k += 3;
    }
    return polls;
}

void compareReading(Tally& tally, const std::string& run, const std::string& where,
                    const std::string& shown, const std::string& truth) {
    ++tally.readings;
    if (shown != "?") ++tally.readingsShownAsValues;
    if (shown != truth) {
        violation(tally, run, where + " shows '" + shown + "', the bus sent '" + truth + "'");
    }
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        fields.push_back(text.substr(from, at - from));
        if (at == std::string::npos) return fields;
        from = at + 1;
    }
}

// ---------------------------------------------------------------------------
// The checks of one run of the tool.

// Every line of the log: time, address and six readings, one per poll.
void checkCsvLog(const std::string& log, const std::vector<Poll>& polls, std::int64_t from,
                 std::int64_t to, Tally& tally, const std::string& run) {
    static const std::regex kLine(
        R"((-?\d{1,10}),(\d{1,3}),(\?|\d+\.\d\d),(\?|\d+\.\d\d),(\?|\d+\.\d\d),)"
        R"((\?|\d+\.\d{3}),(\?|\d+\.\d{3}),(\?|\d+\.\d{3}))");
    if (!log.empty() && log.back() != '\n') violation(tally, run, "the log ends inside a line");
    std::vector<std::string> logLines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) logLines.push_back(line);
    if (logLines.size() != polls.size()) {
        violation(tally, run,
                  std::to_string(logLines.size()) + " log lines for " +
                      std::to_string(polls.size()) + " polls");
    }
    for (std::size_t k = 0; k < logLines.size(); ++k) {
        ++tally.csvLines;
        const std::string where = "log line " + std::to_string(k + 1);
        std::smatch match;
        if (!std::regex_match(logLines[k], match, kLine)) {
            violation(tally, run, where + " is malformed: " + logLines[k]);
            continue;
        }
        const long long time = std::stoll(match[1]);
        if (time < from - 1 || time > to + 1 || time > INT32_MAX) {
            violation(tally, run, where + " has the time " + match[1].str());
        }
        if (k >= polls.size()) continue;
        if (std::stoi(match[2]) != polls[k].address) {
            violation(tally, run,
                      where + " names module " + match[2].str() + ", the poll was of module " +
                          std::to_string(polls[k].address));
        }
        for (std::size_t field = 0; field < 6; ++field) {
            compareReading(tally, run, where + " field " + std::to_string(field + 3),
                           match[field + 3].str(), polls[k].texts[field]);
        }
    }
}

struct Summary {
    std::string console;
    std::vector<std::string> rows;
    std::map<std::string, std::string> fields;  // "Vset", "Vcmd", "status"...

    std::string field(const std::string& name) const {
        const auto found = fields.find(name);
        return found == fields.end() ? "(missing)" : found->second;
    }
};

std::optional<Summary> summaryOf(const std::string& out) {
    const std::size_t table = out.find("--- table\n");
    const std::size_t fields = out.find("--- fields\n");
    if (table == std::string::npos || fields == std::string::npos || fields < table) {
        return std::nullopt;
    }
    Summary summary;
    summary.console = out.substr(0, table);
    // The header row names the columns; the rows follow it.
    const std::vector<std::string> tableLines = lines(out.substr(table + 10, fields - table - 10));
    for (std::size_t k = 1; k < tableLines.size(); ++k) summary.rows.push_back(tableLines[k]);
    for (const std::string& line : lines(out.substr(fields + 11))) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            summary.fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return summary;
}

// The table after the run: each module's serial, and the readings of its last poll.
void checkTable(const Summary& summary, const std::vector<Poll>& polls, Tally& tally,
                const std::string& run) {
    for (const std::string& row : summary.rows) {
        const auto cells = split(row, ',');
        if (cells.size() != 9) {
            violation(tally, run,
                      "table row of " + std::to_string(cells.size()) + " cells: " + row);
            continue;
        }
        const int address = std::atoi(cells[1].c_str());
        compareReading(tally, run, "the serial of module " + cells[1], cells[2],
                       modelSerial(address));
        const auto last = std::find_if(polls.rbegin(), polls.rend(),
                                       [address](const Poll& p) { return p.address == address; });
        if (last == polls.rend()) continue;
        for (std::size_t k = 0; k < 6; ++k) {
            compareReading(tally, run,
                           "table cell " + std::to_string(k + 3) + " of module " + cells[1],
                           cells[k + 3], last->texts[k]);
        }
    }
}

// The setpoint fields, read from the first module after the search.
void checkSetpointFields(const Summary& summary, const std::vector<Transaction>& paired,
                         Tally& tally, const std::string& run) {
    Scales scales;
    const Transaction* vset = nullptr;
    const Transaction* vcmd = nullptr;
    float vsetScale = 0;
    float vcmdScale = 0;
    for (const Transaction& t : paired) {
        scales.follow(t);
        if (t.function == 3 && t.reg == 904 && t.count == 1) vset = &t, vsetScale = scales.voltage;
        if (t.function == 3 && t.reg == 905 && t.count == 1) vcmd = &t, vcmdScale = scales.voltage;
    }
    if (vset == nullptr || vcmd == nullptr) return;
    compareReading(tally, run, "the Vset field", summary.field("Vset"), scaled(*vset, vsetScale));
    compareReading(tally, run, "the Vcmd field", summary.field("Vcmd"), scaled(*vcmd, vcmdScale));
}

// "A rectStatus: (0x1800) ON ready": the status word of the bus's reply to
// the status read `read`, or FFFFFFFF when the read failed.
void checkStatusLine(const std::string& console, int address, const Transaction* read, Tally& tally,
                     const std::string& run) {
    const std::regex line("\n" + std::to_string(address) + R"( rectStatus: \(0x([0-9A-F]+)\) )");
    std::smatch match;
    if (!std::regex_search(console, match, line)) {
        violation(tally, run, "no status line of module " + std::to_string(address));
        return;
    }
    if (read == nullptr) {
        violation(tally, run, "no status read of module " + std::to_string(address));
        return;
    }
    std::string truth = "FFFFFFFF";
    if (read->accepted) {
        truth = expected(*read, 0, [](int word) { return hexWord(word); });
    }
    compareReading(tally, run, "the status line of module " + std::to_string(address),
                   match[1].str(), truth);
}

// "A details:" with the identity of the module's model and the readings of
// the bus's replies, or "no data available" when the identity was not read.
void checkDetails(const std::string& console, int address, const std::vector<Transaction>& paired,
                  std::size_t end, Tally& tally, const std::string& run) {
    const std::string heading = "\n" + std::to_string(address) + " details:\n";
    const std::size_t at = console.rfind(heading);
    if (at == std::string::npos) {
        violation(tally, run, "no details report of module " + std::to_string(address));
        return;
    }
    std::vector<std::string> shown;
    std::istringstream in(console.substr(at + heading.size()));
    for (std::string line; std::getline(in, line) && !line.empty() && line[0] == '\t';) {
        if (line.back() == '\r') line.pop_back();
        shown.push_back(line.substr(1));
    }
    // The report's reads: the probe, then the identity block and the readings.
    std::size_t first = end;
    while (first > 0 && !isRead(paired[first - 1], address, 19, 1)) --first;
    if (first == 0) {
        violation(tally, run, "no details reads of module " + std::to_string(address));
        return;
    }
    const std::size_t probe = first - 1;
    const bool identified = paired[probe].accepted && probe + 1 < end &&
                            isRead(paired[probe + 1], address, 1, 82) && paired[probe + 1].accepted;
    if (!identified) {
        compareReading(tally, run, "the details of module " + std::to_string(address),
                       shown.empty() ? "" : shown[0], "no data available");
        return;
    }
    const std::size_t reads = probe + 2;
    const std::vector<std::pair<int, int>> layout = {{500, 6}, {506, 1}, {523, 1}, {524, 1},
                                                     {527, 1}, {531, 1}, {537, 1}, {538, 1}};
    if (reads + layout.size() > end) {
        violation(tally, run, "the details of module " + std::to_string(address) + " lack reads");
        return;
    }
    for (std::size_t k = 0; k < layout.size(); ++k) {
        if (!isRead(paired[reads + k], address, layout[k].first, layout[k].second)) {
            violation(tally, run,
                      "unexpected read in the details of module " + std::to_string(address));
            return;
        }
    }
    Scales scales;
    for (std::size_t k = 0; k < reads; ++k) scales.follow(paired[k]);
    const Transaction& inputs = paired[reads];
    const auto current = [&](std::size_t phase) {
        return expected(inputs, 3 + phase, [](int raw) { return printed("%.2f", raw / 200.0); });
    };
    char group[8];
    std::snprintf(group, sizeof group, "0x%02X", 1 + address % 4);
    char cc[16];
    std::snprintf(cc, sizeof cc, "CC-SIM-%03d", address);
    const std::vector<std::pair<std::string, std::string>> truth = {
        {"serial", modelSerial(address)},
        {"group", group},
        {"part", "QM4200-48V-3KW-SIM-A"},
        {"cc", cc},
        {"series", "QM4200"},
        {"clei", "QMSIM4200A"},
        {"dc-swv", "2.14 3/11/2024 14:5"},
        {"pfc-swv", "1.7 21/6/2023 9:30"},
        {"vin", inputVoltage(inputs, 0) + " / " + inputVoltage(inputs, 1) + " / " +
                    inputVoltage(inputs, 2)},
        {"iin", current(0) + " / " + current(1) + " / " + current(2)},
        {"power", expected(paired[reads + 1], 0, [](int raw) { return std::to_string(raw); })},
        {"vcathode", scaled(paired[reads + 2], scales.voltage)},
        {"vanode", scaled(paired[reads + 3], scales.voltage)},
        {"current", scaled(paired[reads + 4], scales.current)},
        {"temp", scaled(paired[reads + 5], 10)},
        {"vbus+", scaled(paired[reads + 6], scales.bus)},
        {"vbus-", scaled(paired[reads + 7], scales.bus)},
    };
    if (shown.size() != truth.size()) {
        violation(tally, run,
                  "the details of module " + std::to_string(address) + " have " +
                      std::to_string(shown.size()) + " lines");
        return;
    }
    for (std::size_t k = 0; k < truth.size(); ++k) {
        compareReading(tally, run, "details line " + truth[k].first, shown[k],
                       truth[k].first + "\t" + truth[k].second);
    }
}

// The module's last status read (register 301).
const Transaction* lastStatusRead(const std::vector<Transaction>& paired, int address) {
    for (auto t = paired.rbegin(); t != paired.rend(); ++t) {
        if (isRead(*t, address, 301, 1)) return &*t;
    }
    return nullptr;
}

// A report step of a run: a module's details, or its status word.
struct ReportStep {
    bool details = false;
    int address = 0;
};

// Whether the module answered the last report of its kind asked of it: the
// tool took the reply to the status read, or to the probe and the identity
// block the details begin with.
bool reportAnswered(const std::vector<Transaction>& paired, const ReportStep& report) {
    if (!report.details) {
        const Transaction* read = lastStatusRead(paired, report.address);
        return read != nullptr && read->accepted;
    }
    for (std::size_t k = paired.size(); k > 0; --k) {
        if (!isRead(paired[k - 1], report.address, 19, 1)) continue;
        return paired[k - 1].accepted && k < paired.size() &&
               isRead(paired[k], report.address, 1, 82) && paired[k].accepted;
    }
    return false;
}

// The report steps, given in the order they were asked for, run up to the
// first one its module did not answer: that one ends the run with exit code 1
// and "qm4200-cli: status of module 5: no answer", and no report after it
// shows; a run whose reports were all answered ends with 0. Gives the reports
// that ran, each to be held against the bus's replies.
std::vector<ReportStep> checkReportsEndTheRun(const CommandResult& result,
                                              const std::string& console,
                                              const std::vector<Transaction>& paired,
                                              const std::vector<ReportStep>& reports, Tally& tally,
                                              const std::string& run) {
    const auto heading = [](const ReportStep& report) {
        return "\n" + std::to_string(report.address) +
               (report.details ? " details:\n" : " rectStatus: ");
    };
    std::vector<ReportStep> ran;
    for (const ReportStep& report : reports) {
        if (ran.empty() || reportAnswered(paired, ran.back())) {
            ran.push_back(report);
        } else if (console.find(heading(report)) != std::string::npos) {
            violation(tally, run,
                      std::string("the ") + (report.details ? "details" : "status") +
                          " of module " + std::to_string(report.address) +
                          " ran after a report that got no answer");
        }
    }
    const ReportStep& last = ran.back();
    const bool answered = reportAnswered(paired, last);
    const std::string line = "qm4200-cli: " + std::string(last.details ? "details" : "status") +
                             " of module " + std::to_string(last.address) + ": no answer\n";
    if (result.exitCode != (answered ? 0 : 1) ||
        (!answered && result.err.find(line) == std::string::npos)) {
        violation(tally, run,
                  "the run ended with exit " + std::to_string(result.exitCode) +
                      (answered ? " after reports that were all answered"
                                : " without '" + line.substr(0, line.size() - 1) + "'"));
    }
    return ran;
}

// Holds each report that ran against the bus's replies.
void checkReportsShown(const std::string& console, const std::vector<Transaction>& paired,
                       const std::vector<ReportStep>& ran, Tally& tally, const std::string& run) {
    for (const ReportStep& report : ran) {
        if (report.details) {
            checkDetails(console, report.address, paired, paired.size(), tally, run);
        } else {
            checkStatusLine(console, report.address, lastStatusRead(paired, report.address), tally,
                            run);
        }
    }
}

// ---------------------------------------------------------------------------
// Running the programs.

std::int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether the trace tells the fate of every frame in it, and holds at least
// the Modbus requests the tool sent.
bool traceIsWhole(const SimTrace& trace, std::size_t modbusRequests) {
    std::size_t modbus = 0;
    for (const SimExchange& exchange : trace.exchanges) {
        if (exchange.fate == Fate::Pending) return false;
        if (isModbusRequest(exchange.request)) ++modbus;
    }
    return modbus >= modbusRequests;
}

// The simulator's trace from `offset` on, up to its last whole line, once the
// simulator has taken in every request the tool sent and told what became of
// each: on a busy machine it may still be reading them, or holding a late
// reply, after the tool has ended.
std::string traceSince(const Simulator& sim, std::size_t& offset, std::size_t modbusRequests) {
    // Stray bytes due after the last reply go out within this time on a quiet
    // machine; later ones are counted with the next run.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto limit = Clock::now() + std::chrono::seconds(20);
    std::string part;
    std::size_t end = std::string::npos;
    do {
        const std::string all = readWholeFile(sim.scratch() / "sim.err");
        end = all.rfind('\n');
        part = end == std::string::npos || end + 1 <= offset ? std::string()
                                                             : all.substr(offset, end + 1 - offset);
        if (traceIsWhole(parseSimTrace(part), modbusRequests)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < limit);
    // What is still missing then shows when the trace is paired with the tool's.
    if (!part.empty()) offset = end + 1;
    return part;
}

std::vector<std::string> simulatorOptions(const std::vector<std::string>& bus,
                                          const Profile& profile) {
    std::vector<std::string> options = bus;
    options.insert(options.end(), profile.faults.begin(), profile.faults.end());
    options.push_back("--verbose");
    return options;
}

CommandResult runCli(const Simulator& sim, const std::filesystem::path& directory,
                     std::vector<std::string> arguments) {
    std::vector<std::string> argv = {QM4200_CLI, "--port", sim.link()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv, directory);
}

// Whether the step after the faults ran: its line is in the console, after
// the output of the step before it. (The exit code is the reports' to tell.)
void checkNextStepRan(const CommandResult& result, const std::string& before,
                      const std::string& after, Tally& tally, const std::string& run) {
    ++tally.nextStepChecks;
    const std::size_t first = result.out.find(before);
    const std::size_t next = first == std::string::npos ? first : result.out.find(after, first);
    if (next == std::string::npos) {
        violation(tally, run,
                  "the step after the faults did not run (exit " + std::to_string(result.exitCode) +
                      "): no '" + after + "' after '" + before + "'");
    }
}

// Runs of the tool (search, polls with the log on, then details and status of
// a live module and a report of the silent module, which ends the run) until
// the profile's share of the transactions is done: every reading shown or
// logged is one the bus sent intact.
void soakModbus(const Profile& profile) {
    if (profile.fullSoakOnly && !gVolume.full) GTEST_SKIP() << "runs in the full soak only";
    Tally& tally = gTallies[profile.name];
    Simulator sim(simulatorOptions(kModbusBus, profile));
    ASSERT_TRUE(sim.ready());
    ScratchDirectory work;
    const auto log = work.path() / "qm4200-log.csv";
    const long share = (gVolume.transactions + static_cast<long>(kModbusProfiles.size()) - 1) /
                       static_cast<long>(kModbusProfiles.size());
    std::size_t traceOffset = 0;

    for (int round = 1; tally.transactions < share && tally.violations <= 20; ++round) {
        const std::string run = std::string(profile.name) + " run " + std::to_string(round);
        std::filesystem::remove(log);
        const std::int64_t from = secondsNow();
        // The silent module's report comes last: it ends the run. Its status
        // and its details take turns from one run and one profile to the next.
        const bool silentDetails = (round + (&profile - kModbusProfiles.data())) % 2 == 0;
        const std::vector<ReportStep> reports = {
            {true, kLiveModule}, {false, kLiveModule}, {silentDetails, kSilentModule}};
        const CommandResult result =
            runCli(sim, work.path(),
                   {"--log", "--pass-wait", "0", "search", "poll",
                    std::to_string(gVolume.pollPassesPerRun), "details",
                    std::to_string(kLiveModule), "status", std::to_string(kLiveModule),
                    silentDetails ? "details" : "status", std::to_string(kSilentModule)});
        const std::int64_t to = secondsNow();
        ++tally.cliRuns;

        std::string problem;
        const auto tool = cliTransactions(result.err, problem);
        if (!problem.empty()) violation(tally, run, problem);
        const auto paired = pairTransactions(
            tool, parseSimTrace(traceSince(sim, traceOffset, tool.size())), tally, run);
        const auto summary = summaryOf(result.out);
        if (!summary) {
            violation(tally, run, "no summary; exit " + std::to_string(result.exitCode));
            continue;
        }
        const auto polls = pollsOf(paired);
        checkCsvLog(readWholeFile(log), polls, from, to, tally, run);
        checkTable(*summary, polls, tally, run);
        checkSetpointFields(*summary, paired, tally, run);

        // The steps after the polls: the live module's details and status,
        // then the silent module's report, up to the first one not answered.
        const auto ran =
            checkReportsEndTheRun(result, summary->console, paired, reports, tally, run);
        checkReportsShown(summary->console, paired, ran, tally, run);
        checkNextStepRan(result, "Search for modules... ",
                         std::to_string(kLiveModule) + " details:\n", tally, run);
    }
    EXPECT_GE(tally.transactions, share);
    EXPECT_EQ(tally.violations, 0);
}

TEST(ModbusSoak, CorruptAndNoise) {
    soakModbus(kModbusProfiles[0]);
}
TEST(ModbusSoak, DelayInsideTheWindow) {
    soakModbus(kModbusProfiles[1]);
}
TEST(ModbusSoak, DelayNearTheWindowsEnd) {
    soakModbus(kModbusProfiles[2]);
}

// An image whose bytes and length differ from one upgrade to the next; from
// 1 byte to five blocks and a bit.
std::string soakImage(long number) {
    std::mt19937 random(static_cast<unsigned>(number) * 7919u + 17u);
    std::string image(1 + static_cast<std::size_t>((number * 53 + 31) % 170), '\0');
    for (char& byte : image) byte = static_cast<char>(random() & 0xFF);
    return image;
}

// Upgrades of target p, each on a fresh bus, until the profile's share is
// done: each delivers its image byte for byte with "programming done", after
// which the module steps still run (the silent module's status ends the run),
// or ends with a failure text, no image and exit 1, and no step after it runs.
void soakUpgrades(std::size_t index) {
    const Profile& profile = kUpgradeProfiles[index];
    Tally& tally = gTallies[profile.name];
    const long profiles = static_cast<long>(kUpgradeProfiles.size());
    // The first profiles take one more when the upgrades do not share out evenly.
    const long share =
        gVolume.upgrades / profiles + (static_cast<long>(index) < gVolume.upgrades % profiles);
    const std::vector<std::string_view> failureTexts = {
        kNoStatusText, kNotInBootText,       kEraseIncompleteText,
        kNoImageText,  kSequenceTroubleText, kProgrammingStoppedText};
    setenv("QM4200_UPGRADE_PASSWORD", kPassword, 1);

    for (long number = 1; number <= share && tally.violations <= 20; ++number) {
        const std::string run = std::string(profile.name) + " upgrade " + std::to_string(number);
        ScratchDirectory work;
        const auto images = work.path() / "images";
        // A fresh bus for every upgrade: each runs the whole way from the
        // password and "enter bootloader" on.
        Simulator sim(simulatorOptions(
            {"--modules", "3,6", "--silent", "6", "--image-dir", images.string()}, profile));
        ASSERT_TRUE(sim.ready());
        const std::string image = soakImage(number * 10 + static_cast<long>(index));
        {
            const ZipBytes package =
                zipPackage({ZipMember("manifest.txt", ">p,qm4200,img.bin,soak image\n"),
                            ZipMember("img.bin", image)});
            std::ofstream(work.path() / "fw.zip", std::ios::binary)
                .write(reinterpret_cast<const char*>(package.data()),
                       static_cast<std::streamsize>(package.size()));
        }

        const CommandResult result =
            runCli(sim, work.path(),
                   {"wait-manager", "30", "package", "fw.zip", "target", "0", "enter-bootloader",
                    "erase", "program", "status", "3", "status", "6"});
        ++tally.cliRuns;
        std::size_t traceOffset = 0;
        std::string problem;
        const auto tool = cliTransactions(result.err, problem);
        if (!problem.empty()) violation(tally, run, problem);
        const auto paired = pairTransactions(
            tool, parseSimTrace(traceSince(sim, traceOffset, tool.size())), tally, run);

        const bool delivered = std::filesystem::exists(images / "p.bin");
        const auto stepFailure = std::find_if(
            kStepFailureTexts.begin(), kStepFailureTexts.end(), [&result](const std::string& text) {
                return result.exitCode == 1 && result.err.find(text) != std::string::npos;
            });
        if (stepFailure != kStepFailureTexts.end()) {
            ++tally.upgradeFailures[*stepFailure];
            if (delivered) violation(tally, run, "an image arrived, yet: " + *stepFailure);
            continue;
        }
        const auto summary = summaryOf(result.out);
        const std::string status = summary ? summary->field("status") : "";
        const bool failed =
            std::find(failureTexts.begin(), failureTexts.end(), status) != failureTexts.end();
        // After a delivered image the reports tell the exit code.
        if (!summary || (failed && result.exitCode != 1)) {
            const std::size_t message = result.err.rfind("qm4200-cli");
            violation(tally, run,
                      "the tool ended with exit " + std::to_string(result.exitCode) + ": " +
                          (message == std::string::npos ? "" : result.err.substr(message)));
            continue;
        }
        if (failed) {
            ++tally.upgradeFailures[status];
            if (delivered) violation(tally, run, "\"" + status + "\" but the image arrived");
            if (summary->console.find("rectStatus: ") != std::string::npos) {
                violation(tally, run, "a step ran after \"" + status + "\"");
            }
            continue;
        }
        if (status == kProgrammingDoneText) {
            if (!delivered || readWholeFile(images / "p.bin") != image) {
                violation(tally, run,
                          std::string("\"programming done\" but the image ") +
                              (delivered ? "differs" : "never arrived"));
            } else {
                ++tally.upgradesDelivered;
            }
        } else {
            violation(tally, run,
                      "the upgrade ended with neither a result nor a failure: '" + status + "'");
        }
        // The module steps after the upgrade still run: the live module's
        // status, then the silent one's, which ends the run.
        const auto ran = checkReportsEndTheRun(result, summary->console, paired,
                                               {{false, 3}, {false, 6}}, tally, run);
        checkReportsShown(summary->console, paired, ran, tally, run);
        checkNextStepRan(result, "Successful opening comport\n", "3 rectStatus: ", tally, run);
    }
    unsetenv("QM4200_UPGRADE_PASSWORD");
    EXPECT_EQ(tally.violations, 0);
}

TEST(UpgradeSoak, DroppedManagerReplies) {
    soakUpgrades(0);
}
TEST(UpgradeSoak, DroppedDamagedAndLateReplies) {
    soakUpgrades(1);
}

// ---------------------------------------------------------------------------

void printTallies(double seconds) {
    Tally total;
    std::printf("\n=== soak figures ===\n");
    for (const auto& [name, t] : gTallies) {
        total.add(t);
        std::printf(
            "%-30s runs %ld, Modbus transactions %ld (accepted %ld, judged corrupt %ld, "
            "absent %ld)",
            name.c_str(), t.cliRuns, t.transactions, t.accepted, t.judgedCorrupt, t.absent);
        long failed = 0;
        for (const auto& [text, count] : t.upgradeFailures) failed += count;
        if (t.upgradesDelivered + failed > 0) {
            std::printf(", upgrades byte-identical %ld, failed %ld", t.upgradesDelivered, failed);
        }
        std::printf("\n");
    }
    const Tally& t = total;
    std::printf("Modbus transactions: %ld, each paired with the simulator's record of it\n",
                t.transactions);
    std::printf("  tool's verdicts: accepted %ld, judged corrupt %ld, absent (no response) %ld\n",
                t.accepted, t.judgedCorrupt, t.absent);
    std::printf(
        "  simulator: sent intact %ld, sent with a bad CRC %ld, not answered %ld, "
        "stray-byte bursts %ld; intact replies the tool could not take %ld\n",
        t.simIntact, t.simDamaged, t.simSilent, t.noiseBursts, t.intactButLost);
    std::printf("  accepted with stray bytes behind an intact reply (values intact): %ld\n",
                t.acceptedWithStrayTail);
    std::printf("readings checked: %ld (%ld shown as values, the rest as \"?\")\n", t.readings,
                t.readingsShownAsValues);
    std::printf("CSV lines checked: %ld\n", t.csvLines);
    std::printf("upgrades: %ld byte-identical", t.upgradesDelivered);
    for (const auto& [text, count] : t.upgradeFailures) {
        std::printf(", %ld failed with \"%s\"", count, text.c_str());
    }
    std::printf("\n  manager requests %ld, manager replies withheld %ld\n", t.managerFrames,
                t.managerWithheld);
    std::printf("steps run after the faults: %ld checked\n", t.nextStepChecks);
    std::printf("violations: %ld\n", t.violations);
    std::printf("run time: %.0f s\n", seconds);
}

}  // namespace
}  // namespace qm4200::testing

// Arguments after gtest's own: --full (10,000 transactions, 50 upgrades, three
// passes over the table per run, every profile), then any of --transactions N,
// --upgrades N, --polls N.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using qm4200::testing::gVolume;
    int k = 1;
    if (k < argc && std::string(argv[k]) == "--full") {
        gVolume = {10000, 50, 33, true};
        ++k;
    }
    for (; k < argc; k += 2) {
        const std::string option = argv[k];
        const long value = k + 1 < argc ? std::atol(argv[k + 1]) : -1;
        if (value < 0) {
            std::fprintf(stderr, "%s needs a number\n", argv[k]);
            return 2;
        } else if (option == "--transactions") {
            gVolume.transactions = value;
        } else if (option == "--upgrades") {
            gVolume.upgrades = value;
        } else if (option == "--polls") {
            gVolume.pollPassesPerRun = static_cast<int>(value);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--full] [--transactions N] [--upgrades N] [--polls N]\n",
                         argv[0]);
            return 2;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const int result = RUN_ALL_TESTS();
    // A listing of the tests (ctest's discovery) must carry nothing else.
    if (!GTEST_FLAG_GET(list_tests)) {
        qm4200::testing::printTallies(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return result;
}
