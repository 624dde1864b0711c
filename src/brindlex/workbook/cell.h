// What a cell holds: literal values, error literals, formula texts with their
// saved results and kinds, and number formats.
#pragma once

#include "brindlex/workbook/cell_location.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/shared_text.h"
#include "brindlex/workbook/validation_error.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brindlex::workbook {

/// Stored error literals, codes 0 to 9.
enum class ErrorValue : std::uint8_t {
    Null = 0,
    Div0 = 1,
    Value = 2,
    Ref = 3,
    Name = 4,
    Num = 5,
    NA = 6,
    GettingData = 7,
    Spill = 8,
    Calc = 9,
};

inline constexpr std::uint8_t error_value_count = 10;

/// The literal text of each error value, indexed by its code: the one place
/// these texts are written down.
inline constexpr std::array<std::string_view, error_value_count> error_value_texts = {
    "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA", "#SPILL!", "#CALC!",
};

/// The text of `error_value_texts` for that code.
[[nodiscard]] std::string_view error_value_text(ErrorValue error);
/// The error literal of exactly that text, or nothing.
[[nodiscard]] std::optional<ErrorValue> error_value_from_text(std::string_view text);

/// Kinds in the order of the service boundary: "blank", "number", "text", "logical", "error".
enum class CellValueKind : std::uint8_t { Blank = 0, Number = 1, Text = 2, Logical = 3, Error = 4 };

/// Blank, a finite number, shared text, a logical or an error literal.
class CellValue {
public:
    CellValue() = default;
    [[nodiscard]] static CellValue blank() { return CellValue(); }
    /// The number must be finite (callers check with checked_number).
    [[nodiscard]] static CellValue number(double value) { return CellValue(Storage(std::in_place_index<1>, value)); }
    [[nodiscard]] static CellValue text(SharedText value) { return CellValue(Storage(std::in_place_index<2>, std::move(value))); }
    [[nodiscard]] static CellValue text(std::string_view value) { return text(SharedText(value)); }
    [[nodiscard]] static CellValue logical(bool value) { return CellValue(Storage(std::in_place_index<3>, value)); }
    [[nodiscard]] static CellValue error(ErrorValue value) { return CellValue(Storage(std::in_place_index<4>, value)); }
    /// A number from outside input: NaN and the infinities fail with NonFiniteNumber.
    [[nodiscard]] static std::expected<CellValue, ValidationError> checked_number(double value);

    [[nodiscard]] CellValueKind kind() const { return static_cast<CellValueKind>(m_value.index()); }
    [[nodiscard]] double as_number() const { return std::get<1>(m_value); }
    [[nodiscard]] const SharedText& as_text() const { return std::get<2>(m_value); }
    [[nodiscard]] bool as_logical() const { return std::get<3>(m_value); }
    [[nodiscard]] ErrorValue as_error() const { return std::get<4>(m_value); }

    friend bool operator==(const CellValue&, const CellValue&) = default;

private:
    using Storage = std::variant<std::monostate, double, SharedText, bool, ErrorValue>;
    explicit CellValue(Storage value) : m_value(std::move(value)) {}
    Storage m_value;
};

/// Formula source as stored in a package: no leading "=", not blank after
/// trimming white space. Immutable and shared between copies.
class FormulaText {
public:
    [[nodiscard]] std::string_view view() const { return m_text.view(); }
    [[nodiscard]] const SharedText& shared() const { return m_text; }
    friend bool operator==(const FormulaText&, const FormulaText&) = default;

private:
    friend std::expected<FormulaText, ValidationError> new_formula_text(std::string_view text);
    // The cell store keeps the text of its compact formula records as a bare
    // SharedText and rebuilds the checked FormulaText from it.
    friend class CellStore;
    friend class CellView;
    explicit FormulaText(SharedText text) : m_text(std::move(text)) {}
    SharedText m_text;
};

