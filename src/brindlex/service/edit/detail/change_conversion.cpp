// The conversion of a batch's changes, one at a time in change order, against
// the sheets and defined names as the changes converted so far leave them.
#include "brindlex/service/edit/detail/change_conversion.h"

#include "brindlex/calculation/formula/formula_language.h"
#include "brindlex/common/common.h"
#include "brindlex/common/detail_text.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/defined_name_index.h"
#include "brindlex/workbook/edit_limits.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/table.h"
#include "brindlex/workbook/validation_error.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace brindlex::service {

namespace {

using workbook::ValidationError;
using workbook::ValidationErrorKind;
using Operations = std::vector<draft::EditOperation>;

// The result of a conversion step: the value, or the error already in the form the boundary
// reports. BX_TRY passes such an error up through the steps, so the first one ends the batch.
template <typename T>
using Converted = std::expected<T, InteropError>;

/// A model rule broken by a change, as the boundary reports it.
template <typename T>
Converted<T> validated(std::expected<T, ValidationError> result)
{
    // The model's checks fail with a ValidationError while the steps here return an InteropError;
    // wrapping a check in this call lets BX_TRY pass its failure on.
    if (!result)
        return std::unexpected(interop_error_from_validation(result.error()));
    return std::move(*result);
}

Converted<void> validated(std::expected<void, ValidationError> result)
{
    if (!result)
        return std::unexpected(interop_error_from_validation(result.error()));
    return {};
}

// For the rules tested in this file itself. It returns a bare std::unexpected, which converts to
// any Converted type, so functions with different results can all return it directly.
std::unexpected<InteropError> refused(ValidationError error)
{
    return std::unexpected(interop_error_from_validation(error));
}

/// The sheets as this conversion sees them: the workbook's names and ids,
/// then the additions and renames of the changes converted so far.
class SheetIndex {
public:
    // The highest id is taken from the sheets, not from their number: with ids 1 and 4 the next
    // added sheet gets 5, not 3.
    explicit SheetIndex(const workbook::WorkbookModel& workbook)
    {
        m_names.reserve(workbook.sheets.size());
        for (const workbook::Sheet& sheet : workbook.sheets) {
            m_ids.emplace(sheet.name.key, sheet.id);
            m_names.emplace_back(sheet.id, sheet.name.display);
            m_highest = std::max(m_highest, sheet.id);
        }
    }

    /// The text is keyed as given: a leading or trailing blank is part of the name.
    [[nodiscard]] Converted<workbook::SheetId> resolve(std::string_view name)
    {
        // Batches mostly name one sheet over and over: the last text resolved
        // is remembered until the index changes.
        if (m_last_id != 0 && name == m_last_text)
            return m_last_id;
        // The remembered text is compared exactly, while this lookup goes by key. After "Sheet1",
        // the text "sheet1" misses the shortcut but still finds the same sheet here.
        auto found = m_ids.find(workbook::name_key(name));
        if (found == m_ids.end())
            return std::unexpected(not_found(name));
        // Only a successful lookup is remembered, so an unknown name is looked up again each time
        // and cannot return an id left from before.
        m_last_text.assign(name);
        m_last_id = found->second;
        return found->second;
    }

    /// The sheet-adding rule: a free name, an id left to allocate.
    [[nodiscard]] Converted<void> add(const workbook::SheetName& name)
    {
        // The three refusals come before any member is changed, so a refused sheet leaves the
        // index as it was. A taken name is reported ahead of exhausted ids, and those ahead of the
        // sheet count.
        if (auto taken = m_ids.find(name.key); taken != m_ids.end())
            return std::unexpected(change_invalid_error(name_taken_detail("added", name.display, taken->second)));
        // Without this test the increment below would wrap to 0, the value that m_last_id keeps
        // for "nothing remembered".
        if (m_highest == std::numeric_limits<workbook::SheetId>::max())
            return std::unexpected(interop_error(InteropCode::SheetIdExhausted));
        BX_TRY(validated(workbook::check_sheet_count(m_names.size() + 1)));
        ++m_highest;
        // The AddSheet operation carries only the name, while later changes of the batch refer to
        // the new sheet by the id entered here. Applying the operations must therefore give the
        // sheet this same id, the highest so far plus one.
        m_ids.emplace(name.key, m_highest);
        m_names.emplace_back(m_highest, name.display);
        m_last_id = 0;
        return {};
    }

