// The workbook part: sheets in order, the date system, the calculation
// settings (calcPr) and the defined names.
#pragma once

#include "brindlex/workbook/name.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/reader/xml_reading.h"

#include <optional>
#include <vector>

namespace brindlex::xlsx {

using workbook::SheetVisibility;

struct WorkbookSheetEntry {
    workbook::SheetName name;
    std::string relationship_id;
    workbook::SheetId sheet_id = 0;
    SheetVisibility visibility = SheetVisibility::Visible;
};

struct WorkbookPartContent {
    std::vector<WorkbookSheetEntry> sheets; // never empty
    std::vector<workbook::DefinedName> defined_names;
    /// The calcPr attributes as read; every field is absent when its attribute is.
    workbook::CalculationSettings calculation_hints;
    bool date1904 = false;
};

/// Reads the workbook part; the context's invalid code is "xlsx.invalid_workbook".
[[nodiscard]] std::expected<WorkbookPartContent, XlsxReadError> read_workbook_part(std::string_view bytes,
                                                                                  PartReadContext& context);

} // namespace brindlex::xlsx
