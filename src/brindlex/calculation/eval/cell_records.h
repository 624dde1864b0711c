// The values and exact decimals a run calculates, kept by formula id: one slot
// per formula cell in key order, found from its key with one probe of a shared
// table, so a formula's result costs no node of its own. Cells without an id
// (spill and array members, a run with no ids yet) go to a small hashed side.
#pragma once

#include "brindlex/calculation/eval/decimal_slab.h"
#include "brindlex/calculation/eval/slot_tags.h"
#include "brindlex/calculation/runtime/counters.h"
#include "brindlex/calculation/syntax/decimal.h"
#include "brindlex/common/copy_assignment.h"
#include "brindlex/common/iterator_steps.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brindlex::calculation {

struct CellKeyHash {
    std::size_t operator()(const CellKey& key) const noexcept
    {
        std::uint64_t mixed = key.sheet * 0x9E3779B97F4A7C15ull ^ (std::uint64_t{key.row} << 20) ^ key.column;
        mixed ^= mixed >> 29;
        return static_cast<std::size_t>(mixed * 0xBF58476D1CE4E5B9ull);
    }
};

/// A stamp that names what a set of records holds: every record set, and every
/// copy or assignment of one, starts with a stamp no other has had, and any
/// change other than a first value for a cell takes a new one. What is worked
/// out from the values under a stamp holds while the records keep it.
class RecordsStamp {
public:
    RecordsStamp() = default;
    RecordsStamp(const RecordsStamp&) noexcept {}
    RecordsStamp(RecordsStamp&&) noexcept {}
    RecordsStamp& operator=(const RecordsStamp&) noexcept
    {
        renew();
        return *this;
    }
    RecordsStamp& operator=(RecordsStamp&&) noexcept
    {
        renew();
        return *this;
    }
    ~RecordsStamp() = default;
    [[nodiscard]] std::uint64_t value() const { return m_value; }
    void renew() { m_value = next(); }

private:
    [[nodiscard]] static std::uint64_t next()
    {
        static std::atomic<std::uint64_t> last{0};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    std::uint64_t m_value = next();
};

/// How FormulaIds holds its keys: a copy of its own, or a view of a list that
/// outlives the table (a pass's ordering step).
enum class KeyStorage : bool { Owned, Borrowed };

/// Dense ids for a list of cells ascending by key: id i is keys[i], the first
/// of a repeated key. A formula's reads mostly go to its own and nearby rows,
/// so the ids are found through each sheet's rows (where a row's keys begin),
/// which keeps neighbouring lookups in the same few cache lines; sheets whose
/// formulas are spread too thinly over their rows use an open-addressing table
/// instead. Immutable once built, so a run's value and decimal records share one.
class FormulaIds {
public:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    FormulaIds(std::span<const CellKey> keys, KeyStorage storage)
    {
        if (storage == KeyStorage::Owned) {
            m_owned.assign(keys.begin(), keys.end());
            m_keys = m_owned;
        } else {
            m_keys = keys;
        }
        if (!index_rows())
            index_slots();
        lay_out_slabs();
    }
    /// Over keys that stay with their owner, which the table keeps alive: a
    /// pass's ids then cost no second copy of its formulas' keys.
    FormulaIds(std::shared_ptr<const void> owner, std::span<const CellKey> keys)
        : m_keys(keys), m_owner(std::move(owner))
    {
        if (!index_rows())
            index_slots();
        lay_out_slabs();
    }
    FormulaIds(const FormulaIds&) = delete;
    FormulaIds& operator=(const FormulaIds&) = delete;

    [[nodiscard]] std::size_t size() const { return m_keys.size(); }
    [[nodiscard]] const CellKey& key(std::uint32_t id) const { return m_keys[id]; }
    /// The key's id, or `none` for a cell that is not one of the formulas.
    [[nodiscard]] std::uint32_t find(const CellKey& key) const
    {
        if (m_slots.empty())
            return find_in_rows(key);
        for (std::size_t at = slot_of(key); m_slots[at] != none; at = (at + 1) & m_mask)
            if (m_keys[m_slots[at]] == key)
                return m_slots[at];
        return none;
    }

