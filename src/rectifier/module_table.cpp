// The one model of the modules table's rows.
#include "rectifier/module_table.h"

#include <algorithm>
#include <cmath>

namespace qm4200 {

std::optional<double> scaledValue(const Reading& reading, Quotient quotient) {
    // A scale of 0 could not be read: the quotient would be no number.
    if (!reading.raw || reading.scale == 0) return std::nullopt;
    const double value =
        quotient == Quotient::Single
            ? static_cast<double>(static_cast<float>(*reading.raw) / reading.scale)
            : static_cast<double>(*reading.raw) / static_cast<double>(reading.scale);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

HealthFigures ModuleTable::health(int address) const {
    return health_ != nullptr ? health_->figures(address) : HealthFigures{};
}

ModuleRow* ModuleTable::row(ModuleRows& rows, int row) {
    if (row < 1 || row > kModuleRows) return nullptr;
    return &rows[static_cast<std::size_t>(row)];
}

const ModuleRow* ModuleTable::row(const ModuleRows& rows, int row) {
    if (row < 1 || row > kModuleRows) return nullptr;
    return &rows[static_cast<std::size_t>(row)];
}

void ModuleTable::place(ModuleRow& row, int address) {
    if (row.address == address) return;
    row.address = address;
    row.identity.reset();
    row.polledSinceFound = false;
    row.ring.clear();
    // A module new to the row has just answered the search. The cells keep
    // showing the readings they show, so the rest of the freshness stays.
    row.freshness.answering = true;
}

void ModuleTable::found(ModuleRows& rows, int number, int address) {
    ModuleRow* entry = row(rows, number);
    if (entry == nullptr) return;
    place(*entry, address);
    // A poll from before the search is not the module's latest any more.
    entry->polledSinceFound = false;
}

void ModuleTable::emptied(ModuleRows& rows, int number) {
    ModuleRow* entry = row(rows, number);
    if (entry == nullptr) return;
    place(*entry, 0);
    // Its cells show "-": no readings of anyone.
    entry->readings.reset();
    entry->freshness = RowFreshness{};
}

void ModuleTable::polled(ModuleRows& rows, std::int64_t& newest, const PolledReadings& readings) {
    ModuleRow* entry = row(rows, readings.row);
    if (entry == nullptr) return;
    place(*entry, readings.address);
    entry->readings = readings;
    entry->polledSinceFound = true;
    entry->ring.add(readings.readAt, trendValues(readings));
    newest = std::max(newest, readings.readAt);
}

void ModuleTable::moduleFound(int number, int address, const ModuleIdentity& identity) {
    const std::lock_guard lock(mutex_);
    found(rows_, number, address);
    if (ModuleRow* entry = row(rows_, number)) entry->identity = identity;
}

void ModuleTable::rowEmptied(int number) {
    const std::lock_guard lock(mutex_);
    emptied(rows_, number);
}

void ModuleTable::readingsPolled(const PolledReadings& readings) {
    const std::lock_guard lock(mutex_);
    polled(rows_, newest_, readings);
}

}  // namespace qm4200