    /// The renaming rule; `old_text` is the text the sheet was found under.
    [[nodiscard]] Converted<void> rename(workbook::SheetId sheet_id, std::string_view old_text,
                                         const workbook::SheetName& new_name)
    {
        // A key held by the sheet itself does not count as taken, so "data" can be renamed to
        // "Data".
        auto taken = m_ids.find(new_name.key);
        if (taken != m_ids.end() && taken->second != sheet_id)
            return std::unexpected(change_invalid_error(name_taken_detail("renamed", new_name.display, taken->second)));
        // The old key has to go before the new one is entered. When a rename changes only the case
        // both keys are equal, and erasing second would remove the sheet from the index.
        m_ids.erase(workbook::name_key(old_text));
        m_ids.insert_or_assign(new_name.key, sheet_id);
        // The display names feed the error details, so a later message quotes the sheet under its
        // new name.
        for (auto& [id, display] : m_names) {
            if (id == sheet_id)
                display = new_name.display;
        }
        // The sheet was resolved under its old name just before, so that text is still remembered.
        // Without the reset the old name would go on resolving after the rename.
        m_last_id = 0;
        return {};
    }

private:
    /// Names the sheets as the changes converted so far left them.
    [[nodiscard]] InteropError not_found(std::string_view name) const
    {
        // These are views into m_names, which stays unchanged while the error is made. At most
        // max_detail_sheet_names names are listed, but the full number of sheets is passed too, so
        // the error can tell that the list was cut.
        std::array<std::string_view, max_detail_sheet_names> shown;
        const std::size_t count = std::min(m_names.size(), shown.size());
        for (std::size_t index = 0; index < count; ++index)
            shown[index] = m_names[index].second;
        return sheet_not_found_error(name, std::span(shown.data(), count), m_names.size());
    }

    /// The fixed rule text, then the name given, the sheet that holds it
    /// (names match without regard to case) and the way out.
    [[nodiscard]] std::string name_taken_detail(std::string_view which, std::string_view name,
                                                workbook::SheetId holder) const
    {
        // The word passed as `which` opens the text and also selects the advice at the end, where
        // anything but "added" gets the advice for a rename.
        std::string detail = std::string(which) + " sheet name is already present: ";
        append_detail_quote(detail, name);
        // Set when the holder's display name differs from the name asked for. Adding "DATA" beside
        // a sheet "Data" quotes both and explains the match; adding "Data" again only says that
        // the sheet exists.
        bool other_case = false;
        for (const auto& [id, display] : m_names) {
            if (id == holder && display != name) {
                detail += " matches sheet ";
                append_detail_quote(detail, display);
                detail += " (sheet names ignore case)";
                other_case = true;
            }
        }
        if (!other_case) {
            detail += ": sheet ";
            append_detail_quote(detail, name);
            detail += " exists";
        }
        detail += which == "added" ? "; add the sheet under a name no sheet has"
                                   : "; rename the sheet to a name no other sheet has";
        return detail;
    }

    // The map and the list below describe the same sheets, one for lookup by key and one for
    // display, so an addition or a rename has to update both.
    std::map<workbook::NameKey, workbook::SheetId> m_ids;
    std::vector<std::pair<workbook::SheetId, std::string>> m_names; ///< workbook order
    workbook::SheetId m_highest = 0;
    std::string m_last_text;
    workbook::SheetId m_last_id = 0; ///< 0: nothing remembered
};

/// The defined names as this conversion sees them, counted as a package's
/// reader counts them: every name, of the workbook's scope or a sheet's. The
/// workbook's names are keyed at the batch's first name change, so that each
/// change costs one lookup; a removal takes every entry of its key, as the
/// applier's does.
class DefinedNameCount {
public:
    // Only the reference is stored, so the workbook must outlive this object. Nothing is counted
    // yet, which spares a batch without name changes the walk over the names.
    explicit DefinedNameCount(const workbook::WorkbookModel& workbook) : m_workbook(workbook) {}

