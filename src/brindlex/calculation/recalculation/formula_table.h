// Per-formula records of a calculation in flat arrays: a table of one value
// per formula cell in key order, and a list per formula (precedents, targets)
// as one offsets array over one array of items. A record costs its bytes, not
// a tree node and a heap block of its own.
#pragma once

#include "brindlex/calculation/runtime/counters.h"
#include "brindlex/common/position_iterator.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace brindlex::calculation {

/// A formula cell inside one calculation: sheet position, row, column.
using FormulaKey = CellKey;

namespace detail {
/// What a handle without a block reads. A namespace-scope constant, not a
/// function-local static: a read is then a test and a load, with no guard.
template <typename Block>
inline const Block no_records{};

/// One block of records that copies share: a copy costs a counted
/// reference, and the first write through a shared one copies the block, so
/// a run's analysis reads the kept state's records without copying them.
template <typename Block>
class SharedRecords {
public:
    [[nodiscard]] const Block& read() const { return m_block ? *m_block : no_records<Block>; }
    /// The block, for a reader that must keep it alive; a write through
    /// this handle copies it while that reader holds it.
    [[nodiscard]] std::shared_ptr<const Block> share() const { return m_block; }
    /// Only this handle sees what is written through it.
    [[nodiscard]] Block& write()
    {
        if (!m_block)
            m_block = std::make_shared<Block>();
        else if (m_block.use_count() > 1)
            m_block = std::make_shared<Block>(*m_block);
        return *m_block;
    }

private:
    std::shared_ptr<Block> m_block;
};
} // namespace detail

/// One value per formula cell, ascending by key: filled in key order (as the
/// cells are visited), then read by key or in order. Copies share the entries.
template <typename Value>
class FormulaTable {
public:
    using value_type = std::pair<FormulaKey, Value>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    [[nodiscard]] std::size_t size() const { return entries().size(); }
    [[nodiscard]] bool empty() const { return entries().empty(); }
    [[nodiscard]] const_iterator begin() const { return entries().begin(); }
    [[nodiscard]] const_iterator end() const { return entries().end(); }

    [[nodiscard]] const_iterator lower_bound(const FormulaKey& key) const
    {
        return std::lower_bound(begin(), end(), key,
            [](const value_type& entry, const FormulaKey& wanted) { return entry.first < wanted; });
    }
    [[nodiscard]] const_iterator find(const FormulaKey& key) const
    {
        auto found = lower_bound(key);
        return found != end() && found->first == key ? found : end();
    }
    [[nodiscard]] bool contains(const FormulaKey& key) const { return find(key) != end(); }
    [[nodiscard]] const Value& at(const FormulaKey& key) const
    {
        auto found = find(key);
        assert(found != end() && "a key of the table");
        return found->second;
    }

    void reserve(std::size_t count) { m_entries.write().reserve(count); }
    void shrink_to_fit() { m_entries.write().shrink_to_fit(); }
    /// Appends the next key's value; keys come in ascending order.
    template <typename... Arguments>
    const Value& append(const FormulaKey& key, Arguments&&... arguments)
    {
        std::vector<value_type>& entries = m_entries.write();
        assert((entries.empty() || entries.back().first < key) && "keys appended in ascending order");
        return entries
            .emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                std::forward_as_tuple(std::forward<Arguments>(arguments)...))
            .second;
    }

    friend bool operator==(const FormulaTable& left, const FormulaTable& right)
    {
        return left.entries() == right.entries();
    }

private:
    [[nodiscard]] const std::vector<value_type>& entries() const { return m_entries.read(); }

    detail::SharedRecords<std::vector<value_type>> m_entries;
};

/// One formula's list as the lists' readers see it.
template <typename Item>
struct FormulaListEntry {
    FormulaKey first;
    std::span<const Item> second;
};

/// The formulas' keys of a FormulaLists, ascending; lists of other items over
/// the same formulas may share them.
using SharedFormulaKeys = detail::SharedRecords<std::vector<FormulaKey>>;

/// A list of items per formula, ascending by formula: the formulas' keys,
/// where each list starts, and every list end to end. Copies share them.
template <typename Item>
class FormulaLists {
public:
    struct ReadEntry {
        FormulaListEntry<Item> operator()(const FormulaLists& lists, std::size_t index) const
        {
            return lists.entry(index);
        }
    };
    using Iterator = PositionIterator<FormulaLists, FormulaListEntry<Item>, ReadEntry>;

