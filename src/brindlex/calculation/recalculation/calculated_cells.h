// The records of a finished calculation's results: the per-cell result, the
// array and spill cells with their placement, the maps that hold them, and
// the one view and cursor that read both maps together. Records alone, so a
// caller that exchanges results sees nothing of the runners.
#pragma once

#include "brindlex/calculation/eval/decimal_slab.h"
#include "brindlex/calculation/eval/slot_tags.h"
#include "brindlex/calculation/recalculation/calculation_issue.h"
#include "brindlex/calculation/recalculation/cell_results.h"
#include "brindlex/calculation/recalculation/materialized.h"
#include "brindlex/calculation/runtime/runtime_value.h"
#include "brindlex/calculation/syntax/decimal.h"
#include "brindlex/common/chunked_map.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/cell_location.h"

#include <algorithm>
#include <cassert>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace brindlex::calculation {

/// A cell the calculation gives a result, with how it got it. For the direct
/// origin only the result and the origin are meaningful.
struct CalculatedCell {
    CellCalculationResult result;
    CellOrigin origin = CellOrigin::DirectFormula;
    workbook::CellRange range;
    ResultKey anchor;

    friend bool operator==(const CalculatedCell&, const CalculatedCell&) = default;
};

// Shared between revisions, as CellResults are: a recalculation copies the
// earlier map's segment pointers and writes only the chunks it replaced.
/// The legacy-array and spill cells alone (anchors and members): a direct
/// formula's calculated cell is its CellResults entry, which is not repeated.
using CalculatedCells = ChunkedMap<ResultKey, CalculatedCell>;
/// A decimal too large for a packed word, as the kept results hold it: the
/// mantissa's words without its 16-byte alignment, so an entry beside its
/// 12-byte key takes 32 bytes instead of 48.
class StoredDecimal {
public:
    StoredDecimal() = default;
    explicit StoredDecimal(const Decimal& value) : m_exponent(value.exponent)
    {
        std::memcpy(m_mantissa.data(), &value.mantissa, sizeof(m_mantissa));
    }
    [[nodiscard]] explicit operator Decimal() const
    {
        Decimal value;
        std::memcpy(&value.mantissa, m_mantissa.data(), sizeof(m_mantissa));
        value.exponent = m_exponent;
        return value;
    }
    friend bool operator==(const StoredDecimal&, const StoredDecimal&) = default;

private:
    std::array<std::uint32_t, 4> m_mantissa{};
    std::int32_t m_exponent = 0;
};
static_assert(sizeof(Int128) == sizeof(std::array<std::uint32_t, 4>));
static_assert(sizeof(std::pair<ResultKey, StoredDecimal>) == 32);
/// The kept decimals of a run's numbers, by cell: most fit one packed word,
/// the others keep the whole decimal. Cells of the results' ids (once the
/// decimals adopt them) take a slot by id; any other cell (an array or spill
/// member) an entry of the side maps, 20 bytes beside its key. Copies share
/// their storage, as the result maps' do.
class CalculatedDecimals {
public:
    [[nodiscard]] std::size_t size() const { return m_dense + m_packed.size() + m_whole.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    /// Cells of the results' ids get slots from here on; only before the first decimal.
    void adopt_ids(const CellResults& results)
    {
        m_sheets.clear();
        for (auto& [id, keys] : results.sheet_keys())
            m_sheets.push_back(Sheet{id, std::move(keys), {}});
    }
    /// Takes over a run's decimal slabs for a sheet of the results' ids whose
    /// ids are the run's (a slab per `Slab::capacity` ids from the sheet's
    /// first): their slots are moved in, a whole decimal kept in its compact form.
    template <typename RunSlab>
    void adopt_slabs(workbook::SheetId id, std::vector<RunSlab>&& taken)
    {
        Sheet& sheet = sheet_to_adopt(id, taken.size());
        for (RunSlab& from : taken)
            adopt_slab(sheet, std::move(from.words), std::move(from.tags), from.whole);
    }
    [[nodiscard]] std::optional<Decimal> find(const ResultKey& key) const
    {
        if (const auto [sheet, id] = place_of(key); sheet != nullptr) {
            const std::size_t slab = id / Slab::capacity;
            if (slab >= sheet->slabs.size())
                return std::nullopt;
            return sheet->slabs[slab]->find(id % Slab::capacity);
        }
        if (auto packed = m_packed.find(key); packed != m_packed.end())
            return unpacked_decimal(word_of(packed->second));
        if (auto whole = m_whole.find(key); whole != m_whole.end())
            return Decimal(whole->second);
        return std::nullopt;
    }
    /// A cell after every cell held, as a walk in key order writes them.
    void append(const ResultKey& key, const Decimal& value)
    {
        if (const auto [sheet, id] = place_of(key); sheet != nullptr) {
            write(*sheet, id, value);
            return;
        }
        if (std::optional<std::uint64_t> word = packed_decimal(value))
            m_packed.emplace_hint(m_packed.end(), key, halves_of(*word));
        else
            m_whole.emplace_hint(m_whole.end(), key, StoredDecimal(value));
    }
    /// Written in place where the cell's decimal stays in the same map (an
    /// edit's results replace their own entries), so the entry is not taken
    /// out of its chunk and put back.
    void assign(const ResultKey& key, const Decimal& value)
    {
        if (const auto [sheet, id] = place_of(key); sheet != nullptr) {
            write(*sheet, id, value);
            return;
        }
        if (std::optional<std::uint64_t> word = packed_decimal(value)) {
            m_whole.erase(key);
            m_packed.insert_or_assign(key, halves_of(*word));
        } else {
            m_packed.erase(key);
            m_whole.insert_or_assign(key, StoredDecimal(value));
        }
    }
    void erase(const ResultKey& key)
    {
        if (const auto [sheet, id] = place_of(key); sheet != nullptr) {
            if (id / Slab::capacity < sheet->slabs.size() && sheet->slabs[id / Slab::capacity]->present(id % Slab::capacity))
                if (writable_slab(*sheet, id).erase(id % Slab::capacity))
                    --m_dense;
            return;
        }
        m_packed.erase(key);
        m_whole.erase(key);
    }
    /// Equal contents, however they were written.
    friend bool operator==(const CalculatedDecimals& left, const CalculatedDecimals& right)
    {
        return left.size() == right.size() && left.all_found_in(right);
    }

private:
    /// The word in two halves, so an entry keeps the 4-byte alignment of its key.
    using Halves = std::array<std::uint32_t, 2>;
    static Halves halves_of(std::uint64_t word)
    {
        return {static_cast<std::uint32_t>(word), static_cast<std::uint32_t>(word >> 32)};
    }
    static std::uint64_t word_of(const Halves& halves)
    {
        return std::uint64_t{halves[0]} | (std::uint64_t{halves[1]} << 32);
    }
    static_assert(sizeof(std::pair<ResultKey, Halves>) == 20);

    /// The decimals of up to `capacity` consecutive ids: a packed word, or
    /// the place of a whole decimal beside them.
    struct Slab : DecimalSlabOf<StoredDecimal> {
        static constexpr std::size_t capacity = 1024;
    };
    struct Sheet {
        workbook::SheetId id = 0;
        std::shared_ptr<const detail::SheetResultKeys> keys;
        std::vector<std::shared_ptr<Slab>> slabs;
    };

    /// The adopted sheet of that id, to take `count` slabs; it holds none yet.
    Sheet& sheet_to_adopt(workbook::SheetId id, std::size_t count)
    {
        auto sheet = detail::sheet_lower_bound(m_sheets, id);
        assert(sheet != m_sheets.end() && sheet->id == id && sheet->slabs.empty());
        sheet->slabs.reserve(count);
        return *sheet;
    }
    void adopt_slab(Sheet& sheet, std::vector<std::uint64_t>&& words, std::vector<DecimalTag>&& tags,
        std::span<const Decimal> whole)
    {
        auto slab = std::make_shared<Slab>();
        slab->words = std::move(words);
        slab->tags = std::move(tags);
        slab->whole.reserve(whole.size());
        for (const Decimal& decimal : whole)
            slab->whole.push_back(StoredDecimal(decimal));
        for (const DecimalTag tag : slab->tags)
            m_dense += tag != DecimalTag::Absent ? 1 : 0;
        sheet.slabs.push_back(std::move(slab));
    }
    /// The adopted sheet and id of the cell, or none.
    [[nodiscard]] std::pair<const Sheet*, std::uint32_t> place_of(const ResultKey& key) const
    {
        // Adopted in the results' order, ascending by sheet id.
        auto sheet = detail::sheet_lower_bound(m_sheets, key.sheet_id);
        if (sheet == m_sheets.end() || sheet->id != key.sheet_id)
            return {nullptr, 0};
        const std::uint32_t id = sheet->keys->find(key.row, key.column);
        return id == detail::SheetResultKeys::none ? std::pair<const Sheet*, std::uint32_t>{nullptr, 0}
                                                   : std::pair<const Sheet*, std::uint32_t>{&*sheet, id};
    }
    [[nodiscard]] std::pair<Sheet*, std::uint32_t> place_of(const ResultKey& key)
    {
        const auto [sheet, id] = std::as_const(*this).place_of(key);
        return {const_cast<Sheet*>(sheet), id};
    }
    Slab& writable_slab(Sheet& sheet, std::uint32_t id)
    {
        const std::size_t slab = id / Slab::capacity;
        while (sheet.slabs.size() <= slab)
            sheet.slabs.push_back(std::make_shared<Slab>());
        if (!sole_holder(sheet.slabs[slab])) {
            // A copy keeps only the whole decimals its slots still name.
            const Slab& held = *sheet.slabs[slab];
            auto copy = std::make_shared<Slab>();
            copy->tags = held.tags;
            copy->words = held.words;
            for (std::size_t at = 0; at < copy->tags.size(); ++at) {
                if (copy->tags[at] != DecimalTag::Whole)
                    continue;
                copy->whole.push_back(held.whole[static_cast<std::size_t>(held.words[at])]);
                copy->words[at] = copy->whole.size() - 1;
            }
            sheet.slabs[slab] = std::move(copy);
        }
        return *sheet.slabs[slab];
    }
    void write(Sheet& sheet, std::uint32_t id, const Decimal& value)
    {
        if (writable_slab(sheet, id).write(id % Slab::capacity, value))
            ++m_dense;
    }
    /// Whether every decimal held here is the other's at the same cell.
    [[nodiscard]] bool all_found_in(const CalculatedDecimals& other) const
    {
        for (const Sheet& sheet : m_sheets)
            for (std::uint32_t id = 0; id < sheet.keys->size(); ++id) {
                const std::size_t slab = id / Slab::capacity;
                if (slab >= sheet.slabs.size())
                    break;
                const std::optional<Decimal> held = sheet.slabs[slab]->find(id % Slab::capacity);
                if (!held)
                    continue;
                const auto [row, column] = sheet.keys->cell(id);
                if (other.find(ResultKey{sheet.id, row, column}) != held)
                    return false;
            }
        for (const auto& [key, halves] : m_packed)
            if (other.find(key) != unpacked_decimal(word_of(halves)))
                return false;
        for (const auto& [key, stored] : m_whole)
            if (other.find(key) != Decimal(stored))
                return false;
        return true;
    }

    /// The adopted sheets, as the results held them when adopted.
    std::vector<Sheet> m_sheets;
    std::size_t m_dense = 0;
    ChunkedMap<ResultKey, Halves> m_packed;
    ChunkedMap<ResultKey, StoredDecimal> m_whole;
};
static_assert(sizeof(CalculatedDecimals) == 96);
/// What the readers of a calculated cell whose result is an issue read of it,
/// where the issue alone does not say: a formula naming an undefined name is
/// unavailable itself yet hands its #NAME? (or what its IFERROR made of it)
/// on to its readers. A later run that keeps the cell reads it from here.
using IssueReadValues = ChunkedMap<ResultKey, RuntimeValue>;

/// One calculated cell of the two maps together: an array or spill cell's
/// entry where there is one, else the formula's own result, direct.
struct CalculatedCellView {
    /// Held, not referred to: a direct result is read out of its compact slot.
    CellCalculationResult result;
    /// Null for a direct formula cell.
    const CalculatedCell* placed = nullptr;

