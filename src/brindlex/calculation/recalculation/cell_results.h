// The kept results of a calculation, one compact slot per formula cell: each
// sheet's formula cells get dense ids in key order (found through the sheet's
// rows), and a result is a tag and an 8-byte word (a number, a logical, an
// error code) or, for a text or an issue, the place of the full result beside
// its slab. Copies share the keys and the slabs; a write copies the one slab
// it changes, so an edit that replaces ten results costs those slabs, not a
// copy of every result. A cell no sheet's ids hold (written out of order)
// goes to an ordered side map, and reads merge both in key order.
#pragma once

#include "brindlex/calculation/eval/slot_tags.h"
#include "brindlex/calculation/recalculation/calculation_issue.h"
#include "brindlex/common/chunked_map.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/cell_location.h"

#include <algorithm>
#include <cassert>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace brindlex::calculation {

/// A calculated cell: sheet id, row, column.
using ResultKey = workbook::SheetCell;

/// A calculated value, or the one issue that explains why the cell has none.
using CellCalculationResult = std::variant<workbook::CellValue, CalculationIssue>;

namespace detail {

/// The formula cells of one sheet, ascending by (row, column), appended in
/// that order. Dense sheets keep where each row's cells begin and a 2-byte
/// column per cell; a sheet whose cells are spread thinly over its rows (or
/// reach past the 2-byte columns) keeps one word per cell instead.
class SheetResultKeys {
public:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    [[nodiscard]] std::uint32_t size() const
    {
        return static_cast<std::uint32_t>(m_rows ? m_columns.size() : m_words.size());
    }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] bool after_last(std::uint32_t row, std::uint32_t column) const
    {
        if (empty())
            return true;
        // The last row is the one before the end of the starts.
        const std::uint32_t last_row = m_rows ? m_first_row + static_cast<std::uint32_t>(m_starts.size() - 2)
                                              : static_cast<std::uint32_t>(m_words.back() >> 32);
        const std::uint32_t last_column = m_rows ? m_columns.back() : static_cast<std::uint32_t>(m_words.back());
        return row > last_row || (row == last_row && column > last_column);
    }
    /// Appends a cell after every cell held.
    void append(std::uint32_t row, std::uint32_t column)
    {
        if (m_rows && !fits_rows(row, column))
            to_words();
        if (!m_rows) {
            m_words.push_back(word(row, column));
            return;
        }
        if (m_starts.empty()) {
            m_first_row = row;
            m_starts.push_back(0);
        }
        const std::uint32_t count = size();
        while (m_first_row + (m_starts.size() - 1) <= row)
            m_starts.push_back(count);
        m_columns.push_back(static_cast<std::uint16_t>(column));
        ++m_starts.back();
    }
    /// The id of the cell, or `none`.
    [[nodiscard]] std::uint32_t find(std::uint32_t row, std::uint32_t column) const
    {
        if (!m_rows) {
            auto found = std::lower_bound(m_words.begin(), m_words.end(), word(row, column));
            return found != m_words.end() && *found == word(row, column)
                ? static_cast<std::uint32_t>(found - m_words.begin())
                : none;
        }
        if (row < m_first_row || column > std::numeric_limits<std::uint16_t>::max())
            return none;
        const std::size_t offset = std::size_t{row} - m_first_row;
        if (offset + 1 >= m_starts.size())
            return none;
        const std::uint16_t* first = m_columns.data() + m_starts[offset];
        const std::uint16_t* last = m_columns.data() + m_starts[offset + 1];
        const std::uint16_t* found = std::lower_bound(first, last, static_cast<std::uint16_t>(column));
        return found != last && *found == column ? static_cast<std::uint32_t>(found - m_columns.data()) : none;
    }
    /// The first id whose cell is at or after (row, column); size() for none.
    [[nodiscard]] std::uint32_t lower_bound(std::uint32_t row, std::uint32_t column) const
    {
        if (!m_rows) {
            auto found = std::lower_bound(m_words.begin(), m_words.end(), word(row, column));
            return static_cast<std::uint32_t>(found - m_words.begin());
        }
        if (empty() || row < m_first_row)
            return 0;
        const std::size_t offset = std::size_t{row} - m_first_row;
        if (offset + 1 >= m_starts.size())
            return size();
        const std::uint16_t* first = m_columns.data() + m_starts[offset];
        const std::uint16_t* last = m_columns.data() + m_starts[offset + 1];
        if (column > std::numeric_limits<std::uint16_t>::max())
            return static_cast<std::uint32_t>(last - m_columns.data());
        const std::uint16_t* found = std::lower_bound(first, last, static_cast<std::uint16_t>(column));
        return static_cast<std::uint32_t>(found - m_columns.data());
    }
    /// The cell of an id.
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> cell(std::uint32_t id) const
    {
        if (!m_rows)
            return {static_cast<std::uint32_t>(m_words[id] >> 32), static_cast<std::uint32_t>(m_words[id])};
        return {row_of(id), m_columns[id]};
    }
    /// The row of an id.
    [[nodiscard]] std::uint32_t row_of(std::uint32_t id) const
    {
        if (!m_rows)
            return static_cast<std::uint32_t>(m_words[id] >> 32);
        auto found = std::upper_bound(m_starts.begin(), m_starts.end(), id);
        return m_first_row + static_cast<std::uint32_t>(found - m_starts.begin() - 1);
    }
    /// The row of an id at or after the id whose row is `row`, stepped from
    /// there: a walk in id order costs no search.
    [[nodiscard]] std::uint32_t row_from(std::uint32_t id, std::uint32_t row) const
    {
        if (!m_rows)
            return static_cast<std::uint32_t>(m_words[id] >> 32);
        std::size_t offset = std::size_t{row} - m_first_row;
        while (m_starts[offset + 1] <= id)
            ++offset;
        return m_first_row + static_cast<std::uint32_t>(offset);
    }
    /// Gives back the room appending left, where it is more than a quarter
    /// of what is held: a shrink copies the list, and that copy beside the
    /// old one would cost more than the little room it saves.
    void shrink_to_fit()
    {
        shrink_loose(m_starts);
        shrink_loose(m_columns);
        shrink_loose(m_words);
    }
    [[nodiscard]] std::uint32_t column_of(std::uint32_t id) const
    {
        return m_rows ? m_columns[id] : static_cast<std::uint32_t>(m_words[id]);
    }

private:
    /// Rows a sheet may span per cell, beyond a small span, before words are the smaller index.
    static constexpr std::size_t rows_per_cell = 2;
    static constexpr std::size_t small_span = 4096;