    [[nodiscard]] std::size_t size() const { return m_keys.read().size(); }
    [[nodiscard]] bool empty() const { return m_keys.read().empty(); }
    [[nodiscard]] Iterator begin() const { return Iterator(this, 0); }
    [[nodiscard]] Iterator end() const { return Iterator(this, size()); }
    /// Every formula's key, ascending.
    [[nodiscard]] std::span<const FormulaKey> keys() const { return m_keys.read(); }
    /// The keys, for other lists over the same formulas to share.
    [[nodiscard]] const SharedFormulaKeys& shared_keys() const { return m_keys; }
    /// Starts empty lists over these keys: each append then names the next
    /// of them instead of storing it again.
    void adopt_keys(const SharedFormulaKeys& keys)
    {
        assert(m_lists.read().starts.empty() && "keys adopted before the first list");
        m_keys = keys;
    }
    /// The items of every list together.
    [[nodiscard]] std::size_t item_count() const { return lists().items.size(); }
    /// Whether the lists are held: dropped ones keep only their keys.
    [[nodiscard]] bool holds_lists() const { return empty() || !lists().starts.empty(); }
    /// Drops every list and keeps the keys, which still number the formulas
    /// densely: for readers that took the lists over in another form.
    void drop_lists() { m_lists = {}; }
    /// Takes every list at once over the adopted keys: `starts` holds one
    /// more than the keys, ascending from 0 to the items' count.
    void assign_lists(std::vector<std::uint32_t> starts, std::vector<Item> items)
    {
        assert(starts.size() == size() + 1 && starts.front() == 0 && starts.back() == items.size()
            && "a start per key and the end");
        Lists& written = m_lists.write();
        written.starts = std::move(starts);
        written.items = std::move(items);
    }

    [[nodiscard]] FormulaListEntry<Item> entry(std::size_t index) const
    {
        const Lists& read = lists();
        assert(!read.starts.empty() && "the lists are held");
        return {m_keys.read()[index],
            std::span<const Item>(read.items).subspan(read.starts[index], read.starts[index + 1] - read.starts[index])};
    }
    [[nodiscard]] bool contains(const FormulaKey& key) const { return index_of(key) != size(); }
    /// The list of a formula that has one; empty for any other key.
    [[nodiscard]] std::span<const Item> at(const FormulaKey& key) const
    {
        const std::size_t index = index_of(key);
        return index == size() ? std::span<const Item>() : entry(index).second;
    }
    /// The position of the formula among the keys, or size() when absent.
    [[nodiscard]] std::size_t index_of(const FormulaKey& key) const
    {
        const std::vector<FormulaKey>& keys = m_keys.read();
        auto found = std::lower_bound(keys.begin(), keys.end(), key);
        return found != keys.end() && *found == key ? static_cast<std::size_t>(found - keys.begin()) : keys.size();
    }

    void reserve(std::size_t formulas, std::size_t items)
    {
        Lists& written = m_lists.write();
        if (m_keys.read().size() < formulas)
            m_keys.write().reserve(formulas);
        written.starts.reserve(formulas + 1);
        written.items.reserve(items);
    }
    void shrink_to_fit()
    {
        Lists& written = m_lists.write();
        if (m_keys.read().capacity() != m_keys.read().size())
            m_keys.write().shrink_to_fit();
        written.starts.shrink_to_fit();
        written.items.shrink_to_fit();
    }
    /// Appends the next formula (keys ascending) with `count` items to be
    /// written through `list_of`, or copied from `items`.
    void append(const FormulaKey& key, std::size_t count)
    {
        Lists& written = append_key(key);
        written.items.resize(written.items.size() + count);
        written.starts.push_back(list_start(written.items.size()));
    }
    /// Appends the next formula (keys ascending) with room for `count` items
    /// that `allocate_items` makes later: a collection that learns the lists'
    /// lengths first allocates the items once, at their exact size, instead of
    /// growing them (a doubling holds the old and the new array at once).
    void append_unallocated(const FormulaKey& key, std::size_t count)
    {
        Lists& written = append_key(key);
        written.starts.push_back(list_start(written.starts.back() + count));
    }
    /// Makes the room of every list appended unallocated, at its exact size.
    void allocate_items()
    {
        Lists& written = m_lists.write();
        const std::size_t total = written.starts.empty() ? 0 : written.starts.back();
        written.items.reserve(total);
        written.items.resize(total);
    }
    void append(const FormulaKey& key, std::span<const Item> items)
    {
        append(key, items.size());
        std::vector<Item>& written = m_lists.write().items;
        std::copy(items.begin(), items.end(), written.end() - static_cast<std::ptrdiff_t>(items.size()));
    }
    /// Every list at once, laid out already: one start per formula and one
    /// more (the first 0), the items end to end; over `keys` where given
    /// (adopted, as adopt_keys does), else over `own_keys`, ascending.
    void assign(const SharedFormulaKeys* keys, std::vector<FormulaKey> own_keys, std::vector<std::uint32_t> starts,
        std::vector<Item> items)
    {
        assert(starts.empty() || (starts.front() == 0 && starts.back() == items.size()));
        if (keys != nullptr)
            m_keys = *keys;
        else
            m_keys.write() = std::move(own_keys);
        assert(starts.empty() ? m_keys.read().empty() : starts.size() == m_keys.read().size() + 1);
        Lists& written = m_lists.write();
        written.starts = std::move(starts);
        written.items = std::move(items);
    }
    /// The writable list of the formula at `index` (its length fixed by append).
    [[nodiscard]] std::span<Item> list_of(std::size_t index)
    {
        Lists& written = m_lists.write();
        return std::span<Item>(written.items).subspan(written.starts[index],
            written.starts[index + 1] - written.starts[index]);
    }

