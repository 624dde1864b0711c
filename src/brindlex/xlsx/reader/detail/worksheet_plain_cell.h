// The commonest cells settled in one step: a `c` of plain attributes and at
// most a `v`, read without the per-event state of the general cell reading.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/xlsx/reader/detail/cell_text_cache.h"
#include "brindlex/xlsx/reader/detail/shared_strings.h"
#include "brindlex/xlsx/reader/styles_reader.h"
#include "brindlex/xlsx/reader/xml_reading.h"

#include <optional>
#include <span>
#include <string_view>

namespace brindlex::xlsx {

/// What a plain cell stores.
struct PlainCell {
    workbook::CellAddress address;
    std::optional<workbook::CellValue> value; // none: the cell states no value and stores nothing
    const workbook::NumberFormat* number_format = nullptr; // of its style, when it has a value
};

/// The cell that `attributes` and the text of its `v` or of its inline
/// string (none without one) state, when the general reading of that cell
/// would store exactly it and refuse nothing: no metadata index, no phonetic
/// flag, no annotated shared string, every attribute and the value readable.
/// None otherwise, without a trace: the general reading then reads the cell
/// and refuses what it refuses.
[[nodiscard]] std::optional<PlainCell> settle_plain_cell(std::span<const XmlAttribute> attributes,
                                                         std::optional<std::string_view> value_text,
                                                         std::optional<std::string_view> inline_text,
                                                         std::optional<std::uint32_t> row_number,
                                                         const WorkbookStyles& styles,
                                                         const SharedStringTable* shared_strings,
                                                         CellTextCache& texts, const PartReadContext& context);

} // namespace brindlex::xlsx
