// The metrics page: the families in a fixed order, base units in their names
// (volts, amperes, celsius, seconds), the module's identity as an _info
// family, counters ending in _total.
#include "present/metrics_page.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>

#include "rectifier/module_table.h"

namespace qm4200 {
namespace {

using LabelList = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// The length of the valid UTF-8 character at text[at], or 0 when none starts there.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    // A plain char may be signed, and a byte such as 0xE2 would then be negative and pass the test
    // for ASCII below. The cast makes the comparisons work on 0 to 255.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[at + k]); };
    // Reads without a check, so the caller must pass an at below text.size(); the loop in
    // escapeLabelValue does.
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (lead < 0x80) return 1;
    // The high bits of the lead byte tell the length of the character. lowest is the smallest code
    // that needs that many bytes, kept for the overlong test at the end.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        lowest = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a character.
        return 0;
    }
    // A character cut off by the end of the text is invalid; this test also keeps the loop below
    // from reading past the end.
    if (at + length > text.size()) return 0;
    // The mask leaves the lead's own code bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For C2 B0 the lead leaves 0x02, shifted to 0x80,
        // and B0 adds 0x30, which makes 0xB0, the degree sign.
        code = (code << 6) | (byte(k) & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values beyond Unicode are not characters.
    if (code < lowest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

// Used for the histogram's bounds and sum. to_chars writes the shortest text that reads back as
// the same double, with a point whatever the locale, and 32 characters are enough for any double.
std::string numberText(double value) {
    std::array<char, 32> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return std::string(buffer.data(), end);
}

// A reading's value as the table's cell has it, written as the shortest text
// that reads back as that number in the precision it was worked out in.
std::string readingText(double value, Quotient quotient) {
    // A value worked out as a float has to be narrowed back before printing. Otherwise 53.1 would
    // come out with the float's rounding error spelled out, as 53.09999847 and more digits.
    std::array<char, 32> buffer{};
    const auto end =
        quotient == Quotient::Single
            ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<float>(value))
                  .ptr
            : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return std::string(buffer.data(), end);
}

// Builds the page by appending: a family's two header lines first, then its samples. It keeps a
// reference to the snapshot, which therefore has to outlive it.
class PageWriter {
  public:
    // The bus label is the same in every sample, so it is worked out once. busLabel has to run
    // before the escaping, which doubles the backslashes that it looks for.
    explicit PageWriter(const MetricsSnapshot& snapshot)
        : snapshot_(snapshot), bus_(escapeLabelValue(busLabel(snapshot.bus))) {}

    // Name, type and help go in unescaped, so they must hold no line feed and the help no
    // backslash; the callers pass fixed texts.
    void family(std::string_view name, std::string_view type, std::string_view help) {
        page_ += "# HELP ";
        page_ += name;
        page_ += ' ';
        page_ += help;
        page_ += "\n# TYPE ";
        page_ += name;
        page_ += ' ';
        page_ += type;
        page_ += '\n';
    }

    // Writes one line such as name{bus="COM5",address="3",phase="A"} 230.5. Label values are
    // escaped here, so callers pass them raw; label names and the value are written as they come.
    void sample(std::string_view name, const ModuleSample& module, LabelList labels,
                std::string_view value) {
        page_ += name;
        page_ += "{bus=\"";
        page_ += bus_;
        page_ += "\",address=\"";
        page_ += std::to_string(module.address);
        page_ += '"';
        for (const auto& [label, text] : labels) {
            page_ += ',';
            page_ += label;
            page_ += "=\"";
            page_ += escapeLabelValue(text);
            page_ += '"';
        }
        page_ += "} ";
        page_ += value;
        page_ += '\n';
    }

    // A reading of module, when it has a value.
    void reading(std::string_view name, const ModuleSample& module, LabelList labels,
                 const Reading& reading, Quotient quotient = Quotient::Single) {
        // The same quotient goes to the scaling and to the printing, so the digits shown match the
        // precision of the calculation.
        const std::optional<double> value = scaledValue(reading, quotient);
        if (!value) return;
        sample(name, module, labels, readingText(*value, quotient));
    }

    // One family, with a sample from each module that has one.
    void eachModule(std::string_view name, std::string_view type, std::string_view help,
                    const std::function<void(const ModuleSample&)>& samples) {
        // The text format wants all the samples of a family together under its header, hence a
        // walk over the modules for each family. The header is written even when no module has a
        // sample.
        family(name, type, help);
        for (const ModuleSample& module : snapshot_.modules) samples(module);
    }

    // Moves the text out, so it is called once, after the last family.
    std::string take() { return std::move(page_); }

  private:
    const MetricsSnapshot& snapshot_;
    std::string bus_;  // the bus label's value, escaped
    std::string page_;
};

// Indexed by the input phase, so it needs an entry for each k below kInputPhases.
constexpr std::array<const char*, 3> kPhases = {"A", "B", "C"};

}  // namespace

std::string busLabel(std::string_view path) {
    // Windows' device namespace, which a COM port above COM9 needs and every
    // port is opened through; the user knows the port by the name after it.
    constexpr std::string_view kDeviceNamespace = "\\\\.\\";
    // A path that is nothing but the prefix stays whole, so the label does not become empty.
    if (path.starts_with(kDeviceNamespace) && path.size() > kDeviceNamespace.size()) {
        path.remove_prefix(kDeviceNamespace.size());
    }
    return std::string(path);
}

std::string escapeLabelValue(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (std::size_t at = 0; at < value.size();) {
        // Each round handles one whole character or one bad byte, and moves at forward in both
        // cases, so the loop ends.
        const std::size_t length = utf8Length(value, at);
        if (length == 0) {
            // These three bytes are U+FFFD in UTF-8. Only one byte is skipped, so a good character
            // after a broken one survives: E2 41 becomes U+FFFD and "A".
            escaped += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        // Looking at the first byte is enough: in a character of several bytes each one is 0x80 or
        // above, so none can be mistaken for a quote, a backslash or a line feed.
        const char c = value[at];
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped.append(value.substr(at, length));
        }
        at += length;
    }
    return escaped;
}

std::string metricsPage(const MetricsSnapshot& snapshot) {
    PageWriter page(snapshot);
    // Gives a pointer into the snapshot, or null for a module with no poll yet, whose reading
    // families then get no sample.
    const auto polled = [](const ModuleSample& module) -> const PolledReadings* {
        return module.readings ? &*module.readings : nullptr;
    };

    page.eachModule("qm4200_module_up", "gauge",
                    "Whether the module answered its latest poll (1) or not (0).",
                    [&](const ModuleSample& module) {
                        // Before a module's first poll there are no readings to judge by, so a
                        // known identity counts as having answered.
                        const bool up = module.readings ? module.readings->anyAnswered()
                                                        : module.identity.has_value();
                        page.sample("qm4200_module_up", module, {}, up ? "1" : "0");
                    });
    page.eachModule("qm4200_module_info", "gauge", "The module's identity, as labels.",
                    [&](const ModuleSample& module) {
                        if (!module.identity) return;
                        const ModuleIdentity& id = *module.identity;
                        // The information is in the labels and the value is a constant 1, the
                        // usual form of an _info family. A module without an identity gets no
                        // line.
                        page.sample("qm4200_module_info", module,
                                    {{"serial", id.serial},
                                     {"part", id.part},
                                     {"dc_swv", id.dcSwv},
                                     {"pfc_swv", id.pfcSwv}},
                                    "1");
                    });
    page.eachModule("qm4200_input_volts", "gauge", "Input voltage of each phase.",
                    [&](const ModuleSample& module) {
                        if (const PolledReadings* readings = polled(module)) {
                            for (std::size_t k = 0; k < kInputPhases; ++k) {
                                // The inputs are scaled with their own quotient, which has to be
                                // passed here because reading() would otherwise take Single.
                                page.reading("qm4200_input_volts", module, {{"phase", kPhases[k]}},
                                             readings->inputs[k], kInputQuotient);
                            }
                        }
                    });
    page.eachModule("qm4200_output_volts", "gauge", "Output voltage.",
                    [&](const ModuleSample& module) {
                        if (const PolledReadings* readings = polled(module)) {
                            page.reading("qm4200_output_volts", module, {}, readings->vout);
                        }
                    });
    page.eachModule("qm4200_output_amperes", "gauge", "Output current.",
                    [&](const ModuleSample& module) {
                        if (const PolledReadings* readings = polled(module)) {
                            page.reading("qm4200_output_amperes", module, {}, readings->iout);
                        }
                    });
    page.eachModule("qm4200_temperature_celsius", "gauge", "The module's highest temperature.",
                    [&](const ModuleSample& module) {
                        if (const PolledReadings* readings = polled(module)) {
                            page.reading("qm4200_temperature_celsius", module, {},
                                         readings->maxTemp);
                        }
                    });
    page.eachModule("qm4200_status_word", "gauge", "The module's status word.",
                    [&](const ModuleSample& module) {
                        const PolledReadings* readings = polled(module);
                        // This tests whether there is a word, not its value: a status word of 0 is
                        // still written, as "0".
                        if (readings == nullptr || !readings->statusWord) return;
                        // The whole word goes out as a decimal number, so 0x1800 reads 6144.
                        page.sample("qm4200_status_word", module, {},
                                    std::to_string(*readings->statusWord));
                    });
    page.eachModule("qm4200_setpoint_volts", "gauge", "The module's output voltage setpoints.",
                    [&](const ModuleSample& module) {
                        if (const PolledReadings* readings = polled(module)) {
                            // Both setpoints share the family and are told apart only by the
                            // setpoint label; without it the two lines would be the same series
                            // twice.
                            page.reading("qm4200_setpoint_volts", module, {{"setpoint", "vset"}},
                                         readings->vset);
                            page.reading("qm4200_setpoint_volts", module, {{"setpoint", "vcmd"}},
                                         readings->vcmd);
                        }
                    });
    page.eachModule("qm4200_transactions_total", "counter",
                    "Modbus transactions with the module's address, by how they ended.",
                    [&](const ModuleSample& module) {
                        const HealthFigures& health = module.health;
                        const std::array<std::pair<const char*, std::uint64_t>, 4> results = {{
                            {"okay", health.okay},
                            {"no_reply", health.noReply},
                            {"bad_crc", health.badCrc},
                            {"bad_reply", health.badReply},
                        }};
                        // All four results are written even at 0, so each series exists before its
                        // first count.
                        for (const auto& [result, count] : results) {
                            page.sample("qm4200_transactions_total", module, {{"result", result}},
                                        std::to_string(count));
                        }
                    });
    page.eachModule(
        "qm4200_response_seconds", "histogram",
        "Time from a request's sending to the end of its reply, its closing silence included.",
        [&](const ModuleSample& module) {
            const HealthFigures& health = module.health;
            std::uint64_t cumulative = 0;
            for (std::size_t k = 0; k < health.buckets.size(); ++k) {
                // The format wants each bucket to include the ones below it, while the health
                // figures count each bucket separately. Counts of 5, 3 and 1 are written as 5, 8
                // and 9.
                cumulative += health.buckets[k];
                // A bucket beyond the last bound takes everything slower and is labelled +Inf. The
                // bounds are kept in milliseconds, so 50 becomes "0.05"; dividing by 1000.0 rather
                // than 1000 keeps the fraction.
                const std::string bound = k < kResponseBucketsMs.size()
                                              ? numberText(kResponseBucketsMs[k] / 1000.0)
                                              : std::string("+Inf");
                page.sample("qm4200_response_seconds_bucket", module, {{"le", bound}},
                            std::to_string(cumulative));
            }
            // The total is kept in milliseconds and turned into the family's seconds here: 1234
            // gives 1.234.
            page.sample("qm4200_response_seconds_sum", module, {},
                        numberText(static_cast<double>(health.totalResponseMs) / 1000.0));
            page.sample("qm4200_response_seconds_count", module, {},
                        std::to_string(health.transactions));
        });
    return page.take();
}

}  // namespace qm4200
