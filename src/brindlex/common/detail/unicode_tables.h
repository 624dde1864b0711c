// Record shapes of the generated Unicode tables (common/unicode_tables.cpp);
// only common/unicode.cpp reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brindlex::detail {

/// Code points start, start + stride, ... (count of them) map to themselves plus delta.
struct CaseRun {
    std::uint32_t start;
    std::uint16_t count;
    std::uint8_t stride;
    std::int32_t delta;
};

/// A code point whose full mapping is two or three code points.
struct CaseExpansion {
    std::uint32_t code_point;
    std::uint8_t length;
    std::uint32_t mapping[3];
};

struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;
};

/// Numeric type: 1 decimal, 2 digit, 3 numeric.
struct NumericRange {
    std::uint32_t first;
    std::uint32_t last;
    std::uint8_t numeric_type;
};

extern const char unicode_tables_version[];
extern const CaseRun lowercase_runs[];
extern const std::size_t lowercase_run_count;
extern const CaseExpansion lowercase_expansions[];
extern const std::size_t lowercase_expansion_count;
extern const CaseRun uppercase_runs[];
extern const std::size_t uppercase_run_count;
extern const CaseExpansion uppercase_expansions[];
extern const std::size_t uppercase_expansion_count;
extern const CodePointRange alphabetic_ranges[];
extern const std::size_t alphabetic_range_count;
extern const CodePointRange white_space_ranges[];
extern const std::size_t white_space_range_count;
extern const CodePointRange cased_ranges[];
extern const std::size_t cased_range_count;
extern const CodePointRange case_ignorable_ranges[];
extern const std::size_t case_ignorable_range_count;
extern const NumericRange numeric_ranges[];
extern const std::size_t numeric_range_count;

} // namespace brindlex::detail