    /// Records kept by id hold their slots in slabs of up to `slab_capacity`
    /// ids, each run of one sheet's ids starting a slab of its own: a sheet's
    /// slabs are then laid out as the kept results' (a sheet's ids from 0),
    /// and may be handed to them whole.
    static constexpr std::uint32_t slab_capacity = 1024;
    /// Where an id's slot lies: its slab and its place in it.
    struct SlotPlace {
        std::uint32_t slab = 0;
        std::uint32_t at = 0;
    };
    /// A run of consecutive ids on one sheet and the slabs it takes.
    struct SheetRun {
        std::uint64_t sheet = 0;
        std::uint32_t first_id = 0;
        std::uint32_t end_id = 0;
        std::uint32_t first_slab = 0;

        [[nodiscard]] std::uint32_t slab_count() const
        {
            return (end_id - first_id + slab_capacity - 1) / slab_capacity;
        }
    };

    [[nodiscard]] SlotPlace place(std::uint32_t id) const
    {
        std::uint32_t run = m_block_runs[id / slab_capacity];
        if (m_runs[run].end_id <= id) {
            // A block that holds the ids of several sheets: few, and small.
            auto found = std::upper_bound(m_runs.begin() + run + 1, m_runs.end(), id,
                [](std::uint32_t wanted, const SheetRun& held) { return wanted < held.end_id; });
            run = static_cast<std::uint32_t>(found - m_runs.begin());
        }
        const std::uint32_t local = id - m_runs[run].first_id;
        return {m_runs[run].first_slab + local / slab_capacity, local % slab_capacity};
    }
    [[nodiscard]] std::size_t slab_count() const { return m_runs.empty() ? 0 : m_runs.back().first_slab + m_runs.back().slab_count(); }
    /// The number of slots of a slab.
    [[nodiscard]] std::uint32_t slab_size(std::uint32_t slab) const
    {
        auto found = std::upper_bound(m_runs.begin(), m_runs.end(), slab,
            [](std::uint32_t wanted, const SheetRun& held) { return wanted < held.first_slab; });
        const SheetRun& run = *(found - 1);
        const std::uint32_t first = run.first_id + (slab - run.first_slab) * slab_capacity;
        return std::min(slab_capacity, run.end_id - first);
    }
    /// The one run of the sheet's ids, or null where the sheet has none or
    /// its ids are spread over several runs (keys out of order).
    [[nodiscard]] const SheetRun* sole_run(std::uint64_t sheet) const
    {
        if (!m_sorted)
            return nullptr;
        auto found = std::lower_bound(m_runs.begin(), m_runs.end(), sheet,
            [](const SheetRun& held, std::uint64_t wanted) { return held.sheet < wanted; });
        return found != m_runs.end() && found->sheet == sheet ? &*found : nullptr;
    }

private:
    void lay_out_slabs()
    {
        m_sorted = std::is_sorted(m_keys.begin(), m_keys.end());
        m_block_runs.reserve(m_keys.size() / slab_capacity + 1);
        std::uint32_t slab = 0;
        for (std::size_t begin = 0; begin < m_keys.size();) {
            std::size_t end = begin + 1;
            while (end < m_keys.size() && m_keys[end].sheet == m_keys[begin].sheet)
                ++end;
            SheetRun run{m_keys[begin].sheet, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), slab};
            slab += run.slab_count();
            const auto index = static_cast<std::uint32_t>(m_runs.size());
            m_runs.push_back(run);
            while (m_block_runs.size() * slab_capacity < end)
                m_block_runs.push_back(index);
            begin = end;
        }
    }

