// The words of a cell's origin.
#include "brindlex/calculation/recalculation/materialized.h"

namespace brindlex::calculation {

std::string_view cell_origin_text(CellOrigin origin)
{
    switch (origin) {
    case CellOrigin::DirectFormula: return "direct_formula";
    case CellOrigin::LegacyArray: return "legacy_array";
    case CellOrigin::DynamicSpill: return "dynamic_spill";
    }
    return {};
}

} // namespace brindlex::calculation
