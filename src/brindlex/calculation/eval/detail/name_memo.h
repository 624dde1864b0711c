// The defined-name values of one formula evaluation. A name's value is
// computed at most once for each shape it is asked in: nothing a name can read
// changes while one formula is evaluated (the cell, the run's values and the
// catalog are fixed), and without this a name used twice in a name used twice
// ... is evaluated 2^depth times. A name met again while it is being computed
// refers to itself and reads as #REF!, as a circular cell does.
#pragma once

#include "brindlex/calculation/eval/context.h"
#include "brindlex/calculation/eval/detail/recursion.h"

#include <unordered_map>
#include <variant>
#include <vector>

namespace brindlex::calculation {

/// How a defined name's value is asked for; each is remembered apart.
enum class NameShape : std::uint8_t { Array, Scalar, Value, Areas, OneArea, Extent };

struct DefinedNameMemo {
    struct Key {
        const Expression* formula = nullptr; // one per defined name
        std::uint32_t scope = 0;
        NameShape shape = NameShape::Value;
        bool accumulate = false; // the array-cell budget the array shape was read under
        std::uint32_t row_extent = 0;
        // Where an operator at a reference argument lifts, a name's value may differ.
        bool in_array_evaluation = false;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept
        {
            std::uint64_t mixed = reinterpret_cast<std::uintptr_t>(key.formula) * 0x9E3779B97F4A7C15ull;
            mixed ^= (std::uint64_t{key.scope} << 8 | static_cast<std::uint64_t>(key.shape) << 2
                         | std::uint64_t{key.in_array_evaluation} << 1 | key.accumulate)
                + (std::uint64_t{key.row_extent} << 32);
            mixed ^= mixed >> 29;
            return static_cast<std::size_t>(mixed * 0xBF58476D1CE4E5B9ull);
        }
    };
    using Result = std::variant<ArrayResult, EvaluatedScalar, EvaluatedValue, ReferenceResult, WholeColumnExtent>;

    // The formula evaluation the values belong to.
    const EvaluationContext* context = nullptr;
    std::uint64_t sheet = 0;
    std::uint32_t row = 0;
    std::uint32_t column = 0;

    std::unordered_map<Key, Result, KeyHash> values;
    /// The names being computed, innermost last.
    std::vector<std::pair<const Expression*, std::uint32_t>> active;
};

/// The memo of the frame's formula evaluation, made on first use; counters
/// reused for another cell or run start a fresh one.
[[nodiscard]] DefinedNameMemo& defined_name_memo(const EvaluationContext& context, const EvaluationFrame& frame);

/// The value of a defined name in one shape: polls cancellation first
/// (`failed` of ResourceLimit(FunctionIterations)), answers a remembered value
/// through `reuse`, gives `failed(Ref)` for a name already being computed, else
/// computes it once and remembers it.
template <typename Result, typename Failed, typename Compute, typename Reuse>
[[nodiscard]] Result remembered_name_value(const EvaluationContext& context, const EvaluationFrame& frame,
    const FoundDefinedName& found, DefinedNameMemo::Key key, Failed failed, Compute compute, Reuse reuse)
{
    if (frame.is_cancelled())
        return failed(resource_limit_error(LimitKind::FunctionIterations));
    DefinedNameMemo& memo = defined_name_memo(context, frame);
    key.formula = found.formula;
    key.scope = found.scope;
    key.in_array_evaluation = frame.in_array_evaluation;
    if (auto known = memo.values.find(key); known != memo.values.end())
        return reuse(std::get<Result>(known->second));
    for (const auto& [formula, scope] : memo.active)
        if (formula == found.formula && scope == found.scope)
            return failed(FormulaError::Ref);
    memo.active.emplace_back(found.formula, found.scope);
    Result result = compute();
    DefinedNameMemo& after = defined_name_memo(context, frame);
    after.active.pop_back();
    after.values.emplace(key, result);
    return result;
}

template <typename Result, typename Failed, typename Compute>
[[nodiscard]] Result remembered_name_value(const EvaluationContext& context, const EvaluationFrame& frame,
    const FoundDefinedName& found, DefinedNameMemo::Key key, Failed failed, Compute compute)
{
    return remembered_name_value<Result>(context, frame, found, key, failed, compute,
        [](const Result& known) { return known; });
}

} // namespace brindlex::calculation