    /// Rows a sheet may span per formula before the table is the smaller index.
    static constexpr std::size_t rows_per_formula = 2;
    /// Spans below this many rows are indexed by row whatever their formulas.
    static constexpr std::size_t small_span = 4096;
    /// Sheets beyond the last formula's position stay out of the row index.
    static constexpr std::uint64_t max_indexed_sheets = 1u << 16;

    struct SheetRows {
        std::uint32_t first_row = 0;
        /// Per row from first_row, the id its keys begin at; one more at the end.
        std::vector<std::uint32_t> starts;
    };

    bool index_rows()
    {
        if (m_keys.empty())
            return true;
        if (m_keys.back().sheet >= max_indexed_sheets)
            return false;
        // The rows are read in key order; a list out of order takes the table.
        if (!std::is_sorted(m_keys.begin(), m_keys.end()))
            return false;
        std::size_t span = 0;
        for (std::size_t begin = 0; begin < m_keys.size();) {
            std::size_t end = begin;
            while (end < m_keys.size() && m_keys[end].sheet == m_keys[begin].sheet)
                ++end;
            span += std::size_t{m_keys[end - 1].row} - m_keys[begin].row + 2;
            begin = end;
        }
        if (span > small_span && span > rows_per_formula * m_keys.size())
            return false;
        m_sheets.resize(static_cast<std::size_t>(m_keys.back().sheet) + 1);
        for (std::size_t begin = 0; begin < m_keys.size();) {
            SheetRows& rows = m_sheets[static_cast<std::size_t>(m_keys[begin].sheet)];
            rows.first_row = m_keys[begin].row;
            std::size_t at = begin;
            while (at < m_keys.size() && m_keys[at].sheet == m_keys[begin].sheet) {
                const std::size_t row = m_keys[at].row - rows.first_row;
                while (rows.starts.size() <= row)
                    rows.starts.push_back(static_cast<std::uint32_t>(at));
                ++at;
            }
            rows.starts.push_back(static_cast<std::uint32_t>(at));
            begin = at;
        }
        return true;
    }

    [[nodiscard]] std::uint32_t find_in_rows(const CellKey& key) const
    {
        if (key.sheet >= m_sheets.size())
            return none;
        const SheetRows& rows = m_sheets[static_cast<std::size_t>(key.sheet)];
        if (key.row < rows.first_row || std::size_t{key.row - rows.first_row} + 1 >= rows.starts.size())
            return none;
        const std::size_t row = key.row - rows.first_row;
        const CellKey* first = m_keys.data() + rows.starts[row];
        const CellKey* last = m_keys.data() + rows.starts[row + 1];
        const CellKey* found = std::lower_bound(first, last, key.column,
            [](const CellKey& held, std::uint32_t column) { return held.column < column; });
        return found != last && found->column == key.column ? static_cast<std::uint32_t>(found - m_keys.data())
                                                            : none;
    }

    void index_slots()
    {
        const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, m_keys.size() + m_keys.size() / 2));
        m_mask = capacity - 1;
        m_slots.assign(capacity, none);
        for (std::size_t id = 0; id < m_keys.size(); ++id) {
            std::size_t at = slot_of(m_keys[id]);
            while (m_slots[at] != none && m_keys[m_slots[at]] != m_keys[id])
                at = (at + 1) & m_mask;
            if (m_slots[at] == none)
                m_slots[at] = static_cast<std::uint32_t>(id);
        }
    }

    /// A full mix, so every bit of row and column reaches the bits the mask keeps.
    [[nodiscard]] std::size_t slot_of(const CellKey& key) const
    {
        std::uint64_t mixed = (key.sheet << 52) ^ (std::uint64_t{key.row} << 16) ^ key.column;
        mixed ^= mixed >> 33;
        mixed *= 0xFF51AFD7ED558CCDull;
        mixed ^= mixed >> 33;
        mixed *= 0xC4CEB9FE1A85EC53ull;
        mixed ^= mixed >> 33;
        return static_cast<std::size_t>(mixed) & m_mask;
    }

    std::vector<CellKey> m_owned;
    std::span<const CellKey> m_keys;
    std::shared_ptr<const void> m_owner;
    std::vector<SheetRows> m_sheets;
    std::vector<std::uint32_t> m_slots;
    std::size_t m_mask = 0;
    std::vector<SheetRun> m_runs;
    /// Per block of `slab_capacity` ids, the run that holds its first id.
    std::vector<std::uint32_t> m_block_runs;
    bool m_sorted = true;
};

