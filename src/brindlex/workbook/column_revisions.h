// The change revision of each column of a cell store, and what readers work
// out from a column and keep while it keeps its revision. A revision names the
// column's cells: every write of a cell gives its column a revision no store
// has used, so two stores whose column has one revision hold the same cells
// there. The store's formula cells have a revision of their own, which only a
// write that puts in, replaces or removes a formula changes. A store and its
// copies share one set of kept data, so what one run works out from a column
// (or from the formula cells) the next run reads, until an edit touches it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace brindlex::workbook {

class ColumnRevisions {
public:
    ColumnRevisions() = default;
    /// The copy holds the same revisions; both sides take new ones for their next writes.
    ColumnRevisions(const ColumnRevisions& other) : m_columns(other.m_columns), m_formulas(other.m_formulas)
    {
        other.seal();
    }
    ColumnRevisions& operator=(const ColumnRevisions& other)
    {
        if (this != &other) {
            m_columns = other.m_columns;
            m_formulas = other.m_formulas;
            other.seal();
            seal();
        }
        return *this;
    }
    ColumnRevisions(ColumnRevisions&& other) noexcept
        : m_columns(std::move(other.m_columns)), m_formulas(other.m_formulas)
    {
        other.reset();
    }
    ColumnRevisions& operator=(ColumnRevisions&& other) noexcept
    {
        if (this != &other) {
            m_columns = std::move(other.m_columns);
            m_formulas = other.m_formulas;
            other.reset();
            seal();
        }
        return *this;
    }

    /// The column's revision: 0 for a column no write has touched (no cells).
    /// Once read, the next write takes a new revision.
    [[nodiscard]] std::uint64_t of(std::uint32_t column) const
    {
        seal();
        return column < m_columns.size() ? m_columns[column] : 0;
    }

    /// The revision of the store's formula cells: 0 while no write has put
    /// in or taken out a formula. Once read, the next write takes a new one.
    [[nodiscard]] std::uint64_t formulas() const
    {
        seal();
        return m_formulas;
    }

    /// A cell of the column was written or removed. Writes between two reads
    /// share one revision, which nobody saw between them.
    void touch(std::uint32_t column)
    {
        if (column >= m_columns.size())
            m_columns.resize(std::size_t{column} + 1, 0);
        m_columns[column] = current();
    }

    /// The write put in, replaced or removed a formula cell (of any kind: an
    /// array formula or a spill's anchor too); called beside touch().
    void touch_formulas() { m_formulas = current(); }

private:
    std::uint64_t current()
    {
        if (m_sealed.load(std::memory_order_relaxed) || m_current == 0) {
            m_current = next_revision();
            m_sealed.store(false, std::memory_order_relaxed);
        }
        return m_current;
    }
    static std::uint64_t next_revision()
    {
        static std::atomic<std::uint64_t> last{0};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    void reset()
    {
        m_columns.clear();
        m_formulas = 0;
        m_current = 0;
        seal();
    }
    void seal() const
    {
        if (!m_sealed.load(std::memory_order_relaxed))
            m_sealed.store(true, std::memory_order_relaxed);
    }

    std::vector<std::uint64_t> m_columns;
    std::uint64_t m_formulas = 0;
    std::uint64_t m_current = 0;
    mutable std::atomic<bool> m_sealed{true};
};

/// What readers keep per column: a few kinds of data, each under the
/// revision it was worked out from. Safe to use from any thread.
class KeptColumns {
public:
    static constexpr std::size_t kinds = 2;

    /// What was kept of that kind for the column at that revision, or null.
    [[nodiscard]] std::shared_ptr<const void> find(std::uint32_t column, std::uint64_t revision, std::size_t kind) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_columns.find(column);
        if (found == m_columns.end() || found->second.revision != revision)
            return nullptr;
        return found->second.data[kind];
    }

    /// Keeps `data` unless something of that kind is kept for the revision
    /// already (or `replace`); answers what is kept, so that every reader
    /// takes one copy. Data of another revision is dropped.
    std::shared_ptr<const void> keep(std::uint32_t column, std::uint64_t revision, std::size_t kind,
                                     std::shared_ptr<const void> data, bool replace = false)
    {
        std::lock_guard lock(m_mutex);
        Entry& entry = m_columns[column];
        if (entry.revision != revision)
            entry = Entry{revision, {}};
        if (!entry.data[kind] || replace)
            entry.data[kind] = std::move(data);
        return entry.data[kind];
    }

    /// What was kept from the store's formula cells at that revision of
    /// them, or null.
    [[nodiscard]] std::shared_ptr<const void> find_of_formulas(std::uint64_t revision) const
    {
        std::lock_guard lock(m_mutex);
        return m_formulas.revision == revision ? m_formulas.data : nullptr;
    }

    /// keep()'s form for what the formula cells determine: the first copy
    /// kept for the revision stays, and is answered.
    std::shared_ptr<const void> keep_of_formulas(std::uint64_t revision, std::shared_ptr<const void> data)
    {
        std::lock_guard lock(m_mutex);
        if (m_formulas.revision != revision || !m_formulas.data)
            m_formulas = FormulasEntry{revision, std::move(data)};
        return m_formulas.data;
    }

    /// Drops everything kept: readers work it out again.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_columns.clear();
        m_formulas = FormulasEntry{};
    }

private:
    struct Entry {
        std::uint64_t revision = 0;
        std::array<std::shared_ptr<const void>, kinds> data;
    };
    struct FormulasEntry {
        std::uint64_t revision = 0;
        std::shared_ptr<const void> data;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<std::uint32_t, Entry> m_columns;
    FormulasEntry m_formulas;
};

} // namespace brindlex::workbook
