// What an open keeps for source-preserving saves: the archive bytes exactly as
// read (shared, reference counted, never written), their digest, and where
// each sheet and table came from.
#pragma once

#include "brindlex/workbook/provider.h"
#include "brindlex/xlsx/package/part_name.h"
#include "brindlex/xlsx/package/read_limits.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::xlsx {

/// The archive buffer; its reference count is atomic and no holder writes to it.
using SharedArchiveBytes = std::shared_ptr<const std::string>;
using TableId = std::uint32_t;

struct PackagePartIndex {
    std::vector<PartName> worksheet_parts_by_relationship; // ascending byte order of the relationship Ids
    PartName workbook_part;
    std::optional<PartName> styles_part;
    std::optional<PartName> shared_strings_part;
    std::optional<PartName> sheet_metadata_part;
    std::uint64_t external_relationship_count = 0;
    std::uint64_t part_count = 0;
    std::uint8_t has_external_link = 0;
    std::uint8_t has_vba_project = 0;

    friend bool operator==(const PackagePartIndex&, const PackagePartIndex&) = default;
};

struct SourcePackage {
    PackagePartIndex part_index;
    SharedArchiveBytes archive;
    std::uint64_t archive_length = 0;
    std::array<std::uint8_t, 32> source_digest{};
    bool macro_enabled = false;
    PartName workbook_part;
    ReadLimits read_limits;
    std::map<workbook::SheetId, PartName> worksheet_parts;
    std::map<TableId, PartName> table_parts;
};

/// Equal records, the archive compared by content.
[[nodiscard]] bool same_source_package(const SourcePackage& left, const SourcePackage& right);

/// SHA-256 (through libcrypto) of the archive bytes.
[[nodiscard]] std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes);

} // namespace brindlex::xlsx
