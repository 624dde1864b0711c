// The tags of the slots that a run's records and the kept results share, so
// that the kept results adopt a run's slabs as the run wrote them.
#pragma once

#include <cstdint>

namespace brindlex::calculation {

/// What a value slot holds. `Aside` names a whole result beside the slab (the
/// kept results alone), `Text` a shared text the word holds a reference to (a
/// run's values alone).
enum class SlotTag : std::uint8_t { Absent = 0, Blank, Number, Logical, Error, Aside, Text };

/// What a decimal slot holds: a packed decimal, or the place of a whole one
/// beside the slab.
enum class DecimalTag : std::uint8_t { Absent = 0, Packed, Whole };

} // namespace brindlex::calculation
