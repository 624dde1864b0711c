// The limits of saving, in their fixed order, with their defaults, and the
// options every save is called with. They are the safety policy of writing.
#pragma once

#include "brindlex/workbook/read_limits.h"

#include <cstdint>
#include <limits>

namespace brindlex::xlsx {

struct SaveLimits {
    std::uint64_t max_output_archive_bytes = 536870912;      // 512 MiB of written ZIP bytes
    std::uint64_t max_entries = 10000;                       // parts of one package
    std::uint64_t max_entry_uncompressed_bytes = 67108864;   // 64 MiB per part
    std::uint64_t max_total_uncompressed_bytes = 536870912;  // 512 MiB over all parts
    std::uint64_t max_rewritten_xml_bytes = workbook::default_max_package_bytes;  // one rewritten source part, in and out
    std::uint64_t max_xml_depth = 128;
    std::uint64_t max_edited_sheets = 1024;
    std::uint64_t max_edited_cells = 5000000;
    std::uint64_t max_materialized_formula_cells = 5000000;
    std::uint64_t max_materialized_spill_cells = 5000000;
    std::uint64_t reserved_count = 2000000;                  // read by no writer
    std::uint64_t reserved_bytes = workbook::default_max_package_bytes;           // read by no writer
    std::uint64_t max_relationships = 100000;
    std::uint64_t max_content_types = 100000;
    std::uint64_t max_temporary_storage_bytes = 1073741824;  // the archive is built in memory
    std::uint64_t max_verification_read_bytes = 536870912;
    std::uint64_t max_phonetic_runs_per_cell = 32768;
    std::uint64_t max_total_phonetic_runs = 2000000;
    std::uint64_t max_annotated_cells = 2000000;
    std::uint64_t max_phonetic_text_bytes = 1048576;
    std::uint64_t max_total_phonetic_text_bytes = workbook::default_max_package_bytes;

    friend bool operator==(const SaveLimits&, const SaveLimits&) = default;
};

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
