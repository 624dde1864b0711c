// The scalar and rectangular values that every evaluation step passes, and the
// reference value with its areas. Texts are shared immutable strings, so copying
// a value never allocates.
#pragma once

#include "brindlex/calculation/catalog/function_id.h"
#include "brindlex/calculation/reference_resolution/resolved_area.h"
#include "brindlex/calculation/syntax/formula_error.h"
#include "brindlex/workbook/cell_location.h"
#include "brindlex/workbook/shared_text.h"

#include <cassert>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlex::calculation {

// A value read from a text cell shares the model's characters.
using SharedText = workbook::SharedText;

/// Variant order is the kind order of sorting.
enum class ValueKind : std::uint8_t { Blank = 0, Number = 1, Text = 2, Boolean = 3, Error = 4 };

class RuntimeValue {
public:
    RuntimeValue() noexcept = default;

    [[nodiscard]] static RuntimeValue blank() noexcept { return {}; }
    [[nodiscard]] static RuntimeValue number(double value) noexcept { return RuntimeValue(value); }
    [[nodiscard]] static RuntimeValue text(SharedText value) noexcept { return RuntimeValue(std::move(value)); }
    [[nodiscard]] static RuntimeValue text(std::string_view value) { return text(SharedText(value)); }
    [[nodiscard]] static RuntimeValue boolean(bool value) noexcept { return RuntimeValue(value); }
    [[nodiscard]] static RuntimeValue error(FormulaError value) noexcept { return RuntimeValue(value); }

    [[nodiscard]] ValueKind kind() const noexcept { return m_kind; }
    [[nodiscard]] bool is_blank() const noexcept { return m_kind == ValueKind::Blank; }
    [[nodiscard]] bool is_number() const noexcept { return m_kind == ValueKind::Number; }
    [[nodiscard]] bool is_text() const noexcept { return m_kind == ValueKind::Text; }
    [[nodiscard]] bool is_boolean() const noexcept { return m_kind == ValueKind::Boolean; }
    [[nodiscard]] bool is_error() const noexcept { return m_kind == ValueKind::Error; }

    [[nodiscard]] double as_number() const noexcept
    {
        assert(is_number() && "RuntimeValue is not a number");
        return m_number;
    }
    [[nodiscard]] std::string_view as_text() const noexcept
    {
        assert(is_text() && "RuntimeValue is not a text");
        return m_text.view();
    }
    [[nodiscard]] const SharedText& shared_text() const noexcept
    {
        assert(is_text() && "RuntimeValue is not a text");
        return m_text;
    }
    [[nodiscard]] bool as_boolean() const noexcept
    {
        assert(is_boolean() && "RuntimeValue is not a boolean");
        return m_boolean;
    }
    [[nodiscard]] FormulaError as_error() const noexcept
    {
        assert(is_error() && "RuntimeValue is not an error");
        return m_error;
    }

    /// Same kind and payload; numbers compare as floats (NaN differs from itself).
    friend bool operator==(const RuntimeValue& left, const RuntimeValue& right) noexcept
    {
        if (left.m_kind != right.m_kind)
            return false;
        switch (left.m_kind) {
        case ValueKind::Blank: return true;
        case ValueKind::Number: return left.m_number == right.m_number;
        case ValueKind::Text: return left.m_text.view() == right.m_text.view();
        case ValueKind::Boolean: return left.m_boolean == right.m_boolean;
        case ValueKind::Error: return left.m_error == right.m_error;
        }
        return false;
    }

private:
    // One per kind, which the factories name. The union's bytes a payload
    // leaves over stay zero, as a blank's are.
    explicit RuntimeValue(double value) noexcept : m_kind(ValueKind::Number) { m_number = value; }
    explicit RuntimeValue(SharedText value) noexcept : m_kind(ValueKind::Text), m_text(std::move(value)) {}
    explicit RuntimeValue(bool value) noexcept : m_kind(ValueKind::Boolean) { m_boolean = value; }
    explicit RuntimeValue(FormulaError value) noexcept : m_kind(ValueKind::Error) { m_error = value; }

    ValueKind m_kind = ValueKind::Blank;
    union {
        double m_number = 0;
        bool m_boolean;
        FormulaError m_error;
    };
    SharedText m_text;
};

/// A fatal error is never kept as data: resource limits and #UNSUPPORTED!.
[[nodiscard]] constexpr bool is_fatal_error(FormulaError error)
{
    return is_resource_limit(error) || error == FormulaError::Unsupported;
}

[[nodiscard]] inline bool is_fatal_error_value(const RuntimeValue& value)
{
    return value.is_error() && is_fatal_error(value.as_error());
}

/// rows x columns values, row by row; values.size() == rows * columns always.
struct RuntimeArray {
    std::vector<RuntimeValue> values;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;

    [[nodiscard]] const RuntimeValue& at(std::uint32_t row, std::uint32_t column) const
    {
        assert(row < rows && column < columns && "RuntimeArray element out of bounds");
        return values[static_cast<std::size_t>(row) * columns + column];
    }
    [[nodiscard]] static RuntimeArray single(RuntimeValue value)
    {
        RuntimeArray array;
        array.values.push_back(std::move(value));
        array.rows = 1;
        array.columns = 1;
        return array;
    }
};

/// A reference value: its areas, or nothing when the reference lost its areas
/// (distinct from an empty list).
struct RuntimeReference {
    std::optional<std::vector<ReferenceArea>> areas;
};

/// A built-in function passed where a LAMBDA is expected.
struct BuiltinCallable {
    FunctionId id;

    friend constexpr bool operator==(const BuiltinCallable&, const BuiltinCallable&) = default;
};

} // namespace brindlex::calculation
