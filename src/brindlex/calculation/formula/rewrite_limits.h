// The limits of the formula rewrites of one edit batch, with their defaults:
// a record of its own, so the session's limits can hold them without the
// rewriter.
#pragma once

#include <cstdint>

namespace brindlex::calculation {

struct RewriteLimits {
    std::uint64_t formulas = 1000000;
    std::uint64_t source_bytes = 268435456; // 256 MiB of formula text per batch
    std::uint64_t ast_nodes = 10000000;
    std::uint64_t source_edits = 10000000;
};

} // namespace brindlex::calculation
