// The cells of the semantic fingerprint, laid into runs of bytes: a sheet's
// cells are the bulk of the stream and each is only a few fields, so they are
// stored with plain writes and the sink gets a run of kilobytes at a time.
#pragma once

#include "brindlex/workbook/sheet.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brindlex::calculation::detail {

template <typename Sink>
class CellRun {
public:
    explicit CellRun(Sink& sink) : m_sink(sink) {}
    CellRun(const CellRun&) = delete;
    CellRun& operator=(const CellRun&) = delete;

    /// The cell's bytes, as the field writer would give them one by one.
    void cell(const workbook::CellView& cell)
    {
        make_room();
        put_u32(cell.row());
        put_u32(cell.column());
        const workbook::NumberFormat& format = cell.number_format();
        put_u32(format.id);
        put_byte(format.code ? 1 : 0);
        if (format.code)
            text(*format.code);
        put_byte(static_cast<std::uint8_t>(format.kind));
        if (!cell.is_formula()) {
            put_byte(0);
            literal(cell);
            return;
        }
        const workbook::FormulaCell formula = cell.formula();
        put_byte(1);
        put_byte(formula.text ? 1 : 0);
        if (formula.text)
            text(formula.text->view());
        formula_kind(formula.kind);
        put_byte(formula.calculate_always ? 1 : 0);
    }

    /// Hands what the run holds to the sink.
    void flush()
    {
        if (m_used > 0)
            m_sink.append(m_bytes, m_used);
        m_used = 0;
    }

private:
    // Large enough that the sink's call is rare next to the cells in a run.
    static constexpr std::size_t run_bytes = 16 * 1024;
    // The most a cell writes besides the characters of its texts (a data
    // table formula with two text lengths comes to about 90 bytes).
    static constexpr std::size_t cell_fixed_bytes = 128;
    // A text this long goes to the sink as it is rather than through the run.
    static constexpr std::size_t direct_text_bytes = run_bytes / 2;

    void make_room()
    {
        if (run_bytes - m_used < cell_fixed_bytes)
            flush();
    }

    void put_byte(std::uint8_t value) { m_bytes[m_used++] = value; }
    template <typename Integer>
    void put_little_endian(Integer value)
    {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(m_bytes + m_used, &value, sizeof(Integer));
        } else {
            for (std::size_t index = 0; index < sizeof(Integer); ++index)
                m_bytes[m_used + index] = static_cast<std::uint8_t>(value >> (8 * index));
        }
        m_used += sizeof(Integer);
    }
    void put_u32(std::uint32_t value) { put_little_endian(value); }
    void put_u64(std::uint64_t value) { put_little_endian(value); }
    void put_address(const workbook::CellAddress& value)
    {
        put_u32(value.row);
        put_u32(value.column);
    }
    void put_range(const workbook::CellRange& value)
    {
        put_address(value.start);
        put_address(value.end);
    }
    void put_optional_address(const std::optional<workbook::CellAddress>& value)
    {
        put_byte(value ? 1 : 0);
        if (value)
            put_address(*value);
    }
    void put_optional_range(const std::optional<workbook::CellRange>& value)
    {
        put_byte(value ? 1 : 0);
        if (value)
            put_range(*value);
    }

    // The length, then the characters; the rest of the cell still finds room after them.
    void text(std::string_view value)
    {
        put_u64(value.size());
        if (value.size() <= run_bytes - m_used) {
            if (!value.empty())
                std::memcpy(m_bytes + m_used, value.data(), value.size());
            m_used += value.size();
        } else if (value.size() >= direct_text_bytes) {
            flush();
            m_sink.append(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
        } else {
            flush();
            std::memcpy(m_bytes, value.data(), value.size());
            m_used = value.size();
        }
        make_room();
    }

    void literal(const workbook::CellView& cell)
    {
        using workbook::CellValueKind;
        const workbook::CellValue value = cell.value();
        switch (value.kind()) {
        case CellValueKind::Blank: put_byte(0); break;
        case CellValueKind::Number:
            put_byte(1);
            put_u64(std::bit_cast<std::uint64_t>(value.as_number()));
            break;
        case CellValueKind::Text:
            put_byte(2);
            text(value.as_text().view());
            break;
        case CellValueKind::Logical:
            put_byte(3);
            put_byte(value.as_logical() ? 1 : 0);
            break;
        case CellValueKind::Error:
            put_byte(4);
            text(workbook::error_value_text(value.as_error()));
            break;
        }
    }

    void formula_kind(const workbook::FormulaKind& kind)
    {
        put_byte(static_cast<std::uint8_t>(kind.index()));
        if (const auto* shared = std::get_if<workbook::SharedFormula>(&kind)) {
            put_u32(shared->group_index);
            put_optional_address(shared->anchor);
            put_optional_range(shared->range);
        } else if (const auto* array = std::get_if<workbook::ArrayFormula>(&kind)) {
            put_range(array->range);
            put_byte(array->always_calculate_array ? 1 : 0);
        } else if (const auto* dynamic = std::get_if<workbook::DynamicArrayFormula>(&kind)) {
            put_optional_range(dynamic->range);
            put_byte(dynamic->always_calculate_array ? 1 : 0);
        } else if (const auto* data_table = std::get_if<workbook::DataTableFormula>(&kind)) {
            put_range(data_table->range);
            put_optional_address(data_table->first_input);
            put_optional_address(data_table->second_input);
            put_byte(data_table->two_dimensional ? 1 : 0);
            put_byte(data_table->row_input ? 1 : 0);
            put_byte(data_table->first_input_deleted ? 1 : 0);
            put_byte(data_table->second_input_deleted ? 1 : 0);
        }
    }

    Sink& m_sink;
    std::size_t m_used = 0;
    std::uint8_t m_bytes[run_bytes];
};

} // namespace brindlex::calculation::detail
