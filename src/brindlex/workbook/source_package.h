// What an open keeps for source-preserving saves: the archive bytes exactly as
// read (shared, reference counted, never written), their digest, and where
// each sheet and table came from. The package reader fills these records; the
// session's document, its drafts and the saves share them.
#pragma once

#include "brindlex/workbook/part_name.h"
#include "brindlex/workbook/read_limits.h"
#include "brindlex/workbook/source_digest.h"
#include "brindlex/workbook/workbook_model.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brindlex::xlsx {
struct WorksheetReadRecords; // the package reader's own
} // namespace brindlex::xlsx

namespace brindlex::workbook {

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
    SourceDigest source_digest = SourceDigest(Sha256Digest{}); // taken when first read
    bool macro_enabled = false;
    PartName workbook_part;
    ReadLimits read_limits;
    std::map<SheetId, PartName> worksheet_parts;
    std::map<TableId, PartName> table_parts; // kept tables only
    // The workbook exactly as the open built it: an edited save maps the
    // source's sheets, names and cells to the draft through it.
    std::shared_ptr<const WorkbookModel> source_workbook;
    std::set<SheetId> right_to_left_sheets; // shown right to left in the source's views
    // What the open read of each worksheet besides its cells, and the entries
    // it read them from: a later read of a package that copied those entries
    // takes the sheets from here and the source workbook instead of again.
    std::shared_ptr<const xlsx::WorksheetReadRecords> worksheet_reads;
};

/// Shared by the document, its drafts and the saves; never changed after the open.
using SharedSourcePackage = std::shared_ptr<const SourcePackage>;

} // namespace brindlex::workbook
