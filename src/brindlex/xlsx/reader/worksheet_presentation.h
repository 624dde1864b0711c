// The presentation records an open fills beside the model; they are the
// model's own (workbook/presentation.h), their warnings come from load_warning.h.
#pragma once

#include "brindlex/workbook/presentation.h"
#include "brindlex/workbook/provider.h"

#include <map>
#include <optional>
#include <vector>

namespace brindlex::xlsx {

using workbook::CellAnnotation;
using workbook::ColumnPhonetic;
using workbook::PhoneticAlignment;
using workbook::PhoneticAnnotation;
using workbook::PhoneticProperties;
using workbook::PhoneticRun;
using workbook::PhoneticType;
using workbook::SharedPhoneticAnnotation;
using workbook::SheetPresentation;
using workbook::WorkbookPresentation;

/// The presentation records the writers read, by sheet id.
using PresentationMap = std::map<workbook::SheetId, SheetPresentation>;

} // namespace brindlex::xlsx
