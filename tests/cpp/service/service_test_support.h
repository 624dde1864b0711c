// Small in-memory workbooks for the service tests: sheets of cells given as
// A1 text with literal numbers, texts and "=" formulas, and defined names.
#pragma once

#include "brindlex/calculation/calculation_engine.h"
#include "brindlex/service/calculation.h"
#include "brindlex/service/detail/workbook_session.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/snapshot.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace service_test {

using CellInput = std::variant<double, std::string>; // a string starting with "=" is a formula

struct SheetInput {
    std::string name;
    std::vector<std::pair<std::string, CellInput>> cells;
};

struct NameInput {
    std::string name;
    std::uint32_t scope = 0; // 0 the workbook, else a sheet id
    std::string formula;     // stored form, no "="
};

inline brindlex::workbook::WorkbookModel make_workbook(const std::vector<SheetInput>& sheets,
                                                       const std::vector<NameInput>& names = {})
{
    using namespace brindlex::workbook;
    WorkbookParts parts;
    parts.provider = writer_provider();
    std::uint32_t id = 1;
    for (const SheetInput& input : sheets) {
        Sheet sheet = new_sheet(id++, *new_sheet_name(input.name));
        for (const auto& [address_text, value] : input.cells) {
            CellAddress address = *parse_a1_address(address_text);
            CellContent content;
            if (const auto* number = std::get_if<double>(&value)) {
                content = CellValue::number(*number);
            } else {
                const std::string& text = std::get<std::string>(value);
                if (!text.empty() && text[0] == '=')
                    content = FormulaCell{SavedResultMissing{}, *new_user_formula_text(text), NormalFormula{}, false};
                else
                    content = CellValue::text(text);
            }
            EXPECT_TRUE(insert_cell(sheet, address.row, address.column, std::move(content), NumberFormat{}).has_value());
        }
        parts.sheets.push_back(std::move(sheet));
    }
    for (const NameInput& input : names)
        parts.defined_names.push_back(*new_defined_name(input.name, input.scope, *new_formula_text(input.formula), false));
    auto model = build_snapshot(std::move(parts));
    EXPECT_TRUE(model.has_value());
    return std::move(*model);
}

inline brindlex::service::WorkbookSession make_session(const std::vector<SheetInput>& sheets,
                                                       const std::vector<NameInput>& names = {})
{
    brindlex::service::WorkbookSession session = brindlex::service::create_session();
    session.document.model = make_workbook(sheets, names);
    return session;
}

/// An edit batch's JSON text holding the given comma-separated changes.
inline std::string batch_text(const std::string& changes) { return "{\"changes\":[" + changes + "]}"; }

/// The sample both the calculation and the save tests use: B1 = A1+A2 (5),
/// B2 = B1*2 (10); with `with_unavailable`, C1 = TODAY() too, which has no
/// value without a date.
inline brindlex::service::WorkbookSession sample_session(bool with_unavailable = false)
{
    std::vector<std::pair<std::string, CellInput>> cells{
        {"A1", 2.0}, {"A2", 3.0}, {"B1", std::string("=A1+A2")}, {"B2", std::string("=B1*2")}};
    if (with_unavailable)
        cells.emplace_back("C1", std::string("=TODAY()"));
    return make_session({{"S", cells}});
}

/// One calculation as a client makes it: prepared, run and committed.
inline std::expected<brindlex::service::CalculationReport, brindlex::service::InteropError> calculate_once(
    brindlex::service::WorkbookSession& session, brindlex::service::CalculationRequest request = {})
{
    using namespace brindlex::service;
    auto prepared = prepare_calculation(session, std::move(request));
    if (!prepared)
        return std::unexpected(std::move(prepared).error());
    auto executed = execute_prepared_calculation(std::move(*prepared));
    if (!executed)
        return std::unexpected(std::move(executed).error());
    return commit_prepared_calculation(session, std::move(*executed));
}

} // namespace service_test

/// The result failed with exactly this code and message.
#define EXPECT_INTEROP_ERROR(result, expected_code, expected_message)           \
    do {                                                                        \
        const auto& bx_result_ = (result);                                      \
        ASSERT_FALSE(bx_result_.has_value()) << "expected " << (expected_code); \
        EXPECT_EQ(bx_result_.error().code(), (expected_code));                  \
        EXPECT_EQ(bx_result_.error().message(), (expected_message));            \
    } while (false)
