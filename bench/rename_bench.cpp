// Renames a sheet that 100,000 formulas refer to, through the draft's sheet
// rename (every formula rewritten, validated, stored and recorded), and
// prints formulas per second.
#include "brindlex/draft/batch/formula_edit/formula_edit.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// Times one operation on a prepared workbook: it fills the sheet Report with formulas that all
// point at the sheet Data, then renames Data on a fresh copy in each round. Building and copying
// stay outside the clock. A round counts only if the change record lists as many changed cells as
// there are formulas, and the fastest round gives the printed figures.
int main()
{
    using namespace brindlex;
    constexpr std::uint32_t formula_count = 100000;
    constexpr int rounds = 5;
    const char* patterns[] = {
        "Data!A%u*2",
        "SUM(Data!$B$2:$B$%u)+A1",
        "IF(Data!C%u>0,VLOOKUP(A2,Data!$A:$C,3,FALSE),\"\")",
        "'Data'!D%u/SUM(Data!D$2:D$100)",
    };
    constexpr std::size_t pattern_count = sizeof patterns / sizeof patterns[0];

    std::vector<workbook::Sheet> base;
    base.push_back(workbook::new_sheet(1, workbook::new_sheet_name("Report").value()));
    base.push_back(workbook::new_sheet(2, workbook::new_sheet_name("Data").value()));
    for (std::uint32_t index = 0; index < formula_count; ++index) {
        char text[128];
        // Pattern and row cycle together because 4 divides 5000, which gives 5,000 different texts
        // of 20 cells each: index 5 picks the second pattern with row 7, SUM(Data!$B$2:$B$7)+A1.
        std::snprintf(text, sizeof text, patterns[index % pattern_count], index % 5000 + 2);
        workbook::FormulaCell formula{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(),
                                      workbook::NormalFormula{}, false};
        workbook::set_cell(base[0], index / 10 + 1, index % 10 + 1, std::move(formula), {});
    }

    double best_seconds = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<workbook::Sheet> sheets = base;
        std::vector<workbook::DefinedName> names;
        draft::DraftChangeRecord record;
        draft::RewriteControl control;
        auto started = std::chrono::steady_clock::now();
        // The new name has a space, so a reference to it needs quotes, as in 'Data 2024'!A2.
        auto renamed = draft::rename_sheet_in_draft(sheets, names, record, {}, control, 2,
                                                    workbook::new_sheet_name("Data 2024").value());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!renamed || !*renamed || record.changed_cells.size() != formula_count) {
            std::printf("rename failed\n");
            return 1;
        }
        // Round 0 is taken as it comes, since no time could beat the starting 0.
        if (round == 0 || seconds < best_seconds)
            best_seconds = seconds;
    }
    std::printf("sheet rename: %u formulas rewritten in %.1f ms, %.0f formulas/s (best of %d)\n", formula_count,
                best_seconds * 1e3, formula_count / best_seconds, rounds);
    return 0;
}
