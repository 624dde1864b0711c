// The limits of saving, in their fixed order, with their defaults, and the
// options every save is called with. They are the safety policy of writing.
#pragma once

#include "brindlex/common/limit_list.h"
#include "brindlex/workbook/read_limits.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace brindlex::xlsx {

// The one list of the save limits, in field order: X(field and name, default,
// what it protects against).
#define BX_SAVE_LIMITS(X)                                                                                             \
    X(max_output_archive_bytes, 536870912, "writing more than 512 MiB of ZIP bytes")                                  \
    X(max_entries, 10000, "a package of countless parts")                                                             \
    X(max_entry_uncompressed_bytes, 67108864, "one part past 64 MiB")                                                 \
    X(max_total_uncompressed_bytes, 536870912, "more than 512 MiB over all parts")                                    \
    X(max_rewritten_xml_bytes, workbook::default_max_package_bytes, "rewriting one oversized source part, in or out") \
    X(max_xml_depth, 128, "unbounded element nesting in a rewritten part")                                            \
    X(max_edited_sheets, 1024, "edits spread over countless sheets")                                                  \
    X(max_edited_cells, 5000000, "edits of countless cells")                                                          \
    X(max_materialized_formula_cells, 5000000, "writing countless calculated formula cells")                         \
    X(max_materialized_spill_cells, 5000000, "writing countless spilled cells")                                       \
    X(max_relationships, 100000, "a relationships part of countless entries")                                         \
    X(max_content_types, 100000, "a content-types part of countless entries")                                         \
    X(max_temporary_storage_bytes, 1073741824, "building an oversized archive in memory")                             \
    X(max_verification_read_bytes, 536870912, "reopening an oversized output to verify it")                           \
    X(max_phonetic_runs_per_cell, 32768, "countless phonetic runs on one written text")                               \
    X(max_total_phonetic_runs, 2000000, "writing phonetic runs that exhaust memory")                                  \
    X(max_annotated_cells, 2000000, "writing countless texts carrying phonetic readings")                              \
    X(max_phonetic_text_bytes, 1048576, "one written phonetic reading past 1 MiB")                                    \
    X(max_total_phonetic_text_bytes, workbook::default_max_package_bytes, "writing phonetic text that exhausts memory")

/// One save limit, in the field order of SaveLimits.
enum class SaveLimit : std::uint8_t { BX_SAVE_LIMITS(BX_LIMIT_LIST_ENUMERATOR) };

inline constexpr std::size_t save_limit_count = BX_LIMIT_LIST_COUNT(BX_SAVE_LIMITS);

struct SaveLimits {
    // The fields, and limit(SaveLimit), the value of one.
    BX_LIMIT_RECORD(SaveLimits, SaveLimit, BX_SAVE_LIMITS)

    /// Whether `actual` is within the limit `kind`.
    [[nodiscard]] constexpr bool within(SaveLimit kind, std::uint64_t actual) const { return actual <= limit(kind); }

    friend bool operator==(const SaveLimits&, const SaveLimits&) = default;
};

// save_limit_name(SaveLimit), the matching SaveLimits field name, and
// save_limit_reason(SaveLimit), what the limit protects against.
BX_DEFINE_LIMIT_TEXTS(SaveLimits, SaveLimit, BX_SAVE_LIMITS, save_limit_name, save_limit_reason)

/// The limits the save's own reopen reads its output under: those of `base`
/// (the default ReadLimits, or the source's), except that the compression
/// ratio goes unchecked. The output was deflated here from content the edits
/// bounded, so a highly repetitive text in it is no zip bomb, and the entry
/// and total sizes still bound what the reopen inflates.
[[nodiscard]] constexpr workbook::ReadLimits verification_read_limits(workbook::ReadLimits base)
{
    base.max_compression_ratio = std::numeric_limits<std::uint64_t>::max();
    return base;
}

enum class ReplaceExisting : std::uint8_t { No = 0, Yes = 1 };
/// No: the policy "require_complete"; Yes: "invalidate_unavailable".
enum class InvalidateUnavailable : std::uint8_t { No = 0, Yes = 1 };

struct SaveOptions {
    SaveLimits limits;
    ReplaceExisting replace_existing = ReplaceExisting::No;
    InvalidateUnavailable invalidate_unavailable = InvalidateUnavailable::No;
};

/// "invalidate_unavailable" or "require_complete".
[[nodiscard]] constexpr const char* cache_policy_text(InvalidateUnavailable policy)
{
    return policy == InvalidateUnavailable::Yes ? "invalidate_unavailable" : "require_complete";
}

} // namespace brindlex::xlsx
