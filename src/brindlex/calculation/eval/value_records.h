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
#include "brindlex/common/copy_assignment.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace brindlex::calculation {

/// The slots of one slab of values: a tag and a word each.
struct ValueSlab {
    std::vector<std::uint64_t> words;
    std::vector<SlotTag> tags;
};

/// The slots of ValueRecords, in slabs of ValueSlab. A text slot holds a
/// reference to its characters: copies take one of their own, and a slot
/// written over or dropped gives its reference back.
class ValueSlots {
public:
    using Value = RuntimeValue;
    using Read = std::optional<RuntimeValue>;
    using Written = RuntimeValue;

    ValueSlots() = default;
    ValueSlots(const ValueSlots& other) : m_slabs(other.m_slabs), m_count(other.m_count)
    {
        for (const ValueSlab& slab : m_slabs)
            for (std::size_t at = 0; at < slab.tags.size(); ++at)
                if (slab.tags[at] == SlotTag::Text && slab.words[at] != 0)
                    workbook::SharedText::retain_raw(text_of(slab.words[at]));
    }
    ValueSlots(ValueSlots&& other) noexcept
        : m_slabs(std::exchange(other.m_slabs, {})), m_count(std::exchange(other.m_count, 0))
    {
    }
    ValueSlots& operator=(const ValueSlots& other) { return assign_by_copy(*this, other); }
    ValueSlots& operator=(ValueSlots&& other) noexcept
    {
        if (this != &other) {
            release_texts();
            m_slabs = std::exchange(other.m_slabs, {});
            m_count = std::exchange(other.m_count, 0);
        }
        return *this;
    }
    ~ValueSlots() { release_texts(); }

    [[nodiscard]] static Read read_side(const RuntimeValue& value) { return value; }
    [[nodiscard]] std::size_t size() const { return m_count; }
    [[nodiscard]] bool present(const FormulaIds* ids, std::uint32_t id) const
    {
        if (m_slabs.empty() || id >= ids->size())
            return false;
        const FormulaIds::SlotPlace place = ids->place(id);
        const ValueSlab& slab = m_slabs[place.slab];
        return place.at < slab.tags.size() && slab.tags[place.at] != SlotTag::Absent;
    }
    [[nodiscard]] Read read(const FormulaIds* ids, std::uint32_t id) const
    {
        if (!present(ids, id))
            return std::nullopt;
        return value(*ids, id);
    }
    /// The value of a present slot.
    [[nodiscard]] RuntimeValue value(const FormulaIds& ids, std::uint32_t id) const
    {
        const FormulaIds::SlotPlace place = ids.place(id);
        const ValueSlab& slab = m_slabs[place.slab];
        const std::uint64_t word = slab.words[place.at];
        switch (slab.tags[place.at]) {
        case SlotTag::Number: return RuntimeValue::number(std::bit_cast<double>(word));
        case SlotTag::Logical: return RuntimeValue::boolean(word != 0);
        case SlotTag::Error: return RuntimeValue::error(static_cast<FormulaError>(word));
        case SlotTag::Text: {
            if (word == 0)
                return RuntimeValue::text(workbook::SharedText());
            workbook::SharedText::retain_raw(text_of(word));
            return RuntimeValue::text(workbook::SharedText::from_raw(text_of(word)));
        }
        case SlotTag::Blank:
        case SlotTag::Aside:
        case SlotTag::Absent: break;
        }
        return RuntimeValue::blank();
    }
    bool write(const FormulaIds& ids, std::uint32_t id, RuntimeValue&& value)
    {
        const FormulaIds::SlotPlace place = ids.place(id);
        ValueSlab& slab = slab_to_write(m_slabs, ids, place, SlotTag::Absent);
        const bool was_absent = slab.tags[place.at] == SlotTag::Absent;
        if (was_absent)
            ++m_count;
        release_slot(slab, place.at);
        write_slot(slab, place.at, value);
        return was_absent;
    }
    [[nodiscard]] std::vector<ValueSlab> take(const FormulaIds::SheetRun& run)
    {
        return take_run_slabs(m_slabs, run, m_count, SlotTag::Absent);
    }
    void clear()
    {
        release_texts();
        m_slabs = {};
        m_count = 0;
    }

private:
    [[nodiscard]] static void* text_of(std::uint64_t word) { return reinterpret_cast<void*>(word); }

    /// Writes an absent or released slot.
    static void write_slot(ValueSlab& slab, std::uint32_t at, const RuntimeValue& value)
    {
        std::uint64_t word = 0;
        SlotTag tag = SlotTag::Blank;
        switch (value.kind()) {
        case ValueKind::Blank: break;
        case ValueKind::Number:
            tag = SlotTag::Number;
            word = std::bit_cast<std::uint64_t>(value.as_number());
            break;
        case ValueKind::Boolean:
            tag = SlotTag::Logical;
            word = value.as_boolean() ? 1 : 0;
            break;
        case ValueKind::Error:
            tag = SlotTag::Error;
            word = static_cast<std::uint64_t>(value.as_error());
            break;
        case ValueKind::Text: {
            tag = SlotTag::Text;
            workbook::SharedText text = value.shared_text();
            word = reinterpret_cast<std::uint64_t>(text.into_raw());
            break;
        }
        }
        slab.tags[at] = tag;
        slab.words[at] = word;
    }
    /// Lets go of a text the slot holds; the slot is then to be written.
    static void release_slot(ValueSlab& slab, std::uint32_t at)
    {
        if (slab.tags[at] == SlotTag::Text && slab.words[at] != 0)
            workbook::SharedText::release_raw(text_of(slab.words[at]));
    }
    void release_texts()
    {
        for (ValueSlab& slab : m_slabs)
            for (std::uint32_t at = 0; at < slab.tags.size(); ++at)
                release_slot(slab, at);
    }

    std::vector<ValueSlab> m_slabs;
    std::size_t m_count = 0;
};

/// A map from cell to RuntimeValue with the reads of KeyedRecords. Entries
/// are read by value: no reference into a slot outlives the read.
class ValueRecords : public KeyedRecords<ValueSlots, RecordsStamp> {
public:
    using Slab = ValueSlab;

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

    /// Hands over the slabs of one sheet's run of ids (see FormulaIds::sole_run),
    /// which this then holds no more: their values read as absent after.
    [[nodiscard]] std::vector<Slab> take_slabs(const FormulaIds::SheetRun& run)
    {
        m_stamp.renew();
        return m_slots.take(run);
    }
    [[nodiscard]] Assignment operator[](const CellKey& key) { return Assignment(*this, key); }
};
static_assert(sizeof(ValueRecords) == 112);

} // namespace brindlex::calculation