/// The slab of records that holds `place`, made at its first write with
/// every slot `absent`: the value and decimal records lay out their slabs
/// alike, by the same ids.
template <class Slab, class Tag>
Slab& slab_to_write(std::vector<Slab>& slabs, const FormulaIds& ids, FormulaIds::SlotPlace place, Tag absent)
{
    if (slabs.empty())
        slabs.resize(ids.slab_count());
    Slab& slab = slabs[place.slab];
    if (slab.tags.empty()) {
        const std::uint32_t size = ids.slab_size(place.slab);
        slab.tags.assign(size, absent);
        slab.words.assign(size, 0);
    }
    return slab;
}

/// Hands over the slabs of one sheet's run of ids, taking their present
/// slots off `count`: the slabs left in their place hold nothing.
template <class Slab, class Tag>
[[nodiscard]] std::vector<Slab> take_run_slabs(
    std::vector<Slab>& slabs, const FormulaIds::SheetRun& run, std::size_t& count, Tag absent)
{
    std::vector<Slab> taken;
    if (slabs.empty())
        return taken;
    taken.reserve(run.slab_count());
    for (std::uint32_t slab = run.first_slab; slab < run.first_slab + run.slab_count(); ++slab) {
        for (const Tag tag : slabs[slab].tags)
            count -= tag != absent ? 1 : 0;
        taken.push_back(std::exchange(slabs[slab], Slab{}));
    }
    return taken;
}

/// The stamp of records no reader works anything out from: none.
struct NoStamp {
    void renew() {}
};

/// The keyed reads and writes a run's records share: a cell with an id is its
/// formula's slot, any other an entry of a small hashed side. The reads are
/// an unordered map's: find, iteration (ids ascending, then the side in its
/// own order) yielding (key, value) pairs, content equality; an iterator
/// holds the entry it reads, so no reference into a slot outlives the read.
///
/// `Slots` keeps the values by id and counts them: `present`, `read` (a
/// `Read`, empty for none: a pointer or an optional), `value` of a present
/// slot, `write` (whether the slot was absent) and `clear`; `read_side` reads
/// a side entry as a `Read`, and `Written` is how a value is handed in.
/// `Stamp` is RecordsStamp where what is worked out from the values is kept.
template <typename Slots, typename Stamp>
class KeyedRecords {
public:
    using key_type = CellKey;
    using mapped_type = typename Slots::Value;
    using value_type = std::pair<CellKey, mapped_type>;
    using Read = typename Slots::Read;
    using Written = typename Slots::Written;

protected:
    using Side = std::unordered_map<CellKey, mapped_type, CellKeyHash>;

public:
    class const_iterator : public ReadingIterator<const_iterator, value_type, std::input_iterator_tag> {
    public:
        const_iterator() = default;
        const value_type& operator*() const { return m_entry; }
        const value_type* operator->() const { return &m_entry; }
        const_iterator& operator++()
        {
            if (m_id < m_records->id_count())
                ++m_id;
            else
                ++m_side;
            settle();
            return *this;
        }
        friend bool operator==(const const_iterator& left, const const_iterator& right)
        {
            return left.m_id == right.m_id && left.m_side == right.m_side;
        }

