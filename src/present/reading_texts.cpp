// Readings, progress and reports as text.
#include "present/reading_texts.h"

#include <cstdio>

#include "core/number_text.h"
#include "rectifier/csv_log.h"
#include "rectifier/module_table.h"

namespace qm4200 {

// The position is the bit number, so an entry may be renamed but not moved or dropped: "ON" stands
// at 11 and belongs to the mask 0x0800.
const std::array<const char*, 16> rectStatusBits = {
    "orFetFail",  "acInFail",       "r2",    "thermFail",  "rectFail", "r5",    "lShareImb",
    "loadshring", "manualShutdown", "stdby", "hvShutdown", "ON",       "ready", "newID",
    "r14",        "currentLimit",
};

// Three decimals at the default quotient; inputText differs in both, with two decimals and
// kInputQuotient.
std::string scaledText(const Reading& reading) {
    const std::optional<double> value = scaledValue(reading);
    return value ? fixedText(*value, 3) : std::string(kNoReadingText);
}

std::string inputText(const Reading& reading) {
    const std::optional<double> value = scaledValue(reading, kInputQuotient);
    return value ? fixedText(*value, 2) : std::string(kNoReadingText);
}

std::string wholeText(const Reading& reading) {
    // Tests for a missing value, so a raw 0 prints as "0". The raw number is shown without any
    // scaling.
    if (!reading.raw) return std::string(kNoReadingText);
    return std::to_string(*reading.raw);
}

std::string probeText(int address, bool answered) {
    // Address 12 gives "*12* " when it answered and "12 " when not. The space at the end separates
    // it from the next address.
    const std::string number = std::to_string(address);
    return answered ? "*" + number + "* " : number + " ";
}

std::array<std::string, 6> polledTexts(const PolledReadings& readings) {
    // The order is fixed: three input phases, output voltage, output current, highest temperature.
    // readingsLogLine writes its fields in this order, so a change here changes the log's columns.
    return {inputText(readings.inputs[0]), inputText(readings.inputs[1]),
            inputText(readings.inputs[2]), scaledText(readings.vout),
            scaledText(readings.iout),     scaledText(readings.maxTemp)};
}

std::string readingsLogLine(const PolledReadings& readings) {
    std::string line = std::to_string(readings.readAt) + ',' + std::to_string(readings.address);
    for (const std::string& text : polledTexts(readings)) {
        // The comma goes before each text because the line already starts with the time and the
        // address. csvField is applied to each text as it is added.
        line += ',';
        line += csvField(text);
    }
    line += '\n';
    return line;
}

namespace {

void appendDetail(std::string& text, std::string_view label, std::string_view value) {
    text += '\t';
    text.append(label);
    text += '\t';
    text.append(value);
    text += "\r\n";
}

// first is the index of phase A's reading, and the two after it are read as well, so first + 2 has
// to be within inputs.
std::string phasesText(const InputReadings& inputs, std::size_t first) {
    return inputText(inputs[first]) + " / " + inputText(inputs[first + 1]) + " / " +
           inputText(inputs[first + 2]);
}

}  // namespace

std::string detailsText(const ModuleDetails& details, DetailsPart part) {
    std::string text;
    // Each call gives the text of one part only. The heading and a missing identity return at
    // once; the other parts fill text and leave through the return at the end.
    switch (part) {
        case DetailsPart::Heading:
            return std::to_string(details.address) + " details:\r\n";
        case DetailsPart::Identity: {
            if (!details.identity) return "\tno data available\r\n";
            const ModuleIdentity& identity = *details.identity;
            appendDetail(text, "serial", identity.serial);
            appendDetail(text, "group", identity.group);
            appendDetail(text, "part", identity.part);
            appendDetail(text, "cc", identity.cc);
            appendDetail(text, "series", identity.series);
            appendDetail(text, "clei", identity.clei);
            appendDetail(text, "dc-swv", identity.dcSwv);
            appendDetail(text, "pfc-swv", identity.pfcSwv);
            break;
        }
        case DetailsPart::Inputs:
            appendDetail(text, "vin", phasesText(details.inputs, 0));
            // The currents follow the voltages in the same array, so they start at kInputPhases.
            appendDetail(text, "iin", phasesText(details.inputs, kInputPhases));
            break;
        case DetailsPart::Power:
            appendDetail(text, "power", wholeText(details.power));
            break;
        case DetailsPart::Vcathode:
            appendDetail(text, "vcathode", scaledText(details.vcathode));
            break;
        case DetailsPart::Vanode:
            appendDetail(text, "vanode", scaledText(details.vanode));
            break;
        case DetailsPart::Current:
            appendDetail(text, "current", scaledText(details.current));
            break;
        case DetailsPart::Temp:
            appendDetail(text, "temp", scaledText(details.temp));
            break;
        case DetailsPart::VbusPlus:
            appendDetail(text, "vbus+", scaledText(details.vbusPlus));
            break;
        case DetailsPart::VbusMinus:
            appendDetail(text, "vbus-", scaledText(details.vbusMinus));
            break;
    }
    return text;
}

std::string statusText(const StatusReport& report) {
    // A failed read shows as the -1 it used to be: FFFFFFFF.
    const unsigned shown = report.word ? *report.word : 0xFFFFFFFFu;
    // The longest head, with an address of eleven characters and eight hex digits, takes 37
    // characters and the closing zero, so 48 are enough.
    char head[48];
    std::snprintf(head, sizeof head, "%d rectStatus: (0x%X) ", report.address, shown);
    std::string line = head;
    // Without this test a failed read would list all sixteen names, since every bit of the number
    // shown for it is set.
    if (report.word) {
        for (std::size_t bit = 0; bit < rectStatusBits.size(); ++bit) {
            // For address 3 and the word 0x1800, bits 11 and 12 match and the line reads "3
            // rectStatus: (0x1800) ON ready " before its line end.
            if ((*report.word & (1u << bit)) != 0) {
                line += rectStatusBits[bit];
                line += ' ';
            }
        }
    }
    line += "\r\n";
    return line;
}

}  // namespace qm4200
