// The session's document (model, presentation state, source package and the
// editing layer's change bookkeeping) and the calculation delta, with their
// cancellable copies: each yields the whole copy or nothing.
#pragma once

#include "brindlex/common/cancellation.h"
#include "brindlex/workbook/snapshot.h"
#include "brindlex/workbook/source_package.h"
#include "brindlex/workbook/workbook.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace brindlex::workbook {

/// A cell of the workbook: sheet, then row, then column.
struct SheetCell {
    SheetId sheet_id = 0;
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    friend auto operator<=>(const SheetCell&, const SheetCell&) = default;
};

/// One phonetic run over the base text (UTF-16 offsets) with its reading.
struct PhoneticRun {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::string text;
    friend bool operator==(const PhoneticRun&, const PhoneticRun&) = default;
};

/// The immutable phonetic payload of a text cell, shared by reference counting.
/// FIXME: its content is fixed by package reading and writing; these fields
/// are the minimum the copies need.
struct PhoneticAnnotation {
    std::vector<PhoneticRun> runs;
    std::uint32_t font_id = 0;
    friend bool operator==(const PhoneticAnnotation&, const PhoneticAnnotation&) = default;
};

struct AnnotatedCell {
    std::shared_ptr<const PhoneticAnnotation> annotation;  // may be empty
    std::uint8_t flags = 0;
    friend bool operator==(const AnnotatedCell&, const AnnotatedCell&) = default;
};

/// Two 32-bit numbers and two bytes kept with a sheet's presentation.
struct PresentationGroup {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint8_t third = 0;
    std::uint8_t fourth = 0;
    friend bool operator==(const PresentationGroup&, const PresentationGroup&) = default;
};

/// Presentation state of one sheet. The meaning of the fields other than the
/// annotated cells belongs to package reading and writing; copies carry them.
struct SheetPresentation {
    std::vector<std::array<std::uint32_t, 3>> number_triples;
    std::map<std::uint32_t, std::uint8_t> number_bytes;
    std::map<CellAddress, AnnotatedCell> annotated_cells;
    std::uint64_t word = 0;
    std::uint32_t number = 0;
    std::optional<PresentationGroup> group;
    std::uint8_t byte = 0;
    friend bool operator==(const SheetPresentation&, const SheetPresentation&) = default;
};

struct WorkbookPresentation {
    std::vector<Diagnostic> diagnostics;
    std::map<SheetId, SheetPresentation> sheets;
    std::uint64_t presentation_revision = 0;
    friend bool operator==(const WorkbookPresentation&, const WorkbookPresentation&) = default;
};

/// What the editing layer records about changes, for the document-backed save.
struct ChangeBookkeeping {
    std::map<SheetCell, std::uint8_t> cell_kinds;
    std::set<SheetCell> cells;
    std::array<std::set<std::uint32_t>, 3> id_sets;
    std::uint8_t flag = 0;
    friend bool operator==(const ChangeBookkeeping&, const ChangeBookkeeping&) = default;
};

struct WorkbookDocument {
    WorkbookModel model;
    WorkbookPresentation presentation;
    SharedSourcePackage source_package;  // absent for a workbook created in memory
    ChangeBookkeeping changes;
    friend bool operator==(const WorkbookDocument&, const WorkbookDocument&) = default;
};

/// Why a formula has no calculated value (a CalculationIssueKind byte) and its detail.
struct CalculationIssue {
    std::uint8_t kind = 0;
    std::optional<std::string> detail;
    friend bool operator==(const CalculationIssue&, const CalculationIssue&) = default;
};

struct ChangedCell {
    std::variant<CellValue, CalculationIssue> result;
    SheetCell cell;
    std::uint8_t origin = 0;
    std::optional<SheetCell> anchor;
    std::optional<CellRange> range;
    friend bool operator==(const ChangedCell&, const ChangedCell&) = default;
};

struct CalculationDelta {
    std::vector<ChangedCell> changed_cells;
    std::vector<SheetCell> removed_materialized_cells;
    std::uint64_t cursor = 0;
    std::uint64_t base_revision = 0;
    std::uint64_t result_revision = 0;
    std::uint64_t dirty_count = 0;
    std::uint64_t evaluated_count = 0;
    std::uint64_t parsed_formula_count = 0;
    std::uint8_t mode = 0;
    std::uint8_t reason = 0;
    friend bool operator==(const CalculationDelta&, const CalculationDelta&) = default;
};

/// Model, then presentation, one poll, then the bookkeeping entry by entry;
/// nothing when cancelled (the extra source-package reference is released).
template <CancellationToken Token>
[[nodiscard]] std::optional<WorkbookDocument> copy_document_cancellable(const WorkbookDocument& document, const Token& token);