    /// Refuses a new name that would take the count over the limit.
    [[nodiscard]] Converted<void> set(const workbook::DefinedName& name)
    {
        // This call has to come before m_count is used: the count is 0 until the first call fills
        // it.
        Entries& entries = keyed();
        // Setting a name that its scope already has replaces it and adds nothing, so it passes
        // even when the count stands at the limit.
        if (workbook::keyed_entry(entries, name.scope, name.key) != nullptr)
            return {};
        // The check is made on the count as it would become, and the entry and the count change
        // only when it passes.
        BX_TRY(validated(workbook::check_defined_name_count(m_count + 1)));
        entries[name.scope].emplace(name.key, 1);
        ++m_count;
        return {};
    }

    // Removing a name that is not there leaves the count alone and is no error at this step. A key
    // with two entries lowers the count by 2, which makes room for two new names later in the
    // batch.
    void remove(workbook::DefinedNameScope scope, std::string_view name)
    {
        if (auto taken = workbook::take_keyed_entry(keyed(), scope, workbook::name_key(name)))
            m_count -= *taken;
    }

private:
    /// Each key with the number of entries it has (more than one only in a
    /// package that repeats a name).
    using Entries = workbook::DefinedNameKeyed<std::uint64_t>;

    Entries& keyed()
    {
        if (!m_entries) {
            m_entries.emplace();
            // A new entry starts at zero, so two names with the same scope and key give one entry
            // holding 2. The total below is the number of names, not of keys, and so matches the
            // sum of the entries.
            for (const workbook::DefinedName& name : m_workbook.defined_names)
                ++(*m_entries)[name.scope][name.key];
            m_count = m_workbook.defined_names.size();
        }
        return *m_entries;
    }

