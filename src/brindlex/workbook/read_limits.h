// The 27 limits of package reading, in their fixed order, with the defaults the
// callers build them with. They are the safety policy of opening a package; the
// record sits with the model because the source package keeps a copy of it.
#pragma once

#include "brindlex/workbook/address.h"

#include <cstdint>

namespace brindlex::workbook {

/// 256 MiB: the largest archive, and the most of each kind of text (shared
/// strings, formulas, phonetic readings) a workbook may hold over all its parts.
inline constexpr std::uint64_t default_max_package_bytes = 268435456;

struct ReadLimits {
    std::uint64_t max_archive_bytes = default_max_package_bytes; // of ZIP bytes
    std::uint64_t max_entries = 10000;                      // central-directory entries
    std::uint64_t max_entry_uncompressed_bytes = 67108864;  // 64 MiB per part
    std::uint64_t max_total_uncompressed_bytes = 536870912; // 512 MiB over all parts
    std::uint64_t max_compression_ratio = 200;              // declared : compressed, against bombs
    std::uint64_t max_xml_depth = 128;
    std::uint64_t max_xml_attributes = 256;
    std::uint64_t max_sheets = 1024;
    std::uint64_t max_cells_per_sheet = 2000000;
    std::uint64_t max_cells = 5000000;
    std::uint64_t max_shared_strings = 2000000;
    std::uint64_t max_shared_string_bytes = 1048576;
    std::uint64_t max_total_shared_string_bytes = default_max_package_bytes;
    std::uint64_t max_defined_names = 100000;
    std::uint64_t max_formula_bytes = 1048576;
    std::uint64_t max_total_formula_bytes = default_max_package_bytes;
    std::uint64_t max_merged_ranges = 100000;
    std::uint64_t max_tables = 10000;
    std::uint64_t max_table_columns = workbook::max_column; // one per worksheet column
    std::uint64_t max_table_name_bytes = 1024;
    std::uint64_t max_table_filter_items = 100000;
    std::uint64_t max_table_filter_text_bytes = 16777216;
    std::uint64_t max_phonetic_runs_per_cell = 32768;
    std::uint64_t max_total_phonetic_runs = 2000000;
    std::uint64_t max_annotated_cells = 2000000;
    std::uint64_t max_phonetic_text_bytes = 1048576;
    std::uint64_t max_total_phonetic_text_bytes = default_max_package_bytes;

    friend bool operator==(const ReadLimits&, const ReadLimits&) = default;
};

} // namespace brindlex::workbook
