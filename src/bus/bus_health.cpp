// The per-address health table of the bus.
#include "bus/bus_health.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm4200 {
namespace {

// The latest response times, sorted, and the one at quantile q of them.
std::int64_t quantile(std::array<std::uint16_t, kResponseRing> sorted, std::size_t used, double q) {
    // The array came in by value, so sorting leaves the address's ring in arrival order. Only the
    // first used slots hold times; the rest are still zero and must stay out.
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(used));
    // The nearest rank: the smallest time that at least q of them do not exceed.
    std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(used)));
    // With 128 times and q 0.99, 126.72 rounds up to rank 127, index 126. used must be at least 1,
    // or the clamp's bounds cross.
    rank = std::clamp<std::size_t>(rank, 1, used);
    return sorted[rank - 1];
}

}  // namespace

// Indexed by the address itself, so slot 0 stays unused.
BusHealth::BusHealth() : table_(std::make_unique<std::array<Address, kHighestBusAddress + 1>>()) {}

void BusHealth::record(int address, TransactionEnd end, std::chrono::milliseconds responseTime,
                       std::chrono::system_clock::time_point now) {
    if (address < 1 || address > kHighestBusAddress) return;
    Address& entry = (*table_)[static_cast<std::size_t>(address)];
    HealthFigures& counts = entry.counts;
    ++counts.transactions;
    switch (end) {
        case TransactionEnd::Okay:
            ++counts.okay;
            // Failed transactions leave the earlier answer time standing.
            counts.lastAnswerMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch())
                    .count();
            break;
        case TransactionEnd::NoReply:
            ++counts.noReply;
            break;
        case TransactionEnd::BadCrc:
            ++counts.badCrc;
            break;
        case TransactionEnd::BadReply:
            ++counts.badReply;
            break;
    }
    // Failed transactions are timed too. A negative time counts as 0, since the unsigned total
    // would wrap.
    const std::int64_t ms = std::max<std::int64_t>(0, responseTime.count());
    // 75 ms falls in bucket 2, 76 ms in bucket 3; above 2500 ms the search gives end(), index 10,
    // the extra last bucket.
    const auto bucket = std::find_if(kResponseBucketsMs.begin(), kResponseBucketsMs.end(),
                                     [ms](int bound) { return ms <= bound; });
    ++counts.buckets[static_cast<std::size_t>(bucket - kResponseBucketsMs.begin())];
    counts.totalResponseMs += static_cast<std::uint64_t>(ms);
    // Capped at 65535 to fit the ring's 16 bits; the total keeps the full time.
    entry.ring[entry.ringNext] = static_cast<std::uint16_t>(
        std::min<std::int64_t>(ms, std::numeric_limits<std::uint16_t>::max()));
    // Once the ring is full, the next slot holds the oldest time.
    entry.ringNext = (entry.ringNext + 1) % kResponseRing;
    entry.ringUsed = std::min(entry.ringUsed + 1, kResponseRing);
}

HealthFigures BusHealth::figures(int address) const {
    if (address < 1 || address > kHighestBusAddress) return {};
    const Address& entry = (*table_)[static_cast<std::size_t>(address)];
    HealthFigures figures = entry.counts;
    // quantile needs at least one time.
    if (entry.ringUsed > 0) {
        figures.medianMs = quantile(entry.ring, entry.ringUsed, 0.5);
        figures.p99Ms = quantile(entry.ring, entry.ringUsed, 0.99);
    }
    return figures;
}

}  // namespace qm4200
