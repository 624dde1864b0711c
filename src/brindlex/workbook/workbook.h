// The workbook model as other areas see it: sheets, cells and their addresses,
// names, tables, presentation, the document with its source package, snapshots
// and the limits and errors of model checks.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/document.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/part_name.h"
#include "brindlex/workbook/presentation.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/read_limits.h"
#include "brindlex/workbook/shared_text.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/snapshot.h"
#include "brindlex/workbook/source_package.h"
#include "brindlex/workbook/table.h"
#include "brindlex/workbook/table_index.h"
#include "brindlex/workbook/validation_error.h"
#include "brindlex/workbook/workbook_model.h"