    template <typename Item>
    static void shrink_loose(std::vector<Item>& items)
    {
        if (items.capacity() - items.size() > items.size() / 4)
            items.shrink_to_fit();
    }
    [[nodiscard]] static std::uint64_t word(std::uint32_t row, std::uint32_t column)
    {
        return (std::uint64_t{row} << 32) | column;
    }
    [[nodiscard]] bool fits_rows(std::uint32_t row, std::uint32_t column) const
    {
        if (column > std::numeric_limits<std::uint16_t>::max())
            return false;
        if (m_starts.empty())
            return true;
        const std::size_t span = std::size_t{row} - m_first_row + 1;
        return span <= small_span || span <= rows_per_cell * (std::size_t{size()} + 1);
    }
    void to_words()
    {
        std::vector<std::uint64_t> words;
        words.reserve(size() + 1);
        for (std::uint32_t id = 0, row = m_first_row; id < size(); ++id) {
            row = row_from(id, row);
            words.push_back(word(row, m_columns[id]));
        }
        m_words = std::move(words);
        m_starts = {};
        m_columns = {};
        m_rows = false;
    }

    bool m_rows = true;
    std::uint32_t m_first_row = 0;
    /// Per row from m_first_row, the first id of the row; one more at the end.
    std::vector<std::uint32_t> m_starts;
    std::vector<std::uint16_t> m_columns;
    std::vector<std::uint64_t> m_words;
};

/// Where one result lies: a slot's tag and word, or a whole result (a text or
/// an issue beside its slab, an entry of the side map). Two compare as their
/// results do, without either being built.
struct ResultRef {
    /// Text is a run's form alone: the kept results hold a text aside.
    using Tag = SlotTag;
    Tag tag = Tag::Absent;
    std::uint64_t word = 0;
    const CellCalculationResult* whole = nullptr;