    [[nodiscard]] CellOrigin origin() const { return placed ? placed->origin : CellOrigin::DirectFormula; }
    /// The same origin and result, and for array and spill cells the same range and anchor.
    [[nodiscard]] bool same_as(const CalculatedCellView& other) const
    {
        if (origin() != other.origin() || !(result == other.result))
            return false;
        return origin() == CellOrigin::DirectFormula
            || (placed->range == other.placed->range && placed->anchor == other.placed->anchor);
    }
};

/// The calculated cell at the key, if any.
[[nodiscard]] inline std::optional<CalculatedCellView> find_calculated_cell(const CellResults& results,
    const CalculatedCells& placed, const ResultKey& key)
{
    if (auto found = placed.find(key); found != placed.end())
        return CalculatedCellView{found->second.result, &found->second};
    if (auto found = results.find(key); found != results.end())
        return CalculatedCellView{found->second, nullptr};
    return std::nullopt;
}

/// The calculated cells of both maps in key order, the array or spill entry
/// winning where both hold a key.
class CalculatedCellCursor {
public:
    CalculatedCellCursor(const CellResults& results, const CalculatedCells& placed)
        : m_results(&results), m_placed(&placed), m_result(results.begin()), m_place(placed.begin())
    {
    }
    [[nodiscard]] bool at_end() const { return m_result.at_end() && m_place == m_placed->end(); }
    [[nodiscard]] const ResultKey& key() const { return from_placed() ? m_place->first : m_result.key(); }
    [[nodiscard]] CalculatedCellView cell() const
    {
        if (from_placed())
            return CalculatedCellView{m_place->second.result, &m_place->second};
        return CalculatedCellView{m_result->second, nullptr};
    }
    [[nodiscard]] CellOrigin origin() const
    {
        return from_placed() ? m_place->second.origin : CellOrigin::DirectFormula;
    }
    /// Whether the cell's result is an issue, with no result built.
    [[nodiscard]] bool holds_issue() const
    {
        if (from_placed())
            return std::holds_alternative<CalculationIssue>(m_place->second.result);
        const detail::ResultRef ref = m_result.result_ref();
        return ref.whole != nullptr && std::holds_alternative<CalculationIssue>(*ref.whole);
    }
    /// Whether this cell and the other cursor's are the same, as
    /// CalculatedCellView::same_as tells: two direct results are compared
    /// where they lie, with neither built.
    [[nodiscard]] bool same_cell_as(const CalculatedCellCursor& other) const
    {
        if (!from_placed() && !other.from_placed())
            return m_result.result_ref() == other.m_result.result_ref();
        return cell().same_as(other.cell());
    }
    void advance()
    {
        const ResultKey current = key();
        if (m_place != m_placed->end() && m_place->first == current)
            ++m_place;
        if (!m_result.at_end() && m_result.key() == current)
            ++m_result;
    }
    /// To the first cell at or after the key.
    void seek(const ResultKey& key)
    {
        m_result = m_results->lower_bound(key);
        m_place = m_placed->lower_bound(key);
    }

private:
    [[nodiscard]] bool from_placed() const
    {
        return m_place != m_placed->end() && (m_result.at_end() || !(m_result.key() < m_place->first));
    }
    const CellResults* m_results;
    const CalculatedCells* m_placed;
    CellResults::const_iterator m_result;
    CalculatedCells::const_iterator m_place;
};

/// find_calculated_cell for keys asked mostly in ascending order: the cursor
/// steps to the next cell where the keys run side by side and seeks where
/// they skip (or go back), so a long run of neighbouring keys costs a step
/// each rather than two searches. Without array or spill cells there is only
/// the one map, and a cell is found by its id, which costs less than a step.
class AscendingCellFinder {
public:
    AscendingCellFinder(const CellResults& results, const CalculatedCells& placed)
        : m_results(&results), m_direct(placed.empty()), m_cursor(results, placed)
    {
    }
    [[nodiscard]] std::optional<CalculatedCellView> find(const ResultKey& key)
    {
        if (!reach(key))
            return std::nullopt;
        return cell();
    }
    /// Whether there is a cell at the key; the finder then stands at it, and
    /// its result is read only when asked for.
    [[nodiscard]] bool reach(const ResultKey& key)
    {
        if (m_direct) {
            m_ref = m_results->find_ref(key);
            return m_ref.tag != detail::ResultRef::Tag::Absent;
        }
        if (!m_started || key < m_last) {
            m_cursor.seek(key);
            m_started = true;
        } else if (!m_cursor.at_end() && m_cursor.key() < key) {
            m_cursor.advance();
            if (!m_cursor.at_end() && m_cursor.key() < key)
                m_cursor.seek(key);
        }
        m_last = key;
        return !m_cursor.at_end() && m_cursor.key() == key;
    }
    /// The cell reached.
    [[nodiscard]] CalculatedCellView cell() const
    {
        return m_direct ? CalculatedCellView{m_ref.result(), nullptr} : m_cursor.cell();
    }
    /// Whether the cell reached and the other finder's are the same, as
    /// CalculatedCellView::same_as tells; two direct results are compared
    /// where they lie, with neither built.
    [[nodiscard]] bool same_cell_as(const AscendingCellFinder& other) const
    {
        if (m_direct && other.m_direct)
            return m_ref == other.m_ref;
        if (!m_direct && !other.m_direct)
            return m_cursor.same_cell_as(other.m_cursor);
        return cell().same_as(other.cell());
    }

private:
    const CellResults* m_results;
    bool m_direct;
    detail::ResultRef m_ref;
    CalculatedCellCursor m_cursor;
    ResultKey m_last;
    bool m_started = false;
};

/// How many cells the two maps give together.
[[nodiscard]] inline std::size_t calculated_cell_count(const CellResults& results, const CalculatedCells& placed)
{
    std::size_t count = results.size();
    for (const auto& [key, cell] : placed)
        if (!results.contains(key))
            ++count;
    return count;
}

} // namespace brindlex::calculation
