// Reading written package bytes back through the package reader and comparing
// what comes back with what was meant to be written.
#pragma once

#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/document.h"
#include "brindlex/workbook/part_name.h"
#include "brindlex/workbook/source_package.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/package/copied_rows.h"
#include "brindlex/xlsx/package/part_name_resolution.h"
#include "brindlex/xlsx/package/source_package_digest.h"
#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/materialization.h"
#include "brindlex/xlsx/write/saved_package.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace brindlex::xlsx {

inline constexpr std::string_view canonical_mismatch_detail =
    "reopened canonical workbook does not match the draft semantic model";
inline constexpr std::string_view declared_contract_detail =
    "reopened workbook does not preserve the declared semantic contract";
/// Begins the detail of output that does not read back, which goes on with
/// the read error's code, its part and its own detail.
inline constexpr std::string_view reopen_failure_detail = "the written package does not read back";

/// Output longer than max_verification_read_bytes: the limit error; a failed
/// reopen (default read limits): output_verification_failed with the read
/// error as cause and a detail naming it; any difference from the draft, its presentation records or
/// the materialised results: output_verification_failed with the fixed detail.
/// `source`, when the output was written from it, spares reading again the
/// worksheets the output copied from it unchanged; the outcome is the same.
[[nodiscard]] std::expected<void, XlsxWriteError> verify_reopened_canonical(
    std::string_view output, const workbook::WorkbookModel& draft, const PresentationMap& presentations,
    const Materialization& materialization, PackageKind expected_package_kind, std::uint64_t max_verification_read_bytes,
    const WriteExpectations& expectations = {}, const SourcePackage* source = nullptr);

/// What verify_reopened_canonical checks of the output's length, before it
/// reads anything: the limit error, or the failed reopen of an output past
/// the default read limits' archive length.
[[nodiscard]] std::expected<void, XlsxWriteError> check_canonical_output_length(std::uint64_t length,
                                                                              std::uint64_t max_verification_read_bytes);

/// How the cells of a sheet read beside its source are compared: as the
/// read finds them, none kept, where that answers as the other way would
/// (else the other way answers); or once the whole sheet is read back.
enum class CellsCompared : std::uint8_t { AsRead, WholeSheet };

/// verify_reopened_canonical past its length checks, over `archive`, which
/// the reopen reads in place: the output itself, or the output's entries with
/// its replaced parts stored (ReplacedEntries::Stored), whose length is no
/// output's and is not checked. `copied`, beside `source`, names the rows the
/// rewritten worksheets copied from it, which are then taken as its open read
/// them; the outcome is the same, for any difference is judged again by
/// reading every row. Either way of comparing the cells gives the same
/// outcome; `decided_as_read`, when given, is told whether the comparison as
/// read gave it over the copied rows.
[[nodiscard]] std::expected<void, XlsxWriteError> compare_reopened_canonical(
    const SharedArchiveBytes& archive, const workbook::WorkbookModel& draft, const PresentationMap& presentations,
    const Materialization& materialization, PackageKind expected_package_kind,
    const WriteExpectations& expectations = {}, const SourcePackage* source = nullptr,
    const CopiedRowsByPart* copied = nullptr, CellsCompared cells = CellsCompared::AsRead,
    bool* decided_as_read = nullptr);

/// Declared targets of a calculation-only save: the value written at each
/// position, none for a formula left without a cached result or a position
/// that must hold no cell.
using DeclaredTargets = std::map<workbook::SheetCell, std::optional<workbook::CellValue>>;

/// The reopened package (source read limits, max_archive_bytes from the save)
/// preserves the source workbook, holds each declared target, and no longer
/// holds any removed part.
[[nodiscard]] std::expected<void, XlsxWriteError> verify_declared_contract(
    const workbook::WorkbookModel& source_workbook, const SourcePackage& source, std::string_view output,
    const DeclaredTargets& targets, const std::set<PartName>& removed_parts, std::uint64_t max_verification_read_bytes,
    const WriteExpectations& expectations = {});

/// What verify_declared_contract checks of the output's length: the failed
/// reopen of an output longer than max_verification_read_bytes.
[[nodiscard]] std::expected<void, XlsxWriteError> check_declared_output_length(const SourcePackage& source,
                                                                             std::uint64_t length,
                                                                             std::uint64_t max_verification_read_bytes);

/// verify_declared_contract past its length check, over `archive` (and
/// `copied`) as compare_reopened_canonical reads it, in place.
[[nodiscard]] std::expected<void, XlsxWriteError> compare_declared_contract(
    const workbook::WorkbookModel& source_workbook, const SourcePackage& source, const SharedArchiveBytes& archive,
    const DeclaredTargets& targets, const std::set<PartName>& removed_parts, std::uint64_t max_verification_read_bytes,
    const WriteExpectations& expectations = {}, const CopiedRowsByPart* copied = nullptr);

/// A present value needs a literal cell holding it; an absent value needs no cell.
[[nodiscard]] std::expected<void, XlsxWriteError> check_value_target(const std::optional<workbook::Cell>& reopened,
                                                                     const std::optional<workbook::CellValue>& value);

} // namespace brindlex::xlsx
