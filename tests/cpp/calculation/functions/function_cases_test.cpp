// Runs every per-function case file, tests/cases/functions/<family>/<function>.cases.
// A case is one line, "=FORMULA", a tab or two or more spaces, then the expected
// result as displayed here: a number in shortest round-trip form, "text" in
// double quotes, TRUE or FALSE, an error text (a resource limit as
// #RESOURCE!(Kind)), blank, or an array {a,b;c,d} of those. '#' starts a comment
// line. Formulas are evaluated in A1 of an empty sheet.
#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/formula/parser.h"
#include "brindlex/workbook/snapshot.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace brindlex::calculation {
namespace {

namespace fs = std::filesystem;

// The folder of each family, its snake_case name, in family order.
constexpr std::array<std::string_view, function_family_count> family_folders = {
    "core", "logical", "aggregate", "grouping", "math", "trigonometry", "combinatorics", "sum_of_squares",
    "engineering", "lookup", "information", "text", "text_additional", "regex_text", "date", "time", "lambda",
    "dynamic_array", "statistical", "statistical_additional", "financial", "financial_additional", "legacy",
};

fs::path cases_root() { return fs::path(BX_TEST_DATA_DIR) / "functions"; }

std::vector<fs::path> case_files()
{
    // The error code keeps a missing folder from throwing while the tests are being registered;
    // the list is then empty. Sorting gives a stable test order, since directory order is
    // unspecified.
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(cases_root(), error))
        if (entry.is_regular_file() && entry.path().extension() == ".cases")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Results are compared as this text, so a number must match exactly, with no tolerance.
std::string display(const RuntimeValue& value)
{
    switch (value.kind()) {
    case ValueKind::Blank: return "blank";
    case ValueKind::Number: {
        // The shortest form of a double needs at most 24 characters, so the buffer suffices. It
        // may be scientific: 100000 is written 1e+05, and a case file must use that form.
        std::array<char, 32> buffer{};
        auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value.as_number());
        return std::string(buffer.data(), written.ptr);
    }
    case ValueKind::Text: return "\"" + std::string(value.as_text()) + "\"";
    case ValueKind::Boolean: return value.as_boolean() ? "TRUE" : "FALSE";
    case ValueKind::Error: {
        const FormulaError error = value.as_error();
        // Resource limits travel as FormulaError values too, so they are picked out first to show
        // which limit was hit.
        if (is_resource_limit(error))
            return "#RESOURCE!(" + std::string(limit_kind_name(error_limit_kind(error))) + ")";
        return std::string(formula_error_text(error));
    }
    }
    return "?";
}

std::string display(const ArrayResult& result)
{
    if (!result) {
        // A failed evaluation reads the same as a single cell holding that error.
        return display(RuntimeValue::error(result.error()));
    }
    const RuntimeArray& array = result->array;
    // A 1 by 1 array is shown without braces, so a case expects 5, not {5}.
    if (array.rows == 1 && array.columns == 1)
        return display(array.values[0]);
    std::string text = "{";
    for (std::uint32_t row = 0; row < array.rows; ++row) {
        for (std::uint32_t column = 0; column < array.columns; ++column) {
            if (column > 0)
                text += ',';
            // Values are stored row by row; a 2 by 2 array of 1 to 4 becomes {1,2;3,4}.
            text += display(array.values[std::size_t{row} * array.columns + column]);
        }
        if (row + 1 < array.rows)
            text += ';';
    }
    return text + "}";
}

struct CaseLine {
    std::size_t line = 0;
    // Held without the leading '=', as the parser receives it.
    std::string formula;
    std::string expected;
};

