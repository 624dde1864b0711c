// The cell metadata part: one dynamic-array flag per cellMetadata block,
// found through the XLDAPR type and its future-metadata blocks.
#pragma once

#include "brindlex/xlsx/reader/xml_reading.h"

#include <vector>

namespace brindlex::xlsx {

/// Entry k answers whether a cell with cm = k + 1 holds a dynamic-array formula.
using CellMetadataFlags = std::vector<bool>;

[[nodiscard]] std::expected<CellMetadataFlags, XlsxReadError> read_metadata_part(std::string_view bytes,
                                                                                std::string_view source_id,
                                                                                const ReadLimits& limits);

} // namespace brindlex::xlsx
