// The cell store of a sheet: its records in key order, the number formats
// they share, and the cell operations on them.
#include "brindlex/workbook/sheet.h"

#include "brindlex/workbook/detail/formula_record.h"
#include "brindlex/workbook/detail/formula_template.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <tuple>
#include <vector>

namespace brindlex::workbook {

using detail::CellRecord;
using detail::CellTag;

// Holds a sheet's cells as compact records in key order, each naming its number format by a
// position in m_formats and, for text, owning a reference through its payload. Writes build a
// record first, then place it in m_records and report the change through touch or add_new_record;
// a replaced or removed record has its payload released last. Position 0 of m_formats is the
// default format from construction on, and format lookup relies on it being there.
CellStore::CellStore() : m_formats{NumberFormat{}} {}

CellStore::~CellStore() = default;

// The body sits out of line because delete needs the complete type, while a holder of the pointer
// can do with a declaration.
void detail::TemplateCandidatesRelease::operator()(TemplateCandidates* candidates) const noexcept
{
    delete candidates;
}

// The template candidates are not copied, so the new store starts without any.
CellStore::CellStore(const CellStore& other)
    : m_records(other.m_records),
      m_formats(other.m_formats),
      m_format_positions(other.m_format_positions),
      m_last_format(other.m_last_format),
      m_revisions(other.m_revisions),
      m_kept(other.m_kept)
{
}

CellStore& CellStore::operator=(const CellStore& other)
{
    if (this != &other) {
        m_records = other.m_records;
        // Candidates gathered for the old records must not outlive them; the result matches a
        // freshly copied store.
        m_template_candidates.reset();
        m_formats = other.m_formats;
        m_format_positions = other.m_format_positions;
        m_last_format = other.m_last_format;
        m_revisions = other.m_revisions;
        m_kept = other.m_kept;
    }
    return *this;
}

CellStore::CellStore(CellStore&& other) noexcept
    : m_records(std::move(other.m_records)),
      m_template_candidates(std::move(other.m_template_candidates)),
      m_formats(std::move(other.m_formats)),
      m_format_positions(std::move(other.m_format_positions)),
      m_last_format(other.m_last_format),
      m_revisions(std::move(other.m_revisions)),
      m_kept(std::move(other.m_kept))
{
    // format_index reads m_formats at m_last_format without a fallback, so the moved-from store
    // gets its default format and position 0 back and can take cells again.
    other.m_formats = {NumberFormat{}};
    other.m_format_positions.clear();
    other.m_last_format = 0;
}

CellStore& CellStore::operator=(CellStore&& other) noexcept
{
    // Without this test a self-move would reach the resets below and wipe the formats that the
    // store's own records point to.
    if (this != &other) {
        m_records = std::move(other.m_records);
        m_template_candidates = std::move(other.m_template_candidates);
        m_formats = std::move(other.m_formats);
        m_format_positions = std::move(other.m_format_positions);
        m_last_format = other.m_last_format;
        m_revisions = std::move(other.m_revisions);
        m_kept = std::move(other.m_kept);
        other.m_formats = {NumberFormat{}};
        other.m_format_positions.clear();
        other.m_last_format = 0;
    }
    return *this;
}

std::uint32_t CellStore::format_index(const NumberFormat& number_format)
{
    // Cells come in runs of one format (a column of dates, a block of one
    // style): the position given last is tried first, so a run costs one
    // comparison. Formats are distinct, so a match is the position the search
    // would find. The id and kind reject most other formats before the whole
    // format is compared, and a miss goes on to the search at once.
    assert(m_last_format < m_formats.size() && "the last position is one of this store's formats");
    const NumberFormat& last = m_formats[m_last_format];
    if (last.id != number_format.id || last.kind != number_format.kind || !(last == number_format))
        return find_format_index(number_format);
    return m_last_format;
}

// Remembers the position it gives as the one format_index tries first.
std::uint32_t CellStore::find_format_index(const NumberFormat& number_format)
{
    // The default format returns here before the map is consulted, so it gets no map entry and no
    // second position.
    if (number_format == m_formats[0])
        return m_last_format = 0;
    // A sheet uses few formats: finding one among the first few is cheaper
    // than building the map key, which copies the format code.
    std::size_t scanned = std::min<std::size_t>(m_formats.size(), 16);
    for (std::size_t position = 1; position < scanned; ++position) {
        if (m_formats[position] == number_format)
            return m_last_format = static_cast<std::uint32_t>(position);
    }
    auto key = std::make_tuple(number_format.id, number_format.code, number_format.kind);
    // The current size is the position the format will have once pushed: with 20 formats stored, a
    // new one gets 20. A key already present keeps its position and nothing is added.
    auto [position, inserted] = m_format_positions.try_emplace(std::move(key), static_cast<std::uint32_t>(m_formats.size()));
    if (inserted)
        m_formats.push_back(number_format);
    return m_last_format = position->second;
}

// Builds a record that is not yet in the store but may already own a text reference, so the caller
// must store it or release its payload. Looking up the format can also add one to m_formats.
// buffered_text matters only for formulas.
CellRecord CellStore::make_record(std::uint32_t row, std::uint32_t column, CellContent content,
                                  const NumberFormat& number_format, std::optional<std::string_view> buffered_text)
{
    CellRecord record{};
    record.row = row;
    // Columns up to 16384 fit in 16 bits; a larger one would lose its high bits, so the caller
    // must pass a column within the sheet.
    record.column = static_cast<std::uint16_t>(column);
    record.format = format_index(number_format);
    if (auto* formula = std::get_if<FormulaCell>(&content)) {
        record.tag = CellTag::Formula;
        make_formula_record(record, *formula, buffered_text);
        return record;
    }
    CellValue& value = std::get<CellValue>(content);
    switch (value.kind()) {
    case CellValueKind::Number: {
        record.tag = CellTag::Number;
        double number = value.as_number();
        // Copying the bytes avoids treating the payload as a double object, whatever its
        // alignment.
        std::memcpy(record.payload, &number, sizeof(number));
        break;
    }
    case CellValueKind::Text: {
        record.tag = CellTag::Text;
        // The local copy holds its own reference, and into_raw hands that one to the record, which
        // keeps the text alive after content is gone.
        SharedText text = value.as_text();
        detail::set_payload_pointer(record, text.into_raw());
        break;
    }
    case CellValueKind::Logical:
        record.tag = CellTag::Logical;
        record.small = value.as_logical() ? 1 : 0;
        break;
    case CellValueKind::Error:
        record.tag = CellTag::Error;
        record.small = static_cast<std::uint8_t>(value.as_error());
        break;
    case CellValueKind::Blank: assert(false && "a blank literal is never stored"); break;
    }
    return record;
}

std::optional<CellView> CellStore::find(std::uint32_t row, std::uint32_t column) const
{
    const CellRecord* record = m_records.find(cell_key(row, column));
    if (!record)
        return std::nullopt;
    // The view is built on a pointer into m_records, not on a copied record, so do not hold it
    // across an edit.
    return CellView(this, record);
}

bool CellStore::contains(std::uint32_t row, std::uint32_t column) const
{
    return m_records.find(cell_key(row, column)) != nullptr;
}

void CellStore::set(std::uint32_t row, std::uint32_t column, CellContent content, const NumberFormat& number_format)
{
    CellRecord record = make_record(row, column, std::move(content), number_format);
    auto [slot, inserted] = m_records.insert(record.key(), record);
    // Runs before the release below, while the old record and its payload are still intact; a null
    // pointer says the cell is new.
    touch(record, inserted ? nullptr : slot);
    if (!inserted) {
        // The old record's reference must be given up before the slot is overwritten, or nothing
        // could release it later.
        detail::CellPayloads::release(*slot);
        *slot = record;
    }
}

bool CellStore::insert(std::uint32_t row, std::uint32_t column, CellContent content, const NumberFormat& number_format)
{
    // Tested before the record is built, so a refused cell takes no text reference and adds no
    // format.
    if (contains(row, column))
        return false;
    CellRecord record = make_record(row, column, std::move(content), number_format);
    add_new_record(record);
    return true;
}

// As insert, but the formula's characters come apart from the FormulaCell and travel to
// make_formula_record as buffered_text.
bool CellStore::insert_formula(std::uint32_t row, std::uint32_t column, FormulaCell formula, std::string_view text,
                               const NumberFormat& number_format)
{
    assert(!formula.text && "the text comes as characters");
    if (contains(row, column))
        return false;
    CellRecord record = make_record(row, column, std::move(formula), number_format, text);
    add_new_record(record);
    return true;
}

// Copies the cells of other from first to last in key order and returns the bounds of what was
// copied, or nothing for an empty run. positions maps other's format positions to this store's,
// with UINT32_MAX for those not met yet; a caller may pass it again for further runs, but only
// between the same two stores.
std::optional<CellStore::Bounds> CellStore::append_run_of(const CellStore& other, CellAddress first, CellAddress last,
                                                          std::vector<std::uint32_t>& positions)
{
    // Formats new to this store are added as their first copied cells meet them.
    if (positions.size() < other.m_formats.size())
        positions.resize(other.m_formats.size(), UINT32_MAX);
    std::optional<Bounds> copied;
    const std::uint64_t last_key = cell_key(last.row, last.column);
    other.m_records.for_each_from(cell_key(first.row, first.column), [&](const CellRecord& record) {
        // The run follows row-then-column order and is not a rectangle: from B1 to A3 it takes all
        // of row 2. Returning false ends the walk.
        if (record.key() > last_key)
            return false;
        CellRecord copy = record;
        std::uint32_t& position = positions[record.format];
        if (position == UINT32_MAX)
            position = format_index(other.m_formats[record.format]);
        copy.format = position;
        // Both records now point to the same payload, so the copy needs a reference of its own;
        // otherwise releasing one would pull the text from under the other.
        detail::CellPayloads::retain(copy);
        // The copied cells come after this store's.
        add_new_record(copy);
        if (!copied)
            copied = Bounds{record.row, record.column, record.row, record.column};
        copied->first_column = std::min(copied->first_column, static_cast<std::uint32_t>(record.column));
        copied->last_column = std::max(copied->last_column, static_cast<std::uint32_t>(record.column));
        // Rows only rise along the walk, so the latest is the last, while columns need min and
        // max: C1 then A2 gives rows 1 to 2 and columns 1 to 3.
        copied->last_row = record.row;
        return true;
    });
    return copied;
}

bool CellStore::remove(std::uint32_t row, std::uint32_t column)
{
    CellRecord removed;
    // The erased record is handed out in removed, so its payload can still be released after touch
    // has seen it.
    if (!m_records.erase(cell_key(row, column), removed))
        return false;
    touch(removed);
    detail::CellPayloads::release(removed);
    return true;
}

// Compares whole cells, not records, because equal stores may number their formats differently and
// hold equal texts at different addresses. Revisions play no part.
bool operator==(const CellStore& left, const CellStore& right)
{
    // Equal sizes also keep the index into left_cells within bounds below.
    if (left.size() != right.size())
        return false;
    std::vector<Cell> left_cells;
    left_cells.reserve(left.size());
    left.for_each([&](CellView cell) { left_cells.push_back(cell.to_cell()); });
    std::size_t index = 0;
    bool equal = true;
    right.for_each([&](CellView cell) {
        // The walk goes on after a mismatch, but the flag spares the remaining cells from being
        // expanded and compared.
        if (equal && !(left_cells[index] == cell.to_cell()))
            equal = false;
        ++index;
    });
    return equal;
}

CellKeySet::CellKeySet(const CellKeySet& other) = default;

CellKeySet& CellKeySet::operator=(const CellKeySet& other) = default;

// Both sets are walked in the same order, so equal sets give the same key at each position.
bool operator==(const CellKeySet& left, const CellKeySet& right)
{
    if (left.size() != right.size())
        return false;
    std::vector<std::uint64_t> keys;
    keys.reserve(left.size());
    left.for_each([&](std::uint32_t row, std::uint32_t column) { keys.push_back(cell_key(row, column)); });
    std::size_t index = 0;
    bool equal = true;
    // After a mismatch the short circuit stops index from advancing, which does no harm since
    // equal stays false.
    right.for_each([&](std::uint32_t row, std::uint32_t column) { equal = equal && keys[index++] == cell_key(row, column); });
    return equal;
}

} // namespace brindlex::workbook
