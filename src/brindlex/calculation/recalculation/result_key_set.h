// Sets of cell keys kept as one ascending array: a key costs its own bytes,
// not a tree node, and a walk reads them in order from contiguous memory.
// The dirty cells of an edit can reach most of a workbook's formulas.
#pragma once

#include "brindlex/workbook/cell_location.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <vector>

namespace brindlex::calculation {

/// Keys ascending without duplicates.
template <typename Key>
class SortedKeySet {
public:
    using value_type = Key;
    using const_iterator = typename std::vector<Key>::const_iterator;

    SortedKeySet() = default;
    /// Keys in any order, duplicates allowed.
    explicit SortedKeySet(std::vector<Key> keys) : m_keys(std::move(keys)) { normalize(); }
    SortedKeySet(std::initializer_list<Key> keys) : m_keys(keys) { normalize(); }

    [[nodiscard]] std::size_t size() const { return m_keys.size(); }
    [[nodiscard]] bool empty() const { return m_keys.empty(); }
    [[nodiscard]] const_iterator begin() const { return m_keys.begin(); }
    [[nodiscard]] const_iterator end() const { return m_keys.end(); }
    [[nodiscard]] std::span<const Key> keys() const { return m_keys; }
    [[nodiscard]] bool contains(const Key& key) const { return std::binary_search(m_keys.begin(), m_keys.end(), key); }
    void clear() { m_keys.clear(); }

    /// Adds the keys of another set: appended when they all come after these
    /// (the common case of one edit after another), merged otherwise.
    void merge(const SortedKeySet& other)
    {
        if (other.empty())
            return;
        if (m_keys.empty() || m_keys.back() < other.m_keys.front()) {
            m_keys.insert(m_keys.end(), other.m_keys.begin(), other.m_keys.end());
            return;
        }
        if (std::all_of(other.begin(), other.end(), [&](const Key& key) { return contains(key); }))
            return;
        const auto middle = static_cast<std::ptrdiff_t>(m_keys.size());
        m_keys.insert(m_keys.end(), other.m_keys.begin(), other.m_keys.end());
        std::inplace_merge(m_keys.begin(), m_keys.begin() + middle, m_keys.end());
        m_keys.erase(std::unique(m_keys.begin(), m_keys.end()), m_keys.end());
    }

    friend bool operator==(const SortedKeySet&, const SortedKeySet&) = default;

private:
    void normalize()
    {
        if (!std::is_sorted(m_keys.begin(), m_keys.end()))
            std::sort(m_keys.begin(), m_keys.end());
        m_keys.erase(std::unique(m_keys.begin(), m_keys.end()), m_keys.end());
    }

    std::vector<Key> m_keys;
};

/// Cells by sheet id, row and column: the dirty formulas an edit reaches and
/// the literals edits wrote.
using ResultKeySet = SortedKeySet<workbook::SheetCell>;

} // namespace brindlex::calculation
