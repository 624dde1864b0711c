/*
 * Keeps decimals by cell in two kinds of storage, and place_of decides which one a key uses. A
 * cell with an id in an adopted sheet has a slot in that sheet's slabs; any other cell has an
 * entry in the packed or the whole side map, depending on whether its value fits one word. Copies
 * share slabs, so slot writes and erasures go through writable_slab, which clones a shared slab
 * first. Sheet ids are adopted first, then slabs, and m_dense counts the occupied slots for
 * size().
 */
#include "brindlex/calculation/recalculation/calculated_cells.h"

#include "brindlex/calculation/eval/cell_records.h"
#include "brindlex/calculation/syntax/decimal.h"

#include <cstring>

namespace brindlex::calculation {

static_assert(sizeof(Int128) == sizeof(std::array<std::uint32_t, 4>));
// The kept decimals keep their size with their bodies out of line.
static_assert(sizeof(CalculatedDecimals) == 96);

StoredDecimal::StoredDecimal(const Decimal& value) : m_exponent(value.exponent)
{
    // The bytes are copied because the 4-byte words lack the alignment an Int128 needs, so the
    // array cannot be read as one in place.
    std::memcpy(m_mantissa.data(), &value.mantissa, sizeof(m_mantissa));
}

StoredDecimal::operator Decimal() const
{
    Decimal value;
    std::memcpy(&value.mantissa, m_mantissa.data(), sizeof(m_mantissa));
    value.exponent = m_exponent;
    return value;
}

struct CalculatedDecimals::Slab : DecimalSlabOf<StoredDecimal> {
    // Id 2500 lies in slab 2 at slot 452, since 2500 = 2 * 1024 + 452.
    static constexpr std::size_t capacity = 1024;
};

// Must run while no decimal is held: m_dense is not reset, and a side-map entry whose key gains an
// id would be hidden, as lookups then go to the slots alone.
void CalculatedDecimals::adopt_ids(const CellResults& results)
{
    m_sheets.clear();
    for (auto& [id, keys] : results.sheet_keys())
        m_sheets.push_back(Sheet{id, std::move(keys), {}});
}

CalculatedDecimals::Sheet& CalculatedDecimals::sheet_to_adopt(workbook::SheetId id, std::size_t count)
{
    auto sheet = detail::sheet_lower_bound(m_sheets, id);
    // The sheet must come from adopt_ids and take its slabs once, starting from none, because a
    // slab's index in the vector fixes the ids it covers.
    assert(sheet != m_sheets.end() && sheet->id == id && sheet->slabs.empty());
    sheet->slabs.reserve(count);
    return *sheet;
}

void CalculatedDecimals::adopt_slab(
    Sheet& sheet, std::vector<std::uint64_t>&& words, std::vector<DecimalTag>&& tags, std::span<const Decimal> whole)
{
    auto slab = std::make_shared<Slab>();
    slab->words = std::move(words);
    slab->tags = std::move(tags);
    slab->whole.reserve(whole.size());
    // The order is kept because the words of whole slots are indexes into this vector.
    for (const Decimal& decimal : whole)
        slab->whole.push_back(StoredDecimal(decimal));
    for (const DecimalTag tag : slab->tags)
        m_dense += tag != DecimalTag::Absent ? 1 : 0;
    sheet.slabs.push_back(std::move(slab));
}

std::optional<Decimal> CalculatedDecimals::find(const ResultKey& key) const
{
    if (const auto [sheet, id] = place_of(key); sheet != nullptr) {
        const std::size_t slab = id / Slab::capacity;
        // Slabs are created only as far as ids are written, so a missing one means the cell has no
        // decimal.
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

// For a cell without a slot the key must not be held yet: emplacing neither replaces an entry nor
// removes one from the other map. Use assign to overwrite.
void CalculatedDecimals::append(const ResultKey& key, const Decimal& value)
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

void CalculatedDecimals::assign(const ResultKey& key, const Decimal& value)
{
    if (const auto [sheet, id] = place_of(key); sheet != nullptr) {
        write(*sheet, id, value);
        return;
    }
    if (std::optional<std::uint64_t> word = packed_decimal(value)) {
        // A key may be in only one side map, or size() would count it twice and find would return
        // the packed value even when the whole one is newer.
        m_whole.erase(key);
        m_packed.insert_or_assign(key, halves_of(*word));
    } else {
        m_packed.erase(key);
        m_whole.insert_or_assign(key, StoredDecimal(value));
    }
}

void CalculatedDecimals::erase(const ResultKey& key)
{
    if (const auto [sheet, id] = place_of(key); sheet != nullptr) {
        // Presence is tested first so that erasing an absent decimal neither adds slabs nor clones
        // a shared one.
        if (id / Slab::capacity < sheet->slabs.size() && sheet->slabs[id / Slab::capacity]->present(id % Slab::capacity))
            if (writable_slab(*sheet, id).erase(id % Slab::capacity))
                --m_dense;
        return;
    }
    m_packed.erase(key);
    m_whole.erase(key);
}

std::pair<const CalculatedDecimals::Sheet*, std::uint32_t> CalculatedDecimals::place_of(const ResultKey& key) const
{
    // Adopted in the results' order, ascending by sheet id.
    auto sheet = detail::sheet_lower_bound(m_sheets, key.sheet_id);
    // The lower bound may land on the next higher sheet id, so the id itself is checked too.
    if (sheet == m_sheets.end() || sheet->id != key.sheet_id)
        return {nullptr, 0};
    const std::uint32_t id = sheet->keys->find(key.row, key.column);
    return id == detail::SheetResultKeys::none ? std::pair<const Sheet*, std::uint32_t>{nullptr, 0}
                                               : std::pair<const Sheet*, std::uint32_t>{&*sheet, id};
}

std::pair<CalculatedDecimals::Sheet*, std::uint32_t> CalculatedDecimals::place_of(const ResultKey& key)
{
    const auto [sheet, id] = std::as_const(*this).place_of(key);
    return {const_cast<Sheet*>(sheet), id};
}

CalculatedDecimals::Slab& CalculatedDecimals::writable_slab(Sheet& sheet, std::uint32_t id)
{
    const std::size_t slab = id / Slab::capacity;
    // Gaps are filled with empty slabs to keep index and id in step: writing id 3000 to a sheet
    // with one slab adds slabs 1 and 2.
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
            // Indexes are renumbered as decimals are copied: if slots still name 0 and 2 of three,
            // they become 0 and 1.
            copy->words[at] = copy->whole.size() - 1;
        }
        sheet.slabs[slab] = std::move(copy);
    }
    return *sheet.slabs[slab];
}

void CalculatedDecimals::write(Sheet& sheet, std::uint32_t id, const Decimal& value)
{
    if (writable_slab(sheet, id).write(id % Slab::capacity, value))
        ++m_dense;
}

bool CalculatedDecimals::all_found_in(const CalculatedDecimals& other) const
{
    for (const Sheet& sheet : m_sheets)
        for (std::uint32_t id = 0; id < sheet.keys->size(); ++id) {
            const std::size_t slab = id / Slab::capacity;
            // Higher ids fall in this slab or later ones, so none of the sheet's remaining ids can
            // hold a decimal.
            if (slab >= sheet.slabs.size())
                break;
            const std::optional<Decimal> held = sheet.slabs[slab]->find(id % Slab::capacity);
            if (!held)
                continue;
            const auto [row, column] = sheet.keys->cell(id);
            // The lookup goes by cell, not id, because the other side may hold the same cell under
            // another id or in a side map.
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

} // namespace brindlex::calculation
