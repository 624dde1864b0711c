// Byte ranges into formula text; every token, syntax node and syntax error has one.
#pragma once

#include <cstdint>

namespace brindlex::calculation {

/// Byte offsets into the formula text, end exclusive, on UTF-8 boundaries.
struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    friend constexpr bool operator==(const Span&, const Span&) = default;
};

/// The smallest start and the largest end of the two.
[[nodiscard]] constexpr Span span_union(Span a, Span b)
{
    return Span{a.start < b.start ? a.start : b.start, a.end > b.end ? a.end : b.end};
}

} // namespace brindlex::calculation
