// The shared-string table. Each decoded text is immutable and reference
// counted: the table and every cell that uses an item share one copy.
#pragma once

#include "brindlex/workbook/presentation.h"
#include "brindlex/workbook/read_limits.h"
#include "brindlex/workbook/shared_text.h"
#include "brindlex/xlsx/reader/detail/phonetic.h"

#include <vector>

namespace brindlex::xlsx {

struct SharedString {
    workbook::SharedText text;
    SharedPhoneticAnnotation annotation; // null without phonetic data
    bool runs_out_of_order = false;
};

using SharedStringTable = std::vector<SharedString>;

/// Reads the shared-string part; `font_count` bounds phonetic font ids and the
/// phonetic totals grow in place.
[[nodiscard]] std::expected<SharedStringTable, XlsxReadError>
read_shared_strings(std::string_view bytes, std::string_view source_id, const ReadLimits& limits,
                    std::uint32_t font_count, PhoneticTotals& phonetic_totals);

} // namespace brindlex::xlsx
