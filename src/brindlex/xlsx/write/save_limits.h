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
// why the default is that value, what it protects against). A save checks its
// output by reopening it under the read limits, so a bound that restates one
// reads it.
#define BX_SAVE_LIMITS(X)                                                                                             \
    X(max_output_archive_bytes, 536870912, "", "writing more than 512 MiB of ZIP bytes")                              \
    X(max_entries, workbook::ReadLimits{}.max_entries, "the read limit, so that a saved package opens again",         \
      "a package of countless parts")                                                                                 \
    X(max_entry_uncompressed_bytes, workbook::ReadLimits{}.max_entry_uncompressed_bytes,                              \
      "the read limit, so that a saved package opens again",                                                          \
      "one part past 64 MiB")                                                                                         \
    X(max_total_uncompressed_bytes, workbook::ReadLimits{}.max_total_uncompressed_bytes,                              \
      "the read limit, so that a saved package opens again",                                                          \
      "more than 512 MiB over all parts")                                                                             \
    X(max_rewritten_xml_bytes, workbook::default_max_package_bytes, "the archive bound",                              \
      "rewriting one oversized source part, in or out")                                                               \
    X(max_xml_depth, workbook::ReadLimits{}.max_xml_depth, "the read limit, so that a saved package opens again",     \
      "unbounded element nesting in a rewritten part")                                                                \
    X(max_edited_sheets, workbook::ReadLimits{}.max_sheets, "the read limit of sheets",                               \
      "edits spread over countless sheets")                                                                           \
    X(max_edited_cells, workbook::ReadLimits{}.max_cells, "the read limit of cells", "edits of countless cells")      \
    X(max_materialized_formula_cells, 5000000, "", "writing countless calculated formula cells")                      \
    X(max_materialized_spill_cells, 5000000, "", "writing countless spilled cells")                                   \
    X(max_relationships, 100000, "", "a relationships part of countless entries")                                     \
    X(max_content_types, 100000, "", "a content-types part of countless entries")                                     \
    X(max_temporary_storage_bytes, 1073741824, "", "building an oversized archive in memory")                         \
    X(max_verification_read_bytes, 536870912, "", "reopening an oversized output to verify it")                       \
    X(max_phonetic_runs_per_cell, workbook::ReadLimits{}.max_phonetic_runs_per_cell,                                  \
      "the read limit, so that a saved package opens again",                                                          \
      "countless phonetic runs on one written text")                                                                  \
    X(max_total_phonetic_runs, workbook::ReadLimits{}.max_total_phonetic_runs,                                        \
      "the read limit, so that a saved package opens again",                                                          \
      "writing phonetic runs that exhaust memory")                                                                    \
    X(max_annotated_cells, workbook::ReadLimits{}.max_annotated_cells,                                                \
      "the read limit, so that a saved package opens again",                                                          \
      "writing countless texts carrying phonetic readings")                                                           \
    X(max_phonetic_text_bytes, workbook::ReadLimits{}.max_phonetic_text_bytes,                                        \
      "the read limit, so that a saved package opens again",                                                          \
      "one written phonetic reading past 1 MiB")                                                                      \
    X(max_total_phonetic_text_bytes, workbook::ReadLimits{}.max_total_phonetic_text_bytes,                            \
      "the read limit, so that a saved package opens again",                                                          \
      "writing phonetic text that exhausts memory")

// SaveLimit, one save limit in field order; save_limit_count; SaveLimits, the
// record of them; save_limit_name(SaveLimit), the matching field name, and
// save_limit_reason(SaveLimit), what the limit protects against.
BX_DEFINE_LIMIT_FAMILY(SaveLimits, SaveLimit, BX_SAVE_LIMITS, save_limit_count, save_limit_name, save_limit_reason)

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