/// Stored text: FormulaEmpty when only Unicode white space remains after
/// trimming (the trim is only a test), XlsxFormulaHasLeadingEquals for a first "=".
[[nodiscard]] std::expected<FormulaText, ValidationError> new_formula_text(std::string_view text);
/// new_formula_text's checks alone, for a text whose characters go straight into the store.
[[nodiscard]] std::expected<void, ValidationError> validate_formula_text(std::string_view text);
/// User text (as set_formula receives it): must start with "="
/// (UserFormulaMissingLeadingEquals); that one "=" is dropped and the rest
/// goes through new_formula_text; then FormulaTooLong over the edit limit's
/// bytes; then FormulaInvalidCharacter for the first character XML 1.0
/// forbids, with its byte offset in the user text.
[[nodiscard]] std::expected<FormulaText, ValidationError> new_user_formula_text(std::string_view text);

struct SavedResultMissing {
    friend bool operator==(const SavedResultMissing&, const SavedResultMissing&) = default;
};
/// The cached value could not be used: why, and the raw value text if any.
struct SavedResultInvalid {
    DiagnosticCode reason;
    std::optional<std::string> raw_value;
    friend bool operator==(const SavedResultInvalid&, const SavedResultInvalid&) = default;
};
/// Missing, Saved (a CellValue) or Invalid, in this order.
using SavedResult = std::variant<SavedResultMissing, CellValue, SavedResultInvalid>;

struct NormalFormula {
    friend bool operator==(const NormalFormula&, const NormalFormula&) = default;
};
struct SharedFormula {
    std::uint32_t group_index = 0;
    std::optional<CellAddress> anchor;
    std::optional<CellRange> range;  // present on the anchor
    friend bool operator==(const SharedFormula&, const SharedFormula&) = default;
};
struct ArrayFormula {
    CellRange range;
    bool always_calculate_array = false;
    friend bool operator==(const ArrayFormula&, const ArrayFormula&) = default;
};
struct DynamicArrayFormula {
    std::optional<CellRange> range;
    bool always_calculate_array = false;
    friend bool operator==(const DynamicArrayFormula&, const DynamicArrayFormula&) = default;
};
struct DataTableFormula {
    CellRange range;
    std::optional<CellAddress> first_input;
    std::optional<CellAddress> second_input;
    bool two_dimensional = false;
    bool row_input = false;
    bool first_input_deleted = false;
    bool second_input_deleted = false;
    friend bool operator==(const DataTableFormula&, const DataTableFormula&) = default;
};
using FormulaKind = std::variant<NormalFormula, SharedFormula, ArrayFormula, DynamicArrayFormula, DataTableFormula>;

struct FormulaCell {
    SavedResult saved_result;
    std::optional<FormulaText> text;
    FormulaKind kind;
    bool calculate_always = false;

    friend bool operator==(const FormulaCell&, const FormulaCell&) = default;
};

/// A literal (never Blank when stored) or a formula.
using CellContent = std::variant<CellValue, FormulaCell>;

enum class NumberFormatKind : std::uint8_t { General = 0, Number = 1, Date = 2, Time = 3, DateTime = 4, Duration = 5 };

/// Built-in ids are below 164, custom ids 164 or more.
inline constexpr std::uint32_t first_custom_number_format_id = 164;

struct NumberFormat {
    std::uint32_t id = 0;
    std::optional<std::string> code;
    NumberFormatKind kind = NumberFormatKind::General;

    friend bool operator==(const NumberFormat&, const NumberFormat&) = default;
};

/// A built-in format; an id of 164 or more fails with BuiltInNumberFormatId.
[[nodiscard]] std::expected<NumberFormat, ValidationError> new_built_in_number_format(std::uint32_t id,
                                                                                      NumberFormatKind kind);
/// A custom format; an id below 164 fails with CustomNumberFormatId, an empty
/// code with NumberFormatCodeEmpty.
[[nodiscard]] std::expected<NumberFormat, ValidationError> new_custom_number_format(std::uint32_t id, std::string code,
                                                                                    NumberFormatKind kind);

/// The record of one occupied cell.
struct Cell {
    CellContent content;
    NumberFormat number_format;
    std::uint32_t row = 1;
    std::uint32_t column = 1;

    [[nodiscard]] bool is_formula() const { return content.index() == 1; }
    friend bool operator==(const Cell&, const Cell&) = default;
};

} // namespace brindlex::workbook