    friend bool operator==(const FormulaLists& left, const FormulaLists& right)
    {
        const Lists& first = left.lists();
        const Lists& second = right.lists();
        return left.m_keys.read() == right.m_keys.read() && first.items == second.items
            && (left.empty() || first.starts == second.starts);
    }

private:
    struct Lists {
        /// One more than the formulas listed, once one is. Four bytes a
        /// formula: the items of all lists together stay far below 2^32 (the
        /// edge limit stops the precedents long before, and so many targets
        /// would take tens of gigabytes).
        std::vector<std::uint32_t> starts;
        std::vector<Item> items;
    };
    [[nodiscard]] const Lists& lists() const { return m_lists.read(); }
    [[nodiscard]] static std::uint32_t list_start(std::size_t items)
    {
        assert(items <= std::numeric_limits<std::uint32_t>::max() && "the lists' items fit their starts");
        return static_cast<std::uint32_t>(items);
    }
    /// The next formula's key, after the first list's start; its own start
    /// is the caller's to push. Adopted keys hold it already.
    Lists& append_key(const FormulaKey& key)
    {
        Lists& written = m_lists.write();
        if (written.starts.empty())
            written.starts.push_back(0);
        const std::size_t listed = written.starts.size() - 1;
        if (listed < m_keys.read().size()) {
            assert(m_keys.read()[listed] == key && "the adopted keys' next");
            return written;
        }
        std::vector<FormulaKey>& keys = m_keys.write();
        assert((keys.empty() || keys.back() < key) && "formulas appended in ascending order");
        keys.push_back(key);
        return written;
    }

    SharedFormulaKeys m_keys;
    detail::SharedRecords<Lists> m_lists;
};

/// The precedent formula cells of each formula. An area holding many formula
/// cells is one shared node instead: a reader's list names the node by its
/// key (past every sheet, so after the cells) and the node lists the cells,
/// so many formulas reading one area cost one edge each, not one per cell.
class DependencyLists : public FormulaLists<FormulaKey> {
public:
    /// The sheet position of every node key; its row is the node's number.
    static constexpr std::uint64_t node_sheet = std::numeric_limits<std::uint64_t>::max();

    [[nodiscard]] static constexpr FormulaKey node_key(std::uint32_t node) { return FormulaKey{node_sheet, node, 0}; }
    [[nodiscard]] static constexpr bool is_node(const FormulaKey& key) { return key.sheet == node_sheet; }

    /// Per node (keys ascending), the formula cells and anchors of its area, ascending.
    [[nodiscard]] const FormulaLists<FormulaKey>& nodes() const { return m_nodes; }
    [[nodiscard]] FormulaLists<FormulaKey>& nodes() { return m_nodes; }
    /// The cells a node key stands for.
    [[nodiscard]] std::span<const FormulaKey> members(const FormulaKey& node) const
    {
        return m_nodes.entry(node.row).second;
    }
    /// Every precedent and node member of the list, in list order, the
    /// members where their node stands (a cell may come more than once).
    template <typename Visit>
    void for_each_precedent(std::span<const FormulaKey> list, Visit&& visit) const
    {
        for (const FormulaKey& precedent : list) {
            if (!is_node(precedent)) {
                visit(precedent);
                continue;
            }
            for (const FormulaKey& member : members(precedent))
                visit(member);
        }
    }
    /// The nodes of another map, shared: for lists copied from it.
    void share_nodes(const DependencyLists& other) { m_nodes = other.m_nodes; }
    /// Drops the formulas' lists and the nodes' members, keeping both keys.
    void drop_lists()
    {
        FormulaLists<FormulaKey>::drop_lists();
        m_nodes.drop_lists();
    }

    friend bool operator==(const DependencyLists& left, const DependencyLists& right)
    {
        return static_cast<const FormulaLists<FormulaKey>&>(left) == static_cast<const FormulaLists<FormulaKey>&>(right)
            && left.m_nodes == right.m_nodes;
    }

private:
    FormulaLists<FormulaKey> m_nodes;
};

} // namespace brindlex::calculation
