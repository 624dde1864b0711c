// The references of a template's text, the text written at an offset, and
// what a cell of the run shows of its template.
#include "brindlex/workbook/detail/formula_template.h"

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/detail/formula_record.h"

#include <bit>
#include <cassert>
#include <charconv>

namespace brindlex::workbook::detail {

namespace {

/// Bytes a name or a reference is made of; bytes past ASCII belong to names.
bool is_name_byte(char byte)
{
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x80 || (value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z') ||
           (value >= '0' && value <= '9') || byte == '_' || byte == '.' || byte == '\\' || byte == '$' || byte == '?';
}

/// The cell the run names when it is written as a cell is written back:
/// optional "$", one to three upper-case letters, optional "$", a row
/// without leading zeros, all inside the grid.
std::optional<TemplateReference> written_cell(std::string_view run)
{
    TemplateReference cell;
    std::size_t at = 0;
    if (at < run.size() && run[at] == '$') {
        cell.column_absolute = true;
        ++at;
    }
    const std::size_t letters_start = at;
    while (at < run.size() && run[at] >= 'A' && run[at] <= 'Z' && at - letters_start < 3) {
        cell.column = cell.column * 26 + static_cast<std::uint32_t>(run[at] - 'A' + 1);
        ++at;
    }
    if (at == letters_start || cell.column > max_column)
        return std::nullopt;
    if (at < run.size() && run[at] == '$') {
        cell.row_absolute = true;
        ++at;
    }
    if (at >= run.size() || run[at] < '1' || run[at] > '9' || run.size() - at > 7)
        return std::nullopt;
    for (; at < run.size(); ++at) {
        if (run[at] < '0' || run[at] > '9')
            return std::nullopt;
        cell.row = cell.row * 10 + static_cast<std::uint32_t>(run[at] - '0');
    }
    if (cell.row > max_row)
        return std::nullopt;
    return cell;
}

/// Writes the cell moved by the offset as the text shift writes it; false
/// when it leaves the grid.
bool append_moved(std::string& out, const TemplateReference& cell, std::int64_t rows, std::int64_t columns)
{
    const std::int64_t column = std::int64_t{cell.column} + (cell.column_absolute ? 0 : columns);
    const std::int64_t row = std::int64_t{cell.row} + (cell.row_absolute ? 0 : rows);
    if (column < 1 || column > max_column || row < 1 || row > max_row)
        return false;
    if (cell.column_absolute)
        out += '$';
    append_column_letters(out, static_cast<std::uint32_t>(column));
    if (cell.row_absolute)
        out += '$';
    char digits[12];
    const auto written = std::to_chars(digits, digits + sizeof digits, row);
    out.append(digits, written.ptr);
    return true;
}

/// A saved positive zero: what a package written without calculating holds
/// for every formula.
bool is_saved_zero(const CellValue& value)
{
    return value.kind() == CellValueKind::Number && std::bit_cast<std::uint64_t>(value.as_number()) == 0;
}

/// Missing or a saved zero both, compared by their bits.
bool same_saved_result(const SavedResult& left, const SavedResult& right)
{
    if (left.index() != right.index())
        return false;
    const auto* value = std::get_if<CellValue>(&left);
    return value == nullptr || (is_saved_zero(*value) && is_saved_zero(std::get<CellValue>(right)));
}

/// Whether the two texts have the same bytes outside the runs a reference
/// may be written in: what moving a text along a row keeps.
bool same_outside_references(std::string_view left, std::string_view right)
{
    std::size_t at_left = 0;
    std::size_t at_right = 0;
    while (true) {
        while (at_left < left.size() && is_name_byte(left[at_left]))
            ++at_left;
        while (at_right < right.size() && is_name_byte(right[at_right]))
            ++at_right;
        if (at_left == left.size() || at_right == right.size())
            return at_left == left.size() && at_right == right.size();
        if (left[at_left++] != right[at_right++])
            return false;
    }
}

} // namespace

TemplateText::TemplateText(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const char byte = text[at];
        if (byte == '"' || byte == '\'') {
            // A string literal or a quoted sheet name, doubled quotes inside.
            ++at;
            while (at < text.size()) {
                if (text[at] == byte && (at + 1 >= text.size() || text[at + 1] != byte)) {
                    ++at;
                    break;
                }
                at += text[at] == byte ? 2 : 1;
            }
            continue;
        }
        if (!is_name_byte(byte)) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && is_name_byte(text[end]))
            ++end;
        // A name such as LOG10 before "(" is a function's, not a cell.
        if (end >= text.size() || text[end] != '(') {
            if (auto cell = written_cell(text.substr(at, end - at))) {
                cell->start = static_cast<std::uint32_t>(at);
                cell->end = static_cast<std::uint32_t>(end);
                m_references.push_back(*cell);
            }
        }
        at = end;
    }
}