    [[nodiscard]] static ResultRef of(const CellCalculationResult& result) { return {Tag::Aside, 0, &result}; }
    [[nodiscard]] CellCalculationResult result() const
    {
        switch (tag) {
        case Tag::Number: return workbook::CellValue::number(std::bit_cast<double>(word));
        case Tag::Logical: return workbook::CellValue::logical(word != 0);
        case Tag::Error: return workbook::CellValue::error(static_cast<workbook::ErrorValue>(word));
        case Tag::Aside: return *whole;
        case Tag::Blank:
        case Tag::Text:
        case Tag::Absent: break;
        }
        return workbook::CellValue::blank();
    }
    friend bool operator==(const ResultRef& left, const ResultRef& right)
    {
        if (left.whole != nullptr || right.whole != nullptr) {
            if (left.whole != nullptr && right.whole != nullptr)
                return *left.whole == *right.whole;
            // A side entry may hold any result: only then is one built.
            return left.result() == right.result();
        }
        if (left.tag != right.tag)
            return false;
        switch (left.tag) {
        // Numbers compare as the cell values do: -0 equals 0, NaN nothing.
        case Tag::Number: return std::bit_cast<double>(left.word) == std::bit_cast<double>(right.word);
        case Tag::Logical:
        case Tag::Error: return left.word == right.word;
        case Tag::Blank:
        case Tag::Absent:
        case Tag::Text:
        case Tag::Aside: break;
        }
        return true;
    }
};

/// The slots of up to `capacity` consecutive ids.
struct ResultSlab {
    static constexpr std::size_t capacity = 1024;
    using Tag = ResultRef::Tag;

    std::vector<std::uint64_t> words;
    std::vector<Tag> tags;
    /// The texts and issues, where an Aside word points; entries no slot
    /// points to any more are counted and dropped once they are many.
    std::vector<CellCalculationResult> aside;
    std::uint32_t unused = 0;

    [[nodiscard]] bool present(std::size_t at) const { return at < tags.size() && tags[at] != Tag::Absent; }
    [[nodiscard]] ResultRef ref(std::size_t at) const
    {
        if (tags[at] == Tag::Aside)
            return ResultRef::of(aside[static_cast<std::size_t>(words[at])]);
        return {static_cast<ResultRef::Tag>(tags[at]), words[at], nullptr};
    }
    [[nodiscard]] CellCalculationResult read(std::size_t at) const
    {
        CellCalculationResult result;
        read_into(at, result);
        return result;
    }
    /// The slot's result written over `result`: a value slot puts a cell
    /// value in place, with no variant moved.
    void read_into(std::size_t at, CellCalculationResult& result) const
    {
        const std::uint64_t word = words[at];
        switch (tags[at]) {
        case Tag::Number: result = workbook::CellValue::number(std::bit_cast<double>(word)); return;
        case Tag::Logical: result = workbook::CellValue::logical(word != 0); return;
        case Tag::Error: result = workbook::CellValue::error(static_cast<workbook::ErrorValue>(word)); return;
        case Tag::Aside: result = aside[static_cast<std::size_t>(word)]; return;
        case Tag::Blank:
        case Tag::Text:
        case Tag::Absent: break;
        }
        result = workbook::CellValue::blank();
    }
    /// Writes the slot; gives whether it was absent.
    bool write(std::size_t at, const CellCalculationResult& result)
    {
        if (at == tags.size()) {
            tags.push_back(Tag::Absent);
            words.push_back(0);
        } else if (at > tags.size()) {
            tags.resize(at + 1, Tag::Absent);
            words.resize(at + 1, 0);
        }
        const bool was_absent = tags[at] == Tag::Absent;
        const auto* value = std::get_if<workbook::CellValue>(&result);
        Tag tag = Tag::Aside;
        std::uint64_t word = 0;
        if (value != nullptr) {
            switch (value->kind()) {
            case workbook::CellValueKind::Blank: tag = Tag::Blank; break;
            case workbook::CellValueKind::Number:
                tag = Tag::Number;
                word = std::bit_cast<std::uint64_t>(value->as_number());
                break;
            case workbook::CellValueKind::Logical:
                tag = Tag::Logical;
                word = value->as_logical() ? 1 : 0;
                break;
            case workbook::CellValueKind::Error:
                tag = Tag::Error;
                word = static_cast<std::uint64_t>(value->as_error());
                break;
            case workbook::CellValueKind::Text: break;
            }
        }
        if (tag == Tag::Aside) {
            if (tags[at] == Tag::Aside) {
                aside[static_cast<std::size_t>(words[at])] = result;
                return was_absent;
            }
            word = aside.size();
            aside.push_back(result);
        } else if (tags[at] == Tag::Aside) {
            drop_aside(at);
        }
        tags[at] = tag;
        words[at] = word;
        return was_absent;
    }
    /// Clears the slot; gives whether it held a result.
    bool erase(std::size_t at)
    {
        if (!present(at))
            return false;
        if (tags[at] == Tag::Aside)
            drop_aside(at);
        tags[at] = Tag::Absent;
        words[at] = 0;
        return true;
    }

private:
    void drop_aside(std::size_t at)
    {
        aside[static_cast<std::size_t>(words[at])] = CellCalculationResult{};
        tags[at] = Tag::Absent;
        if (++unused < 64 || unused * 2 < aside.size())
            return;
        std::vector<CellCalculationResult> kept;
        kept.reserve(aside.size() - unused);
        for (std::size_t slot = 0; slot < tags.size(); ++slot) {
            if (tags[slot] != Tag::Aside)
                continue;
            kept.push_back(std::move(aside[static_cast<std::size_t>(words[slot])]));
            words[slot] = kept.size() - 1;
        }
        aside = std::move(kept);
        unused = 0;
    }
};

