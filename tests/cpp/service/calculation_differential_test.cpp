// Random edit sessions over small workbooks, recalculated after every edit and
// compared cell by cell with a fresh full calculation of the same workbook:
// whatever road a recalculation takes, its results are those of a full one.
#include "brindlex/service/calculation.h"
#include "brindlex/service/edit/edit_service.h"
#include "brindlex/xlsx/reader/detail/worksheet_formula.h"

#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace brindlex;
using namespace brindlex::service;

/// The same numbers on every platform (the standard distributions are not).
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed * 0x9e3779b97f4a7c15ULL + 1) {}
    std::uint32_t below(std::uint32_t count)
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return static_cast<std::uint32_t>(m_state % count);
    }
    bool one_in(std::uint32_t count) { return below(count) == 0; }
    template <typename Item>
    const Item& pick(const std::vector<Item>& items)
    {
        return items[below(static_cast<std::uint32_t>(items.size()))];
    }

private:
    std::uint64_t m_state;
};

struct SetNumber {
    std::string sheet, address;
    double value = 0;
};
struct SetText {
    std::string sheet, address, text;
};
struct SetFormula {
    std::string sheet, address, formula;
    std::optional<std::string> dynamic_range;
};
struct Clear {
    std::string sheet, address;
};
struct AddSheet {
    std::string name;
};
struct RenameSheet {
    std::string from, to;
};
struct SetName {
    std::string name, formula;
};
struct RemoveName {
    std::string name;
};
/// A shared formula group stored as a reader leaves one (only before the first calculation).
struct SharedGroup {
    std::string sheet;
    std::uint32_t row = 1, column = 1, rows = 1;
    std::string formula;
};
/// A legacy array formula with its members cached, as a file stores one
/// (only before the first calculation).
struct LegacyArray {
    std::string sheet;
    std::uint32_t row = 1, column = 1, rows = 1, columns = 1;
    std::string formula;
};
/// A literal stored as a file caches a spill's member (only before the first
/// calculation): no edit wrote it.
struct CachedMember {
    std::string sheet, address;
    double value = 0;
};
/// The table T over G1:H4 of sheet S, headers P and Q (only before the first calculation).
struct AddTable {};
using Step = std::variant<SetNumber, SetText, SetFormula, Clear, AddSheet, RenameSheet, SetName, RemoveName, SharedGroup,
    LegacyArray, CachedMember, AddTable>;

std::string describe(const Step& step)
{
    std::ostringstream out;
    std::visit(
        [&](const auto& edit) {
            using Edit = std::decay_t<decltype(edit)>;
            if constexpr (std::is_same_v<Edit, SetNumber>)
                out << "set_number " << edit.sheet << "!" << edit.address << " " << edit.value;
            else if constexpr (std::is_same_v<Edit, SetText>)
                out << "set_text " << edit.sheet << "!" << edit.address << " \"" << edit.text << "\"";
            else if constexpr (std::is_same_v<Edit, SetFormula>)
                out << "set_formula " << edit.sheet << "!" << edit.address << " " << edit.formula
                    << (edit.dynamic_range ? " dynamic_range=" + *edit.dynamic_range : "");
            else if constexpr (std::is_same_v<Edit, Clear>)
                out << "clear " << edit.sheet << "!" << edit.address;
            else if constexpr (std::is_same_v<Edit, AddSheet>)
                out << "add_sheet " << edit.name;
            else if constexpr (std::is_same_v<Edit, RenameSheet>)
                out << "rename_sheet " << edit.from << " -> " << edit.to;
            else if constexpr (std::is_same_v<Edit, SetName>)
                out << "set_name " << edit.name << " = " << edit.formula;
            else if constexpr (std::is_same_v<Edit, RemoveName>)
                out << "remove_name " << edit.name;
            else if constexpr (std::is_same_v<Edit, SharedGroup>)
                out << "shared_group " << edit.sheet << "!R" << edit.row << "C" << edit.column << " x" << edit.rows
                    << " " << edit.formula;
            else if constexpr (std::is_same_v<Edit, LegacyArray>)
                out << "legacy_array " << edit.sheet << "!R" << edit.row << "C" << edit.column << " " << edit.rows
                    << "x" << edit.columns << " {=" << edit.formula << "}";
            else if constexpr (std::is_same_v<Edit, CachedMember>)
                out << "cached_member " << edit.sheet << "!" << edit.address << " " << edit.value;
            else
                out << "add_table T over S!G1:H4";
        },
        step);
    return out.str();
}

