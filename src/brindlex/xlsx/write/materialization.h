// What a save reads of the installed calculation, and the calculated values
// prepared for writing. The session layer fills `SaveCalculation` from its
// installed result (sharing the result, whose cells are read in place); the
// writers call materialize_calculated_cells on it and write the cell values
// that come back.
#pragma once

#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/calculation/session/calculation_records.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/document.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace brindlex::xlsx {

/// The report fields of the installed calculation, copied into every saved package.
struct CalculationReportFields {
    std::uint64_t result_revision = 0;
    std::uint64_t dirty_count = 0;
    std::uint64_t evaluated_count = 0;
    std::uint64_t parsed_formula_count = 0;
    calculation::DeltaMode mode = calculation::DeltaMode::Incremental;
    calculation::CalculationReason reason = calculation::CalculationReason::InitialCalculation;
    friend bool operator==(const CalculationReportFields&, const CalculationReportFields&) = default;
};

/// The installed calculation state as a save reads it.
struct SaveCalculation {
    calculation::CalculationResultIdentity identity;
    /// The installed result, whose formula cells and array or spill members
    /// are read in place; null for a calculation without cells.
    std::shared_ptr<const calculation::CalculationResult> result;
    CalculationReportFields report;
    workbook::Provider calculator;
    /// The model whose content the calculation is of, standing for the
    /// identity's fingerprint, which is then left untaken: a writer given
    /// that model matches by identity, one given another model compares the
    /// digests of the two. Null: the identity's fingerprint is the one.
    const workbook::WorkbookModel* fingerprinted = nullptr;
    /// The digest of the archive the calculation's workbook was read from, as
    /// that workbook holds it, standing for the identity's source input hash,
    /// which is then left untaken: a copy of the same digest matches untaken,
    /// another is compared by value. Absent: the identity's hash is the one.
    std::optional<workbook::SourceDigest> source_input_hash;
};

/// Whether the calculation names a source input hash at all.
[[nodiscard]] bool has_source_input(const SaveCalculation& calculation);

/// True when the calculation's source input hash and `digest` are both
/// absent or equal.
[[nodiscard]] bool source_input_matches(const SaveCalculation& calculation, const workbook::SourceDigest& digest);

/// True when the calculation's content is the workbook's: the fingerprinted
/// model itself at once, another model when its digest equals that of the
/// fingerprinted model, or without one, the identity's fingerprint.
[[nodiscard]] bool fingerprint_matches(const SaveCalculation& calculation, const workbook::WorkbookModel& workbook);

/// One calculated result prepared for a save; an absent value marks an
/// invalidated cell (a blank result is the value blank).
struct MaterializedCell {
    std::optional<workbook::CellValue> value;
    calculation::CellOrigin origin = calculation::CellOrigin::DirectFormula;
    workbook::SheetCell anchor;
};

using MaterializedCells = std::vector<std::pair<workbook::SheetCell, MaterializedCell>>;

struct Materialization {
    std::vector<workbook::SheetCell> invalidated_cells;
    MaterializedCells cells;  // key order
    std::uint64_t materialized_count = 0;
};

inline constexpr std::string_view incomplete_calculation_detail =
    "one or more materialized cells do not have a current calculation value";

/// The calculation's own materialisation under the save limits and policy,
/// with its values as cell values: a limit refusal is resource_limit_exceeded,
/// a missing value under "require_complete" incomplete_calculation, each with
/// the refusal's detail.
[[nodiscard]] std::expected<Materialization, XlsxWriteError>
materialize_calculated_cells(const SaveCalculation& calculation, InvalidateUnavailable invalidate_unavailable,
                             const SaveLimits& limits);

/// What a written package holds where it differs from the draft's own
/// records: a resized spill's anchor records the new range and the members
/// the old spill wrote outside it are gone; a new cell's number format is what
/// the style it was written with means in the package.
struct WriteExpectations {
    std::map<workbook::SheetCell, workbook::CellRange> spill_ranges;
    std::set<workbook::SheetCell> cleared_members;
    std::map<workbook::SheetCell, workbook::NumberFormat> written_formats;
    // Followers of a shared formula whose anchor an edit replaced: written
    // with their own text, they read back as normal formulas.
    std::set<workbook::SheetCell> unshared_followers;
    // Style 0's format, for the cells of added sheets the draft holds with
    // the default format; unset where it is the default format itself.
    std::optional<workbook::NumberFormat> unstyled_format;
};

/// Which literals of a recorded spill range are the user's, not a spill's
/// cached members: those an edit wrote (`kept`), those the opened package
/// (`source`, null for none) did not record as that anchor's members, or
/// every one (`every_literal`, a workbook made in memory).
struct LiteralOwners {
    const std::set<workbook::SheetCell>& kept;
    const workbook::WorkbookModel* source = nullptr;
    bool every_literal = false;
};

/// The spills of `model`'s dynamic-array anchors whose calculated shape is not
/// the recorded one: the new range (the anchor with its members; an anchor
/// without a value keeps its range unless a literal of the user's stands in
/// it), and each cached member of the old range outside it.
void find_resized_spills(const Materialization& materialization, const workbook::WorkbookModel& model,
                         const LiteralOwners& owners, WriteExpectations& expectations);

/// The entry at the key, or null (a binary search of the key-ordered list).
[[nodiscard]] const MaterializedCell* find_materialized(const MaterializedCells& cells, workbook::SheetCell key);

} // namespace brindlex::xlsx