    const workbook::WorkbookModel& m_workbook;
    // Empty until the first name change; from then on it follows the batch and no longer the
    // workbook, which does not change.
    std::optional<Entries> m_entries;
    std::uint64_t m_count = 0;
};

/// The fixed rule text, then the text given and the texts the rule accepts.
template <std::size_t count>
std::string unrecognized_detail(std::string_view rule, std::string_view text,
                                const std::array<std::string_view, count>& accepted)
{
    // For the visibility "Hidden" the text is the rule, the quoted "Hidden" and then the three
    // accepted texts, separated by commas.
    std::string detail = std::string(rule) + ": ";
    append_detail_quote(detail, text);
    detail += "; expected one of ";
    for (std::size_t index = 0; index < count; ++index) {
        if (index > 0)
            detail += ", ";
        append_detail_quote(detail, accepted[index]);
    }
    return detail;
}

// The position in the table is cast straight to the enum, so each table must list its texts in the
// order of the enum's values, counted from 0. The comparison is exact: "Hidden" does not match
// "hidden" and gives no value.
template <typename Enum, std::size_t count>
std::optional<Enum> enum_from_text(const std::array<std::string_view, count>& texts, std::string_view text)
{
    for (std::size_t index = 0; index < count; ++index) {
        if (texts[index] == text)
            return static_cast<Enum>(index);
    }
    return std::nullopt;
}

// The order of these four tables is part of their meaning: "very_hidden" at index 2 becomes the
// enum value 2. Moving a text would give wrong values without any error, and the same tables
// supply the lists in the error details.
constexpr std::array<std::string_view, 3> visibility_texts = {"visible", "hidden", "very_hidden"};
constexpr std::array<std::string_view, 3> calculation_mode_texts = {"automatic", "automatic_except_data_tables",
                                                                    "manual"};
constexpr std::array<std::string_view, 6> number_format_kind_texts = {"general", "number",    "date",
                                                                      "time",    "date_time", "duration"};
constexpr std::array<std::string_view, 2> date_system_texts = {"excel_1900", "excel_1904"};

Converted<workbook::SheetVisibility> parse_sheet_visibility(std::string_view text)
{
    if (auto value = enum_from_text<workbook::SheetVisibility>(visibility_texts, text))
        return *value;
    return std::unexpected(
        change_invalid_error(unrecognized_detail("visibility is not recognized", text, visibility_texts)));
}

Converted<workbook::CalculationMode> parse_calculation_mode(std::string_view text)
{
    if (auto value = enum_from_text<workbook::CalculationMode>(calculation_mode_texts, text))
        return *value;
    return std::unexpected(
        change_invalid_error(unrecognized_detail("calculation mode is not recognized", text, calculation_mode_texts)));
}

Converted<workbook::NumberFormatKind> parse_number_format_kind(std::string_view text)
{
    if (auto value = enum_from_text<workbook::NumberFormatKind>(number_format_kind_texts, text))
        return *value;
    return std::unexpected(
        change_invalid_error(unrecognized_detail("format_kind is not recognized", text, number_format_kind_texts)));
}

Converted<workbook::ErrorValue> parse_excel_error_value(const std::string& text)
{
    if (auto value = workbook::error_value_from_text(text))
        return *value;
    // Unlike the parsers above, the failure has a code of its own, and its detail is only the text
    // given, without a list of accepted values.
    std::string detail;
    append_detail_text(detail, text);
    return std::unexpected(interop_error(InteropCode::ExcelErrorInvalid, std::move(detail)));
}

Converted<workbook::CellValue> cell_value(WritableCellValueDto value)
{
    using Dto = WritableCellValueDto;
    // The value was taken by value, so the visitor may work on its alternatives directly. The
    // number and the error text can still be refused here; blank and logical values cannot.
    return std::visit(
        [](auto& variant) -> Converted<workbook::CellValue> {
            using T = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<T, Dto::Blank>)
                return workbook::CellValue::blank();
            else if constexpr (std::is_same_v<T, Dto::Number>)
                return validated(workbook::CellValue::checked_number(variant.value));
            else if constexpr (std::is_same_v<T, Dto::Text>) {
                // The limit counts UTF-16 units, not bytes or characters: an emoji outside the
                // basic plane takes four bytes in UTF-8 but counts as two units. It is checked
                // before the cell value is made.
                BX_TRY(validated(workbook::check_edit_limit(workbook::EditLimit::max_cell_text_units,
                                                            utf16_length(variant.value))));
                return workbook::CellValue::text(std::string_view(variant.value));
            }
            else if constexpr (std::is_same_v<T, Dto::Logical>)
                return workbook::CellValue::logical(variant.value);
            else
                return workbook::CellValue::error(BX_TRY(parse_excel_error_value(variant.value)));
        },
        value.value);
}

/// A cell address; a fault names the field that held the text.
Converted<workbook::CellAddress> parse_address(std::string_view text, std::string_view field)
{
    // The field name serves only the error, so the same parser can report faults for differently
    // named inputs.
    auto address = workbook::parse_a1_address(text);
    if (!address)
        return std::unexpected(interop_error_from_address(address.error(), field, text, AddressForm::Cell));
    return *address;
}

/// "B2" or "B2:D5"; the first ":" splits the corners. A fault quotes the
/// whole range text.
Converted<workbook::CellRange> parse_range_text(std::string_view text, std::string_view field)
{
    // Without a colon both halves are the whole text, so "B2" gives the range from B2 to B2. Only
    // the first colon splits: for "B2:D5:E6" the second half is "D5:E6", which is left to the
    // address parser to judge.
    std::size_t colon = text.find(':');
    std::string_view first = colon == std::string_view::npos ? text : text.substr(0, colon);
    std::string_view second = colon == std::string_view::npos ? text : text.substr(colon + 1);
    auto start = workbook::parse_a1_address(first);
    if (!start)
        return std::unexpected(interop_error_from_address(start.error(), field, text, AddressForm::Range));
    auto end = workbook::parse_a1_address(second);
    if (!end)
        return std::unexpected(interop_error_from_address(end.error(), field, text, AddressForm::Range));
    // Two good corners may still make no range; that refusal is reported in the same way, with the
    // whole text.
    auto range = workbook::new_cell_range(*start, *end);
    if (!range)
        return std::unexpected(interop_error_from_address(range.error(), field, text, AddressForm::Range));
    return *range;
}

