// What a defined name refers to, as the service reports it: sheet ids with
// their current names, A1 range texts and formulas with their "=".
#pragma once

#include "brindlex/calculation/defined_name_analysis/analyzer.h"
#include "brindlex/service/interop_error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindlex::service {

struct WorkbookSession;

struct SheetSpan {
    workbook::SheetId start_sheet_id = 0;
    std::string start_sheet_name;
    workbook::SheetId end_sheet_id = 0;
    std::string end_sheet_name;
};

struct InspectionRectangular {
    workbook::SheetId sheet_id = 0;
    std::string sheet_name;
    std::string range;
};
struct InspectionThreeDimensional {
    SheetSpan sheet_span;
    std::string range;
};
using InspectionArea = std::variant<InspectionRectangular, InspectionThreeDimensional>;
struct InspectionNonRectangular {
    std::vector<InspectionArea> areas;
};
struct InspectionEmptyReference {};
struct InspectionDynamicFormula {
    calculation::DynamicKind dynamic_kind = calculation::DynamicKind::Offset;
    std::string formula;
};
struct InspectionConstant {
    std::string formula;
};
struct InspectionExternalReference {
    std::optional<std::string> locator;
    std::string workbook;
    std::optional<std::string> sheet;
    std::optional<std::string> sheet_end;
    calculation::ExternalTargetKind target_kind = calculation::ExternalTargetKind::Reference;
    std::string target_text;
};
struct InspectionInvalid {
    calculation::InvalidReason reason = calculation::InvalidReason::ParseError;
    std::optional<std::string> detail;
};
struct InspectionUnsupported {
    calculation::UnsupportedReason reason = calculation::UnsupportedReason::NonReferenceExpression;
    std::optional<std::string> detail;
};
struct InspectionNotFound {};

/// The ten outcomes in their fixed order.
using InspectionResult =
    std::variant<InspectionRectangular, InspectionThreeDimensional, InspectionNonRectangular, InspectionEmptyReference,
                 InspectionDynamicFormula, InspectionConstant, InspectionExternalReference, InspectionInvalid,
                 InspectionUnsupported, InspectionNotFound>;

struct DefinedNameInspection {
    std::uint32_t schema_version = 1;
    InspectionResult result;
};

/// The current sheet, when given, must name a sheet ("interop.sheet.not_found");
/// an undefined name is the outcome "not_found", not an error.
[[nodiscard]] std::expected<DefinedNameInspection, InteropError>
query_inspect_defined_name(const WorkbookSession& session, std::string_view name,
                           std::optional<std::string_view> current_sheet);

/// Converts an analysis outcome; a sheet id the workbook does not have is
/// "interop.defined_name.sheet_identity_invalid" and no partial record.
[[nodiscard]] std::expected<DefinedNameInspection, InteropError>
defined_name_inspection(const workbook::WorkbookModel& workbook, const calculation::DefinedNameOutcome& outcome);

} // namespace brindlex::service
