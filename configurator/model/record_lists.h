// The project's record lists that the configurator's list dialogs edit: arrays used from index 1
// with a count, a few elements longer than the count.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvik::conf {

// Appends `record` after the first `count` records; the array keeps three spare elements.
template <class T>
void AppendRecord(std::vector<T>& records, std::int32_t& count, T record) {
    records.resize(static_cast<std::size_t>(count) + 3);
    ++count;
    records[static_cast<std::size_t>(count)] = std::move(record);
}

// Removes record `index` (1..count); the records after it move one place down.
template <class T>
void DeleteRecord(std::vector<T>& records, std::int32_t& count, std::int32_t index) {
    if (index < 1 || index > count || static_cast<std::size_t>(count) >= records.size()) return;
    for (std::int32_t i = index; i < count && static_cast<std::size_t>(i + 1) < records.size(); ++i)
        records[static_cast<std::size_t>(i)] = std::move(records[static_cast<std::size_t>(i + 1)]);
    records[static_cast<std::size_t>(count)] = T{};
    --count;
}

}  // namespace tarvik::conf