std::string a1(std::uint32_t row, std::uint32_t column)
{
    std::string letters;
    for (std::uint32_t rest = column; rest > 0; rest = (rest - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (rest - 1) % 26));
    return letters + std::to_string(row);
}

WorkbookChangeDto change_of(const Step& step)
{
    WorkbookChangeDto change;
    std::visit(
        [&](const auto& edit) {
            using Edit = std::decay_t<decltype(edit)>;
            if constexpr (std::is_same_v<Edit, SetNumber>)
                change.change = WorkbookChangeDto::SetValue{edit.sheet, edit.address,
                    WritableCellValueDto{WritableCellValueDto::Number{edit.value}}};
            else if constexpr (std::is_same_v<Edit, SetText>)
                change.change = WorkbookChangeDto::SetValue{edit.sheet, edit.address,
                    WritableCellValueDto{WritableCellValueDto::Text{edit.text}}};
            else if constexpr (std::is_same_v<Edit, SetFormula>)
                change.change = WorkbookChangeDto::SetFormula{edit.sheet, edit.address, edit.formula, edit.dynamic_range};
            else if constexpr (std::is_same_v<Edit, Clear>)
                change.change = WorkbookChangeDto::ClearCell{edit.sheet, edit.address};
            else if constexpr (std::is_same_v<Edit, AddSheet>)
                change.change = WorkbookChangeDto::AddSheet{edit.name};
            else if constexpr (std::is_same_v<Edit, RenameSheet>)
                change.change = WorkbookChangeDto::RenameSheet{edit.from, edit.to};
            else if constexpr (std::is_same_v<Edit, SetName>)
                change.change = WorkbookChangeDto::SetDefinedName{edit.name, std::nullopt, "=" + edit.formula, false};
            else if constexpr (std::is_same_v<Edit, RemoveName>)
                change.change = WorkbookChangeDto::RemoveDefinedName{edit.name, std::nullopt};
        },
        step);
    return change;
}

/// Stores the group straight into the model, anchor first, each follower with
/// the anchor's text moved to it; false when a moved text leaves the sheet.
bool store_shared_group(workbook::WorkbookModel& model, const SharedGroup& group, std::uint32_t index)
{
    for (workbook::Sheet& sheet : model.sheets) {
        if (sheet.name.display != group.sheet)
            continue;
        const std::uint32_t last = group.row + group.rows - 1;
        for (std::uint32_t row = group.row; row <= last; ++row) {
            std::string text;
            if (!xlsx::shift_formula_references(group.formula, row - group.row, 0, text))
                return false;
            auto formula = workbook::new_formula_text(text);
            if (!formula)
                return false;
            workbook::SharedFormula shared{index, std::nullopt, std::nullopt};
            if (row == group.row)
                shared.range = workbook::CellRange{{group.row, group.column}, {last, group.column}};
            else
                shared.anchor = workbook::CellAddress{group.row, group.column};
            workbook::set_cell(sheet, row, group.column,
                workbook::FormulaCell{workbook::SavedResultMissing{}, *formula, shared, false}, {});
        }
        workbook::used_range(sheet);
        return true;
    }
    return false;
}

workbook::Sheet* sheet_named(workbook::WorkbookModel& model, const std::string& name)
{
    for (workbook::Sheet& sheet : model.sheets)
        if (sheet.name.display == name)
            return &sheet;
    return nullptr;
}

