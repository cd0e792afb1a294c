// The freshness of the readings in the modules table, row by row.
#include "rectifier/reading_freshness.h"

#include <algorithm>

#include "core/module_directory.h"

namespace qm4200 {
namespace {

bool isRow(int row) {
    return row >= 1 && row <= kModuleRows;
}

}  // namespace

void ReadingFreshness::rowFilled(int row, int address) {
    if (!isRow(row)) return;
    std::lock_guard lock(mutex_);
    RowState next = rows_[static_cast<std::size_t>(row)];
    placeModule(next, address);
    // The readings shown are another module's.
    if (address != next.readingsOf) next.live = false;
    change(row, next);
}

void ReadingFreshness::rowEmptied(int row) {
    if (!isRow(row)) return;
    std::lock_guard lock(mutex_);
    change(row, RowState{});
}

void ReadingFreshness::polled(int row, int address, bool gotReading) {
    if (!isRow(row) || address == 0) return;
    std::lock_guard lock(mutex_);
    RowState next = rows_[static_cast<std::size_t>(row)];
    placeModule(next, address);
    next.readingsOf = address;
    next.live = gotReading;
    next.polledAt = now();
    if (!gotReading && portUsable_ && !portUsable_()) {
        // Nothing could answer on this port: whether the module does is not known.
        change(row, next);
        return;
    }
    const bool answerChanged = next.answering != gotReading;
    next.answering = gotReading;
    change(row, next);
    if (answerChanged) listener_.moduleAnswers(address, gotReading);
}

void ReadingFreshness::linkModeSeen(LinkMode linkMode) {
    if (linkMode == LinkMode::Polling) return;
    std::lock_guard lock(mutex_);
    allUnrefreshed();
}

void ReadingFreshness::searchStarted() {
    std::lock_guard lock(mutex_);
    allUnrefreshed();
}

std::chrono::milliseconds ReadingFreshness::age() {
    if (clock_ == nullptr) return kReadingsFreshFor;
    std::lock_guard lock(mutex_);
    const std::chrono::milliseconds time = now();
    std::chrono::milliseconds next = kReadingsFreshFor;
    for (int row = 1; row <= kModuleRows; ++row) {
        RowState state = rows_[static_cast<std::size_t>(row)];
        if (!state.live) continue;
        const std::chrono::milliseconds left = state.polledAt + kReadingsFreshFor - time;
        if (left <= std::chrono::milliseconds::zero()) {
            state.live = false;
            change(row, state);
        } else {
            next = std::min(next, left);
        }
    }
    return next;
}

bool ReadingFreshness::stale(int row) const {
    std::lock_guard lock(mutex_);
    return isRow(row) && isStale(rows_[static_cast<std::size_t>(row)]);
}

void ReadingFreshness::allUnrefreshed() {
    for (int row = 1; row <= kModuleRows; ++row) {
        RowState next = rows_[static_cast<std::size_t>(row)];
        next.live = false;
        change(row, next);
    }
}

std::chrono::milliseconds ReadingFreshness::now() const {
    return clock_ != nullptr ? clock_->now() : std::chrono::milliseconds::zero();
}

void ReadingFreshness::placeModule(RowState& state, int address) {
    // A module new to the row has just answered the search.
    if (address != state.address) state.answering = true;
    state.address = address;
}

void ReadingFreshness::change(int row, const RowState& next) {
    RowState& state = rows_[static_cast<std::size_t>(row)];
    const bool wasStale = isStale(state);
    state = next;
    if (isStale(state) != wasStale) listener_.readingsStale(row, !wasStale);
}

}  // namespace qm4200