/// The formula as typed; the limit of its length holds for the text the
/// save writes, with the prefixes it adds.
Converted<workbook::FormulaText> user_formula(std::string_view text)
{
    // The rules for a typed formula come first, and the byte check then works on the formula they
    // produced, not on the raw text.
    workbook::FormulaText formula = BX_TRY(validated(workbook::new_user_formula_text(text)));
    BX_TRY(validated(calculation::check_stored_formula_bytes(formula.view())));
    return formula;
}

/// A cell's formula as typed. One without its "=" (a formula pasted from
/// a package, a bare expression) names the cell and the text to give.
Converted<workbook::FormulaText> cell_formula(std::string_view text, std::string_view address)
{
    // An empty text must not reach front(), so it is tested first; it then falls through to the
    // error below.
    if (!text.empty() && text.front() == '=')
        return user_formula(text);
    std::string detail = "formula: " + detail_quote(text) + " for " + std::string(address)
                         + " does not begin with \"=\": write ";
    // For "A1*2" the advice is to write "=A1*2". An empty text would give a lone "=", so a sample
    // formula is named in its place.
    detail += text.empty() ? std::string("the formula after an \"=\", such as \"=A1*2\"")
                           : detail_quote("=" + std::string(text));
    return std::unexpected(interop_error_from_validation(
        ValidationError(ValidationErrorKind::UserFormulaMissingLeadingEquals), std::move(detail)));
}

/// The character rules of a table's new display name; the syntax, reference
/// and uniqueness rules are the table edit's.
Converted<draft::RenameTable> table_rename(std::uint32_t table_id, std::string name)
{
    // The id is only tested for zero; whether such a table exists is not looked up here. The
    // checks run from the id over the empty name and the length to the characters, and the first
    // failure is the one reported.
    if (table_id == 0)
        return refused(ValidationError(ValidationErrorKind::TableIdZero));
    if (name.empty())
        return refused(ValidationError(ValidationErrorKind::TableNameEmpty));
    std::uint64_t units = utf16_length(name);
    if (auto length = workbook::check_name_length(workbook::NameLimit::max_table_name_units, units); !length)
        return refused(length.error());
    // The loop moves by whole code points, so a character of several bytes is judged once and
    // reported whole. The bound 0x21 refuses the space, 0x20, along with the control characters
    // below it; the other two tests cover those higher up.
    for (std::size_t offset = 0; offset < name.size();) {
        Utf8Step step = decode_utf8(name, offset);
        char32_t code_point = step.code_point;
        if (code_point < 0x21 || workbook::is_control_character(code_point) || is_white_space(code_point))
            return refused(ValidationError::with_character(ValidationErrorKind::TableNameInvalidCharacter, code_point));
        offset += step.length;
    }
    // The key has to be made before the return, because there the name is moved away ahead of the
    // key.
    workbook::NameKey key = workbook::name_key(name);
    return draft::RenameTable{table_id, std::move(name), std::move(key)};
}

// Both ends are allowed: row 1 and max_row pass, while 0 and max_row + 1 are refused with the
// number given.
Converted<std::uint32_t> data_row(std::uint32_t row)
{
    if (row < 1 || row > workbook::max_row)
        return refused(ValidationError::with_numbers(ValidationErrorKind::RowOutOfRange, row));
    return row;
}

