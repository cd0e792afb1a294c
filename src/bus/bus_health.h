// The health of the bus, address by address, as the Modbus master judges its
// replies: how many transactions, how they ended, how long each took from the
// request's sending to the end of its reply (the closing silence included),
// and when an address last answered. The table is made once; recording a
// transaction allocates nothing, so it sits on the bus path.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace qm4200 {

// Addresses a module can answer on: 1..247 (0 is the broadcast, never answered).
constexpr int kHighestBusAddress = 247;

// The upper bounds of the response time histogram's buckets, in milliseconds;
// a transaction's wait and closing silence alone take about 70 ms.
constexpr std::array<int, 10> kResponseBucketsMs = {25,  50,  75,  100,  150,
                                                    200, 300, 500, 1000, 2500};
// How many of an address's latest response times its median and 99th percentile come from.
constexpr std::size_t kResponseRing = 128;

// How a transaction ended, as the health counts it.
enum class TransactionEnd : std::uint8_t { Okay, NoReply, BadCrc, BadReply };

// How one address's transactions ended, and how long they took.
struct HealthFigures {
    std::uint64_t transactions = 0;
    std::uint64_t okay = 0;
    std::uint64_t noReply = 0;
    std::uint64_t badCrc = 0;
    // An exception, another address, another function or the wrong length.
    std::uint64_t badReply = 0;
    // Response times: per bucket of kResponseBucketsMs the transactions that
    // took at most its bound (not cumulative), then those that took longer.
    std::array<std::uint64_t, kResponseBucketsMs.size() + 1> buckets{};
    std::uint64_t totalResponseMs = 0;
    // Of the latest kResponseRing response times; empty before the first.
    std::optional<std::int64_t> medianMs;
    std::optional<std::int64_t> p99Ms;
    // Milliseconds since 1970-01-01 00:00 UTC of the last reply judged okay.
    std::optional<std::int64_t> lastAnswerMs;

    bool operator==(const HealthFigures&) const = default;
};

class BusHealth {
  public:
    BusHealth();

    // One transaction with address (others are ignored), ended so after
    // responseTime; `now` is the wall-clock time it ended.
    void record(int address, TransactionEnd end, std::chrono::milliseconds responseTime,
                std::chrono::system_clock::time_point now);
    // The figures of address; all zero and empty for an address never asked.
    HealthFigures figures(int address) const;

  private:
    struct Address {
        HealthFigures counts;
        std::array<std::uint16_t, kResponseRing> ring{};
        std::size_t ringUsed = 0;
        std::size_t ringNext = 0;
    };
    std::unique_ptr<std::array<Address, kHighestBusAddress + 1>> table_;
};

}  // namespace qm4200
