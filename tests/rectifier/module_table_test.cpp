// The modules table's rows as one model: a reading's value worked out once,
// so that the table's cell, the CSV log's field, the metric and the trend
// point of one poll are the same number; and a row started over only when
// another module comes into it.
#include "rectifier/module_table.h"

#include <gtest/gtest.h>

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/number_text.h"
#include "present/metrics_page.h"
#include "present/reading_texts.h"
#include "rectifier/metrics_snapshot.h"

namespace qm4200 {
namespace {

constexpr int kAddress = 7;
constexpr std::int64_t kReadAt = 1'700'000'000;

// The sample text of family in page, empty when the page has none.
std::optional<std::string> metricText(const std::string& page, std::string_view family) {
    const std::string head = std::string(family) + "{";
    for (std::size_t at = 0; at < page.size();) {
        const std::size_t end = page.find('\n', at);
        const std::string_view line(page.data() + at, end - at);
        if (line.substr(0, head.size()) == head) {
            return std::string(line.substr(line.rfind(' ') + 1));
        }
        at = end + 1;
    }
    return std::nullopt;
}

// One poll of row 1 through the table, as the application tells it.
class OnePoll : public ::testing::Test {
  protected:
    // Each case in a row of its own: a trend bucket of that poll alone.
    void poll(const PolledReadings& readings) {
        table.rowEmptied(1);
        directory.moduleAddress[1].store(kAddress);
        table.moduleFound(1, kAddress, ModuleIdentity{});
        table.readingsPolled(readings);
    }
    std::string page() { return metricsPage(MetricsCollector(table, directory).snapshot("")); }
    std::optional<double> trendPoint(TrendQuantity quantity) {
        return table.rowsUnlocked()[1].ring.points(quantity, kReadAt).back().value;
    }

