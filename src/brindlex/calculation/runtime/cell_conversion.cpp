// Cell value and error conversions.
#include "brindlex/calculation/runtime/cell_conversion.h"

#include <cmath>

namespace brindlex::calculation {

using workbook::CellValue;
using workbook::CellValueKind;
using workbook::ErrorValue;

// Translates errors and values between the form stored in cells and the form formulas compute
// with, one pair of functions for each direction. The value conversions switch on the kind and
// hand Error values to the matching error conversion. The mapping does not round-trip for every
// error: a stored #GETTING_DATA is read as Unsupported, and Unsupported is written back as
// #VALUE!. Numbers are normalised only on the way into a cell.
FormulaError formula_error_from_cell_error(ErrorValue error)
{
    switch (error) {
    case ErrorValue::Null: return FormulaError::Null;
    case ErrorValue::Div0: return FormulaError::Div0;
    case ErrorValue::Value: return FormulaError::Value;
    case ErrorValue::Ref: return FormulaError::Ref;
    case ErrorValue::Name: return FormulaError::Name;
    case ErrorValue::Num: return FormulaError::Num;
    case ErrorValue::NA: return FormulaError::NA;
    case ErrorValue::GettingData: return FormulaError::Unsupported;
    case ErrorValue::Spill: return FormulaError::Spill;
    case ErrorValue::Calc: return FormulaError::Calc;
    }
    // Reached only by a value that matches no enumerator above; without a default label, compilers
    // can warn when a new enumerator is not handled.
    return FormulaError::Unsupported;
}

ErrorValue cell_error_from_formula_error(FormulaError error)
{
    switch (error) {
    case FormulaError::Div0: return ErrorValue::Div0;
    case FormulaError::NA: return ErrorValue::NA;
    case FormulaError::Name: return ErrorValue::Name;
    case FormulaError::Null: return ErrorValue::Null;
    case FormulaError::Num: return ErrorValue::Num;
    case FormulaError::Ref: return ErrorValue::Ref;
    case FormulaError::Value: return ErrorValue::Value;
    case FormulaError::Spill: return ErrorValue::Spill;
    case FormulaError::Calc: return ErrorValue::Calc;
    // These cases leave the switch and share the fallback with error values that match no case, so
    // NoError also becomes #VALUE! if it is passed in.
    case FormulaError::Unsupported:
    case FormulaError::NoError: break;
    }
    return ErrorValue::Value; // resource limits and #UNSUPPORTED!
}

CellValue cell_value_from_runtime_value(const RuntimeValue& value)
{
    switch (value.kind()) {
    case ValueKind::Blank: return CellValue::blank();
    case ValueKind::Number: {
        double number = value.as_number();
        // Infinities and NaN are caught here, so no non-finite number is passed to
        // CellValue::number.
        if (!std::isfinite(number))
            return CellValue::error(ErrorValue::Num);
        // -0.0 compares equal to 0, so the literal 0.0 replaces it and the sign is dropped.
        return CellValue::number(number == 0 ? 0.0 : number);
    }
    case ValueKind::Text: return CellValue::text(value.shared_text());
    case ValueKind::Boolean: return CellValue::logical(value.as_boolean());
    case ValueKind::Error: return CellValue::error(cell_error_from_formula_error(value.as_error()));
    }
    return CellValue::blank();
}

RuntimeValue runtime_value_from_cell_value(const CellValue& value)
{
    switch (value.kind()) {
    case CellValueKind::Blank: return RuntimeValue::blank();
    case CellValueKind::Number: return RuntimeValue::number(value.as_number());
    case CellValueKind::Text: return RuntimeValue::text(value.as_text());
    case CellValueKind::Logical: return RuntimeValue::boolean(value.as_logical());
    case CellValueKind::Error: return RuntimeValue::error(formula_error_from_cell_error(value.as_error()));
    }
    return RuntimeValue::blank();
}

} // namespace brindlex::calculation