/// Stores the anchor with its declared range and a cached number in each other member.
bool store_legacy_array(workbook::WorkbookModel& model, const LegacyArray& array)
{
    workbook::Sheet* sheet = sheet_named(model, array.sheet);
    auto formula = workbook::new_formula_text(array.formula);
    if (sheet == nullptr || !formula)
        return false;
    const workbook::CellRange range{{array.row, array.column},
        {array.row + array.rows - 1, array.column + array.columns - 1}};
    for (std::uint32_t row = range.start.row; row <= range.end.row; ++row)
        for (std::uint32_t column = range.start.column; column <= range.end.column; ++column)
            workbook::set_cell(*sheet, row, column, workbook::CellValue::number(row * 10 + column), {});
    workbook::set_cell(*sheet, array.row, array.column,
        workbook::FormulaCell{workbook::SavedResultMissing{}, *formula, workbook::ArrayFormula{range, false}, false}, {});
    workbook::used_range(*sheet);
    return true;
}

bool store_cached_member(workbook::WorkbookModel& model, const CachedMember& member)
{
    workbook::Sheet* sheet = sheet_named(model, member.sheet);
    auto address = workbook::parse_a1_address(member.address);
    if (sheet == nullptr || !address || sheet->formula_cells.contains(address->row, address->column))
        return false;
    workbook::set_cell(*sheet, address->row, address->column, workbook::CellValue::number(member.value), {});
    workbook::used_range(*sheet);
    return true;
}