    ModuleDirectory directory;
    ModuleTable table;
};

PolledReadings readingsOf(int address) {
    PolledReadings readings;
    readings.row = 1;
    readings.address = address;
    readings.readAt = kReadAt;
    return readings;
}

// Pairs whose quotient is no short binary fraction, lies on a rounding edge of
// three decimals, or is a whole 16-bit register: the cell's text as the table
// has always shown it, and the metric as the page has always written it.
struct ScaledCase {
    std::int32_t raw;
    float scale;
    const char* cell;
    const char* metric;  // nullptr: no sample
};
const ScaledCase kScaledCases[] = {
    {4800, 100, "48.000", "48"},         {1, 3, "0.333", "0.33333334"},
    {2, 3, "0.667", "0.6666667"},        {-1, 3, "-0.333", "-0.33333334"},
    {12345, 7, "1763.571", "1763.5714"}, {65535, 7, "9362.143", "9362.143"},
    {65535, 1, "65535.000", "65535"},    {-32768, 10, "-3276.800", "-3276.8"},
    {1, 2000, "0.001", "5e-04"},         {1005, 2000, "0.502", "0.5025"},
    {2675, 1000, "2.675", "2.675"},      {1, 16, "0.062", "0.0625"},
    {65535, 200, "327.675", "327.675"},  {5, 0, "?", nullptr},
};

TEST_F(OnePoll, CellMetricAndTrendPointOfAScaledReadingAreOneNumber) {
    for (const ScaledCase& c : kScaledCases) {
        SCOPED_TRACE(std::to_string(c.raw) + " / " + std::to_string(c.scale));
        PolledReadings readings = readingsOf(kAddress);
        readings.vout = {c.raw, c.scale};
        poll(readings);

        EXPECT_EQ(polledTexts(readings)[3], c.cell);
        const std::optional<std::string> metric = metricText(page(), "qm4200_output_volts");
        const std::optional<double> point = trendPoint(TrendQuantity::Vout);
        if (c.metric == nullptr) {
            EXPECT_EQ(metric, std::nullopt);
            EXPECT_EQ(point, std::nullopt) << "a reading without a value is a gap";
            continue;
        }
        ASSERT_TRUE(metric.has_value());
        EXPECT_EQ(*metric, c.metric);
        ASSERT_TRUE(point.has_value());
        // The point is the very number the cell shows and the metric reads back as.
        EXPECT_EQ(fixedText(*point, 3), c.cell);
        float fromMetric = 0;
        std::from_chars(metric->data(), metric->data() + metric->size(), fromMetric);
        EXPECT_EQ(static_cast<double>(fromMetric), *point);
        EXPECT_EQ(scaledValue(readings.vout), point);
    }
}

// The inputs' cells have two decimals of the double quotient, which the single
// one would round the other way at odd two-hundredths.
struct InputCase {
    std::optional<std::int32_t> raw;
    float scale;
    const char* cell;
};
const InputCase kInputCases[] = {
    {1, 200, "0.01"},       {65535, 200, "327.68"}, {-7, 200, "-0.04"}, {3, 200, "0.01"},
    {23050, 100, "230.50"}, {1, 100, "0.01"},       {1, 0, "?"},        {std::nullopt, 100, "?"},
};

TEST_F(OnePoll, AnInputsCellAndMetricAreOneNumber) {
    for (const InputCase& c : kInputCases) {
        SCOPED_TRACE(std::to_string(c.raw.value_or(-1)) + " / " + std::to_string(c.scale));
        PolledReadings readings = readingsOf(kAddress);
        readings.inputs[0] = {c.raw, c.scale};
        poll(readings);
        EXPECT_EQ(polledTexts(readings)[0], c.cell);
        const std::optional<double> value = scaledValue(readings.inputs[0], kInputQuotient);
        const std::optional<std::string> metric = metricText(page(), "qm4200_input_volts");
        ASSERT_EQ(metric.has_value(), value.has_value());
        if (!value) continue;
        EXPECT_EQ(fixedText(*value, 2), c.cell);
        double fromMetric = 0;
        std::from_chars(metric->data(), metric->data() + metric->size(), fromMetric);
        EXPECT_EQ(fromMetric, *value);
    }
}

// The input metric is written in the inputs' quotient now; for every register
// value it is the text the page has always written from the single quotient.
TEST(ScaledValue, TheInputMetricsTextIsUnchangedForEveryRegisterValue) {
    for (const float scale : {100.0f, 200.0f}) {
        for (std::int32_t raw = -32768; raw <= 65535; ++raw) {
            const std::optional<double> value = scaledValue({raw, scale}, kInputQuotient);
            ASSERT_TRUE(value.has_value());
            char now[32];
            char before[32];
            const auto nowEnd = std::to_chars(now, now + sizeof now, *value).ptr;
            const auto beforeEnd =
                std::to_chars(before, before + sizeof before, static_cast<float>(raw) / scale).ptr;
            ASSERT_EQ(std::string_view(now, nowEnd), std::string_view(before, beforeEnd))
                << raw << " / " << scale;
        }
    }
}

TEST(ScaledValue, NoValueWithoutAnAnswerAScaleOrAFiniteQuotient) {
    for (const Quotient quotient : {Quotient::Single, Quotient::Double}) {
        EXPECT_EQ(scaledValue({std::nullopt, 10}, quotient), std::nullopt);
        EXPECT_EQ(scaledValue({10, 0}, quotient), std::nullopt);
        EXPECT_EQ(scaledValue({1, std::numeric_limits<float>::infinity()}, quotient), 0.0);
    }
    EXPECT_EQ(scaledValue({1, 1e-45f}), std::nullopt) << "beyond float";
    EXPECT_EQ(scaledValue({1, 1e-45f}, Quotient::Double).has_value(), true);
}

// The row's cells show the poll of module 7 with its 48 V.
bool showsFirstPoll(const ModuleRow& row) {
    return row.readings && row.readings->address == 7 && row.readings->vout == Reading{4800, 100};
}

// What the table keeps of a row across the search's finds and the polls.
TEST(ModuleTable, ARowStartsOverOnlyForAnotherModule) {
    ModuleTable table;
    const ModuleIdentity identity{"SERIAL-7", "0x01", "", "", "", "", "", ""};
    PolledReadings readings = readingsOf(7);
    readings.vout = {4800, 100};
    table.moduleFound(1, 7, identity);
    table.readingsPolled(readings);
    const ModuleRow& row = table.rowsUnlocked()[1];
    ASSERT_NE(row.latestPoll(), nullptr);
    EXPECT_EQ(row.identity, identity);
    EXPECT_FALSE(row.ring.empty());

    table.withRows([](ModuleRows& rows, std::int64_t) { rows[1].freshness.answering = false; });
    table.moduleFound(1, 7, identity);
    EXPECT_EQ(row.latestPoll(), nullptr) << "a poll from before the search is not the latest";
    EXPECT_TRUE(showsFirstPoll(row)) << "but the cells still show it";
    EXPECT_FALSE(row.ring.empty()) << "the same module keeps its trend";
    EXPECT_FALSE(row.freshness.answering) << "and whether it answers";

    table.moduleFound(1, 8, ModuleIdentity{});
    EXPECT_TRUE(row.ring.empty()) << "another module starts its trend afresh";
    EXPECT_TRUE(row.freshness.answering) << "it has just answered the search";
    EXPECT_TRUE(showsFirstPoll(row)) << "the cells show the module before's readings";

    const PolledReadings other = readingsOf(9);
    table.readingsPolled(other);
    EXPECT_EQ(row.address, 9);
    EXPECT_EQ(row.identity, std::nullopt) << "another module's poll: nothing of the one before";
    ASSERT_NE(row.latestPoll(), nullptr);
    EXPECT_EQ(row.latestPoll()->address, 9);

    table.rowEmptied(1);
    EXPECT_EQ(row.address, 0);
    EXPECT_FALSE(row.readings.has_value()) << "its cells show \"-\"";
    EXPECT_TRUE(row.ring.empty());

    for (const int outside : {0, -1, kModuleRows + 1}) {
        PolledReadings stray = readingsOf(3);
        stray.row = outside;
        stray.readAt = kReadAt + 100;
        table.readingsPolled(stray);
        table.moduleFound(outside, 3, identity);
        table.rowEmptied(outside);
    }
    EXPECT_EQ(table.withRows([](const ModuleRows&, std::int64_t newest) { return newest; }),
              kReadAt)
        << "rows outside the table are ignored";
}

}  // namespace
}  // namespace qm4200