/// The first of the sheets, ascending by id, whose id is not before `id`.
template <typename Sheets>
[[nodiscard]] auto sheet_lower_bound(Sheets& sheets, workbook::SheetId id)
{
    return std::lower_bound(sheets.begin(), sheets.end(), id,
        [](const auto& held, workbook::SheetId wanted) { return held.id < wanted; });
}

/// One sheet's ids and slots.
struct ResultSheet {
    workbook::SheetId id = 0;
    std::shared_ptr<SheetResultKeys> keys;
    std::vector<std::shared_ptr<ResultSlab>> slabs;

    [[nodiscard]] bool present(std::uint32_t at) const
    {
        const std::size_t slab = at / ResultSlab::capacity;
        return slab < slabs.size() && slabs[slab]->present(at % ResultSlab::capacity);
    }
    [[nodiscard]] CellCalculationResult read(std::uint32_t at) const
    {
        return slabs[at / ResultSlab::capacity]->read(at % ResultSlab::capacity);
    }
    void read_into(std::uint32_t at, CellCalculationResult& result) const
    {
        slabs[at / ResultSlab::capacity]->read_into(at % ResultSlab::capacity, result);
    }
    /// The slab of an id, written through: copied first while another map shares it.
    [[nodiscard]] ResultSlab& writable_slab(std::uint32_t at)
    {
        const std::size_t slab = at / ResultSlab::capacity;
        while (slabs.size() <= slab)
            slabs.push_back(std::make_shared<ResultSlab>());
        if (!sole_holder(slabs[slab]))
            slabs[slab] = std::make_shared<ResultSlab>(*slabs[slab]);
        return *slabs[slab];
    }
};

} // namespace detail

/// A sorted map from cell to result with the reads of ChunkedMap: find,
/// lower_bound, iteration in key order, content equality. An iterator holds
/// the entry it reads, so the entry stays valid while the iterator does and
/// is not moved.
class CellResults {
public:
    using key_type = ResultKey;
    using mapped_type = CellCalculationResult;
    using value_type = std::pair<ResultKey, CellCalculationResult>;
    using size_type = std::size_t;

private:
    using Side = ChunkedMap<ResultKey, CellCalculationResult>;

public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CellResults::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        /// Whether this is end(), without making an end to compare with.
        [[nodiscard]] bool at_end() const { return dense_at_end() && m_side == m_results->m_side.end(); }
        /// The entry, read out of its slot at the first ask.
        reference operator*() const
        {
            read();
            return m_entry;
        }
        pointer operator->() const
        {
            read();
            return &m_entry;
        }
        /// The entry's key, with no result read.
        [[nodiscard]] const ResultKey& key() const { return m_key; }
        /// The entry's result where it lies, with nothing built.
        [[nodiscard]] detail::ResultRef result_ref() const
        {
            if (m_from_side)
                return detail::ResultRef::of(m_side->second);
            const detail::ResultSheet& held = sheet();
            return held.slabs[m_id / detail::ResultSlab::capacity]->ref(m_id % detail::ResultSlab::capacity);
        }
        const_iterator& operator++()
        {
            if (m_from_side)
                ++m_side;
            else
                step_dense();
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
            return left.m_sheet == right.m_sheet && left.m_id == right.m_id && left.m_side == right.m_side;
        }

