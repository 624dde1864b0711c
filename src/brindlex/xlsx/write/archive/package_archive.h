// The parts of a fresh package, the package limits checked on them, and the
// deterministic stored ZIP archive they are written into.
#pragma once

#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

/// Part name (the ZIP entry name, no leading "/") to its bytes, in ascending
/// byte order of the names: the order of the archive's entries.
using PartMap = std::map<std::string, std::string>;

/// max_entries on the part count, then max_entry_uncompressed_bytes on each part
/// in name order, then max_total_uncompressed_bytes on the (128-bit) sum.
[[nodiscard]] std::expected<void, XlsxWriteError> check_package_part_limits(const PartMap& parts, const SaveLimits& limits);

/// Nothing while the worksheet part of `sheet_name` (`bytes` long) is within
/// max_entry_uncompressed_bytes; else resource_limit_exceeded whose detail
/// names the sheet and its part before "<limit>: <actual> > <limit value>",
/// and then what to reduce; the part is the source id.
[[nodiscard]] std::expected<void, XlsxWriteError> check_worksheet_part_bytes(std::string_view sheet_name,
                                                                           std::string_view part_name,
                                                                           std::uint64_t bytes, const SaveLimits& limits);

/// The archive: one stored entry per part in map order, dated 1980-01-01
/// 00:00:00, mode 0100644 made on Unix, no extra fields, no comment. Its length
/// is then checked against max_output_archive_bytes, then max_temporary_storage_bytes.
[[nodiscard]] std::expected<std::string, XlsxWriteError> zip_package_parts(const PartMap& parts,
                                                                          std::uint64_t max_output_archive_bytes,
                                                                          std::uint64_t max_temporary_storage_bytes);

/// The same, releasing each part as soon as the archive holds its copy, so
/// that the parts and the archive are not held in full at once.
[[nodiscard]] std::expected<std::string, XlsxWriteError> zip_package_parts(PartMap&& parts,
                                                                          std::uint64_t max_output_archive_bytes,
                                                                          std::uint64_t max_temporary_storage_bytes);

} // namespace brindlex::xlsx
