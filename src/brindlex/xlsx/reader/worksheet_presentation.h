// The presentation records an open fills beside the model; they are the
// model's own (workbook/presentation.h), their warnings come from load_warning.h.
#pragma once

#include "brindlex/workbook/presentation.h"
#include "brindlex/xlsx/reader/detail/load_warning.h"
#include "brindlex/xlsx/reader/detail/phonetic.h"

#include <map>
#include <optional>
#include <vector>

namespace brindlex::xlsx {

using workbook::CellAnnotation;
using workbook::ColumnPhonetic;
using workbook::SheetPresentation;
using workbook::WorkbookPresentation;

} // namespace brindlex::xlsx
