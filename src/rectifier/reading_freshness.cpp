// The freshness of the readings in the modules table, row by row.
#include "rectifier/reading_freshness.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/module_directory.h"

namespace qm4200 {
namespace {

// A module whose answering changed, and whether it answers now.
using AnswerChange = std::optional<std::pair<int, bool>>;

}  // namespace

template <typename Change>
void ReadingFreshness::apply(Change&& change) {
    // Taken before the table's lock and held to the end: if age() on its own thread came between
    // another call's change and its telling, the listener could hear the older state last. The
    // mutex is not recursive, so a listener must not call back into a method that goes through
    // apply.
    const std::lock_guard telling(telling_);
    AnswerChange answers;
    std::array<bool, kModuleRows + 1> staleNow{};
    table_.withRows([&](ModuleRows& rows, std::int64_t) {
        answers = change(rows);
        for (int row = 1; row <= kModuleRows; ++row) {
            staleNow[static_cast<std::size_t>(row)] =
                isStale(rows[static_cast<std::size_t>(row)].freshness);
        }
    });
    // Compared with what was last told, not with the state before this change: a row already told
    // stale stays quiet when a search starts.
    for (int row = 1; row <= kModuleRows; ++row) {
        const auto r = static_cast<std::size_t>(row);
        if (staleNow[r] == toldStale_[r]) continue;
        toldStale_[r] = staleNow[r];
        listener_.readingsStale(row, staleNow[r]);
    }
    if (answers) listener_.moduleAnswers(answers->first, answers->second);
}

void ReadingFreshness::rowFilled(int row, int address) {
    apply([&](ModuleRows& rows) -> AnswerChange {
        ModuleRow* entry = ModuleTable::row(rows, row);
        if (entry == nullptr) return std::nullopt;
        // place leaves readingsOf as it is: if the cells show module 3 and the search puts 5 here,
        // live goes false and the row is stale until a poll of 5 gets a reading.
        ModuleTable::place(*entry, address);
        // The readings shown are another module's.
        if (address != entry->freshness.readingsOf) entry->freshness.live = false;
        return std::nullopt;
    });
}

void ReadingFreshness::rowEmptied(int row) {
    apply([&](ModuleRows& rows) -> AnswerChange {
        ModuleRow* entry = ModuleTable::row(rows, row);
        if (entry == nullptr) return std::nullopt;
        ModuleTable::place(*entry, 0);
        // With readingsOf back at 0 the row no longer counts as stale, and apply tells the
        // listener if it had been.
        entry->freshness = RowFreshness{};
        return std::nullopt;
    });
}

void ReadingFreshness::polled(int row, int address, bool gotReading) {
    if (address == 0) return;
    // Nothing could answer on a port that cannot carry polls: whether the
    // module does is not known. Asked before the table's lock is taken.
    const bool judged = gotReading || !portUsable_ || portUsable_();
    const std::chrono::milliseconds at = now();
    apply([&](ModuleRows& rows) -> AnswerChange {
        ModuleRow* entry = ModuleTable::row(rows, row);
        if (entry == nullptr) return std::nullopt;
        ModuleTable::place(*entry, address);
        RowFreshness& state = entry->freshness;
        state.readingsOf = address;
        state.live = gotReading;
        state.polledAt = at;
        // The readings are unrefreshed either way, but answering keeps its last known state, so a
        // port lost and regained makes no change of its own.
        if (!judged) return std::nullopt;
        // answering starts true for a newly placed module: polls that fail, fail and then succeed
        // tell false, nothing, true.
        const bool answerChanged = state.answering != gotReading;
        state.answering = gotReading;
        if (!answerChanged) return std::nullopt;
        return std::pair{address, gotReading};
    });
}

void ReadingFreshness::linkModeSeen(LinkMode linkMode) {
    if (linkMode == LinkMode::Polling) return;
    apply([](ModuleRows& rows) -> AnswerChange {
        allUnrefreshed(rows);
        return std::nullopt;
    });
}

void ReadingFreshness::searchStarted() {
    apply([](ModuleRows& rows) -> AnswerChange {
        allUnrefreshed(rows);
        return std::nullopt;
    });
}

std::chrono::milliseconds ReadingFreshness::age() {
    if (clock_ == nullptr) return kReadingsFreshFor;
    // A poll recorded while apply waits for its locks may be later than this time; left then
    // exceeds kReadingsFreshFor, and the minimum keeps next within it.
    const std::chrono::milliseconds time = now();
    std::chrono::milliseconds next = kReadingsFreshFor;
    apply([&](ModuleRows& rows) -> AnswerChange {
        for (int row = 1; row <= kModuleRows; ++row) {
            RowFreshness& state = rows[static_cast<std::size_t>(row)].freshness;
            if (!state.live) continue;
            // Polled at 20000 ms, a row has 3000 left at 32000; at 35000 it has 0 and goes stale.
            const std::chrono::milliseconds left = state.polledAt + kReadingsFreshFor - time;
            if (left <= std::chrono::milliseconds::zero()) {
                state.live = false;
            } else {
                next = std::min(next, left);
            }
        }
        return std::nullopt;
    });
    return next;
}

bool ReadingFreshness::stale(int row) const {
    return table_.withRows([row](const ModuleRows& rows, std::int64_t) {
        const ModuleRow* entry = ModuleTable::row(rows, row);
        return entry != nullptr && isStale(entry->freshness);
    });
}

// Call it with the table's lock held. Rows showing no readings have readingsOf 0 and so do not
// become stale.
void ReadingFreshness::allUnrefreshed(ModuleRows& rows) {
    for (int row = 1; row <= kModuleRows; ++row) {
        rows[static_cast<std::size_t>(row)].freshness.live = false;
    }
}

std::chrono::milliseconds ReadingFreshness::now() const {
    return clock_ != nullptr ? clock_->now() : std::chrono::milliseconds::zero();
}

}  // namespace qm4200