    private:
        friend class KeyedRecords;
        const_iterator(const KeyedRecords* records, std::uint32_t id, typename Side::const_iterator side)
            : m_records(records), m_id(id), m_side(side)
        {
            settle();
        }
        /// To the next present slot, or the side's entry, and reads it.
        void settle()
        {
            const std::uint32_t count = m_records->id_count();
            const FormulaIds* ids = m_records->m_ids.get();
            while (m_id < count && !m_records->m_slots.present(ids, m_id))
                ++m_id;
            if (m_id < count)
                m_entry = {ids->key(m_id), m_records->m_slots.value(*ids, m_id)};
            else if (m_side != m_records->m_side.end())
                m_entry = *m_side;
        }
        const KeyedRecords* m_records = nullptr;
        std::uint32_t m_id = 0;
        typename Side::const_iterator m_side;
        value_type m_entry;
    };
    using iterator = const_iterator;

    KeyedRecords() = default;
    KeyedRecords(const KeyedRecords&) = default;
    KeyedRecords(KeyedRecords&&) = default;
    // The copy is made whole first, so that a copy that fails to allocate
    // leaves the target as it was.
    KeyedRecords& operator=(const KeyedRecords& other) { return assign_by_copy(*this, other); }
    KeyedRecords& operator=(KeyedRecords&&) = default;
    ~KeyedRecords() = default;

    /// Gives the records ids: the entries held move to their slots.
    void use_ids(std::shared_ptr<const FormulaIds> ids)
    {
        m_stamp.renew();
        Side held = std::move(m_side);
        m_side.clear();
        m_slots.clear();
        m_ids = std::move(ids);
        for (auto& [key, value] : held)
            insert_or_assign(key, std::move(value));
    }
    [[nodiscard]] const std::shared_ptr<const FormulaIds>& ids() const { return m_ids; }

    /// Whether the formula with that id has a value.
    [[nodiscard]] bool has_id(std::uint32_t id) const { return m_slots.present(m_ids.get(), id); }
    /// The value of the formula with that id, or none while it has none.
    [[nodiscard]] Read at_id(std::uint32_t id) const { return m_slots.read(m_ids.get(), id); }
    /// Writes the value of the formula with that id.
    void assign_at_id(std::uint32_t id, Written value)
    {
        if (!m_slots.write(*m_ids, id, std::forward<Written>(value)))
            m_stamp.renew();
    }

    /// The cell's value, or none when it has none: the read the evaluator makes.
    [[nodiscard]] Read lookup(const CellKey& key) const
    {
        if (m_ids) {
            const std::uint32_t id = m_ids->find(key);
            if (id != FormulaIds::none)
                return at_id(id);
        }
        if (m_side.empty())
            return Read{};
        auto found = m_side.find(key);
        return found == m_side.end() ? Read{} : Slots::read_side(found->second);
    }
    [[nodiscard]] bool contains(const CellKey& key) const
    {
        if (m_ids) {
            const std::uint32_t id = m_ids->find(key);
            if (id != FormulaIds::none)
                return has_id(id);
        }
        return !m_side.empty() && m_side.contains(key);
    }