bool TemplateText::write_moved(std::string_view text, std::int64_t rows, std::int64_t columns, std::string& out) const
{
    out.clear();
    std::size_t from = 0;
    for (const TemplateReference& reference : m_references) {
        out.append(text.substr(from, reference.start - from));
        if (!append_moved(out, reference, rows, columns))
            return false;
        from = reference.end;
    }
    out.append(text.substr(from));
    return true;
}

bool TemplateText::matches_moved(std::string_view text, std::int64_t rows, std::int64_t columns,
                                 std::string_view candidate) const
{
    std::size_t at = 0;
    std::size_t from = 0;
    std::string moved;
    auto continues_with = [&](std::string_view expected) {
        if (expected.size() > candidate.size() - at || candidate.substr(at, expected.size()) != expected)
            return false;
        at += expected.size();
        return true;
    };
    for (const TemplateReference& reference : m_references) {
        if (!continues_with(text.substr(from, reference.start - from)))
            return false;
        moved.clear();
        if (!append_moved(moved, reference, rows, columns) || !continues_with(moved))
            return false;
        from = reference.end;
    }
    return continues_with(text.substr(from)) && at == candidate.size();
}

void FormulaTemplate::write_text_at(std::uint32_t row, std::uint32_t column, std::string& out) const
{
    [[maybe_unused]] const bool written =
        pieces.write_moved(text.view(), std::int64_t{row} - anchor_row, std::int64_t{column} - anchor_column, out);
    assert(written && "a cell of the run has its text at its offset");
}

FormulaTemplate* TemplateCandidates::candidate_template(Candidate& candidate, std::uint32_t column,
                                                       const FormulaCell& formula, std::string_view text, bool across)
{
    if (candidate.row == 0 || !(candidate.kind == formula.kind) ||
        !same_saved_result(candidate.saved, formula.saved_result))
        return nullptr;
    // Only the candidate's characters are compared before its template is
    // made, so a column or row of distinct formulas never builds one: down a
    // column a moved text keeps its first byte, and along a row every byte
    // outside its references.
    if (candidate.shared == nullptr) {
        if (candidate.text.empty() ||
            (across ? !same_outside_references(candidate.text, text) : candidate.text.front() != text.front()))
            return nullptr;
        candidate.shared =
            new FormulaTemplate(candidate.row, column, SharedText(candidate.text), candidate.kind, candidate.saved);
    }
    return candidate.shared;
}

FormulaTemplate* TemplateCandidates::joined_template(std::uint32_t row, std::uint32_t column,
                                                     const FormulaCell& formula, std::string_view text,
                                                     FormulaTemplate& shared)
{
    if ((row == shared.anchor_row && column == shared.anchor_column) || !(shared.kind == formula.kind) ||
        !same_saved_result(shared.saved, formula.saved_result) ||
        !shared.pieces.matches_moved(shared.text.view(), std::int64_t{row} - shared.anchor_row,
                                     std::int64_t{column} - shared.anchor_column, text))
        return nullptr;
    set_last(column, &shared);
    shared.retain();
    return &shared;
}

void TemplateCandidates::set_last(std::uint32_t column, FormulaTemplate* shared)
{
    if (column >= m_columns.size())
        m_columns.resize(std::size_t{column} + 1);
    Candidate& candidate = m_columns[column];
    if (candidate.last == shared)
        return;
    if (shared != nullptr)
        shared->retain();
    if (candidate.last != nullptr)
        candidate.last->release();
    candidate.last = shared;
}

FormulaTemplate* TemplateCandidates::joined(std::uint32_t row, std::uint32_t column, const FormulaCell& formula,
                                            std::string_view text)
{
    if (column < m_columns.size()) {
        // Down a column: the template the formula above joined, else the
        // column's candidate's.
        Candidate& own = m_columns[column];
        if (own.last != nullptr)
            if (FormulaTemplate* taken = joined_template(row, column, formula, text, *own.last))
                return taken;
        if (own.row != row) {
            FormulaTemplate* shared = candidate_template(own, column, formula, text, false);
            if (shared != nullptr && shared != own.last)
                if (FormulaTemplate* taken = joined_template(row, column, formula, text, *shared))
                    return taken;
        }
    }
    // Along a row: the template of the formula stored last in the column to
    // the left, or of its candidate.
    if (column == 0 || column - 1 >= m_columns.size())
        return nullptr;
    Candidate& beside = m_columns[column - 1];
    FormulaTemplate* shared =
        beside.last != nullptr ? beside.last : candidate_template(beside, column - 1, formula, text, true);
    if (shared == nullptr)
        return nullptr;
    return joined_template(row, column, formula, text, *shared);
}