/// Sheet entries (each: byte map, triples, annotated cells), then diagnostics.
template <CancellationToken Token>
[[nodiscard]] std::optional<WorkbookPresentation> copy_presentation_cancellable(const WorkbookPresentation& presentation,
                                                                               const Token& token);

/// Changed cells, then removed cells, one poll before each; an empty delta is
/// copied without any poll.
template <CancellationToken Token>
[[nodiscard]] std::optional<CalculationDelta> copy_calculation_delta_cancellable(const CalculationDelta& delta,
                                                                                 const Token& token);

template <CancellationToken Token>
std::optional<WorkbookPresentation> copy_presentation_cancellable(const WorkbookPresentation& presentation, const Token& token)
{
    WorkbookPresentation copy;
    for (const auto& [sheet_id, sheet] : presentation.sheets) {
        if (token.is_cancelled())
            return std::nullopt;
        SheetPresentation sheet_copy;
        auto number_bytes = copy_map_cancellable(sheet.number_bytes, token);
        if (!number_bytes)
            return std::nullopt;
        sheet_copy.number_bytes = std::move(*number_bytes);
        auto number_triples_copy = copy_list_cancellable(sheet.number_triples, token);
        if (!number_triples_copy)
            return std::nullopt;
        sheet_copy.number_triples = std::move(*number_triples_copy);
        auto annotated = copy_map_cancellable(sheet.annotated_cells, token);
        if (!annotated)
            return std::nullopt;
        sheet_copy.annotated_cells = std::move(*annotated);
        sheet_copy.word = sheet.word;
        sheet_copy.number = sheet.number;
        sheet_copy.group = sheet.group;
        sheet_copy.byte = sheet.byte;
        copy.sheets.emplace_hint(copy.sheets.end(), sheet_id, std::move(sheet_copy));
    }
    auto diagnostics_copy = copy_list_cancellable(presentation.diagnostics, token);
    if (!diagnostics_copy)
        return std::nullopt;
    copy.diagnostics = std::move(*diagnostics_copy);
    copy.presentation_revision = presentation.presentation_revision;
    return copy;
}

namespace detail {

template <typename Element, CancellationToken Token>
std::optional<std::set<Element>> copy_set_cancellable(const std::set<Element>& source, const Token& token)
{
    std::set<Element> copy;
    for (const Element& element : source) {
        if (token.is_cancelled())
            return std::nullopt;
        copy.emplace_hint(copy.end(), element);
    }
    return copy;
}

} // namespace detail

template <CancellationToken Token>
std::optional<WorkbookDocument> copy_document_cancellable(const WorkbookDocument& document, const Token& token)
{
    auto model = build_snapshot_cancellable(document.model, token);
    if (!model)
        return std::nullopt;
    auto presentation = copy_presentation_cancellable(document.presentation, token);
    if (!presentation)
        return std::nullopt;
    if (token.is_cancelled())
        return std::nullopt;
    WorkbookDocument copy;
    copy.model = std::move(*model);
    copy.presentation = std::move(*presentation);
    copy.source_package = document.source_package;  // released with `copy` on cancellation
    auto cell_kinds = copy_map_cancellable(document.changes.cell_kinds, token);
    if (!cell_kinds)
        return std::nullopt;
    copy.changes.cell_kinds = std::move(*cell_kinds);
    auto cells = detail::copy_set_cancellable(document.changes.cells, token);
    if (!cells)
        return std::nullopt;
    copy.changes.cells = std::move(*cells);
    for (std::size_t index = 0; index < document.changes.id_sets.size(); ++index) {
        auto ids = detail::copy_set_cancellable(document.changes.id_sets[index], token);
        if (!ids)
            return std::nullopt;
        copy.changes.id_sets[index] = std::move(*ids);
    }
    copy.changes.flag = document.changes.flag;
    return copy;
}

template <CancellationToken Token>
std::optional<CalculationDelta> copy_calculation_delta_cancellable(const CalculationDelta& delta, const Token& token)
{
    CalculationDelta copy;
    auto changed_cells_copy = copy_list_cancellable(delta.changed_cells, token);
    if (!changed_cells_copy)
        return std::nullopt;
    copy.changed_cells = std::move(*changed_cells_copy);
    auto removed_materialized_cells_copy = copy_list_cancellable(delta.removed_materialized_cells, token);
    if (!removed_materialized_cells_copy)
        return std::nullopt;
    copy.removed_materialized_cells = std::move(*removed_materialized_cells_copy);
    copy.cursor = delta.cursor;
    copy.base_revision = delta.base_revision;
    copy.result_revision = delta.result_revision;
    copy.dirty_count = delta.dirty_count;
    copy.evaluated_count = delta.evaluated_count;
    copy.parsed_formula_count = delta.parsed_formula_count;
    copy.mode = delta.mode;
    copy.reason = delta.reason;
    return copy;
}

} // namespace brindlex::workbook