bool store_table(workbook::WorkbookModel& model)
{
    workbook::Sheet* sheet = sheet_named(model, "S");
    if (sheet == nullptr || !sheet->tables.empty())
        return false;
    workbook::set_cell(*sheet, 1, 7, workbook::CellValue::text("P"), {});
    workbook::set_cell(*sheet, 1, 8, workbook::CellValue::text("Q"), {});
    for (std::uint32_t row = 2; row <= 4; ++row) {
        workbook::set_cell(*sheet, row, 7, workbook::CellValue::number(row), {});
        workbook::set_cell(*sheet, row, 8, workbook::CellValue::number(10 - row), {});
    }
    std::vector<workbook::TableColumn> columns = {
        workbook::TableColumn{1, "P", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        workbook::TableColumn{2, "Q", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    auto table = workbook::new_table(1, *workbook::new_table_name("T"), *workbook::new_table_name("T"),
        workbook::CellRange{{1, 7}, {4, 8}}, 1, 0, std::move(columns));
    if (!table)
        return false;
    sheet->tables.push_back(std::move(*table));
    workbook::used_range(*sheet);
    auto rebuilt = workbook::build_snapshot(std::move(static_cast<workbook::WorkbookParts&>(model)));
    if (!rebuilt)
        return false;
    const std::uint64_t revision = model.semantic_revision;
    model = std::move(*rebuilt);
    model.semantic_revision = revision;
    return true;
}

/// Applies one step; a refused edit (a name taken, a sheet missing, a cell of an array) changes nothing.
void apply(WorkbookSession& session, const Step& step, std::uint32_t& shared_groups)
{
    if (const auto* group = std::get_if<SharedGroup>(&step)) {
        if (!session.calculation.installed)
            (void)store_shared_group(session.document.model, *group, shared_groups++);
        return;
    }
    if (const auto* array = std::get_if<LegacyArray>(&step)) {
        if (!session.calculation.installed)
            (void)store_legacy_array(session.document.model, *array);
        return;
    }
    if (const auto* member = std::get_if<CachedMember>(&step)) {
        if (!session.calculation.installed)
            (void)store_cached_member(session.document.model, *member);
        return;
    }
    if (std::holds_alternative<AddTable>(step)) {
        if (!session.calculation.installed)
            (void)store_table(session.document.model);
        return;
    }
    EditBatchDto batch;
    batch.changes.push_back(change_of(step));
    (void)edit_apply_changes(session, session.semantic_revision(), std::move(batch));
}

std::expected<CalculationReport, InteropError> calculate(WorkbookSession& session)
{
    auto prepared = prepare_calculation(session, CalculationRequest{});
    if (!prepared)
        return std::unexpected(std::move(prepared).error());
    auto executed = execute_prepared_calculation(std::move(*prepared));
    if (!executed)
        return std::unexpected(std::move(executed).error());
    return commit_prepared_calculation(session, std::move(*executed));
}

std::string describe(const calculation::CalculatedCellView& cell)
{
    std::ostringstream out;
    if (const auto* value = std::get_if<workbook::CellValue>(&cell.result)) {
        switch (value->kind()) {
        case workbook::CellValueKind::Blank: out << "blank"; break;
        case workbook::CellValueKind::Number: out << value->as_number(); break;
        case workbook::CellValueKind::Text: out << '"' << value->as_text().view() << '"'; break;
        case workbook::CellValueKind::Logical: out << (value->as_logical() ? "TRUE" : "FALSE"); break;
        case workbook::CellValueKind::Error: out << workbook::error_value_text(value->as_error()); break;
        }
    } else {
        const auto& issue = std::get<calculation::CalculationIssue>(cell.result);
        out << calculation::calculation_issue_code(issue.kind);
        if (issue.detail)
            out << " (" << *issue.detail << ")";
    }
    if (cell.placed != nullptr && cell.origin() != calculation::CellOrigin::DirectFormula)
        out << " " << calculation::cell_origin_text(cell.origin()) << " of " << a1(cell.placed->anchor.row, cell.placed->anchor.column)
            << " over " << a1(cell.placed->range.start.row, cell.placed->range.start.column) << ":"
            << a1(cell.placed->range.end.row, cell.placed->range.end.column);
    return out.str();
}

/// The first cell whose value, issue or placement differs, described; none when all agree.
std::optional<std::string> first_difference(const calculation::CalculationResult& got,
    const calculation::CalculationResult& want)
{
    using calculation::CalculatedCellCursor;
    CalculatedCellCursor left(got.formula_results, got.materialized_cells);
    CalculatedCellCursor right(want.formula_results, want.materialized_cells);
    auto name = [](const calculation::ResultKey& key) {
        return "sheet " + std::to_string(key.sheet_id) + " " + a1(key.row, key.column);
    };
    while (!left.at_end() || !right.at_end()) {
        if (right.at_end() || (!left.at_end() && left.key() < right.key()))
            return name(left.key()) + ": recalculated " + describe(left.cell()) + ", full: nothing";
        if (left.at_end() || right.key() < left.key())
            return name(right.key()) + ": recalculated nothing, full: " + describe(right.cell());
        if (!left.cell().same_as(right.cell()))
            return name(left.key()) + ": recalculated " + describe(left.cell()) + ", full: " + describe(right.cell());
        left.advance();
        right.advance();
    }
    return std::nullopt;
}

/// Runs the setup, calculates, then recalculates after each edit and compares
/// with a fresh session holding the same workbook and edits, calculated in full. The
/// first difference, after which edit; none when every step agrees.
std::optional<std::string> session_difference(const std::vector<Step>& setup, const std::vector<Step>& edits)
{
    WorkbookSession session = create_session();
    std::uint32_t shared_groups = 0;
    for (const Step& step : setup)
        apply(session, step, shared_groups);
    if (auto first = calculate(session); !first)
        return "first calculation failed: " + std::string(first.error().code());
    for (std::size_t at = 0; at < edits.size(); ++at) {
        apply(session, edits[at], shared_groups);
        auto report = calculate(session);
        if (!report)
            return "recalculation failed: " + std::string(report.error().code());
        WorkbookSession fresh = create_session();
        fresh.document.model = session.document.model;
        // The edit journal is part of the state: a literal an edit wrote
        // inside a recorded spill range blocks the spill.
        fresh.document.changes = session.document.changes;
        auto full = calculate(fresh);
        if (!full)
            return "full calculation failed: " + std::string(full.error().code());
        if (auto difference = first_difference(*session.calculation.installed, *fresh.calculation.installed))
            return "after edit " + std::to_string(at + 1) + " (" + std::string(report->mode) + ", "
                + std::string(report->reason) + "): "
                + *difference;
    }
    return std::nullopt;
}

/// Drops steps, one at a time, while the session still differs.
void shrink(std::vector<Step>& steps, const std::function<bool(const std::vector<Step>&)>& fails)
{
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (std::size_t at = steps.size(); at-- > 0;) {
            std::vector<Step> fewer = steps;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(at));
            if (fails(fewer)) {
                steps = std::move(fewer);
                dropped = true;
            }
        }
    }
}

/// Builds the random workbooks and sessions of one seed.
class SessionMaker {
public:
    explicit SessionMaker(std::uint64_t seed) : m_random(seed), m_dynamic(seed % 2 == 0), m_table(seed % 3 == 0) {}

    std::vector<Step> setup()
    {
        std::vector<Step> steps;
        steps.push_back(RenameSheet{"Sheet1", "S"});
        if (m_table)
            steps.push_back(AddTable{});
        if (m_random.one_in(3))
            steps.push_back(AddSheet{"T"});
        if (m_random.one_in(2))
            steps.push_back(SetName{"Rate", "S!$A$1"});
        if (m_random.one_in(3))
            steps.push_back(SetName{"Span", "S!$A$1:$A$4"});
        if (m_dynamic && m_random.one_in(3))
            steps.push_back(SetName{"Pick", "OFFSET(S!$A$1,S!$B$1,0)"});
        const std::uint32_t cells = 8 + m_random.below(10);
        for (std::uint32_t i = 0; i < cells; ++i)
            steps.push_back(cell_step(m_random.one_in(2)));
        if (m_random.one_in(2))
            copied_column(steps);
        if (m_random.one_in(3))
            steps.push_back(SharedGroup{"S", 1 + m_random.below(4), 1 + m_random.below(columns), 2 + m_random.below(3),
                formula_text()});
        if (m_random.one_in(3))
            steps.push_back(LegacyArray{"S", 1 + m_random.below(rows - 1), 1 + m_random.below(columns),
                1 + m_random.below(3), 1 + m_random.below(2), m_random.pick(array_formulas)});
        // Cached members of the recorded spill ranges, as a file stores them.
        const std::size_t cell_steps = steps.size();
        for (std::size_t at = 0; at < cell_steps; ++at) {
            const auto* dynamic = std::get_if<SetFormula>(&steps[at]);
            if (dynamic == nullptr || !dynamic->dynamic_range || !m_random.one_in(2))
                continue;
            // Copied out: the steps grow below.
            const std::string range = *dynamic->dynamic_range;
            const std::string anchor = dynamic->address;
            const std::string last = range.substr(range.find(':') + 1);
            const std::uint32_t first_row = static_cast<std::uint32_t>(std::stoul(anchor.substr(1)));
            const std::uint32_t last_row = static_cast<std::uint32_t>(std::stoul(last.substr(1)));
            for (std::uint32_t row = first_row + 1; row <= last_row; ++row)
                steps.push_back(CachedMember{"S", anchor.substr(0, 1) + std::to_string(row), static_cast<double>(row)});
        }
        return steps;
    }

    std::vector<Step> edits()
    {
        std::vector<Step> steps;
        const std::uint32_t count = 3 + m_random.below(6);
        for (std::uint32_t i = 0; i < count; ++i) {
            switch (m_random.below(12)) {
            case 0: steps.push_back(AddSheet{m_random.one_in(2) ? "T" : "U"}); break;
            case 1:
                if (m_random.one_in(4))
                    steps.push_back(m_random.one_in(2) ? RenameSheet{"S", "R"} : RenameSheet{"R", "S"});
                else
                    steps.push_back(m_random.one_in(2) ? RenameSheet{"T", "U"} : RenameSheet{"U", "T"});
                break;
            case 2:
                steps.push_back(SetName{m_random.pick(names),
                    name_formulas[m_random.below(static_cast<std::uint32_t>(name_formulas.size()) - (m_dynamic ? 0 : 2))]});
                break;
            case 3: steps.push_back(RemoveName{m_random.pick(names)}); break;
            case 4: steps.push_back(cell_step(true)); break;
            case 5: steps.push_back(Clear{"S", address()}); break;
            case 6:
                if (m_table && m_random.one_in(2))
                    steps.push_back(SetNumber{"S", a1(2 + m_random.below(3), 7 + m_random.below(2)),
                        static_cast<double>(m_random.below(5))});
                else
                    steps.push_back(SetNumber{"T", "A1", static_cast<double>(m_random.below(5))});
                break;
            case 7: copied_column(steps); break;
            default: steps.push_back(cell_step(false)); break; // literal edits take the incremental roads
            }
        }
        return steps;
    }

private:
    static constexpr std::uint32_t rows = 6;
    static constexpr std::uint32_t columns = 5;
    inline static const std::vector<std::string> names = {"Rate", "Span", "Pick"};
    inline static const std::vector<std::string> array_formulas = {"A1:A3*2", "MMULT(A1:A2,B1:B2)",
        "TRANSPOSE(A1:B1)", "SUM(A1:B4)", "A1:B2+B1", "nosuchfunction(A1)"};
    inline static const std::vector<std::string> name_formulas = {"S!$A$1", "S!$B$2*2", "S!$A$1:$A$4",
        "nosuchname", "T!$A$1", "OFFSET(S!$A$1,S!$B$1,0)", "INDIRECT(\"S!C\"&MAX(1,N(S!$C$1)))"};

    std::string address() { return a1(1 + m_random.below(rows), 1 + m_random.below(columns)); }
    /// Mostly the inputs in A1:B4, where most literal edits fall.
    std::string input() { return a1(1 + m_random.below(4), 1 + m_random.below(2)); }
    std::string reference() { return m_random.below(5) < 3 ? input() : address(); }
    std::string area()
    {
        const std::uint32_t row = 1 + m_random.below(rows);
        const std::uint32_t column = 1 + m_random.below(columns);
        return a1(row, column) + ":" + a1(row + m_random.below(3), column + m_random.below(2));
    }

    std::string formula_text()
    {
        // Half the workbooks have no formula whose reads only evaluation
        // settles, so that their edits take the incremental roads.
        const std::uint32_t choice = m_random.below(22);
        if (!m_dynamic && (choice == 3 || choice == 4 || choice == 5 || choice == 6 || choice == 14))
            return reference() + "-1";
        switch (choice) {
        case 0: return reference() + "+" + reference();
        case 1: return "SUM(" + area() + ")";
        case 2: return reference() + "*2";
        case 3: return "SUM(OFFSET(" + reference() + ",0,0," + reference() + ",1))";
        case 4: return "OFFSET(" + reference() + "," + reference() + ",0)";
        case 5: return "SUM(INDIRECT(\"B1:B\"&MAX(1,N(" + reference() + "))))";
        case 6: return "INDIRECT(\"A\"&MAX(1,N(" + reference() + ")))*1";
        case 7: return "SUMIF(" + area() + ",\">0\")";
        case 8: return "nosuchname";
        case 9: return "IFERROR(nosuchname," + reference() + ")";
        case 10: return "ISERROR(nosuchname)+" + reference();
        case 11: return "nosuchname+" + reference();
        case 12: return "Rate*2";
        case 13: return "SUM(Span)";
        case 14: return "Pick";
        case 15: return "T!A1+" + reference();
        case 16: return "SEQUENCE(MAX(1,MIN(3,N(" + reference() + "))))";
        case 17: return m_random.one_in(2) ? "SORTBY(A1:A3,B1:B3)" : (m_random.one_in(2) ? "FILTER(A1:A4,A1:A4>0)" : "UNIQUE(" + area() + ")");
        case 18: return "SUM(" + reference() + "#)";
        case 19: return m_random.one_in(2) ? "ISFORMULA(" + reference() + ")" : "LET(x," + reference() + ",x+" + reference() + ")";
        case 20:
            if (m_table && m_random.one_in(2))
                return m_random.one_in(2) ? "SUM(T[P])+" + reference() : "COUNTIF(T[Q],\">5\")+SUM(T[[#Data],[Q]])";
            return "COUNT(" + area() + ")+" + reference();
        default: return "IF(" + reference() + ">2," + reference() + ",0)";
        }
    }

    /// One formula and its copies filled down, each with its references moved.
    void copied_column(std::vector<Step>& steps)
    {
        const std::string text = formula_text();
        const std::uint32_t row = 1 + m_random.below(rows);
        const std::uint32_t column = 1 + m_random.below(columns);
        for (std::uint32_t down = 0; down < 3; ++down) {
            std::string moved;
            if (xlsx::shift_formula_references(text, down, 0, moved))
                steps.push_back(SetFormula{"S", a1(row + down, column), "=" + moved, std::nullopt});
        }
    }

    Step cell_step(bool formula)
    {
        const std::string at = formula || m_random.one_in(4) ? address() : input();
        if (!formula) {
            if (m_random.one_in(6))
                return SetText{"S", at, m_random.one_in(2) ? "x" : "3"};
            return SetNumber{"S", at, static_cast<double>(static_cast<int>(m_random.below(12)) - 3)};
        }
        const std::string text = "=" + formula_text();
        // Array results spill from a dynamic-array formula; some record a range.
        if (text.find("SEQUENCE") != std::string::npos || text.find("SORTBY") != std::string::npos || text.find("FILTER") != std::string::npos || text.find("UNIQUE") != std::string::npos
            || m_random.one_in(8)) {
            const std::uint32_t row = static_cast<std::uint32_t>(std::stoul(at.substr(1)));
            std::string range = at + ":" + at;
            // An unrecorded spill is a dynamic topology too.
            if (m_dynamic && m_random.one_in(3))
                return SetFormula{"S", at, text, std::nullopt};
            if (m_random.one_in(2))
                range = at + ":" + at.substr(0, 1) + std::to_string(row + m_random.below(3));
            return SetFormula{"S", at, text, range};
        }
        return SetFormula{"S", at, text, std::nullopt};
    }

    Random m_random;
    bool m_dynamic;
    bool m_table;
};

std::vector<Step> sheet_s(std::vector<Step> cells)
{
    cells.insert(cells.begin(), RenameSheet{"Sheet1", "S"});
    return cells;
}

TEST(CalculationDifferential, SessionsThatOnceDifferedFromAFullCalculation)
{
    struct Case {
        const char* name;
        std::vector<Step> setup;
        std::vector<Step> edits;
    };
    const std::string undefined_readers[] = {"A2", "A2+1", "ISERROR(A2)", "IFERROR(A2,7)", "A2&\"x\"", "SUM(A1:A3)",
        "COUNT(A1:A3)", "ERROR.TYPE(A2)"};
    std::vector<Case> cases = {
        // An OFFSET or INDIRECT target that moves onto a formula cell.
        {"offset grows", sheet_s({SetFormula{"S", "B1", "=SUM(OFFSET(B2,0,0,C2,1))", std::nullopt}, SetFormula{"S", "B4", "=5", std::nullopt},
                             SetNumber{"S", "C2", 1}}),
            {SetNumber{"S", "C2", 3}}},
        {"offset moves", sheet_s({SetFormula{"S", "B1", "=OFFSET(B2,C2,0)", std::nullopt}, SetFormula{"S", "B4", "=5", std::nullopt},
                             SetNumber{"S", "C2", 0}}),
            {SetNumber{"S", "C2", 2}}},
        {"indirect grows", sheet_s({SetFormula{"S", "B1", "=SUM(INDIRECT(\"B2:B\"&C2))", std::nullopt}, SetFormula{"S", "B4", "=5", std::nullopt},
                               SetNumber{"S", "C2", 2}}),
            {SetNumber{"S", "C2", 4}}},
        // A cycle that forms through INDIRECT.
        {"indirect cycle", sheet_s({SetFormula{"S", "D4", "=INDIRECT(\"A\"&MAX(1,N(C8)))*1", std::nullopt},
                               SetFormula{"S", "A2", "=SUMIF(D4:F7,\">0\")", std::nullopt}}),
            {SetNumber{"S", "C8", 2}}},
        // A spill over a cell holding an undefined name.
        {"sortby over undefined", sheet_s({SetNumber{"S", "A1", 3}, SetFormula{"S", "A2", "=nosuchname", std::nullopt},
                                      SetNumber{"S", "A3", 1}, SetNumber{"S", "B1", 1}, SetNumber{"S", "B2", 2},
                                      SetNumber{"S", "B3", 3}, SetFormula{"S", "D1", "=SORTBY(A1:A3,B1:B3)", "D1:D3"}}),
            {SetNumber{"S", "B1", -16}}},
        // A spill past its recorded range, read where no precedent list says.
        {"spill past recorded range", sheet_s({SetNumber{"S", "A3", -2}, SetFormula{"S", "A5", "=SUM(D4:D5)", std::nullopt},
                                          SetFormula{"S", "D2", "=SORTBY(A1:A3,B1:B3)", "D2:D2"}}),
            {SetText{"S", "B2", "3"}}},
        {"spill grows past recorded range and back", sheet_s({SetNumber{"S", "A1", 1}, SetFormula{"S", "A6", "=SUM(C2:C4)+1", std::nullopt},
                                                  SetFormula{"S", "C1", "=SEQUENCE(A1)", "C1:C1"}}),
            {SetNumber{"S", "A1", 3}, SetNumber{"S", "A1", 1}}},
    };
    for (const std::string& reader : undefined_readers)
        cases.push_back({"reader of an undefined name", sheet_s({SetFormula{"S", "A2", "=nosuchname", std::nullopt}, SetNumber{"S", "C1", 1},
                                                            SetFormula{"S", "B1", "=" + reader + "+C1*0", std::nullopt}}),
            {SetNumber{"S", "C1", 2}}});
    for (const Case& test : cases) {
        auto difference = session_difference(test.setup, test.edits);
        EXPECT_FALSE(difference) << test.name << ": " << *difference;
    }
}

/// Fixed seeds, so a failure repeats; the count keeps the test near a minute
/// under the sanitizers.
constexpr std::uint64_t first_seed = 1;
constexpr std::uint64_t seed_count = 2000;

TEST(CalculationDifferential, RecalculationAfterEachEditEqualsAFullCalculation)
{
    for (std::uint64_t seed = first_seed; seed < first_seed + seed_count; ++seed) {
        SessionMaker maker(seed);
        std::vector<Step> setup = maker.setup();
        std::vector<Step> edits = maker.edits();
        if (!session_difference(setup, edits))
            continue;
        shrink(edits, [&](const std::vector<Step>& fewer) { return session_difference(setup, fewer).has_value(); });
        shrink(setup, [&](const std::vector<Step>& fewer) { return session_difference(fewer, edits).has_value(); });
        std::ostringstream report;
        report << "seed " << seed << "\nsetup, then calculate:\n";
        for (const Step& step : setup)
            report << "  " << describe(step) << "\n";
        report << "edits, each followed by a recalculation:\n";
        for (const Step& step : edits)
            report << "  " << describe(step) << "\n";
        report << *session_difference(setup, edits);
        ADD_FAILURE() << report.str();
    }
}

} // namespace
