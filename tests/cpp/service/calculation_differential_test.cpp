// Random edit sessions over small workbooks, recalculated after every edit and
// compared cell by cell with a fresh full calculation of the same workbook:
// whatever road a recalculation takes, its results are those of a full one.
// Each session is then saved, reopened and calculated: the saved package
// reads back with the values the session shows.
//
// Shared groups, legacy arrays with cached members, cached spill members and
// tables only come from files: a workbook that holds one starts as a package
// written with the whole setup and opened, so its saves rewrite that source.
// The others start as created workbooks edited through the edit service.
// Sessions also paste the values a column shows back over it (over spill
// members too) and save and reopen in the middle.
#include "service/calculation_differential_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace calculation_differential {
namespace {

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
        if (m_random.one_in(3)) {
            steps.push_back(SharedGroup{"S", 1 + m_random.below(4), 1 + m_random.below(columns), 2 + m_random.below(3),
                formula_text()});
            // A group over a block, as a copied block is saved.
            if (m_random.one_in(3))
                std::get<SharedGroup>(steps.back()).columns = 2 + m_random.below(3);
        }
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
            switch (m_random.below(14)) {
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
            case 12:
                steps.push_back(PasteValues{"S", 1 + m_random.below(rows), 1 + m_random.below(columns), 1 + m_random.below(3)});
                break;
            case 13:
                if (m_random.one_in(2)) {
                    steps.push_back(SaveAndReopen{});
                    break;
                }
                [[fallthrough]];
            default: steps.push_back(cell_step(false)); break; // literal edits take the incremental roads
            }
            if (m_table && m_random.one_in(5))
                steps.push_back(SaveAndReopen{});
        }
        return steps;
    }

private:
    static constexpr std::uint32_t rows = 6;
    static constexpr std::uint32_t columns = 5;
    inline static const std::vector<std::string> names = {"Rate", "Span", "Pick"};
    inline static const std::vector<std::string_view> spilling_functions = {"SEQUENCE", "SORT", "FILTER", "UNIQUE",
        "VSTACK", "TOCOL", "TRANSPOSE"};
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
        const std::uint32_t choice = m_random.below(28);
        if (!m_dynamic && (choice == 3 || choice == 4 || choice == 5 || choice == 6 || choice == 14 || choice == 27))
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
        case 22: return data_sized_spill();
        case 23: return "TRANSPOSE(" + area() + ")"; // circular where it covers what it reads
        case 24: return intersected();
        case 25:
        case 26: return branch_by_position();
        case 27: return extent_picked_by_value();
        case 21: return value_steered_loop();
        case 20:
            if (m_table && m_random.one_in(2))
                return m_random.one_in(2) ? "SUM(T[P])+" + reference() : "COUNTIF(T[Q],\">5\")+SUM(T[[#Data],[Q]])";
            return "COUNT(" + area() + ")+" + reference();
        default: return "IF(" + reference() + ">2," + reference() + ",0)";
        }
    }

    /// A range where a plain formula takes one value: the cell of its row or
    /// column is read, the rest of the range (its readers among it) is not.
    std::string intersected()
    {
        switch (m_random.below(5)) {
        case 0: return area() + "*2";
        case 1: return "Span+" + reference();
        case 2: return "ABS(" + area() + ")+SUM(" + area() + ")";
        case 3: return "IF(" + area() + ">0," + area() + ",1)";
        default: return "C:C+" + reference();
        }
    }

    /// A loop through a branch the formula's position decides: broken where
    /// the position never takes it, a loop where it does.
    std::string branch_by_position()
    {
        const std::string row = std::to_string(1 + m_random.below(rows));
        if (m_random.one_in(2))
            return "CHOOSE(" + std::to_string(1 + m_random.below(2)) + "," + address() + "," + reference() + ")";
        return "IF(ROW()=" + row + "," + reference() + ",INDEX($C$1:$C$6,ROW()-1)+1)";
    }

    /// A branch a value steers, often around a loop of the map: circular
    /// only while the value takes the loop.
    std::string value_steered_loop()
    {
        const std::string steer = input();
        switch (m_random.below(3)) {
        case 0: return "IF(" + steer + ">0," + address() + "," + reference() + "+1)";
        case 1: return "CHOOSE(MAX(1,MIN(2,N(" + steer + ")))," + reference() + "," + address() + ")";
        default: return "INDEX($C$1:$C$6,MAX(1,MIN(6,N(" + steer + "))))+1";
        }
    }

    /// A range whose corner, or a criteria range, a value picks.
    std::string extent_picked_by_value()
    {
        const std::string pick = "MAX(1,MIN(2,N(" + reference() + ")))";
        switch (m_random.below(3)) {
        case 0: return "SUM(A1:CHOOSE(" + pick + "," + input() + "," + address() + "))";
        case 1: return "SUM(A1:INDEX(B1:C6," + pick + "*2," + pick + "))";
        default: return "SUMIF(CHOOSE(" + pick + ",A1:A3,B1:B6),\">0\",C1)";
        }
    }

    /// A spill whose size the edited data decides.
    std::string data_sized_spill()
    {
        switch (m_random.below(5)) {
        case 0: return "SORT(" + area() + ")";
        case 1: return "UNIQUE(" + input() + ":" + input() + ")";
        case 2: return "VSTACK(" + area() + "," + area() + ")";
        case 3: return "TOCOL(" + area() + ",1)";
        default: return "FILTER(" + area() + "," + area() + ">0)";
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
        // Table books hold spills blocked by a loop through their own
        // member, whose recorded range a save must write as the session reads it.
        if (m_table && m_random.one_in(4)) {
            const std::uint32_t row = static_cast<std::uint32_t>(std::stoul(at.substr(1)));
            const std::string member = at.substr(0, 1) + std::to_string(row + 1);
            return SetFormula{"S", at, "=SEQUENCE(2,1," + reference() + ")+" + member, at + ":" + member};
        }
        const std::string text = "=" + formula_text();
        // Array results spill from a dynamic-array formula; some record a range.
        const bool spills = std::ranges::any_of(spilling_functions,
            [&](std::string_view name) { return text.find(name) != std::string::npos; });
        if (spills || m_random.one_in(8)) {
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

/// Fixed seeds, so a failure repeats; the count keeps the test near a minute
/// under the sanitizers. BX_DIFFERENTIAL_SEEDS="first-last" runs other seeds by hand.
constexpr std::uint64_t first_seed = 1;
constexpr std::uint64_t seed_count = 2000;

struct SeedRange {
    std::uint64_t first = first_seed;
    std::uint64_t last = first_seed + seed_count - 1;
};

SeedRange seed_range()
{
    SeedRange range;
    const char* given = std::getenv("BX_DIFFERENTIAL_SEEDS");
    if (given == nullptr)
        return range;
    std::istringstream text(given);
    char dash = 0;
    if (text >> range.first) {
        range.last = range.first;
        if (text >> dash >> range.last && dash != '-')
            range.last = range.first;
    }
    return range;
}

TEST(CalculationDifferential, RecalculationAfterEachEditEqualsAFullCalculation)
{
    const SeedRange seeds = seed_range();
    for (std::uint64_t seed = seeds.first; seed <= seeds.last; ++seed) {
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
} // namespace calculation_differential
