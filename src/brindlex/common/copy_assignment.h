// Copy assignment for a class that owns what it points at: a copy made
// first, then the move assignment, which lets go of what the target held.
// The target is left as it was when the copy fails to allocate.
#pragma once

#include <utility>

namespace brindlex {

/// `target = source` as a copy then a move; a self-assignment does nothing.
template <typename T>
T& assign_by_copy(T& target, const T& source)
{
    if (&target != &source) {
        T copy(source);
        target = std::move(copy);
    }
    return target;
}

} // namespace brindlex
