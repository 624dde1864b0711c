// Helpers shared by the package writer tests: workbooks built in memory, a
// calculation that belongs to them, the error expectation, and the parts,
// archives and cell edits the rewrite tests build.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/document.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/table.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/package/package_vocabulary.h"
#include "brindlex/xlsx/package/source_package_digest.h"
#include "brindlex/xlsx/package/zip_archive.h"
#include "brindlex/xlsx/write/archive/package_rewrite.h"
#include "brindlex/xlsx/write/materialization.h"
#include "brindlex/xlsx/write/rewrite/worksheet_cell_edits.h"
#include "brindlex/xlsx/write/saved_package.h"
#include "brindlex/xlsx/write/write_error.h"

#include "support/calculated_result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The result failed with exactly this code and display text.
#define EXPECT_WRITE_ERROR(result, expected_code, expected_text)                 \
    do {                                                                         \
        const auto& bx_result_ = (result);                                       \
        ASSERT_FALSE(bx_result_.has_value()) << "expected " << (expected_code);  \
        EXPECT_EQ(bx_result_.error().code(), (expected_code));                   \
        EXPECT_EQ(bx_result_.error().display(), (expected_text));                \
    } while (false)

namespace brindlex::xlsx::testing {

using calculation::CellOrigin;
using workbook::CellValue;

inline workbook::FormulaText formula_text(std::string_view text) { return workbook::new_formula_text(text).value(); }

inline workbook::FormulaCell formula(std::string_view text, workbook::FormulaKind kind = workbook::NormalFormula{})
{
    return workbook::FormulaCell{workbook::SavedResultMissing{}, formula_text(text), std::move(kind), false};
}

inline void put(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, workbook::CellContent content,
                const workbook::NumberFormat& format = {})
{
    workbook::set_cell(sheet, row, column, std::move(content), format);
}

inline workbook::Sheet& add_sheet(workbook::WorkbookModel& model, workbook::SheetId id, std::string name,
                                  workbook::SheetVisibility visibility = workbook::SheetVisibility::Visible)
{
    model.sheet_ids.emplace(id, model.sheets.size());
    model.sheet_names.emplace(workbook::name_key(name), model.sheets.size());
    model.sheets.push_back(workbook::new_sheet(id, workbook::new_sheet_name(std::move(name)).value(), visibility));
    return model.sheets.back();
}

inline workbook::Table make_table(workbook::TableId id, std::string name, workbook::CellRange range,
                                  std::vector<std::string> columns)
{
    std::vector<workbook::TableColumn> records;
    workbook::TableColumnId column_id = 1;
    for (std::string& column : columns)
        records.push_back(workbook::TableColumn{column_id++, std::move(column), std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt});
    auto table_name = workbook::new_table_name(name).value();
    return workbook::new_table(id, table_name, table_name, range, 1, 0, std::move(records)).value();
}

/// One calculated cell as a run records it; its anchor matters for array and spill cells.
struct CalculatedEntry {
    workbook::SheetCell key;
    calculation::CellCalculationResult result;
    CellOrigin origin = CellOrigin::DirectFormula;
    workbook::SheetCell anchor;
};

/// A calculation that belongs to the workbook, with the given results.
inline SaveCalculation calculation_for(const workbook::WorkbookModel& model, std::vector<CalculatedEntry> entries = {})
{
    auto calculated = std::make_shared<calculation::CalculationResult>();
    for (CalculatedEntry& entry : entries)
        calculation::testing::add_calculated_cell(*calculated, entry.key, std::move(entry.result), entry.origin,
                                                  entry.anchor);
    return calculation::testing::save_calculation_of(model, std::move(calculated));
}

/// One calculated cell; no value means the run left it without one.
inline CalculatedEntry result(workbook::SheetId sheet, std::uint32_t row, std::uint32_t column,
                              std::optional<CellValue> value, CellOrigin origin = CellOrigin::DirectFormula,
                              std::optional<workbook::SheetCell> anchor = std::nullopt)
{
    workbook::SheetCell key{sheet, row, column};
    calculation::CellCalculationResult calculated =
        value ? calculation::CellCalculationResult(std::move(*value))
              : calculation::CalculationIssue{calculation::CalculationIssueKind::ParseError, std::nullopt};
    return {key, std::move(calculated), origin, anchor.value_or(key)};
}

/// The part of the first worksheet, as the rewrite tests name it.
inline constexpr std::string_view first_sheet_part = "xl/worksheets/sheet1.xml";

/// A source archive over the package bytes, digested as an open digests them.
inline SourceArchive archive_over(const std::string& bytes)
{
    return SourceArchive{bytes, workbook::SourceDigest(sha256_digest(bytes)), PackageKind::Xlsx};
}

/// The uncompressed text of the archive's entry of that name; empty when it has none.
inline std::string entry_text(const std::string& archive, std::string_view name)
{
    ZipArchive zip = ZipArchive::open(archive).value();
    for (std::size_t index = 0; index < zip.entry_count(); ++index)
        if (zip.entry(index).name == name)
            return zip.read_uncompressed(index, UINT64_MAX).value();
    return {};
}

/// A worksheet holding `children`, its elements under `prefix` when one is given.
inline std::string worksheet_xml(std::string_view children, std::string_view prefix = "")
{
    std::string p = prefix.empty() ? std::string() : std::string(prefix) + ":";
    return "<?xml version=\"1.0\"?><" + p + "worksheet xmlns" + (prefix.empty() ? "" : ":" + std::string(prefix)) +
           "=\"" + std::string(spreadsheetml_namespace) + "\">" + std::string(children) + "</" + p + "worksheet>";
}

/// A cell written with new content and the style index.
inline CellEdit content_edit(std::uint32_t row, std::uint32_t column, workbook::CellContent content,
                             std::uint64_t style = 0)
{
    return CellEdit{workbook::Cell{std::move(content), {}, row, column}, std::nullopt, style, CellRewrite::Content};
}

/// (written, the part or the failure's display text)
inline std::pair<bool, std::string> write_outcome(std::expected<std::string, XlsxWriteError> result)
{
    return result ? std::pair{true, std::move(*result)} : std::pair{false, result.error().display()};
}

} // namespace brindlex::xlsx::testing
