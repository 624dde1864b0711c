// Fatal-error scan and binding records.
#include "brindlex/calculation/runtime/evaluated_value.h"

namespace brindlex::calculation {

// Finds the error that must stop an evaluation inside a value, and makes and looks up the records
// that tie names to values; the lookup walks a scope from its end, so an inner binding hides an
// outer one with the same key.
FormulaError find_fatal_error(const EvaluatedValue& value)
{
    switch (value.kind()) {
    case EvaluatedValueKind::Scalar:
        if (is_fatal_error_value(value.as_scalar().value))
            return value.as_scalar().value.as_error();
        return FormulaError::NoError;
    case EvaluatedValueKind::Array:
        for (const RuntimeValue& element : value.as_array().array.values)
            if (is_fatal_error_value(element))
                return element.as_error();
        return FormulaError::NoError;
    // These kinds are not looked into: an error in a cell that a reference points at is not
    // reported here.
    case EvaluatedValueKind::Omitted:
    case EvaluatedValueKind::Reference:
    case EvaluatedValueKind::Callable: break;
    }
    return FormulaError::NoError;
}

BindingRecord new_binding_record(std::string key, EvaluatedValue value)
{
    key.shrink_to_fit();
    return BindingRecord{std::move(key), std::make_shared<const EvaluatedValue>(std::move(value))};
}

const BindingRecord* find_binding_by_key(BindingView bindings, std::string_view key)
{
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
        if (it->name == key)
            return &*it;
    return nullptr;
}

} // namespace brindlex::calculation