// Needs neither the workbook nor the converter, since table changes name tables and columns by id.
// That independence is what lets convert_changes_v2 run them in a pass of their own.
Converted<draft::EditOperation> table_operation(TableChangeV2Dto change)
{
    using Dto = TableChangeV2Dto;
    return std::visit(
        [](auto& variant) -> Converted<draft::EditOperation> {
            using T = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<T, Dto::RenameTable>) {
                return BX_TRY(table_rename(variant.table_id, std::move(variant.new_display_name)));
            } else if constexpr (std::is_same_v<T, Dto::RenameTableColumn>) {
                // A zero table id is reported before a zero column id, and both before a fault in
                // the new name.
                if (variant.table_id == 0)
                    return refused(ValidationError(ValidationErrorKind::TableIdZero));
                if (variant.column_id == 0)
                    return refused(ValidationError(ValidationErrorKind::TableColumnIdZero));
                std::string name = BX_TRY(validated(workbook::new_table_column_name(std::move(variant.new_name))));
                return draft::RenameTableColumn{variant.table_id, variant.column_id, std::move(name)};
            } else {
                static_assert(std::is_same_v<T, Dto::ResizeTableRows>);
                if (variant.table_id == 0)
                    return refused(ValidationError(ValidationErrorKind::TableIdZero));
                // Each row is checked against the sheet's bounds before the two are compared.
                // Equal rows pass as a single data row; 10 and 9 are refused with both numbers.
                std::uint32_t first = BX_TRY(data_row(variant.first_data_row));
                std::uint32_t last = BX_TRY(data_row(variant.last_data_row));
                if (first > last)
                    return refused(ValidationError::with_numbers(ValidationErrorKind::TableDataRowsReversed, first, last));
                return draft::ResizeTableRows{variant.table_id, first, last};
            }
        },
        change.change);
}

/// One workbook change, its steps in the order the failures must be reported.
class ChangeConverter {
public:
    // Both members start from the same workbook and are then changed by the calls below, so one
    // converter serves one batch. It must not outlive the workbook, to which m_names keeps a
    // reference.
    explicit ChangeConverter(const workbook::WorkbookModel& workbook) : m_sheets(workbook), m_names(workbook) {}

    Converted<draft::EditOperation> operator()(WorkbookChangeDto::SetValue& change)
    {
        // The target comes before the value, so a change with an unknown sheet and a bad value
        // reports the sheet.
        CellTarget target = BX_TRY(cell_target(change.sheet, change.address));
        workbook::CellValue value = BX_TRY(cell_value(std::move(change.value)));
        return draft::SetValue{target.sheet_id, target.cell, std::move(value)};
    }

    Converted<draft::EditOperation> operator()(WorkbookChangeDto::SetFormula& change)
    {
        CellTarget target = BX_TRY(cell_target(change.sheet, change.address));
        workbook::FormulaText formula = BX_TRY(cell_formula(change.formula, change.address));
        // Without a dynamic range this is an ordinary formula, and the checks below do not apply.
        if (!change.dynamic_range)
            return draft::SetFormula{target.sheet_id, target.cell, std::move(formula)};
        workbook::CellRange range = BX_TRY(parse_range_text(*change.dynamic_range, "dynamic_range"));
        // The range has to begin at the cell that holds the formula: for a formula in B2, "B2:D5"
        // passes and "A1:D5" is refused. The addresses are compared as parsed, not as text.
        if (range.start != target.cell) {
            std::string detail = "dynamic_range: " + detail_quote(*change.dynamic_range)
                                 + " must start at the formula's own cell, " + detail_quote(change.address);
            return std::unexpected(interop_error_from_validation(ValidationError(ValidationErrorKind::RangeStartAfterEnd),
                                                                 std::move(detail)));
        }
        return draft::SetDynamicArrayFormula{target.sheet_id, target.cell, std::move(formula),
                                             draft::DynamicRange{1, range}};
    }

    Converted<draft::EditOperation> operator()(WorkbookChangeDto::ClearCell& change)
    {
        CellTarget target = BX_TRY(cell_target(change.sheet, change.address));
        return draft::ClearCell{target.sheet_id, target.cell};
    }

