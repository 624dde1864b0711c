// The per-formula memo of defined-name values.
#include "brindlex/calculation/eval/detail/name_memo.h"

namespace brindlex::calculation {

// Hands out the one memo of defined-name values kept in the frame's counters, starting a new one
// whenever the context address, sheet, row or column differs, so that what was worked out for one
// formula cell is not reused for another.
void DefinedNameMemoDeleter::operator()(DefinedNameMemo* memo) const noexcept { delete memo; }

DefinedNameMemo& defined_name_memo(const EvaluationContext& context, const EvaluationFrame& frame)
{
    auto& memo = frame.counters->defined_names;
    bool same_evaluation = memo && memo->context == &context && memo->sheet == frame.sheet && memo->row == frame.row
        && memo->column == frame.column;
    if (!same_evaluation) {
        memo.reset(new DefinedNameMemo);
        memo->context = &context;
        memo->sheet = frame.sheet;
        memo->row = frame.row;
        memo->column = frame.column;
    }
    return *memo;
}

} // namespace brindlex::calculation