    private:
        friend class CellResults;
        const_iterator(const CellResults* results, std::size_t sheet, std::uint32_t id, Side::const_iterator side)
            : m_results(results), m_sheet(sheet), m_id(id), m_side(side)
        {
            skip_absent(false);
            settle();
        }
        /// At a present slot whose row is known.
        const_iterator(const CellResults* results, std::size_t sheet, std::uint32_t id, std::uint32_t row,
            Side::const_iterator side)
            : m_results(results), m_sheet(sheet), m_id(id), m_row(row), m_side(side)
        {
            settle();
        }
        [[nodiscard]] bool dense_at_end() const { return m_sheet == m_results->m_sheets.size(); }
        [[nodiscard]] const detail::ResultSheet& sheet() const { return m_results->m_sheets[m_sheet]; }
        [[nodiscard]] ResultKey dense_key() const
        {
            return ResultKey{sheet().id, m_row, sheet().keys->column_of(m_id)};
        }
        void step_dense()
        {
            ++m_id;
            skip_absent(true);
        }
        /// To the next present slot from m_id on, over sheets, and its row:
        /// stepped from the row before when `stepping` within one sheet.
        void skip_absent(bool stepping)
        {
            while (!dense_at_end()) {
                const detail::ResultSheet& held = sheet();
                const std::uint32_t count = held.keys->size();
                while (m_id < count && !held.present(m_id))
                    ++m_id;
                if (m_id < count) {
                    m_row = stepping ? held.keys->row_from(m_id, m_row) : held.keys->row_of(m_id);
                    return;
                }
                ++m_sheet;
                m_id = 0;
                stepping = false;
            }
            m_id = 0;
        }
        /// Chooses the side or the dense entry, whichever key comes first;
        /// its result is read only when asked for.
        void settle()
        {
            m_read = false;
            const bool side_left = m_side != m_results->m_side.end();
            if (dense_at_end()) {
                m_from_side = side_left;
                if (side_left)
                    m_key = m_side->first;
                return;
            }
            const ResultKey key = dense_key();
            m_from_side = side_left && m_side->first < key;
            m_key = m_from_side ? m_side->first : key;
        }
        void read() const
        {
            if (m_read)
                return;
            m_read = true;
            if (m_from_side) {
                m_entry = *m_side;
                return;
            }
            m_entry.first = m_key;
            sheet().read_into(m_id, m_entry.second);
        }

