// The last hour of each table module's output voltage, output current and
// highest temperature, for the trends. Each module's readings go into a ring
// of a fixed number of buckets of kTrendBucketSeconds, each bucket holding
// the mean of the answered readings that fell into it, and one more for the
// bucket still filling, so that a whole hour of closed buckets is always at
// hand beside it; the ring's buckets are
// reused as time goes on, so an hour of ten modules costs the same memory
// however long the program runs. A bucket that no answered reading fell into
// (the module did not answer, or nothing polled it) is a gap, never a 0.
// A ring is used under the lock of the table that holds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/module_directory.h"
#include "rectifier/module_values.h"

namespace qm4200 {

enum class TrendQuantity { Vout, Iout, MaxTemp };
constexpr std::size_t kTrendQuantities = 3;

constexpr std::int64_t kTrendBucketSeconds = 5;
constexpr std::int64_t kTrendSpanSeconds = 3600;
constexpr std::size_t kTrendBuckets = kTrendSpanSeconds / kTrendBucketSeconds;

// One bucket of a quantity: its start (seconds since 1970-01-01 00:00 UTC)
// and its mean, empty for a gap.
struct TrendPoint {
    std::int64_t at = 0;
    std::optional<double> value;
    bool operator==(const TrendPoint&) const = default;
};

// The three quantities of one poll, each empty where it got no answer.
using TrendValues = std::array<std::optional<double>, kTrendQuantities>;
TrendValues trendValues(const PolledReadings& readings);

class TrendRing {
  public:
    explicit TrendRing(std::int64_t bucketSeconds = kTrendBucketSeconds,
                       std::size_t capacity = kTrendBuckets);

    // Adds a poll's values at a time. A time before the oldest bucket the
    // ring holds (the clock was set back) starts the ring again from it.
    void add(std::int64_t at, const TrendValues& values);
    void clear();
    // Whether anything was ever added since the last clear.
    bool empty() const { return newest_ < 0; }

    // The quantity's buckets up to the one holding now, oldest first, as many
    // as the ring holds; the ones it holds nothing for are gaps.
    std::vector<TrendPoint> points(TrendQuantity quantity, std::int64_t now) const;

    std::int64_t bucketSeconds() const { return bucketSeconds_; }
    // The buckets points gives; the ring holds one more.
    std::size_t capacity() const { return buckets_.size() - 1; }

  private:
    struct Bucket {
        std::int64_t index = -1;  // start / bucketSeconds, -1 while unused
        std::array<double, kTrendQuantities> sum{};
        std::array<std::uint32_t, kTrendQuantities> count{};
    };
    std::int64_t indexOf(std::int64_t at) const;
    Bucket& slot(std::int64_t index);
    const Bucket& slot(std::int64_t index) const;

    std::int64_t bucketSeconds_;
    std::vector<Bucket> buckets_;  // sized once, capacity + 1
    std::int64_t newest_ = -1;     // the newest bucket's index, -1 when empty
};

class ModuleTable;
struct ModuleRow;

// Fills the rings of the table's rows as the search and the polls would,
// for whoever has readings at hand other than by polling (a test, the
// benchmark). The rings are the table's: each row's follows the module the
// search puts there, by the table's own rules.
class ReadingTrends {
  public:
    using Rows = std::array<ModuleRow, kModuleRows + 1>;

    // The rows of a table held under its lock, with its newest poll time.
    ReadingTrends(Rows& rows, std::int64_t& newest) : rows_(rows), newest_(newest) {}
    // The rows of a table that the caller alone uses.
    explicit ReadingTrends(ModuleTable& table);

    // The search put the module at address into row; a module other than
    // the one before starts its ring empty.
    void moduleFound(int row, int address);
    void rowEmptied(int row);
    void polled(const PolledReadings& readings);

    // Row 1..10; entry 0 is unused.
    const Rows& rows() const { return rows_; }
    // The latest time a poll was read at, 0 before any.
    std::int64_t newest() const { return newest_; }

  private:
    Rows& rows_;
    std::int64_t& newest_;
};

}  // namespace qm4200
