// Bodies of the Legacy family, in table order: AREAS.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/eval/evaluator.h"

namespace brindlex::calculation {

namespace {

// The number of areas of a reference; a sheet-span area is #VALUE!.
RuntimeValue areas(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    auto found = evaluate_as_reference(context, frame, arguments[0]);
    if (!found)
        return RuntimeValue::error(found.error());
    if (!*found)
        return RuntimeValue::error(FormulaError::Ref);
    for (const ReferenceArea& area : **found)
        if (!area.is_single_sheet())
            return RuntimeValue::error(FormulaError::Value);
    return RuntimeValue::number(static_cast<double>((*found)->size()));
}

} // namespace

RuntimeValue legacy_family_call(const EvaluationContext& context, const EvaluationFrame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    switch (static_cast<LegacyFunction>(index)) {
    case LegacyFunction::Areas: return areas(context, frame, arguments);
    }
    return RuntimeValue::error(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
