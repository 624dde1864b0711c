// A session over N literal cells and N/5 formulas in chains of ten (each chain
// starts from one literal): one full calculation, then single-cell edits of a
// chain's literal, each followed by an incremental recalculation. Prints the
// full-calculation and capture times, per edit the edit itself (the cell
// write and its change impact), planning (a copy sharing the cell blocks), run and commit
// times and the evaluated formulas, a breakdown of one run, and the memory the
// kept state, the installed results and the ring of deltas own per formula;
// then the figures against their aims.
// Usage: session_bench [edits=300] [literal cells...=100000 1000000]
#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/calculation/recalculation/recalculation_driver.h"
#include "brindlex/calculation/session/calculation_session.h"
#include "brindlex/workbook/snapshot.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace brindlex;
using namespace brindlex::calculation;

namespace {

// Literals sit in A:E and column F stays empty. A size of 100,000 literals gives 20,000 literal
// rows, and 2,000 chains in rows 1 to 2,000 of columns G to P.
constexpr std::uint32_t literal_columns = 5;
// Also the number of formulas that one edit of a chain's literal must reach; the impact check in
// run_scale ends the program on any other count.
constexpr std::uint32_t chain_length = 10;
constexpr std::uint32_t first_chain_column = 7; // G, beside the literals

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Counts in base 26 without a zero digit, hence the minus one before each division. Column 28
// gives 27 % 26 = 1, a B, then 27 / 26 = 1, an A put in front: AB. Column 0 gives an empty string.
std::string column_letters(std::uint32_t column)
{
    std::string letters;
    for (; column > 0; column = (column - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
    return letters;
}

// Stores the formula without a saved result. The text carries no leading equals sign.
void put_formula(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, const std::string& text)
{
    workbook::set_cell(sheet, row, column,
        workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(),
            workbook::NormalFormula{}},
        {});
}

/// Literals fill columns A:E; chain r runs G{r} = A{r}+1, H{r} = G{r}+1, ...
WorkbookSnapshot build_workbook(std::uint64_t literal_cells)
{
    WorkbookSnapshot snapshot = workbook::new_workbook();
    workbook::Sheet& sheet = snapshot.sheets[0];
    // Integer division drops an incomplete last row, so 12 cells would become 2 rows of 5.
    const auto literal_rows = static_cast<std::uint32_t>(literal_cells / literal_columns);
    for (std::uint32_t row = 1; row <= literal_rows; ++row)
        for (std::uint32_t column = 1; column <= literal_columns; ++column)
            workbook::set_cell(sheet, row, column, workbook::CellValue::number(row % 97 + column), {});
    // One formula for five literals, ten formulas to a chain: 1,000,000 literals make 20,000
    // chains. There are ten times as many literal rows as chains, so the A cell a chain starts
    // from is filled.
    const std::uint32_t chains = static_cast<std::uint32_t>(literal_cells / 5 / chain_length);
    for (std::uint32_t row = 1; row <= chains; ++row) {
        const std::string r = std::to_string(row);
        put_formula(sheet, row, first_chain_column, "A" + r + "+1");
        // Each link reads the cell on its left. In row 3, link 1 writes G3+1 into H3 and link 9
        // writes O3+1 into P3, so a new value in A3 has to pass through all ten formulas in order.
        for (std::uint32_t link = 1; link < chain_length; ++link)
            put_formula(sheet, row, first_chain_column + link, column_letters(first_chain_column + link - 1) + r + "+1");
    }
    workbook::used_range(sheet);
    return snapshot;
}

// Reads mallinfo2, whose fields are size_t; the int fields of the older mallinfo would wrap on
// heaps of several gigabytes.
std::size_t heap_in_use() { return mallinfo2().uordblks; }
/// With the blocks the allocator maps on their own: a whole result map or
/// delta vector is one of those, which the heap figure above leaves out.
std::size_t heap_and_mapped()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// All zero when there were no samples.
struct Percentiles {
    double median = 0;
    double p99 = 0;
    double max = 0;
    double mean = 0;
};

// Takes its own copy, because sorting must not disturb the caller's samples: run_scale passes the
// edit and recalculation times twice.
Percentiles percentiles(std::vector<double> values)
{
    Percentiles out;
    if (values.empty())
        return out;
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values: index 150 of 300.
    out.median = values[values.size() / 2];
    // 300 samples give index 297, the third largest. Up to 100 samples the index is the last one,
    // so the p99 then equals the maximum.
    out.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    out.max = values.back();
    for (double value : values)
        out.mean += value;
    out.mean /= static_cast<double>(values.size());
    return out;
}

void print_row(const char* name, const Percentiles& figures)
{
    std::printf("    %-22s median %9.3f ms  p99 %9.3f ms  max %9.3f ms  mean %9.3f ms\n", name, figures.median,
        figures.p99, figures.max, figures.mean);
}

// One size's medians in milliseconds and its memory figure. run_scale appends the entry after its
// timings and fills in the bytes at its very end.
struct ScaleFigures {
    std::uint64_t literal_cells = 0;
    double edit_ms = 0;
    double recalculate_ms = 0;
    double state_bytes_per_formula = 0;
};

// In the order the sizes ran. print_aims takes the first entry as the smallest and the last as the
// largest, so sizes belong on the command line in ascending order.
std::vector<ScaleFigures> figures;

const char* verdict(bool met) { return met ? "met" : "missed"; }

void print_aims()
{
    if (figures.empty())
        return;
    std::printf("against the aims:\n");
    for (const ScaleFigures& scale : figures) {
        // Times are kept in milliseconds: the edit is shown times 1000, and its limit of 0.02 ms
        // is the 20 us in the text. The recalculation is plan, run and commit together, without
        // the edit.
        std::printf("  %llu cells: edit median %.1f us (aim under 20 us: %s); recalculation beyond the edit median "
                    "%.3f ms (aim under 0.1 ms: %s); state %.0f bytes per formula (aim at most 150: %s)\n",
            static_cast<unsigned long long>(scale.literal_cells), scale.edit_ms * 1000, verdict(scale.edit_ms < 0.02),
            scale.recalculate_ms, verdict(scale.recalculate_ms < 0.1), scale.state_bytes_per_formula,
            verdict(scale.state_bytes_per_formula <= 150));
    }
    // One size alone has nothing to compare with. Medians of 0.050 ms and 0.055 ms give x1.10,
    // which meets the aim.
    if (figures.size() > 1) {
        const double ratio = figures.back().recalculate_ms / figures.front().recalculate_ms;
        std::printf("  the same at every size: recalculation x%.2f from the smallest to the largest (aim at most "
                    "1.2: %s)\n",
            ratio, verdict(ratio <= 1.2));
    }
}

// Works in a fixed order: a full run outside the session, the session's first calculation, the
// timed edits, the isolated phases, and last the memory figures. Those come last because they take
// the session's state apart.
void run_scale(std::uint64_t literal_cells, int edits)
{
    WorkbookSnapshot workbook = build_workbook(literal_cells);
    const std::uint64_t formulas = literal_cells / 5;
    std::printf("%llu literal cells, %llu formulas in chains of %u\n", static_cast<unsigned long long>(literal_cells),
        static_cast<unsigned long long>(formulas), chain_length);
    CalculationOptions options;

    // The full runner and the capture alone, outside the session, with what
    // each part of the results and of the kept state owns.
    {
        malloc_trim(0);
        const std::size_t before_run = heap_and_mapped();
        auto start = Clock::now();
        // The results stay alive until after the second heap reading, so the difference between
        // the two readings is what the run left allocated. Memory it used and freed on the way is
        // not in it.
        auto run = run_full_calculation(workbook, options, NeverCancelled{});
        const double full_ms = milliseconds_since(start);
        const std::size_t after_run = heap_and_mapped();
        start = Clock::now();
        // Takes the analysis over from the run, so the run can be captured only once. The results
        // are a separate member and are moved out below.
        auto state = capture_incremental_state(std::move(run->analysis), NeverCancelled{});
        const double capture_ms = milliseconds_since(start);
        std::printf("  full runner %.1f ms (%.0f formulas/s), capture %.1f ms\n", full_ms,
            static_cast<double>(formulas) / (full_ms / 1000), capture_ms);
        RunnerResults results = std::move(run->results);
        auto result = std::make_shared<CalculationResult>();
        result->formula_results = results.cell_results;
        result->materialized_cells = results.calculated_cells;
        // A null earlier result makes this a first delta, with nothing to compare against.
        auto delta = collect_calculation_delta(nullptr, result, ~std::uint64_t{0}, NeverCancelled{});
        // Drops what is left of the run before the base reading, so that its release is not
        // charged to the first part measured below.
        run.reset();
        malloc_trim(0);
        std::size_t last = heap_and_mapped();
        // Gives the bytes freed since the previous call and makes the new reading the next base.
        // So release exactly one part, then call it once; two releases before a call would be
        // added together. With 20,000 formulas, a drop of 2,000,000 bytes is 100 per formula.
        auto per_formula = [&] {
            malloc_trim(0);
            const std::size_t now = heap_and_mapped();
            const double bytes = (static_cast<double>(last) - static_cast<double>(now)) / static_cast<double>(formulas);
            last = now;
            return bytes;
        };
        std::printf("  bytes per formula: the runner's results and analysis %.0f;",
            (static_cast<double>(after_run) - static_cast<double>(before_run)) / static_cast<double>(formulas));
        // The swap with an empty vector frees the buffer; clear() would keep its capacity and the
        // delta would seem to cost almost nothing.
        std::vector<ChangedCell>().swap(delta.value().changed_cells);
        std::printf(" a first delta %.0f;", per_formula());
        // This object was given the same maps, so it has to go before they are emptied in the
        // results. Otherwise it would still hold on to the contents and the figures would come out
        // too low.
        result.reset();
        results.cell_results = {};
        std::printf(" formula results %.0f;", per_formula());
        results.calculated_cells = {};
        std::printf(" array and spill cells %.0f;", per_formula());
        results.calculated_decimals = {};
        std::printf(" decimals %.0f\n", per_formula());
        std::printf("  kept state:");
        // The captured state is emptied one member at a time, each followed by one reading. It is
        // used for nothing else: the session below builds a state of its own.
        state->parsed_formulas = {};
        std::printf(" parsed formulas %.0f;", per_formula());
        state->shared_areas = {};
        std::printf(" shared areas %.0f;", per_formula());
        state->dependency_targets = {};
        std::printf(" target lists %.0f;", per_formula());
        state->lazy_readers.reset();
        std::printf(" kept places %.0f;", per_formula());
        state->reverse = {};
        std::printf(" reverse index %.0f;", per_formula());
        // Frees the state object with every member not emptied above, which is why its figure is
        // called the rest.
        state.reset();
        std::printf(" the rest %.0f\n", per_formula());
    }

    CalculationSessionState session;
    // Plans, runs and commits one calculation of the workbook as it stands, and adds one time to
    // each vector given. A null pointer leaves that time out, as the first full calculation does.
    // Any failed step ends the program, so the returned delta always belongs to a committed run.
    auto commit_one = [&](std::vector<double>* plan_ms, std::vector<double>* run_ms, std::vector<double>* commit_ms) {
        auto start = Clock::now();
        auto plan = plan_calculation(session, workbook, CalculationMode::Auto, options, SharedCancellationFlag());
        if (plan_ms)
            plan_ms->push_back(milliseconds_since(start));
        if (!plan) {
            std::printf("plan failed\n");
            std::exit(1);
        }
        start = Clock::now();
        // The plan is moved into the run and the run into the commit, so each serves once and a
        // further calculation has to start from a new plan.
        auto run = run_calculation(std::move(*plan));
        if (run_ms)
            run_ms->push_back(milliseconds_since(start));
        if (!run) {
            std::printf("run failed\n");
            std::exit(1);
        }
        start = Clock::now();
        // Nothing edits the workbook between plan and commit here, so the revision passed is the
        // one that was planned.
        auto delta = commit_calculation(session, workbook.semantic_revision, std::move(*run));
        if (commit_ms)
            commit_ms->push_back(milliseconds_since(start));
        if (!delta) {
            std::printf("commit failed\n");
            std::exit(1);
        }
        return *delta;
    };
    auto start = Clock::now();
    // Has to come before the edits: it installs the results and the incremental state that the
    // change impact and the later runs build on.
    CalculationDelta first = commit_one(nullptr, nullptr, nullptr);
    std::printf("  session full calculation (plan, run with capture, commit) %.1f ms, %llu evaluated\n",
        milliseconds_since(start), static_cast<unsigned long long>(first.evaluated_count));

    std::vector<double> impact_ms, edit_ms, plan_ms, run_ms, commit_ms, recalculate_ms;
    // Starts at the largest value so that the first edit's count replaces it.
    std::uint64_t evaluated_min = ~std::uint64_t{0}, evaluated_max = 0;
    const std::uint32_t chains = static_cast<std::uint32_t>(formulas / chain_length);
    for (int edit = 0; edit < edits; ++edit) {
        // Spreads the edits over the sheet instead of walking it row by row. With 2,000 chains,
        // edits 0, 1 and 2 hit rows 1, 1920 and 1839. As 7919 is a prime that does not divide
        // 2,000, no row comes back within 2,000 edits.
        const std::uint32_t row = 1 + static_cast<std::uint32_t>((edit * 7919u) % chains);
        auto edit_start = Clock::now();
        // The literals in column A lie between 1 and 97 and every edit number differs, so the cell
        // always gets a value it did not hold.
        workbook::set_cell(workbook.sheets[0], row, 1, workbook::CellValue::number(1000 + edit), {});
        ++workbook.semantic_revision;
        auto impact_start = Clock::now();
        // Follows the write and the new revision, so the impact is worked out on the edited
        // workbook. The impact time is nested in the edit time, not added to it.
        mark_changed_cells(session, workbook, {ResultKey{workbook.sheets[0].id, row, 1}});
        impact_ms.push_back(milliseconds_since(impact_start));
        edit_ms.push_back(milliseconds_since(edit_start));
        // Each call appends one entry to all three vectors, so the old length is the index of this
        // edit's entry in each of them.
        const std::size_t before = plan_ms.size();
        CalculationDelta delta = commit_one(&plan_ms, &run_ms, &commit_ms);
        recalculate_ms.push_back(plan_ms[before] + run_ms[before] + commit_ms[before]);
        evaluated_min = std::min(evaluated_min, delta.evaluated_count);
        evaluated_max = std::max(evaluated_max, delta.evaluated_count);
        // A fall back to a full calculation would still give correct cells but make the medians
        // describe something else, so it ends the benchmark.
        if (delta.mode != DeltaMode::Incremental) {
            std::printf("edit %d was not incremental\n", edit);
            std::exit(1);
        }
    }
    std::printf("  %d edits, evaluated formulas per recalculation %llu..%llu\n", edits,
        static_cast<unsigned long long>(evaluated_min), static_cast<unsigned long long>(evaluated_max));
    print_row("edit (write + impact)", percentiles(edit_ms));
    print_row("  of which impact", percentiles(impact_ms));
    print_row("plan (shared copy)", percentiles(plan_ms));
    print_row("run", percentiles(run_ms));
    print_row("commit", percentiles(commit_ms));
    // Summed per edit before sorting, so the p99 here is that of whole recalculations and need not
    // equal the sum of the three p99 figures above.
    print_row("plan + run + commit", percentiles(recalculate_ms));

    // The change impact alone, repeated on the installed state with no run in
    // between: what the edit costs without the allocator's clean-up after a commit.
    {
        std::vector<double> alone_ms;
        for (int edit = 0; edit < edits; ++edit) {
            const std::uint32_t row = 1 + static_cast<std::uint32_t>((edit * 7919u) % chains);
            auto start = Clock::now();
            auto dirty = analyze_change_impact(workbook, *session.incremental, &session.installed->materialized_cells,
                {ResultKey{workbook.sheets[0].id, row, 1}});
            alone_ms.push_back(milliseconds_since(start));
            // The set must hold just the ten formulas of the chain, G to P of that row. Checked
            // after the time is taken.
            if (dirty.size() != chain_length)
                std::exit(1);
        }
        print_row("impact alone, repeated", percentiles(alone_ms));
    }

    // Where one incremental run spends its time, on the road the session takes.
    {
        // Minus one is neither a starting literal nor an edit's value, so A1 really changes. This
        // run is never committed: the installed results remain those of the last edit and serve as
        // the earlier ones.
        const std::uint32_t row = 1;
        workbook::set_cell(workbook.sheets[0], row, 1, workbook::CellValue::number(-1), {});
        // Fills the pending dirty set that is handed to the runner below.
        mark_changed_cells(session, workbook, {ResultKey{workbook.sheets[0].id, row, 1}});
        const CalculationResult& installed = *session.installed;
        EarlierResults earlier{installed.formula_results, installed.materialized_cells, installed.decimals};
        auto phase = Clock::now();
        auto results = run_incremental_calculation(workbook, options, *session.incremental, earlier,
            &session.pending_dirty, NeverCancelled{});
        const double runner_ms = milliseconds_since(phase);
        auto current = std::make_shared<CalculationResult>();
        current->formula_results = results->cell_results;
        current->materialized_cells = std::move(results->calculated_cells);
        phase = Clock::now();
        // When the runner merged into the earlier maps it also names what it replaced, and the
        // delta is collected from that; otherwise it is collected from the two whole results.
        auto delta = results->replaced
            ? collect_replaced_delta(installed, current, *results->replaced, ~std::uint64_t{0}, NeverCancelled{})
            : collect_calculation_delta(&installed, current, ~std::uint64_t{0}, NeverCancelled{});
        const double delta_ms = milliseconds_since(phase);
        phase = Clock::now();
        auto fingerprint = encode_semantic_content(workbook);
        const double fingerprint_ms = milliseconds_since(phase);
        std::printf("  one run: runner (seeding, pass over %llu, %s) %.2f ms, delta %.2f ms (%zu changed); "
                    "the fingerprint a save takes %.2f ms\n",
            static_cast<unsigned long long>(results->evaluated_formula_count),
            results->replaced ? "results merged into the earlier maps" : "results over every formula", runner_ms,
            delta_ms, delta ? delta->changed_cells.size() : 0, fingerprint_ms);
        (void)fingerprint;
        // Two parts of the runner: the walk of every cell for array ranges and
        // column extents each analysis starts with, and the shared copy of the
        // three result maps the merge writes into.
        phase = Clock::now();
        auto ranges = collect_snapshot_array_ranges(workbook, NeverCancelled{});
        const double ranges_ms = milliseconds_since(phase);
        // What the session's runs do instead: derive them from the kept ranges
        // of the last committed run's snapshot and the cells that differ.
        double derived_ms = -1;
        // Without kept ranges the time stays at -1 and is printed so.
        if (session.array_ranges) {
            phase = Clock::now();
            auto derived = derive_snapshot_array_ranges(workbook, *session.array_ranges, NeverCancelled{});
            derived_ms = milliseconds_since(phase);
            // The shortcut counts only if it gives the same ranges and extents as the full walk.
            // Compared after both times are taken.
            if (!derived || !ranges || derived->column_extents != ranges->column_extents
                || derived->array_ranges != ranges->array_ranges) {
                std::printf("derived ranges differ from the walk\n");
                std::exit(1);
            }
        }
        phase = Clock::now();
        {
            // The inner block makes the three copies go away before the clock is read, so their
            // release is timed too. The erase makes one changing call on a copy, as a merge would.
            CellResults formula_results = installed.formula_results;
            CalculatedCells materialized_cells = installed.materialized_cells;
            CalculatedDecimals decimals = installed.decimals;
            formula_results.erase(ResultKey{});
        }
        const double maps_ms = milliseconds_since(phase);
        std::printf("  of the runner: the walk for array ranges and column extents %.2f ms (%zu ranges), "
                    "derived from the kept ones instead %.4f ms; copy and drop of the three result maps %.4f ms\n",
            ranges_ms, ranges ? ranges->array_ranges.size() : 0, derived_ms, maps_ms);
    }
    // The bytes are not known yet; the last line of this function puts them into this same entry.
    figures.push_back(
        {literal_cells, percentiles(edit_ms).median, percentiles(recalculate_ms).median, 0.0});

    malloc_trim(0);
    const std::size_t with_state = heap_in_use();
    // Possible only now, as the phases above still read the incremental state. A drop of 2,400,000
    // bytes over 20,000 formulas would be 120 each, within the aim of 150.
    session.incremental.reset();
    malloc_trim(0);
    const std::size_t without_state = heap_in_use();
    const double per_formula = static_cast<double>(with_state - without_state) / static_cast<double>(formulas);
    std::printf("  kept state owns %.1f MB, %.0f bytes per formula\n", (with_state - without_state) / 1048576.0,
        per_formula);
    // The rest of what the session keeps: the installed result maps, then the
    // ring of deltas (the full calculation's and one per edit).
    const std::size_t deltas = session.delta_log.size();
    const std::size_t with_results = heap_and_mapped();
    // Read after the incremental state is gone, so that state is not in this figure. The reset
    // gives up the session's hold only; memory also held elsewhere would show up in a later
    // difference.
    session.installed.reset();
    malloc_trim(0);
    const std::size_t without_results = heap_and_mapped();
    session.delta_log.clear();
    malloc_trim(0);
    const std::size_t without_deltas = heap_and_mapped();
    std::printf("  installed results own %.0f bytes per formula, the ring of %zu deltas %.0f (mapped blocks counted)\n\n",
        static_cast<double>(with_results - without_results) / static_cast<double>(formulas), deltas,
        static_cast<double>(without_results - without_deltas) / static_cast<double>(formulas));
    figures.back().state_bytes_per_formula = per_formula;
}

} // namespace

int main(int argc, char** argv)
{
    // The edit count comes first, so sizes can be given only together with it.
    const int edits = argc > 1 ? std::atoi(argv[1]) : 300;
    std::vector<std::uint64_t> scales;
    for (int i = 2; i < argc; ++i)
        scales.push_back(std::strtoull(argv[i], nullptr, 10));
    // In ascending order, as the comparison of the smallest with the largest size expects.
    if (scales.empty())
        scales = {100000, 1000000};
    for (std::uint64_t scale : scales)
        run_scale(scale, edits);
    print_aims();
    return 0;
}
