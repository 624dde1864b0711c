// The rewrite of a source package: a plan naming the parts that are replaced,
// added and removed, checked against the source archive and the save limits,
// and the archive writer that copies every untouched entry raw.
#pragma once

#include "brindlex/xlsx/package/page_memory.h"
#include "brindlex/xlsx/package/part_name_resolution.h"
#include "brindlex/xlsx/package/source_package_digest.h"
#include "brindlex/xlsx/package/zip_archive.h"
#include "brindlex/xlsx/write/archive/output_verification.h"
#include "brindlex/xlsx/write/archive/streamed_part_deflate.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlex::xlsx {

/// The archive a rewrite starts from: bytes as read at open, their digest, their kind.
/// The digest is the source's own, shared and taken only if read: a plan and
/// the archive it is executed against compare equal through it untaken.
struct SourceArchive {
    std::string_view bytes;
    workbook::SourceDigest digest;
    PackageKind package_kind = PackageKind::Xlsx;
};

[[nodiscard]] SourceArchive source_archive_of(const SourcePackage& source);

/// Part names are matched to the source's entries as the package compares
/// them, without regard to ASCII case, so that a part is found whatever
/// spelling led to it and its entry keeps its own case.
struct PackageRewritePlan {
    std::map<PartName, std::string, PartNameCaseLess> replacements;
    std::map<PartName, std::string, PartNameCaseLess> additions;
    std::set<PartName> removals;
    // Of the replaced parts, the streams deflated while they were written.
    std::map<PartName, detail::DeflatedPart, PartNameCaseLess> deflated;
};

enum class PartOperationKind : std::uint8_t { Keep, Replace, Add };

struct PackagePartOperation {
    PartOperationKind kind = PartOperationKind::Keep;
    std::uint64_t source_index = 0;          // Keep and Replace
    std::optional<PartName> unique_name;     // absent for a directory entry
    PartName message_name = PartName::from_canonical(std::string());
    std::uint64_t declared_size = 0;         // Keep
    std::string bytes;                       // Replace and Add
    // Replace and Add: the same bytes where another buffer of the save holds
    // them (the stored form of the archive), once `bytes` has let them go.
    std::string_view held_elsewhere;
    // Set with held_elsewhere: the CRC-32 the stored form carries for those
    // bytes, so that the deflated form takes it rather than reading them again.
    std::optional<std::uint32_t> held_crc32;
    // Replace: the stream deflated while the part was written, used where it
    // holds the part's length and checksum.
    std::optional<detail::DeflatedPart> deflated;

    [[nodiscard]] std::string_view data() const { return bytes.empty() ? held_elsewhere : std::string_view(bytes); }
    [[nodiscard]] std::uint32_t data_crc32() const
    {
        return bytes.empty() && held_crc32 ? *held_crc32 : zip_crc32(data());
    }
    [[nodiscard]] std::uint64_t size() const
    {
        return kind == PartOperationKind::Keep ? declared_size : data().size();
    }
};

struct PackageWritePlan {
    std::vector<PackagePartOperation> operations;
    std::string comment;
    workbook::SourceDigest source_digest;
    PackageKind package_kind = PackageKind::Xlsx;
    SaveLimits limits;
};

[[nodiscard]] std::expected<PackageWritePlan, XlsxWriteError> validate_package_plan(const SourceArchive& source,
                                                                                  PackageRewritePlan plan,
                                                                                  const SaveLimits& limits);

[[nodiscard]] std::expected<void, XlsxWriteError> check_package_plan_limits(const PackageWritePlan& plan);

/// The uncompressed content of the first entry naming the part, checksum checked.
[[nodiscard]] std::expected<std::string, XlsxWriteError> read_source_part(const SourceArchive& source,
                                                                        const PartName& part_name);

/// The same bytes in page memory where the part's entry inflates in one call
/// to its declared size and is not UTF-16; none otherwise (read_source_part
/// then gives the part or its failure).
[[nodiscard]] std::optional<std::pair<PageBytes, std::size_t>> read_source_part_pages(const SourceArchive& source,
                                                                                      const PartName& part_name);

/// Of `parts`, those the source archive holds as entries: a relationship may
/// name a part the package lacks.
[[nodiscard]] std::expected<std::set<PartName>, XlsxWriteError> parts_in_source(const SourceArchive& source,
                                                                              std::set<PartName> parts);

/// Kind invalid_package_plan with the ZIP reader's message as cause.
[[nodiscard]] XlsxWriteError zip_write_error(std::string message);

/// Executes the plan: kept entries copied raw, replaced ones written again
/// with their source entry's name, method, time and mode, added ones stored
/// with the fixed stamp.
[[nodiscard]] std::expected<std::string, XlsxWriteError> write_rewritten_package(PackageWritePlan plan,
                                                                               const SourceArchive& source);

/// How the replaced parts whose source entries are deflated are written:
/// deflated, as the package keeps them, or stored, for a check of the package
/// that neither waits for the deflate nor inflates again what it was given.
enum class ReplacedEntries : std::uint8_t { Deflated, Stored };

/// The same archive, the plan kept. Stored, it is the package's entries under
/// the same names, sizes and checksums, and only for reading back: the output
/// limits are not checked against its length.
[[nodiscard]] std::expected<std::string, XlsxWriteError>
write_rewritten_package(const PackageWritePlan& plan, const SourceArchive& source, ReplacedEntries replaced);

/// The stored form, and of the plan's operations the one whose bytes it took.
struct StoredPackage {
    std::string archive;
    std::optional<std::size_t> taken;
};

/// The stored form (ReplacedEntries::Stored), built in the buffer of the
/// largest part the plan writes, so that the part is not held twice: that
/// part's bytes leave the plan (`taken`) and stand in the archive as its
/// entry's data. On a failure the plan is as it was.
[[nodiscard]] std::expected<StoredPackage, XlsxWriteError> write_stored_package_in_place(PackageWritePlan& plan,
                                                                                        const SourceArchive& source);

} // namespace brindlex::xlsx
