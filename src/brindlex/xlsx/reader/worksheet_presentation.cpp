#include "brindlex/xlsx/reader/worksheet_presentation.h"

#include <cstdlib>

namespace brindlex::xlsx {

workbook::Diagnostic make_read_warning(std::string_view source_id, std::string_view code, std::string_view message,
                                       std::optional<std::string_view> detail,
                                       std::optional<workbook::SheetId> sheet_id,
                                       std::optional<workbook::CellAddress> cell)
{
    // Codes and messages are fixed texts of this reader and the part name was
    // checked when the package was indexed: failing here is a programming error.
    auto source = workbook::new_source_id(std::string(source_id));
    auto diagnostic_code = workbook::new_diagnostic_code(code);
    if (!source || !diagnostic_code)
        std::abort();
    std::string text(message);
    if (detail) {
        text += ": ";
        text += *detail;
    }
    return workbook::Diagnostic{workbook::DiagnosticLocation{std::move(*source), sheet_id, cell},
                                std::move(*diagnostic_code), std::move(text), workbook::warning_level};
}

} // namespace brindlex::xlsx
