// Per-formula records of a calculation in flat arrays: a table of one value
// per formula cell in key order, and a list per formula (precedents, targets)
// as one offsets array over one array of items. A record costs its bytes, not
// a tree node and a heap block of its own.
#pragma once

#include "brindlex/calculation/runtime/counters.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace brindlex::calculation {

/// A formula cell inside one calculation: sheet position, row, column.
using FormulaKey = CellKey;

/// One value per formula cell, ascending by key: filled in key order (as the
/// cells are visited), then read by key or in order.
template <typename Value>
class FormulaTable {
public:
    using value_type = std::pair<FormulaKey, Value>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    [[nodiscard]] std::size_t size() const { return m_entries.size(); }
    [[nodiscard]] bool empty() const { return m_entries.empty(); }
    [[nodiscard]] const_iterator begin() const { return m_entries.begin(); }
    [[nodiscard]] const_iterator end() const { return m_entries.end(); }

    [[nodiscard]] const_iterator lower_bound(const FormulaKey& key) const
    {
        return std::lower_bound(m_entries.begin(), m_entries.end(), key,
            [](const value_type& entry, const FormulaKey& wanted) { return entry.first < wanted; });
    }
    [[nodiscard]] const_iterator find(const FormulaKey& key) const
    {
        auto found = lower_bound(key);
        return found != m_entries.end() && found->first == key ? found : m_entries.end();
    }
    [[nodiscard]] bool contains(const FormulaKey& key) const { return find(key) != m_entries.end(); }
    [[nodiscard]] const Value& at(const FormulaKey& key) const
    {
        auto found = find(key);
        assert(found != m_entries.end() && "a key of the table");
        return found->second;
    }

    void reserve(std::size_t count) { m_entries.reserve(count); }
    void shrink_to_fit() { m_entries.shrink_to_fit(); }
    /// Appends the next key's value; keys come in ascending order.
    template <typename... Arguments>
    const Value& append(const FormulaKey& key, Arguments&&... arguments)
    {
        assert((m_entries.empty() || m_entries.back().first < key) && "keys appended in ascending order");
        return m_entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                                  std::forward_as_tuple(std::forward<Arguments>(arguments)...))
            .second;
    }

    friend bool operator==(const FormulaTable&, const FormulaTable&) = default;

private:
    std::vector<value_type> m_entries;
};

/// One formula's list as the lists' readers see it.
template <typename Item>
struct FormulaListEntry {
    FormulaKey first;
    std::span<const Item> second;
};

/// A list of items per formula, ascending by formula: the formulas' keys,
/// where each list starts, and every list end to end.
template <typename Item>
class FormulaLists {
public:
    class Iterator {
    public:
        using value_type = FormulaListEntry<Item>;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        FormulaListEntry<Item> operator*() const { return m_lists->entry(m_index); }
        Iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator copy = *this;
            ++m_index;
            return copy;
        }
        friend bool operator==(const Iterator&, const Iterator&) = default;

    private:
        friend class FormulaLists;
        Iterator(const FormulaLists* lists, std::size_t index) : m_lists(lists), m_index(index) {}
        const FormulaLists* m_lists = nullptr;
        std::size_t m_index = 0;
    };

    [[nodiscard]] std::size_t size() const { return m_keys.size(); }
    [[nodiscard]] bool empty() const { return m_keys.empty(); }
    [[nodiscard]] Iterator begin() const { return Iterator(this, 0); }
    [[nodiscard]] Iterator end() const { return Iterator(this, m_keys.size()); }
    /// Every formula's key, ascending.
    [[nodiscard]] std::span<const FormulaKey> keys() const { return m_keys; }
    /// The items of every list together.
    [[nodiscard]] std::size_t item_count() const { return m_items.size(); }

    [[nodiscard]] FormulaListEntry<Item> entry(std::size_t index) const
    {
        return {m_keys[index], std::span<const Item>(m_items).subspan(m_starts[index],
                                   m_starts[index + 1] - m_starts[index])};
    }
    [[nodiscard]] bool contains(const FormulaKey& key) const { return index_of(key) != m_keys.size(); }
    /// The list of a formula that has one; empty for any other key.
    [[nodiscard]] std::span<const Item> at(const FormulaKey& key) const
    {
        const std::size_t index = index_of(key);
        return index == m_keys.size() ? std::span<const Item>() : entry(index).second;
    }
    /// The position of the formula among the keys, or size() when absent.
    [[nodiscard]] std::size_t index_of(const FormulaKey& key) const
    {
        auto found = std::lower_bound(m_keys.begin(), m_keys.end(), key);
        return found != m_keys.end() && *found == key ? static_cast<std::size_t>(found - m_keys.begin())
                                                      : m_keys.size();
    }

    void reserve(std::size_t formulas, std::size_t items)
    {
        m_keys.reserve(formulas);
        m_starts.reserve(formulas + 1);
        m_items.reserve(items);
    }
    void shrink_to_fit()
    {
        m_keys.shrink_to_fit();
        m_starts.shrink_to_fit();
        m_items.shrink_to_fit();
    }
    /// Appends the next formula (keys ascending) with `count` items to be
    /// written through `list_of`, or copied from `items`.
    void append(const FormulaKey& key, std::size_t count)
    {
        assert((m_keys.empty() || m_keys.back() < key) && "formulas appended in ascending order");
        if (m_starts.empty())
            m_starts.push_back(0);
        m_keys.push_back(key);
        m_items.resize(m_items.size() + count);
        m_starts.push_back(m_items.size());
    }
    void append(const FormulaKey& key, std::span<const Item> items)
    {
        append(key, items.size());
        std::copy(items.begin(), items.end(), m_items.end() - static_cast<std::ptrdiff_t>(items.size()));
    }
    /// The writable list of the formula at `index` (its length fixed by append).
    [[nodiscard]] std::span<Item> list_of(std::size_t index)
    {
        return std::span<Item>(m_items).subspan(m_starts[index], m_starts[index + 1] - m_starts[index]);
    }

    friend bool operator==(const FormulaLists& left, const FormulaLists& right)
    {
        return left.m_keys == right.m_keys && left.m_items == right.m_items
            && (left.m_keys.empty() || left.m_starts == right.m_starts);
    }

private:
    std::vector<FormulaKey> m_keys;
    std::vector<std::size_t> m_starts; ///< size() + 1 entries once a formula is in
    std::vector<Item> m_items;
};

/// The precedent formula cells of each formula.
using DependencyLists = FormulaLists<FormulaKey>;

} // namespace brindlex::calculation
