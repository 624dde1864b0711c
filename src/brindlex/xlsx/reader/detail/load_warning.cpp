// The code table of load warnings and their builder.
#include "brindlex/xlsx/reader/detail/load_warning.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/reader/xml_reading.h"

#include <array>
#include <cassert>
#include <string>

namespace brindlex::xlsx {
namespace {

// Builds load warnings as diagnostics from one table generated out of BX_XLSX_LOAD_WARNINGS. A
// LoadWarning value is the index of its row, so the code and message lookups are plain array
// reads. Both public builders go through build_warning: make_load_warning takes its texts from the
// table and treats a refusal as a broken precondition, while load_warning takes texts from its
// caller and turns a refusal into a read error.
struct WarningRow {
    std::string_view code;
    std::string_view message;
};

// The enum and its count expand from the same list, so a new entry there gets its row here in
// matching order and the cast index stays in range.
constexpr std::array<WarningRow, load_warning_count> warning_rows = {{
#define BX_XLSX_LOAD_WARNING_ROW(variant, code, message) {code, message},
    BX_XLSX_LOAD_WARNINGS(BX_XLSX_LOAD_WARNING_ROW)
#undef BX_XLSX_LOAD_WARNING_ROW
}};

// The code is checked first, then the source id, then the message (the model
// refuses an empty one).
std::expected<workbook::Diagnostic, workbook::ValidationError>
build_warning(std::string_view code, std::string_view message, std::optional<std::string_view> detail,
              std::string_view source_id, std::optional<workbook::SheetId> sheet_id,
              std::optional<workbook::CellAddress> cell)
{
    workbook::DiagnosticCode diagnostic_code = BX_TRY(workbook::new_diagnostic_code(code));
    workbook::SourceId source = BX_TRY(workbook::new_source_id(std::string(source_id)));
    return workbook::new_diagnostic_owned(workbook::DiagnosticLocation{std::move(source), sheet_id, cell},
                                          std::move(diagnostic_code), workbook::warning_level,
                                          message_with_detail(message, detail));
}

} // namespace

std::string_view load_warning_code(LoadWarning warning) { return warning_rows[static_cast<std::size_t>(warning)].code; }

std::string_view load_warning_message(LoadWarning warning)
{
    return warning_rows[static_cast<std::size_t>(warning)].message;
}

workbook::Diagnostic make_load_warning(LoadWarning warning, std::optional<std::string_view> detail,
                                       std::string_view source_id, std::optional<workbook::SheetId> sheet_id,
                                       std::optional<workbook::CellAddress> cell)
{
    // Callers must pass a source id the model accepts and a warning that has a message. With
    // asserts compiled out nothing else checks the result before it is dereferenced.
    auto built =
        build_warning(load_warning_code(warning), load_warning_message(warning), detail, source_id, sheet_id, cell);
    assert(built.has_value() && "a load warning of the fixed list always builds");
    return std::move(*built);
}

std::expected<workbook::Diagnostic, XlsxReadError> load_warning(std::string_view code, std::string_view message,
                                                               std::string_view source_id)
{
    auto built = build_warning(code, message, std::nullopt, source_id, std::nullopt, std::nullopt);
    // The texts come from outside the table here, so a refusal is an expected outcome and the
    // validation error travels on as the cause.
    if (!built)
        return std::unexpected(
            read_error_with_model_cause(XlsxReadError(XlsxReadErrorCode::InvalidWorkbook), built.error()));
    return std::move(*built);
}

} // namespace brindlex::xlsx