    Converted<draft::EditOperation> operator()(WorkbookChangeDto::SetNumberFormat& change)
    {
        // The kind and the format rule come before the sheet and the address.
        workbook::NumberFormatKind kind = BX_TRY(parse_number_format_kind(change.format_kind));
        // The presence of a code decides between a custom and a built-in format, and each
        // constructor judges whether the id suits it. The code is moved out of the change here, so
        // the steps below read it from the format.
        workbook::NumberFormat format =
            change.code ? BX_TRY(validated(workbook::new_custom_number_format(change.id, std::move(*change.code), kind)))
                        : BX_TRY(validated(workbook::new_built_in_number_format(change.id, kind)));
        // A format without a code has nothing to measure and skips the limit.
        if (format.code)
            BX_TRY(validated(workbook::check_edit_limit(workbook::EditLimit::max_number_format_code_units,
                                                        utf16_length(*format.code))));
        CellTarget target = BX_TRY(cell_target(change.sheet, change.address));
        return draft::SetNumberFormat{target.sheet_id, target.cell, format.id, std::move(format.code), kind};
    }

    Converted<draft::EditOperation> operator()(WorkbookChangeDto::AddSheet& change)
    {
        // The name must pass the model's rules before the index sees it. Once it is added, later
        // changes of the batch can use the sheet; the index makes its own copies, so the name can
        // then be moved into the operation.
        workbook::SheetName name = BX_TRY(validated(workbook::new_user_sheet_name(std::move(change.name))));
        BX_TRY(m_sheets.add(name));
        return draft::AddSheet{std::move(name)};
    }

    Converted<draft::EditOperation> operator()(WorkbookChangeDto::RenameSheet& change)
    {
        // The sheet is looked up by the name it has at this point of the batch, and an unknown
        // sheet is reported before a fault in the new name.
        workbook::SheetId sheet_id = BX_TRY(m_sheets.resolve(change.sheet));
        workbook::SheetName new_name = BX_TRY(validated(workbook::new_user_sheet_name(std::move(change.new_name))));
        // The index removes the old key by this text, so it must be the one that has just been
        // resolved.
        BX_TRY(m_sheets.rename(sheet_id, change.sheet, new_name));
        return draft::RenameSheet{sheet_id, std::move(new_name)};
    }

    Converted<draft::EditOperation> operator()(WorkbookChangeDto::SetSheetVisibility& change)
    {
        // An unknown sheet is reported before an unrecognized visibility.
        workbook::SheetId sheet_id = BX_TRY(m_sheets.resolve(change.sheet));
        workbook::SheetVisibility visibility = BX_TRY(parse_sheet_visibility(change.visibility));
        return draft::SetSheetVisibility{sheet_id, visibility};
    }

    Converted<draft::EditOperation> operator()(WorkbookChangeDto::SetDefinedName& change)
    {
        // The order of the reports is scope, formula, name rules and, last, the number of names.
        // The formula goes straight to user_formula, so a missing "=" gets the plain model error
        // without the advice given for a cell.
        workbook::DefinedNameScope scope = BX_TRY(scope_of(change.scope_sheet));
        workbook::FormulaText formula = BX_TRY(user_formula(change.formula));
        workbook::DefinedName name =
            BX_TRY(validated(workbook::new_user_defined_name(change.name, scope, std::move(formula), change.hidden)));
        // Only a name that passed every other rule is counted, and the count must see it before it
        // is moved into the operation.
        BX_TRY(m_names.set(name));
        return draft::SetDefinedName{std::move(name)};
    }

    Converted<draft::EditOperation> operator()(WorkbookChangeDto::RemoveDefinedName& change)
    {
        workbook::DefinedNameScope scope = BX_TRY(scope_of(change.scope_sheet));
        // The count reads the name first, because the next line moves it away. The operation is
        // made whether or not the name was found.
        m_names.remove(scope, change.name);
        return draft::RemoveDefinedName{std::move(change.name), scope};
    }