        const CellResults* m_results = nullptr;
        std::size_t m_sheet = 0;
        std::uint32_t m_id = 0;
        std::uint32_t m_row = 0;
        Side::const_iterator m_side;
        bool m_from_side = false;
        ResultKey m_key;
        mutable bool m_read = false;
        mutable value_type m_entry;
    };
    using iterator = const_iterator;

    CellResults() = default;
    CellResults(std::initializer_list<value_type> entries)
    {
        for (const value_type& entry : entries)
            insert_or_assign(entry.first, entry.second);
    }

    [[nodiscard]] const_iterator begin() const { return const_iterator(this, 0, 0, m_side.begin()); }
    [[nodiscard]] const_iterator end() const { return const_iterator(this, m_sheets.size(), 0, m_side.end()); }
    [[nodiscard]] size_type size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    void clear()
    {
        m_sheets.clear();
        m_side.clear();
        m_size = 0;
    }

    [[nodiscard]] const_iterator find(const ResultKey& key) const
    {
        if (const detail::ResultSheet* sheet = sheet_of(key.sheet_id)) {
            const std::uint32_t id = sheet->keys->find(key.row, key.column);
            if (id != detail::SheetResultKeys::none) {
                if (!sheet->present(id))
                    return end();
                return const_iterator(this, static_cast<std::size_t>(sheet - m_sheets.data()), id, key.row,
                    m_side.empty() ? m_side.end() : m_side.lower_bound(key));
            }
        }
        auto found = m_side.find(key);
        if (found == m_side.end())
            return end();
        return dense_from(key, found);
    }
    [[nodiscard]] const_iterator lower_bound(const ResultKey& key) const { return dense_from(key, m_side.lower_bound(key)); }
    [[nodiscard]] bool contains(const ResultKey& key) const
    {
        if (const detail::ResultSheet* sheet = sheet_of(key.sheet_id)) {
            const std::uint32_t id = sheet->keys->find(key.row, key.column);
            if (id != detail::SheetResultKeys::none)
                return sheet->present(id);
        }
        return m_side.contains(key);
    }
    [[nodiscard]] size_type count(const ResultKey& key) const { return contains(key) ? 1 : 0; }
    /// Where the cell's result lies, Absent when none is held: found by the
    /// cell's id, with no iterator set up, for reads of scattered cells.
    [[nodiscard]] detail::ResultRef find_ref(const ResultKey& key) const
    {
        if (const detail::ResultSheet* sheet = sheet_of(key.sheet_id)) {
            const std::uint32_t id = sheet->keys->find(key.row, key.column);
            if (id != detail::SheetResultKeys::none)
                return sheet->present(id)
                    ? sheet->slabs[id / detail::ResultSlab::capacity]->ref(id % detail::ResultSlab::capacity)
                    : detail::ResultRef{};
        }
        if (m_side.empty())
            return {};
        auto found = m_side.find(key);
        return found == m_side.end() ? detail::ResultRef{} : detail::ResultRef::of(found->second);
    }
    /// The result of a cell held.
    [[nodiscard]] CellCalculationResult at(const ResultKey& key) const
    {
        if (const detail::ResultSheet* sheet = sheet_of(key.sheet_id)) {
            const std::uint32_t id = sheet->keys->find(key.row, key.column);
            if (id != detail::SheetResultKeys::none && sheet->present(id))
                return sheet->read(id);
        }
        return m_side.at(key);
    }

    /// Writes the cell's result: into its slot when a sheet's ids hold it or
    /// it comes after every cell of its sheet, else into the side.
    void insert_or_assign(const ResultKey& key, const CellCalculationResult& result) { put(key, result, true); }
    /// Writes the result of a cell not held yet; gives whether it did.
    bool emplace(const ResultKey& key, const CellCalculationResult& result) { return put(key, result, false); }
    template <typename Hint>
    bool emplace_hint(const Hint&, const ResultKey& key, const CellCalculationResult& result)
    {
        return put(key, result, false);
    }
    /// Appends a cell after every cell of its sheet with no result yet, for a
    /// sheet whose slabs are adopted after (see `adopt_slabs`); gives its id,
    /// or `none` where the cell cannot take the next id.
    std::uint32_t append_key(const ResultKey& key)
    {
        detail::ResultSheet* sheet = writable_sheet_of(key.sheet_id);
        if (sheet == nullptr) {
            auto place = detail::sheet_lower_bound(m_sheets, key.sheet_id);
            place = m_sheets.insert(place,
                detail::ResultSheet{key.sheet_id, std::make_shared<detail::SheetResultKeys>(), {}});
            sheet = &*place;
        }
        if (!sheet->keys->after_last(key.row, key.column) || (!m_side.empty() && m_side.contains(key)))
            return detail::SheetResultKeys::none;
        if (!sole_holder(sheet->keys))
            sheet->keys = std::make_shared<detail::SheetResultKeys>(*sheet->keys);
        const std::uint32_t id = sheet->keys->size();
        sheet->keys->append(key.row, key.column);
        return id;
    }
    /// Takes the slabs of a sheet whose keys were appended and none of whose
    /// cells has a result yet: slab i holds ids from i * ResultSlab::capacity.
    void adopt_slabs(workbook::SheetId id, std::vector<std::shared_ptr<detail::ResultSlab>> slabs)
    {
        detail::ResultSheet* sheet = writable_sheet_of(id);
        assert(sheet != nullptr && sheet->slabs.empty());
        for (const auto& slab : slabs)
            for (const detail::ResultSlab::Tag tag : slab->tags)
                m_size += tag != detail::ResultSlab::Tag::Absent ? 1 : 0;
        sheet->slabs = std::move(slabs);
    }
    /// Each sheet's id and the ids of its cells, for records kept beside the
    /// results under the same ids.
    [[nodiscard]] std::vector<std::pair<workbook::SheetId, std::shared_ptr<const detail::SheetResultKeys>>>
    sheet_keys() const
    {
        std::vector<std::pair<workbook::SheetId, std::shared_ptr<const detail::SheetResultKeys>>> keys;
        keys.reserve(m_sheets.size());
        for (const detail::ResultSheet& sheet : m_sheets)
            keys.emplace_back(sheet.id, sheet.keys);
        return keys;
    }
    /// Gives back the room the keys grew into while they were appended.
    void shrink_to_fit()
    {
        for (detail::ResultSheet& sheet : m_sheets)
            if (sole_holder(sheet.keys))
                sheet.keys->shrink_to_fit();
    }
    size_type erase(const ResultKey& key)
    {
        if (detail::ResultSheet* sheet = writable_sheet_of(key.sheet_id)) {
            const std::uint32_t id = sheet->keys->find(key.row, key.column);
            if (id != detail::SheetResultKeys::none) {
                if (!sheet->present(id))
                    return 0;
                sheet->writable_slab(id).erase(id % detail::ResultSlab::capacity);
                --m_size;
                return 1;
            }
        }
        const size_type erased = m_side.erase(key);
        m_size -= erased;
        return erased;
    }

    friend bool operator==(const CellResults& left, const CellResults& right)
    {
        if (left.size() != right.size())
            return false;
        for (auto first = left.begin(), second = right.begin(); first != left.end(); ++first, ++second)
            if (!(first->first == second->first) || !(first->second == second->second))
                return false;
        return true;
    }

