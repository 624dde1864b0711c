// How a formula cell's record keeps its payload, for the store's files that
// read formula records.
#pragma once

#include "brindlex/workbook/detail/formula_template.h"
#include "brindlex/workbook/sheet.h"

#include <cstdint>
#include <cstring>

namespace brindlex::workbook::detail {

/// How a formula record's payload is kept, in its `small` byte: a box, a
/// compact block of its own, or a template its run of copies shares.
enum class FormulaForm : std::uint8_t { Boxed = 0, Compact = 1, Template = 2 };

inline FormulaForm formula_form(const CellRecord& record) { return static_cast<FormulaForm>(record.small); }

inline void* payload_pointer(const CellRecord& record)
{
    void* pointer;
    static_assert(sizeof(pointer) <= sizeof(record.payload));
    std::memcpy(&pointer, record.payload, sizeof(pointer));
    return pointer;
}

inline void set_payload_pointer(CellRecord& record, void* pointer)
{
    record.payload[0] = record.payload[1] = 0;
    std::memcpy(record.payload, &pointer, sizeof(pointer));
}

inline FormulaTemplate& record_template(const CellRecord& record)
{
    return *static_cast<FormulaTemplate*>(payload_pointer(record));
}

} // namespace brindlex::workbook::detail
