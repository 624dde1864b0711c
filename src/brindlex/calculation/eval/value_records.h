// The values a run calculates, kept by formula id in one compact slot each: a
// 1-byte tag and an 8-byte word (a number, a logical, an error code, or the
// reference a text holds), where a whole value took 24 bytes. The slots lie
// in slabs laid out as the kept results' (see FormulaIds::place), so a sheet's
// slabs can be handed over to them instead of copied. Cells without an id
// (spill and array members, a run with no ids yet) go to a small hashed side.
// Reads hand the value out, made from its slot.
#pragma once

#include "brindlex/calculation/eval/cell_records.h"
#include "brindlex/calculation/runtime/runtime_value.h"

#include <bit>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brindlex::calculation {

/// A map from cell to RuntimeValue with the reads of an unordered map: find,
/// iteration (ids ascending, then the side in its own order) yielding (key,
/// value) pairs, content equality. Entries are read by value: no reference
/// into a slot outlives the read.
class ValueRecords {
public:
    using key_type = CellKey;
    using mapped_type = RuntimeValue;
    using value_type = std::pair<CellKey, RuntimeValue>;

    /// The slots of one slab: a tag and a word each.
    struct Slab {
        std::vector<std::uint64_t> words;
        std::vector<SlotTag> tags;
    };

private:
    using Side = std::unordered_map<CellKey, RuntimeValue, CellKeyHash>;
    using Tag = SlotTag;

public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ValueRecords::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = const value_type&;
        using pointer = const value_type*;

        const_iterator() = default;
        reference operator*() const { return m_entry; }
        pointer operator->() const { return &m_entry; }
        const_iterator& operator++()
        {
            if (m_id < m_records->id_count())
                ++m_id;
            else
                ++m_side;
            settle();
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& left, const const_iterator& right)
        {
            return left.m_id == right.m_id && left.m_side == right.m_side;
        }