    [[nodiscard]] const_iterator begin() const { return const_iterator(this, 0, m_side.begin()); }
    [[nodiscard]] const_iterator end() const { return const_iterator(this, id_count(), m_side.end()); }
    [[nodiscard]] const_iterator find(const CellKey& key) const
    {
        if (m_ids) {
            const std::uint32_t id = m_ids->find(key);
            if (id != FormulaIds::none)
                return has_id(id) ? const_iterator(this, id, m_side.begin()) : end();
        }
        auto found = m_side.find(key);
        return found == m_side.end() ? end() : const_iterator(this, id_count(), found);
    }
    [[nodiscard]] std::size_t size() const { return m_slots.size() + m_side.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    /// Changes when any value held changes or goes (see RecordsStamp).
    [[nodiscard]] std::uint64_t stamp() const { return m_stamp.value(); }

    void insert_or_assign(const CellKey& key, Written value)
    {
        if (m_ids) {
            const std::uint32_t id = m_ids->find(key);
            if (id != FormulaIds::none) {
                assign_at_id(id, std::forward<Written>(value));
                return;
            }
        }
        if (!m_side.insert_or_assign(key, std::forward<Written>(value)).second)
            m_stamp.renew();
    }
    /// Room in the side for that many cells without ids.
    void reserve(std::size_t count)
    {
        if (!m_ids)
            m_side.reserve(count);
    }
    /// Drops every entry and the ids.
    void clear()
    {
        m_stamp.renew();
        m_slots.clear();
        m_side.clear();
        m_ids.reset();
    }

    friend bool operator==(const KeyedRecords& left, const KeyedRecords& right)
    {
        if (left.size() != right.size())
            return false;
        for (const auto& [key, value] : left) {
            const Read other = right.lookup(key);
            if (!other || !(*other == value))
                return false;
        }
        return true;
    }

protected:
    [[nodiscard]] std::uint32_t id_count() const { return m_ids ? static_cast<std::uint32_t>(m_ids->size()) : 0; }

    std::shared_ptr<const FormulaIds> m_ids;
    Slots m_slots;
    Side m_side;
    [[no_unique_address]] Stamp m_stamp;
};

/// How a record keeps its slots: `Dense` one per id (every formula gets a
/// value), `Sparse` a 4-byte index per id into chunks filled as records come
/// (only numeric results carry a decimal; chunks never move, so growing
/// holds no second copy).
enum class CellRecordLayout : bool { Dense, Sparse };

/// The slots of CellRecords: a whole `Value` each, laid out as `Layout` says.
template <typename Held, CellRecordLayout Layout>
class CellSlots {
public:
    using Value = Held;
    using Read = const Value*;
    using Written = Value;

    [[nodiscard]] static Read read_side(const Value& value) { return &value; }
    [[nodiscard]] std::size_t size() const { return m_count; }
    [[nodiscard]] bool present(const FormulaIds*, std::uint32_t id) const { return slot(id) != nullptr; }
    [[nodiscard]] Read read(const FormulaIds*, std::uint32_t id) const { return slot(id); }
    [[nodiscard]] const Value& value(const FormulaIds&, std::uint32_t id) const { return *slot(id); }
    bool write(const FormulaIds& ids, std::uint32_t id, Value value)
    {
        const auto id_count = static_cast<std::uint32_t>(ids.size());
        if constexpr (Layout == CellRecordLayout::Dense) {
            if (m_values.empty()) {
                m_values.resize(id_count);
                m_present.assign(id_count, false);
            }
            const bool was_absent = !m_present[id];
            if (was_absent) {
                m_present[id] = true;
                ++m_count;
            }
            m_values[id] = std::move(value);
            return was_absent;
        } else {
            if (m_index.empty())
                m_index.assign(id_count, absent);
            if (m_index[id] == absent) {
                if (m_pooled % chunk_size == 0) {
                    m_chunks.emplace_back();
                    m_chunks.back().reserve(chunk_size);
                }
                m_chunks.back().push_back(std::move(value));
                m_index[id] = static_cast<std::uint32_t>(m_pooled++);
                ++m_count;
                return true;
            }
            m_chunks[m_index[id] / chunk_size][m_index[id] % chunk_size] = std::move(value);
            return false;
        }
    }
    void clear()
    {
        m_values = {};
        m_present = {};
        m_index = {};
        m_chunks = {};
        m_pooled = 0;
        m_count = 0;
    }

private:
    static constexpr std::uint32_t absent = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t chunk_size = 4096;

    [[nodiscard]] const Value* slot(std::uint32_t id) const
    {
        if constexpr (Layout == CellRecordLayout::Dense) {
            return m_present.empty() || !m_present[id] ? nullptr : &m_values[id];
        } else {
            if (m_index.empty() || m_index[id] == absent)
                return nullptr;
            return &m_chunks[m_index[id] / chunk_size][m_index[id] % chunk_size];
        }
    }

