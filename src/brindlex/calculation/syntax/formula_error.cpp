// Debug names of formula errors.
#include "brindlex/calculation/syntax/formula_error.h"

namespace brindlex::calculation {

// Turns an error value into a name for diagnostics, with resource limits handled apart from the
// named enumerators.
std::string formula_error_debug_name(FormulaError error)
{
    // Tested before the switch, because bytes 0 to 11 have no enumerator and would end up as
    // "NoError".
    if (is_resource_limit(error))
        return "ResourceLimit(" + std::string(limit_kind_name(error_limit_kind(error))) + ")";
    switch (error) {
    case FormulaError::Div0: return "Div0";
    case FormulaError::NA: return "NA";
    case FormulaError::Name: return "Name";
    case FormulaError::Null: return "Null";
    case FormulaError::Num: return "Num";
    case FormulaError::Ref: return "Ref";
    case FormulaError::Value: return "Value";
    case FormulaError::Spill: return "Spill";
    case FormulaError::Calc: return "Calc";
    case FormulaError::Unsupported: return "Unsupported";
    case FormulaError::NoError: return "NoError";
    }
    // Reached only by a value with no enumerator, such as byte 23.
    return "NoError";
}

} // namespace brindlex::calculation