    private:
        friend class ValueRecords;
        const_iterator(const ValueRecords* records, std::uint32_t id, Side::const_iterator side)
            : m_records(records), m_id(id), m_side(side)
        {
            settle();
        }
        /// To the next present slot, or the side's entry, and reads it.
        void settle()
        {
            while (m_id < m_records->id_count() && !m_records->present(m_id))
                ++m_id;
            if (m_id < m_records->id_count())
                m_entry = {m_records->m_ids->key(m_id), m_records->read(m_id)};
            else if (m_side != m_records->m_side.end())
                m_entry = *m_side;
        }
        const ValueRecords* m_records = nullptr;
        std::uint32_t m_id = 0;
        Side::const_iterator m_side;
        value_type m_entry;
    };
    using iterator = const_iterator;

    /// What `records[key] = value` writes through.
    class Assignment {
    public:
        Assignment(ValueRecords& records, const CellKey& key) : m_records(records), m_key(key) {}
        Assignment& operator=(RuntimeValue value)
        {
            m_records.insert_or_assign(m_key, std::move(value));
            return *this;
        }

    private:
        ValueRecords& m_records;
        CellKey m_key;
    };

    ValueRecords() = default;
    ValueRecords(const ValueRecords& other)
        : m_ids(other.m_ids), m_slabs(other.m_slabs), m_count(other.m_count), m_side(other.m_side)
    {
        for (const Slab& slab : m_slabs)
            for (std::size_t at = 0; at < slab.tags.size(); ++at)
                if (slab.tags[at] == Tag::Text && slab.words[at] != 0)
                    workbook::SharedText::retain_raw(text_of(slab.words[at]));
    }
    ValueRecords(ValueRecords&& other) noexcept
        : m_ids(std::move(other.m_ids)), m_slabs(std::move(other.m_slabs)), m_count(std::exchange(other.m_count, 0)),
          m_side(std::move(other.m_side))
    {
        other.m_slabs.clear();
    }
    ValueRecords& operator=(const ValueRecords& other)
    {
        if (this != &other) {
            ValueRecords copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ValueRecords& operator=(ValueRecords&& other) noexcept
    {
        if (this != &other) {
            release_texts();
            m_ids = std::move(other.m_ids);
            m_slabs = std::move(other.m_slabs);
            m_count = std::exchange(other.m_count, 0);
            m_side = std::move(other.m_side);
            other.m_slabs.clear();
            m_stamp.renew();
        }
        return *this;
    }
    ~ValueRecords() { release_texts(); }

    /// Gives the records ids: the entries held move to their slots.
    void use_ids(std::shared_ptr<const FormulaIds> ids)
    {
        m_stamp.renew();
        Side held = std::move(m_side);
        m_side.clear();
        clear_slots();
        m_ids = std::move(ids);
        for (auto& [key, value] : held)
            insert_or_assign(key, std::move(value));
    }
    [[nodiscard]] const std::shared_ptr<const FormulaIds>& ids() const { return m_ids; }

    /// Whether the formula with that id has a value.
    [[nodiscard]] bool has_id(std::uint32_t id) const { return present(id); }
    /// The value of the formula with that id, or none while it has none.
    [[nodiscard]] std::optional<RuntimeValue> at_id(std::uint32_t id) const
    {
        if (!present(id))
            return std::nullopt;
        return read(id);
    }
    /// Writes the value of the formula with that id.
    void assign_at_id(std::uint32_t id, RuntimeValue value)
    {
        const FormulaIds::SlotPlace place = m_ids->place(id);
        Slab& slab = slab_to_write(m_slabs, *m_ids, place, Tag::Absent);
        if (slab.tags[place.at] == Tag::Absent)
            ++m_count;
        else
            m_stamp.renew();
        release_slot(slab, place.at);
        write(slab, place.at, std::move(value));
    }
    /// Hands over the slabs of one sheet's run of ids (see FormulaIds::sole_run),
    /// which this then holds no more: their values read as absent after.
    [[nodiscard]] std::vector<Slab> take_slabs(const FormulaIds::SheetRun& run)
    {
        m_stamp.renew();
        return take_run_slabs(m_slabs, run, m_count, Tag::Absent);
    }

    /// The cell's value, or none when it has none: the read the evaluator makes.
    [[nodiscard]] std::optional<RuntimeValue> lookup(const CellKey& key) const
    {
        if (m_ids) {
            const std::uint32_t id = m_ids->find(key);
            if (id != FormulaIds::none)
                return at_id(id);
        }
        if (m_side.empty())
            return std::nullopt;
        auto found = m_side.find(key);
        return found == m_side.end() ? std::nullopt : std::optional<RuntimeValue>(found->second);
    }
    [[nodiscard]] bool contains(const CellKey& key) const
    {
        if (m_ids) {
            const std::uint32_t id = m_ids->find(key);
            if (id != FormulaIds::none)
                return present(id);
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
                return present(id) ? const_iterator(this, id, m_side.begin()) : end();
        }
        auto found = m_side.find(key);
        return found == m_side.end() ? end() : const_iterator(this, id_count(), found);
    }
    [[nodiscard]] std::size_t size() const { return m_count + m_side.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    /// Changes when any value held changes or goes (see RecordsStamp).
    [[nodiscard]] std::uint64_t stamp() const { return m_stamp.value(); }

    void insert_or_assign(const CellKey& key, RuntimeValue value)
    {
        if (m_ids) {
            const std::uint32_t id = m_ids->find(key);
            if (id != FormulaIds::none) {
                assign_at_id(id, std::move(value));
                return;
            }
        }
        if (!m_side.insert_or_assign(key, std::move(value)).second)
            m_stamp.renew();
    }
    [[nodiscard]] Assignment operator[](const CellKey& key) { return Assignment(*this, key); }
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
        clear_slots();
        m_side.clear();
        m_ids.reset();
    }

    friend bool operator==(const ValueRecords& left, const ValueRecords& right)
    {
        if (left.size() != right.size())
            return false;
        for (const auto& [key, value] : left) {
            const std::optional<RuntimeValue> other = right.lookup(key);
            if (!other || !(*other == value))
                return false;
        }
        return true;
    }

private:
    [[nodiscard]] std::uint32_t id_count() const { return m_ids ? static_cast<std::uint32_t>(m_ids->size()) : 0; }
    [[nodiscard]] bool present(std::uint32_t id) const
    {
        if (m_slabs.empty() || id >= id_count())
            return false;
        const FormulaIds::SlotPlace place = m_ids->place(id);
        const Slab& slab = m_slabs[place.slab];
        return place.at < slab.tags.size() && slab.tags[place.at] != Tag::Absent;
    }
    [[nodiscard]] static void* text_of(std::uint64_t word) { return reinterpret_cast<void*>(word); }

    [[nodiscard]] RuntimeValue read(std::uint32_t id) const
    {
        const FormulaIds::SlotPlace place = m_ids->place(id);
        const Slab& slab = m_slabs[place.slab];
        const std::uint64_t word = slab.words[place.at];
        switch (slab.tags[place.at]) {
        case Tag::Number: return RuntimeValue::number(std::bit_cast<double>(word));
        case Tag::Logical: return RuntimeValue::boolean(word != 0);
        case Tag::Error: return RuntimeValue::error(static_cast<FormulaError>(word));
        case Tag::Text: {
            if (word == 0)
                return RuntimeValue::text(workbook::SharedText());
            workbook::SharedText::retain_raw(text_of(word));
            return RuntimeValue::text(workbook::SharedText::from_raw(text_of(word)));
        }
        case Tag::Blank:
        case Tag::Aside:
        case Tag::Absent: break;
        }
        return RuntimeValue::blank();
    }
    /// Writes an absent or released slot.
    static void write(Slab& slab, std::uint32_t at, RuntimeValue value)
    {
        std::uint64_t word = 0;
        Tag tag = Tag::Blank;
        switch (value.kind()) {
        case ValueKind::Blank: break;
        case ValueKind::Number:
            tag = Tag::Number;
            word = std::bit_cast<std::uint64_t>(value.as_number());
            break;
        case ValueKind::Boolean:
            tag = Tag::Logical;
            word = value.as_boolean() ? 1 : 0;
            break;
        case ValueKind::Error:
            tag = Tag::Error;
            word = static_cast<std::uint64_t>(value.as_error());
            break;
        case ValueKind::Text: {
            tag = Tag::Text;
            workbook::SharedText text = value.shared_text();
            word = reinterpret_cast<std::uint64_t>(text.into_raw());
            break;
        }
        }
        slab.tags[at] = tag;
        slab.words[at] = word;
    }
    /// Lets go of a text the slot holds; the slot is then to be written.
    static void release_slot(Slab& slab, std::uint32_t at)
    {
        if (slab.tags[at] == Tag::Text && slab.words[at] != 0)
            workbook::SharedText::release_raw(text_of(slab.words[at]));
    }
    void release_texts()
    {
        for (Slab& slab : m_slabs)
            for (std::uint32_t at = 0; at < slab.tags.size(); ++at)
                release_slot(slab, at);
    }
    void clear_slots()
    {
        release_texts();
        m_slabs = {};
        m_count = 0;
    }

    std::shared_ptr<const FormulaIds> m_ids;
    std::vector<Slab> m_slabs;
    std::size_t m_count = 0;
    Side m_side;
    RecordsStamp m_stamp;
};

} // namespace brindlex::calculation