    // Dense: a value per id and whether it is set.
    std::vector<Value> m_values;
    std::vector<bool> m_present;
    // Sparse: per id the place of its value among the chunks, or `absent`.
    std::vector<std::uint32_t> m_index;
    std::vector<std::vector<Value>> m_chunks;
    std::size_t m_pooled = 0;
    std::size_t m_count = 0;
};

/// A map from cell to `Value` with the reads of KeyedRecords, whose values
/// may also be written through a reference.
template <typename Value, CellRecordLayout Layout>
class CellRecords : public KeyedRecords<CellSlots<Value, Layout>, RecordsStamp> {
public:
    /// The cell's value, made default when it had none.
    Value& operator[](const CellKey& key)
    {
        // The caller may write through the reference.
        this->m_stamp.renew();
        if (this->m_ids) {
            const std::uint32_t id = this->m_ids->find(key);
            if (id != FormulaIds::none) {
                if (!this->has_id(id))
                    this->assign_at_id(id, Value{});
                return *const_cast<Value*>(this->at_id(id));
            }
        }
        return this->m_side[key];
    }
};

using DecimalSlab = DecimalSlabOf<Decimal>;
static_assert(sizeof(DecimalSlab) == 72);

/// The slots of DecimalRecords, in slabs of DecimalSlab.
class DecimalSlots {
public:
    using Value = Decimal;
    using Read = std::optional<Decimal>;
    using Written = const Decimal&;

    [[nodiscard]] static Read read_side(const Decimal& value) { return value; }
    [[nodiscard]] std::size_t size() const { return m_count; }
    [[nodiscard]] bool present(const FormulaIds* ids, std::uint32_t id) const
    {
        if (m_slabs.empty())
            return false;
        const FormulaIds::SlotPlace place = ids->place(id);
        return m_slabs[place.slab].present(place.at);
    }
    [[nodiscard]] Read read(const FormulaIds* ids, std::uint32_t id) const
    {
        if (m_slabs.empty())
            return std::nullopt;
        const FormulaIds::SlotPlace place = ids->place(id);
        return m_slabs[place.slab].find(place.at);
    }
    [[nodiscard]] Decimal value(const FormulaIds& ids, std::uint32_t id) const
    {
        const FormulaIds::SlotPlace place = ids.place(id);
        return m_slabs[place.slab].read(place.at);
    }
    bool write(const FormulaIds& ids, std::uint32_t id, const Decimal& value)
    {
        const FormulaIds::SlotPlace place = ids.place(id);
        const bool was_absent = slab_to_write(m_slabs, ids, place, DecimalTag::Absent).write_within(place.at, value);
        if (was_absent)
            ++m_count;
        return was_absent;
    }
    [[nodiscard]] std::vector<DecimalSlab> take(const FormulaIds::SheetRun& run)
    {
        return take_run_slabs(m_slabs, run, m_count, DecimalTag::Absent);
    }
    void clear()
    {
        m_slabs = {};
        m_count = 0;
    }

private:
    std::vector<DecimalSlab> m_slabs;
    std::size_t m_count = 0;
};

/// The decimals beside a run's numbers, by cell: a decimal whose mantissa and
/// exponent are small (every whole number below 2^53, and most written
/// fractions) is packed into one word, the rest are kept beside their slab
/// and the word names their place. The slots lie in slabs laid out as the
/// kept decimals' (see FormulaIds::place), made when a first decimal of the
/// slab is written, so a slab of texts costs nothing and a sheet's slabs can
/// be handed over whole. Cells without an id go to a small hashed side.
/// Reads give the decimal by value; the cells, their order and equality are
/// those of the decimals.
class DecimalRecords : public KeyedRecords<DecimalSlots, NoStamp> {
public:
    using Slab = DecimalSlab;

    /// Hands over the slabs of one sheet's run of ids (see FormulaIds::sole_run),
    /// which this then holds no more.
    [[nodiscard]] std::vector<Slab> take_slabs(const FormulaIds::SheetRun& run) { return m_slots.take(run); }
};
static_assert(sizeof(DecimalRecords) == 104);

} // namespace brindlex::calculation
