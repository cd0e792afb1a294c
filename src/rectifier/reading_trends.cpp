// The trend rings: a fixed ring of time buckets per table row.
#include "rectifier/reading_trends.h"

#include <algorithm>

#include "rectifier/module_table.h"

namespace qm4200 {

// The order is that of TrendQuantity, whose value points uses as the index.
TrendValues trendValues(const PolledReadings& readings) {
    return {scaledValue(readings.vout), scaledValue(readings.iout), scaledValue(readings.maxTemp)};
}

// A bucketSeconds below 1 becomes 1, so that indexOf never divides by 0. The default capacity of
// 720 gives 721 buckets.
TrendRing::TrendRing(std::int64_t bucketSeconds, std::size_t capacity)
    : bucketSeconds_(std::max<std::int64_t>(1, bucketSeconds)),
      buckets_(std::max<std::size_t>(1, capacity) + 1) {}

std::int64_t TrendRing::indexOf(std::int64_t at) const {
    // Rounds down for times before 1970 too.
    return at >= 0 ? at / bucketSeconds_ : -((-at + bucketSeconds_ - 1) / bucketSeconds_);
}

// The remainder of a negative index is negative or 0 in C++, so n is added before the second one:
// with 721 buckets, index -3 goes to slot 718.
TrendRing::Bucket& TrendRing::slot(std::int64_t index) {
    const auto n = static_cast<std::int64_t>(buckets_.size());
    return buckets_[static_cast<std::size_t>(((index % n) + n) % n)];
}

const TrendRing::Bucket& TrendRing::slot(std::int64_t index) const {
    return const_cast<TrendRing*>(this)->slot(index);
}

void TrendRing::add(std::int64_t at, const TrendValues& values) {
    const std::int64_t index = indexOf(at);
    // Before the oldest bucket the ring holds: the clock was set back.
    if (!empty() && index <= newest_ - static_cast<std::int64_t>(buckets_.size())) clear();
    // Indexes 1000 and 1721 share slot 279 of 721. After the check above, a used bucket with
    // another index can only be an older one, so it is free for reuse.
    Bucket& bucket = slot(index);
    if (bucket.index != index) {
        bucket = Bucket{};
        bucket.index = index;
    }
    for (std::size_t q = 0; q < kTrendQuantities; ++q) {
        if (!values[q]) continue;
        bucket.sum[q] += *values[q];
        ++bucket.count[q];
    }
    // A late reading for a bucket still held must not move the newest one back.
    newest_ = std::max(newest_, index);
}

void TrendRing::clear() {
    std::fill(buckets_.begin(), buckets_.end(), Bucket{});
    newest_ = -1;
}

std::vector<TrendPoint> TrendRing::points(TrendQuantity quantity, std::int64_t now) const {
    const auto q = static_cast<std::size_t>(quantity);
    const std::int64_t last = indexOf(now);
    const auto held = static_cast<std::int64_t>(capacity());
    std::vector<TrendPoint> points;
    points.reserve(capacity());
    for (std::int64_t index = last - held + 1; index <= last; ++index) {
        TrendPoint point{index * bucketSeconds_, std::nullopt};
        const Bucket& bucket = slot(index);
        // The slot may still hold a bucket from an earlier lap, so its index has to match before
        // its sum counts.
        if (!empty() && bucket.index == index && bucket.count[q] > 0) {
            point.value = bucket.sum[q] / bucket.count[q];
        }
        points.push_back(point);
    }
    return points;
}

// Both references point into the table and no lock is taken, so the table must outlive this
// object.
ReadingTrends::ReadingTrends(ModuleTable& table)
    : rows_(table.rowsUnlocked()), newest_(table.newestUnlocked()) {}

void ReadingTrends::moduleFound(int row, int address) {
    ModuleTable::found(rows_, row, address);
}

void ReadingTrends::rowEmptied(int row) {
    ModuleTable::emptied(rows_, row);
}

// A row number outside 1..10 changes nothing, newest_ included.
void ReadingTrends::polled(const PolledReadings& readings) {
    ModuleTable::polled(rows_, newest_, readings);
}

}  // namespace qm4200
