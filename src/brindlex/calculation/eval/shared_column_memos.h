// What the threads of one pooled pass work out once and then read from every
// thread: the outcomes of pure walks over the run's literal columns. The
// threads share the typed blocks too, which are named by their ids; the
// memos last no longer than the pass that made them.
#pragma once

#include "brindlex/calculation/runtime/runtime_value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace brindlex::calculation {

struct ColumnIndex;

/// A criteria walk's outcome over typed blocks, with the cell reads and
/// wildcard steps it charged.
struct RememberedCriteriaWalk {
    double sum = 0;
    std::uint64_t count = 0;
    FormulaError error = FormulaError::NoError;
    std::uint64_t reads = 0;
    std::uint64_t steps = 0;
};

/// A remembered block result's key: each block's id (0: none), then the rows
/// and the kind of result.
using SharedBlockResultKey = std::tuple<std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t>;

/// The hash of a block result's key: two block ids, the rows and the kind.
struct BlockResultKeyHash {
    std::size_t operator()(const SharedBlockResultKey& key) const noexcept
    {
        std::uint64_t mixed = std::get<0>(key) * 0x9E3779B97F4A7C15ull ^ std::get<1>(key) * 0xC2B2AE3D27D4EB4Full
            ^ (std::uint64_t{std::get<2>(key)} << 32 | std::get<3>(key)) ^ std::uint64_t{std::get<4>(key)} << 48;
        mixed ^= mixed >> 29;
        return static_cast<std::size_t>(mixed * 0xBF58476D1CE4E5B9ull);
    }
};

class SharedColumnMemos {
public:
    [[nodiscard]] std::optional<RuntimeValue> block_result(const SharedBlockResultKey& key) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_results.find(key);
        return found == m_results.end() ? std::nullopt : std::optional<RuntimeValue>(found->second);
    }

    void remember_block_result(const SharedBlockResultKey& key, const RuntimeValue& value)
    {
        std::lock_guard lock(m_mutex);
        m_results.try_emplace(key, value);
    }

    [[nodiscard]] std::optional<RememberedCriteriaWalk> criteria_walk(const std::string& key) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_walks.find(key);
        return found == m_walks.end() ? std::nullopt : std::optional<RememberedCriteriaWalk>(found->second);
    }

    void remember_criteria_walk(std::string key, const RememberedCriteriaWalk& walk)
    {
        std::lock_guard lock(m_mutex);
        m_walks.try_emplace(std::move(key), walk);
    }

    /// The index a thread of the pass built of a row (its key stays clear of
    /// every column's) while the sheet held `cell_count` cells; null when none
    /// did. Rows are indexed for one run: columns are kept across runs.
    [[nodiscard]] std::shared_ptr<const ColumnIndex> row_index(std::uint64_t row, std::size_t cell_count) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_rows.find(row);
        return found == m_rows.end() || found->second.first != cell_count ? nullptr : found->second.second;
    }

    void remember_row_index(std::uint64_t row, std::size_t cell_count, std::shared_ptr<const ColumnIndex> index)
    {
        std::lock_guard lock(m_mutex);
        m_rows.insert_or_assign(row, std::pair(cell_count, std::move(index)));
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<SharedBlockResultKey, RuntimeValue, BlockResultKeyHash> m_results;
    std::unordered_map<std::string, RememberedCriteriaWalk> m_walks;
    std::unordered_map<std::uint64_t, std::pair<std::size_t, std::shared_ptr<const ColumnIndex>>> m_rows;
};

} // namespace brindlex::calculation