void TemplateCandidates::note(std::uint32_t row, std::uint32_t column, std::string_view text,
                              const FormulaCell& formula)
{
    if (column >= m_columns.size())
        m_columns.resize(std::size_t{column} + 1);
    set_last(column, nullptr);
    Candidate& candidate = m_columns[column];
    if (candidate.shared != nullptr)
        candidate.shared->release();
    candidate.shared = nullptr;
    candidate.row = row;
    candidate.text.assign(text);  // keeps the column's buffer
    candidate.kind = formula.kind;
    candidate.saved = formula.saved_result;
}

FormulaTemplate* TemplateCandidates::find_group(std::uint64_t anchor) const
{
    const auto found = m_groups.find(anchor);
    return found == m_groups.end() ? nullptr : found->second;
}

FormulaTemplate* TemplateCandidates::add_group(std::uint64_t anchor, FormulaTemplate* shared)
{
    auto [slot, inserted] = m_groups.try_emplace(anchor, shared);
    assert(inserted && "a group's template is made once");
    (void)inserted;
    return slot->second;
}

void TemplateCandidates::clear()
{
    for (Candidate& candidate : m_columns) {
        if (candidate.shared != nullptr)
            candidate.shared->release();
        if (candidate.last != nullptr)
            candidate.last->release();
    }
    m_columns.clear();
    for (auto& [anchor, shared] : m_groups)
        shared->release();
    m_groups.clear();
    m_last_group_template = nullptr;
}

bool may_join_template(const FormulaCell& formula, std::optional<std::string_view> text)
{
    if (formula.calculate_always)
        return false;
    if (const auto* value = std::get_if<CellValue>(&formula.saved_result);
        value != nullptr && !is_saved_zero(*value))
        return false;
    if (std::holds_alternative<SavedResultInvalid>(formula.saved_result))
        return false;
    if (const auto* shared = std::get_if<SharedFormula>(&formula.kind); shared != nullptr && shared->range)
        return false;
    if (!std::holds_alternative<NormalFormula>(formula.kind) && !std::holds_alternative<SharedFormula>(formula.kind))
        return false;
    const std::string_view written = formula.text ? formula.text->view() : text.value_or(std::string_view());
    return !written.empty() && written.size() < SharedText::long_text_bytes;
}

} // namespace brindlex::workbook::detail

namespace brindlex::workbook {

bool CellView::has_formula_text() const
{
    assert(is_formula() && "a literal cell has no formula");
    if (detail::formula_form(*m_record) == detail::FormulaForm::Template)
        return true;
    // Only a template's text is written into the buffer.
    std::string unused;
    return formula_text(unused).has_value();
}

std::optional<FormulaTemplateView> CellView::formula_template() const
{
    assert(is_formula() && "a literal cell has no formula");
    if (detail::formula_form(*m_record) != detail::FormulaForm::Template)
        return std::nullopt;
    const detail::FormulaTemplate& shared = detail::record_template(*m_record);
    return FormulaTemplateView{&shared, shared.anchor_row, shared.anchor_column, shared.text.view(),
                               shared.pieces.references()};
}

} // namespace brindlex::workbook

namespace brindlex::workbook {

detail::FormulaTemplate* CellStore::group_template(const detail::CellRecord& record, const FormulaCell& formula,
                                                   std::string_view text)
{
    const auto* follower = std::get_if<SharedFormula>(&formula.kind);
    if (follower == nullptr || follower->range || !follower->anchor)
        return nullptr;
    // The anchor's text is read once a group, from the anchor stored before
    // its followers; an anchor of another group, or none, gives none.
    const auto read_anchor = [&]() -> std::optional<SharedText> {
        const std::optional<CellView> anchor = find(follower->anchor->row, follower->anchor->column);
        if (!anchor || !anchor->is_formula() || !anchor->formula_kind_is<SharedFormula>())
            return std::nullopt;
        const FormulaCell stored = anchor->formula();
        const auto* group = std::get_if<SharedFormula>(&stored.kind);
        if (group == nullptr || !group->range || group->group_index != follower->group_index || !stored.text)
            return std::nullopt;
        return stored.text->shared();
    };
    return m_template_candidates->joined_group(record.row, record.column, formula, text, *follower->anchor,
                                               read_anchor);
}

} // namespace brindlex::workbook
