// Helpers shared by the part reader tests.
#pragma once

#include "brindlex/xlsx/reader/xml_reading.h"

namespace brindlex::xlsx::testing {

/// The context a worksheet part is read in, with the default limits.
inline PartReadContext worksheet_context()
{
    return PartReadContext{"xl/worksheets/sheet1.xml", 0, ReadLimits{}, XlsxReadErrorCode::InvalidWorksheet};
}

} // namespace brindlex::xlsx::testing
