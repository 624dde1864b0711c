// The archive checks made before any part is parsed, and the reading of one
// part under the entry and total limits.
#pragma once

#include "brindlex/xlsx/package/part_name.h"
#include "brindlex/xlsx/package/read_error.h"
#include "brindlex/xlsx/package/read_limits.h"
#include "brindlex/xlsx/package/zip_archive.h"

#include <cstdint>
#include <expected>
#include <map>
#include <string>

namespace brindlex::xlsx {

/// Canonical part name to the index of its ZIP entry; directories are left out.
using PartEntries = std::map<PartName, std::uint64_t>;

/// An opened archive that passed every check, with its part index.
struct CheckedArchive {
    ZipArchive archive;
    PartEntries part_entries;
};

/// Length, end record and central directory, entry count, overlapping data,
/// then per entry its name, encryption, method, declared size, the sum of
/// declared sizes and the compression ratio, and duplicate names, in that
/// order. Nothing is inflated. The bytes must outlive the result.
[[nodiscard]] std::expected<CheckedArchive, XlsxReadError> check_archive(std::string_view bytes,
                                                                        const ReadLimits& limits);

/// The uncompressed bytes of one part; `total` (the running total of bytes read
/// during the open) grows by the part's size, saturating.
[[nodiscard]] std::expected<std::string, XlsxReadError> read_part(const ZipArchive& archive,
                                                                 const PartEntries& entries, const PartName& name,
                                                                 const ReadLimits& limits, std::uint64_t& total);

/// Fails with "xlsx.missing_part" (source id the name) when the part is absent.
[[nodiscard]] std::expected<void, XlsxReadError> require_part(const PartEntries& entries, const PartName& name);

} // namespace brindlex::xlsx