// Splits "=FORMULA<sep>EXPECTED" at the last tab or run of two or more spaces.
std::optional<CaseLine> parse_case(std::string_view line, std::size_t number)
{
    // A tab takes precedence over spaces. Searching from the end lets the formula contain
    // separators itself, but the expected text must then hold no tab, and no double space unless a
    // tab precedes it.
    std::size_t split = line.rfind('\t');
    std::size_t gap_end = split == std::string_view::npos ? 0 : split + 1;
    if (split == std::string_view::npos) {
        split = line.rfind("  ");
        if (split == std::string_view::npos)
            return std::nullopt;
        gap_end = split + 2;
    }
    // The search finds the end of a run, so both sides are widened. In "=1+1", four spaces, "2",
    // the split moves from 6 back to 4 and the formula is "1+1".
    while (split > 0 && (line[split - 1] == ' ' || line[split - 1] == '\t'))
        --split;
    while (gap_end < line.size() && (line[gap_end] == ' ' || line[gap_end] == '\t'))
        ++gap_end;
    // Both sides must be present. A tab at the end of a line also fails here, because it is taken
    // as the separator with nothing after it.
    if (split == 0 || gap_end >= line.size())
        return std::nullopt;
    std::string_view expected = line.substr(gap_end);
    while (!expected.empty() && (expected.back() == ' ' || expected.back() == '\r'))
        expected.remove_suffix(1);
    // Drops the first character unseen; the caller checks that it is '='. `split` is at least 1
    // here, so the length cannot wrap around.
    return CaseLine{number, std::string(line.substr(1, split - 1)), std::string(expected)};
}

class FunctionCases : public ::testing::TestWithParam<fs::path> {};

TEST_P(FunctionCases, EvaluateAsExpected)
{
    const fs::path& file = GetParam();
    const std::string family = file.parent_path().filename().string();
    const std::string function = file.stem().string();
    // The file's stem is the function name to look up, and the family's enum value indexes
    // `family_folders`, so that table must keep the enum's order. A wrong folder is reported but
    // the cases still run.
    const FunctionDescriptor* descriptor = lookup_function(function);
    ASSERT_NE(descriptor, nullptr) << file << " names no catalog function";
    ASSERT_LT(static_cast<std::size_t>(descriptor->family), family_folders.size());
    EXPECT_EQ(family, family_folders[static_cast<std::size_t>(descriptor->family)])
        << file << " is not in the folder of its family";

    // One empty workbook and context serve the whole file; the context holds a pointer, so the
    // snapshot must outlive it.
    WorkbookSnapshot snapshot = workbook::new_workbook();
    EvaluationContext context;
    context.snapshot = &snapshot;
    std::ifstream input(file);
    ASSERT_TRUE(input) << "cannot read " << file;
    std::string line;
    std::size_t number = 0;
    std::size_t cases = 0;
    while (std::getline(input, line)) {
        ++number;
        std::string_view text = line;
        // Drops the '\r' that getline leaves on files with CRLF line ends.
        while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
            text.remove_suffix(1);
        if (text.empty() || text.front() == '#')
            continue;
        SCOPED_TRACE(file.string() + ":" + std::to_string(number));
        auto parsed_case = parse_case(text, number);
        // A malformed line or a formula that does not parse ends the test for this file, while a
        // wrong result lets the following cases run.
        ASSERT_TRUE(text.front() == '=' && parsed_case) << "not a case line: " << text;
        ++cases;
        auto parsed = parse_formula(parsed_case->formula, CalculationLimits{});
        ASSERT_TRUE(parsed) << parsed_case->formula << " does not parse: " << format_syntax_error(parsed.error());
        // Fresh counters for each case, so the work of one does not count towards the limits of
        // the next.
        EvaluationCounters counters;
        auto frame = EvaluationFrame::root(counters, CancellationPoll(), 0, 1, 1);
        EXPECT_EQ(display(evaluate_formula_cell(context, frame, parsed->expression())), parsed_case->expected)
            << "=" << parsed_case->formula;
    }
    // A file of comments alone would otherwise pass.
    EXPECT_GT(cases, 0u) << file << " holds no case";
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique.
// The folder is part of the name, and a stem such as "a.b" in "text" becomes "text_a_b".
std::string case_name(const ::testing::TestParamInfo<fs::path>& info)
{
    std::string name = info.param.parent_path().filename().string() + "_" + info.param.stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, FunctionCases, ::testing::ValuesIn(case_files()), case_name);

// Without files the suite above has no tests to fail, so an empty or misplaced folder is caught
// here.
TEST(FunctionCaseFiles, FolderHoldsCases)
{
    EXPECT_FALSE(case_files().empty()) << "no case file under " << cases_root();
}

} // namespace
} // namespace brindlex::calculation
