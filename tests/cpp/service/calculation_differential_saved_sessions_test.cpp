// Sessions saved and reopened in the middle against the same edits never
// saved: a saved book goes on as the session that wrote it, so every cell
// shows the same after each edit on both roads.
#include "service/calculation_differential_support.h"

#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calculation_differential {
namespace {

/// Runs the setup and the edits twice, once saving and reopening where the
/// edits say and once never saving, each edit recalculated; the first cell
/// that shows otherwise, after which edit. None when both roads agree (and
/// each agrees with a full calculation, as session_difference checks).
std::optional<std::string> reopened_difference(const std::vector<Step>& setup, const std::vector<Step>& edits)
{
    if (auto difference = session_difference(setup, edits))
        return "saved road: " + *difference;
    std::vector<Step> unsaved;
    for (const Step& step : edits)
        if (!std::holds_alternative<SaveAndReopen>(step))
            unsaved.push_back(step);
    // As session_difference does after a save, the unsaved road sets its
    // formulas without a recorded range too.
    bool opened = std::ranges::any_of(setup, file_only);
    std::vector<Step> saved_edits = edits;
    for (Step& step : saved_edits) {
        opened = opened || std::holds_alternative<SaveAndReopen>(step);
        if (auto* formula = std::get_if<SetFormula>(&step); formula != nullptr && opened)
            formula->dynamic_range.reset();
    }
    if (auto difference = session_difference(setup, unsaved))
        return "unsaved road: " + *difference;
    auto saved_start = starting_session(setup);
    auto unsaved_start = starting_session(setup);
    if (!saved_start || !unsaved_start)
        return "setup failed";
    WorkbookSession saved = std::move(*saved_start);
    WorkbookSession never = std::move(*unsaved_start);
    if (!service_test::calculate_once(saved) || !service_test::calculate_once(never))
        return "first calculation failed";
    for (std::size_t at = 0; at < saved_edits.size(); ++at) {
        if (std::holds_alternative<SaveAndReopen>(saved_edits[at])) {
            auto reopened = saved_and_reopened(saved);
            if (!reopened)
                return reopened.error();
            saved = std::move(*reopened);
            continue;
        }
        apply_step(saved, saved_edits[at]);
        apply_step(never, saved_edits[at]);
        if (!service_test::calculate_once(saved) || !service_test::calculate_once(never))
            return "recalculation failed";
        if (auto difference = shown_difference(never, saved))
            return "after edit " + std::to_string(at + 1) + ", never saved against saved: " + *difference;
    }
    return std::nullopt;
}

struct Case {
    const char* name;
    std::vector<Step> setup;
    std::vector<Step> edits;
};

void expect_one_road(const std::vector<Case>& cases)
{
    for (const Case& test : cases) {
        auto difference = reopened_difference(test.setup, test.edits);
        EXPECT_FALSE(difference) << test.name << ": " << *difference;
    }
}

// A spill whose result is not the shape its range records: the save and the
// session take the same extent for membership, cycles and conflicts.
TEST(CalculationDifferential, ASavedSpillGoesOnWithTheExtentTheSessionUses)
{
    expect_one_road({
        {"spill narrower than its recorded range, then read past its result",
            sheet_s({SetFormula{"S", "L1", "=SEQUENCE(1,N(D1)+1)", "L1:M1"}}),
            {SaveAndReopen{}, SetFormula{"S", "D1", "=M1", std::nullopt}}},
        {"lookup of two columns that finds nothing, its second column read by what it reads",
            sheet_s({SetNumber{"S", "A1", 1}, SetFormula{"S", "D1", "=XLOOKUP(9,A1:A2,B1:C2)", "D1:E1"}}),
            {SaveAndReopen{}, SetFormula{"S", "A2", "=E1", std::nullopt}, SetNumber{"S", "A1", 9}}},
        {"filter of mismatched sizes, its last row read through indirect",
            sheet_s({SetNumber{"S", "A1", 1}, SetFormula{"S", "D1", "=FILTER(A1:A3,B1:B2>0)", "D1:D3"}}),
            {SaveAndReopen{}, SetFormula{"S", "A3", "=INDIRECT(\"D3\")*1", std::nullopt}, SetNumber{"S", "B1", 1}}},
    });
}

} // namespace
} // namespace calculation_differential