private:
    [[nodiscard]] const detail::ResultSheet* sheet_of(workbook::SheetId id) const
    {
        auto found = detail::sheet_lower_bound(m_sheets, id);
        return found != m_sheets.end() && found->id == id ? &*found : nullptr;
    }
    [[nodiscard]] detail::ResultSheet* writable_sheet_of(workbook::SheetId id)
    {
        return const_cast<detail::ResultSheet*>(std::as_const(*this).sheet_of(id));
    }
    /// The iterator at the first dense cell at or after the key, beside that side position.
    [[nodiscard]] const_iterator dense_from(const ResultKey& key, Side::const_iterator side) const
    {
        auto sheet = detail::sheet_lower_bound(m_sheets, key.sheet_id);
        std::uint32_t id = 0;
        if (sheet != m_sheets.end() && sheet->id == key.sheet_id)
            id = sheet->keys->lower_bound(key.row, key.column);
        return const_iterator(this, static_cast<std::size_t>(sheet - m_sheets.begin()), id, side);
    }
    bool put(const ResultKey& key, const CellCalculationResult& result, bool assign)
    {
        detail::ResultSheet* sheet = writable_sheet_of(key.sheet_id);
        if (sheet != nullptr) {
            // A walk in key order appends: the cell after the last needs no search.
            std::uint32_t id = detail::SheetResultKeys::none;
            if (!sheet->keys->after_last(key.row, key.column)) {
                id = sheet->keys->find(key.row, key.column);
            } else if (m_side.empty() || !m_side.contains(key)) {
                if (!sole_holder(sheet->keys))
                    sheet->keys = std::make_shared<detail::SheetResultKeys>(*sheet->keys);
                id = sheet->keys->size();
                sheet->keys->append(key.row, key.column);
            }
            if (id != detail::SheetResultKeys::none) {
                if (!assign && sheet->present(id))
                    return false;
                if (sheet->writable_slab(id).write(id % detail::ResultSlab::capacity, result))
                    ++m_size;
                return true;
            }
        } else if (!m_side.contains(key)) {
            auto place = detail::sheet_lower_bound(m_sheets, key.sheet_id);
            place = m_sheets.insert(place, detail::ResultSheet{key.sheet_id,
                                                 std::make_shared<detail::SheetResultKeys>(), {}});
            place->keys->append(key.row, key.column);
            place->writable_slab(0).write(0, result);
            ++m_size;
            return true;
        }
        const size_type before = m_side.size();
        if (assign)
            m_side.insert_or_assign(key, result);
        else if (!m_side.emplace(key, result).second)
            return false;
        m_size += m_side.size() - before;
        return true;
    }

    /// Ascending by sheet id.
    std::vector<detail::ResultSheet> m_sheets;
    Side m_side;
    size_type m_size = 0;
};

} // namespace brindlex::calculation