    Converted<draft::EditOperation> operator()(WorkbookChangeDto::SetDateSystem& change)
    {
        auto date_system = enum_from_text<workbook::DateSystem>(date_system_texts, change.date_system);
        // The two accepted texts are written out in this message, so it has to change together
        // with date_system_texts.
        if (!date_system)
            return std::unexpected(change_invalid_error("date_system must be excel_1900 or excel_1904: "
                                                        + detail_quote(change.date_system)));
        return draft::SetDateSystem{*date_system};
    }

    Converted<draft::EditOperation> operator()(WorkbookChangeDto::SetCalculationHints& change)
    {
        draft::SetCalculationHints hints;
        // The mode is the only hint given as text, hence the only one that can fail; the others
        // are copied as they came.
        if (change.mode)
            hints.mode = BX_TRY(parse_calculation_mode(*change.mode));
        hints.calculation_id = change.calculation_id;
        hints.full_calculation_on_load = change.full_calculation_on_load;
        hints.force_full_calculation = change.force_full_calculation;
        hints.iterative_calculation = change.iterative_calculation;
        return hints;
    }

private:
    struct CellTarget {
        workbook::SheetId sheet_id = 0;
        workbook::CellAddress cell;
    };

    /// The sheet is resolved before the address is parsed.
    Converted<CellTarget> cell_target(std::string_view sheet, std::string_view address)
    {
        workbook::SheetId sheet_id = BX_TRY(m_sheets.resolve(sheet));
        workbook::CellAddress cell = BX_TRY(parse_address(address, "address"));
        return CellTarget{sheet_id, cell};
    }

    // No sheet means the workbook's own scope; otherwise the sheet's id is the scope. A sheet
    // added earlier in the batch can be used too, since the lookup goes through the same index.
    Converted<workbook::DefinedNameScope> scope_of(const std::optional<std::string>& scope_sheet)
    {
        if (!scope_sheet)
            return workbook::workbook_scope;
        return m_sheets.resolve(*scope_sheet);
    }

    // Both members carry state from one change to the next, which is why the converter has to be
    // passed to std::visit as the same object and not as a copy.
    SheetIndex m_sheets;
    DefinedNameCount m_names;
};

} // namespace

std::expected<Operations, InteropError> convert_changes(const workbook::WorkbookModel& workbook,
                                                        std::vector<WorkbookChangeDto> changes)
{
    // One converter for the whole batch makes the order count: adding a sheet "Q1" and then
    // setting a value on it works, while the reverse order fails with the sheet not found, unless
    // the workbook already has it.
    ChangeConverter converter(workbook);
    Operations operations;
    operations.reserve(changes.size());
    // The first failure returns at once and the operations made so far are dropped. The workbook
    // is only read, so there is nothing to undo.
    for (WorkbookChangeDto& change : changes)
        operations.push_back(BX_TRY(std::visit(converter, change.change)));
    return operations;
}

std::expected<Operations, InteropError> convert_changes_v2(const workbook::WorkbookModel& workbook,
                                                           std::vector<WorkbookChangeV2Dto> changes)
{
    // First pass: every workbook change in order, a placeholder in the place
    // of each table change; second pass: the table changes into their places.
    ChangeConverter converter(workbook);
    // Gets one entry for each change, in the same order, so that an index means the same place in
    // both vectors.
    Operations operations;
    operations.reserve(changes.size());
    // Since this pass runs first, a fault in a workbook change is reported ahead of one in a table
    // change, even when the table change stands earlier in the batch.
    for (WorkbookChangeV2Dto& change : changes) {
        if (auto* workbook_change = std::get_if<WorkbookChangeDto>(&change))
            operations.push_back(BX_TRY(std::visit(converter, workbook_change->change)));
        else
            operations.emplace_back();
    }
    // For a workbook, a table and another workbook change, the first pass leaves a placeholder at
    // index 1 and this one overwrites it. A failure returns before the vector does, so no
    // placeholder reaches the caller in place of a table change.
    for (std::size_t index = 0; index < changes.size(); ++index) {
        if (auto* table_change = std::get_if<TableChangeV2Dto>(&changes[index]))
            operations[index] = BX_TRY(table_operation(std::move(*table_change)));
    }
    return operations;
}

} // namespace brindlex::service
