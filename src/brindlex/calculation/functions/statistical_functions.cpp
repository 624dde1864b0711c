// The statistical family: correlation and regression over paired lists,
// order statistics (LARGE, SMALL, MEDIAN, percentiles, ranks), MODE.SNGL, the
// sample variance, MAXIFS and MINIFS, and the standard normal distribution.
#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/criteria/criteria.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/functions/support/collection.h"
#include "brindlex/calculation/functions/support/numeric_support.h"
#include "brindlex/calculation/functions/support/statistics_support.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

namespace brindlex::calculation {

namespace {

enum class PairedStatistic : std::uint8_t {
    Correlation = 0,
    Slope = 1,
    Intercept = 2,
    PopulationCovariance = 3,
};

using Context = EvaluationContext;
using Frame = EvaluationFrame;

// CORREL, PEARSON, RSQ, SLOPE, INTERCEPT and COVARIANCE.P over the pairs of
// numbers of the two lists.
BodyResult paired_statistic(const Context& context, const Frame& frame, ArgumentList arguments,
    PairedStatistic statistic)
{
    // In each pair, first comes from the first argument and second from the second. SLOPE and
    // INTERCEPT take the y values first, so a stands for y and b for x below.
    const std::vector<NumberPair> pairs = BX_TRY(collect_number_pairs(context, frame, arguments[0], arguments[1]));
    if (pairs.empty())
        return std::unexpected(FormulaError::Div0);
    double sum_a = 0, sum_b = 0;
    for (const NumberPair& pair : pairs) {
        sum_a += pair.first;
        sum_b += pair.second;
    }
    double count = static_cast<double>(pairs.size());
    double mean_a = sum_a / count, mean_b = sum_b / count;
    // Sums of products of deviations, which need both means and so a second pass. For a = 2, 4, 9
    // and b = 1, 2, 3 the means are 5 and 2, giving sab 7, saa 26 and sbb 2: slope 3.5, intercept
    // 5 - 2 x 3.5 = -2, covariance 7 / 3 = 2.333 and correlation 7 / sqrt(52) = 0.971.
    double sab = 0, saa = 0, sbb = 0;
    for (const NumberPair& pair : pairs) {
        double da = pair.first - mean_a;
        double db = pair.second - mean_b;
        sab += da * db;
        saa += da * da;
        sbb += db * db;
    }
    switch (statistic) {
    case PairedStatistic::Correlation:
        // Tests the product, not each factor, so two tiny sums whose product underflows to zero
        // are caught before the division too.
        if (saa * sbb == 0)
            return std::unexpected(FormulaError::Div0);
        return number_value(sab / std::sqrt(saa * sbb));
    case PairedStatistic::Slope:
        // Only a constant second list is an error; a constant first list simply has slope 0.
        if (sbb == 0)
            return std::unexpected(FormulaError::Div0);
        return number_value(sab / sbb);
    case PairedStatistic::Intercept:
        if (sbb == 0)
            return std::unexpected(FormulaError::Div0);
        return number_value(mean_a - mean_b * (sab / sbb));
    case PairedStatistic::PopulationCovariance: return number_value(sab / count);
    }
    return std::unexpected(FormulaError::Unsupported);
}

// Ascending by the IEEE total order (-0 before +0), stable.
void sort_total_order(std::vector<double>& numbers)
{
    // A plain < would treat -0 and +0 as equal and leave them in input order. Their keys are -1
    // and 0, which fixes their places.
    auto key = [](double value) {
        auto bits = std::bit_cast<std::int64_t>(value);
        return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
    };
    std::stable_sort(numbers.begin(), numbers.end(), [&](double a, double b) { return key(a) < key(b); });
}

// STDEV.S and VAR.S read every sheet of a sheet span; the other functions of
// the family refuse spans (numbers_of follows the row's policy).

// PERCENTILE.INC or QUARTILE.INC.
enum class Quantile : bool { Percentile, Quartile };

BodyResult percentile_inclusive(const Context& context, const Frame& frame, ArgumentList arguments, Quantile quantile)
{
    const bool quartile = quantile == Quantile::Quartile;
    auto function = quartile ? StatisticalFunction::QuartileInc : StatisticalFunction::PercentileInc;
    // Only the first argument is data; the second is read below as the fraction or quart.
    std::vector<double> numbers = BX_TRY(numbers_of(context, frame, arguments.first(1), function));
    // Comes before the size() - 1 below, which would wrap round to a huge index for an empty list.
    if (numbers.empty())
        return std::unexpected(FormulaError::Num);
    double p = BX_TRY(number_argument(context, frame, arguments[1]));
    // A quart is a whole quarter: QUARTILE.INC(x, 1.3) is the first quartile
    // and 4.5 the fourth; one below 0 stays out of range.
    if (quartile)
        p = p < 0 ? p : std::trunc(p) * 0.25;
    // Quart 5 arrives here as 1.25 and is refused. The negated form turns away a NaN as well.
    if (!(p >= 0 && p <= 1))
        return std::unexpected(FormulaError::Num);
    sort_total_order(numbers);
    // The zero-based position, usually between two numbers. For 10, 20, 30, 40 and p = 0.25 it is
    // 0.75, so low is 0, high is 1 and the result is 10 + 0.75 x 10 = 17.5.
    double h = p * static_cast<double>(numbers.size() - 1);
    auto low = static_cast<std::size_t>(std::floor(h));
    // At p = 1 low is already the last index; the cap keeps high from pointing past the end, and
    // the interpolation then adds 0.
    std::size_t high = std::min(numbers.size() - 1, low + 1);
    return number_value(numbers[low] + (h - static_cast<double>(low)) * (numbers[high] - numbers[low]));
}

// LARGE or SMALL.
enum class Rank : bool { Largest, Smallest };

BodyResult kth_value(const Context& context, const Frame& frame, ArgumentList arguments, Rank rank)
{
    const bool smallest = rank == Rank::Smallest;
    auto function = smallest ? StatisticalFunction::Small : StatisticalFunction::Large;
    std::vector<double> numbers = BX_TRY(numbers_of(context, frame, arguments.first(1), function));
    double k = BX_TRY(number_argument(context, frame, arguments[1]));
    // Checked before truncation, so 0.5 is refused and position below cannot be negative.
    if (!(k >= 1))
        return std::unexpected(FormulaError::Num);
    sort_total_order(numbers);
    // After the reversal both functions count from the front.
    if (!smallest)
        std::reverse(numbers.begin(), numbers.end());
    // A fractional k is cut: with 7, 3, 9 and k = 2.9, LARGE sees 9, 7, 3, takes position 1 and
    // returns 7.
    double position = std::trunc(k) - 1;
    // Compared as doubles before the cast, so a k too large for an index is refused rather than
    // converted. An empty list ends here too, since position 0 is not below a size of 0.
    if (position >= static_cast<double>(numbers.size()))
        return std::unexpected(FormulaError::Num);
    return number_value(numbers[static_cast<std::size_t>(position)]);
}

// VAR.S or STDEV.S.
BodyResult sample_variance(const Context& context, const Frame& frame, ArgumentList arguments, Spread spread)
{
    auto function = spread == Spread::StandardDeviation ? StatisticalFunction::StdevS : StatisticalFunction::VarS;
    const std::vector<double> numbers = BX_TRY(numbers_of(context, frame, arguments, function));
    // Passes 1 where the population variance passes 0: the divisor is one less than the count. For
    // 2, 4 and 9 VAR.S is 26 / 2 = 13.
    return spread_of(numbers, 1, spread);
}

BodyResult median(const Context& context, const Frame& frame, ArgumentList arguments)
{
    std::vector<double> numbers = BX_TRY(numbers_of(context, frame, arguments, StatisticalFunction::Median));
    if (numbers.empty())
        return std::unexpected(FormulaError::Num);
    if (numbers.size() == 1)
        return number_value(numbers[0]);
    sort_total_order(numbers);
    std::size_t middle = numbers.size() / 2;
    // For three numbers middle is 1, the centre. For 1, 3, 8, 10 it is 2, the upper of the two
    // central ones, so the result is (3 + 8) / 2 = 5.5.
    if (numbers.size() % 2 == 1)
        return number_value(numbers[middle]);
    return number_value((numbers[middle - 1] + numbers[middle]) / 2);
}

// The most frequent number, keyed by its exact bits (so -0 and +0 differ); a
// tie goes to the number met first. A text typed among the arguments, even
// one that reads as a number, is #VALUE!; texts of cells and arrays are skipped.
BodyResult mode_single(const Context& context, const Frame& frame, ArgumentList arguments)
{
    std::uint64_t cell_total = 0;
    std::vector<CollectedValue> values = BX_TRY(collect_argument_values(context, frame, arguments, cell_total,
        span_policy(StatisticalFunction::ModeSngl)));
    // One entry for each distinct number: how often it occurred and where it was first met, which
    // settles ties.
    struct Tally {
        std::uint64_t count = 0;
        std::size_t first = 0;
    };
    std::unordered_map<std::uint64_t, Tally> tallies;
    tallies.reserve(values.size());
    for (std::size_t position = 0; position < values.size(); ++position) {
        const CollectedValue& item = values[position];
        const RuntimeValue& value = item.value;
        // Values are judged in collected order, so the first offending one decides which error is
        // returned.
        if (value.is_error())
            return std::unexpected(value.as_error());
        // Only a blank marked single_cell is an error; other blanks reach the number test below
        // and are skipped.
        if (value.is_blank() && item.single_cell)
            return std::unexpected(FormulaError::Value);
        if (value.is_text() && !item.indirect)
            return std::unexpected(FormulaError::Value);
        // Logicals, the remaining blanks and texts from cells or arrays are left out of the tally.
        if (!value.is_number())
            continue;
        // A number already present keeps its entry, so first is set once and stays at the earliest
        // position.
        auto [entry, inserted] = tallies.try_emplace(std::bit_cast<std::uint64_t>(value.as_number()));
        if (inserted)
            entry->second.first = position;
        ++entry->second.count;
    }
    const Tally* best = nullptr;
    std::uint64_t best_key = 0;
    // The map's iteration order is unspecified, so the comparison must fully decide the winner.
    // First positions differ between entries, which leaves no tie open: in 5, 3, 3, 5 both numbers
    // occur twice and 5 wins with position 0. The pointer stays valid because the map no longer
    // changes.
    for (const auto& [key, tally] : tallies) {
        // A number seen once is no mode, so a list without repeats ends in #N/A.
        if (tally.count < 2)
            continue;
        if (best == nullptr || tally.count > best->count || (tally.count == best->count && tally.first < best->first)) {
            best = &tally;
            best_key = key;
        }
    }
    if (best == nullptr)
        return std::unexpected(FormulaError::NA);
    return number_value(std::bit_cast<double>(best_key));
}

// Decimal digits kept in the result when the call has no third argument.
constexpr double default_rank_digits = 3;

BodyResult percent_rank(const Context& context, const Frame& frame, ArgumentList arguments)
{
    std::vector<double> numbers =
        BX_TRY(numbers_of(context, frame, arguments.first(1), StatisticalFunction::PercentrankInc));
    if (numbers.empty())
        return std::unexpected(FormulaError::Num);
    double x = BX_TRY(number_argument(context, frame, arguments[1]));
    double digits = default_rank_digits;
    if (arguments.size() == 3) {
        double significance = BX_TRY(number_argument(context, frame, arguments[2]));
        if (!(significance >= 1))
            return std::unexpected(FormulaError::Num);
        digits = std::trunc(significance);
    }
    // Handled apart because the divisor below, size() - 1, would be 0.
    if (numbers.size() == 1)
        return numbers[0] == x ? BodyResult(number_value(0)) : std::unexpected(FormulaError::NA);
    sort_total_order(numbers);
    // Guarantees that the search below stops inside the list, and that below is at least 1
    // whenever x falls between two numbers, so below - 1 is a valid index.
    if (x < numbers.front() || x > numbers.back())
        return std::unexpected(FormulaError::NA);
    std::size_t below = 0;
    while (below < numbers.size() && numbers[below] < x)
        ++below;
    double rank = static_cast<double>(below);
    // An x between two numbers gets a position in proportion. For 10, 20, 50 and x = 30 below is
    // 2, so the rank is 1 + 10 / 30 = 1.333 and the fraction 1.333 / 2 = 0.6667.
    if (numbers[below] != x)
        rank = static_cast<double>(below - 1) + (x - numbers[below - 1]) / (numbers[below] - numbers[below - 1]);
    double fraction = rank / static_cast<double>(numbers.size() - 1);
    // The cap keeps a huge digit count within what the integer cast can take.
    double scale = whole_power(10.0, static_cast<std::uint64_t>(std::min(digits, 400.0)));
    // Cuts rather than rounds: 0.6667 at three digits gives 0.666.
    return number_value(std::trunc(fraction * scale) / scale);
}

BodyResult rank_equal(const Context& context, const Frame& frame, ArgumentList arguments)
{
    double number = BX_TRY(number_argument(context, frame, arguments[0]));
    std::vector<double> numbers =
        BX_TRY(numbers_of(context, frame, arguments.subspan(1, 1), StatisticalFunction::RankEq));
    double order = 0;
    if (arguments.size() == 3)
        order = BX_TRY(number_argument(context, frame, arguments[2]));
    sort_total_order(numbers);
    // An omitted or zero order ranks from the largest down; any other value ranks from the
    // smallest up.
    if (order == 0)
        std::reverse(numbers.begin(), numbers.end());
    // Finds the first of equal numbers, so ties share the better rank and the next number skips
    // ahead: among 9, 7, 7, 3 both sevens rank 2 and the 3 ranks 4. The match uses ==, so -0 also
    // finds +0. An empty list gives #N/A.
    auto found = std::find(numbers.begin(), numbers.end(), number);
    if (found == numbers.end())
        return std::unexpected(FormulaError::NA);
    return number_value(static_cast<double>(found - numbers.begin() + 1));
}

// The rows of an area up to its used extent (whole-column areas are cut).
std::uint64_t used_rows(const Context& context, const ReferenceArea& area)
{
    const std::uint32_t last = area_last_row(context, area);
    // The last used row can lie above the area; the test returns 0 then, where the unsigned
    // subtraction would wrap. An area starting at row 5 and used to row 9 has 5 rows.
    return last >= area.first_row ? std::uint64_t{last} - area.first_row + 1 : 0;
}

// MAXIFS and MINIFS: every range is one area of the first range's shape. Rows
// are walked as far as the largest used extent of the areas, as the
// conditional sums walk them: the rows below are blank in the first range and
// take no part. The work of those rows is charged up front, and an error in a
// matched cell of the first range is the result, as in SUMIFS.
BodyResult extreme_if(const Context& context, const Frame& frame, ArgumentList arguments, Extreme extreme)
{
    const bool minimum = extreme == Extreme::Minimum;
    ReferenceArea target = BX_TRY(evaluate_reference(context, frame, arguments[0]));
    const std::uint64_t full_rows = std::uint64_t{target.last_row} - target.first_row + 1;
    std::uint64_t columns = std::uint64_t{target.last_column} - target.first_column + 1;
    // After the first range the arguments come in twos, a range and its criterion: five arguments
    // make two pairs, and the second pair sits at indices 3 and 4.
    std::size_t pairs = (arguments.size() - 1) / 2;
    struct Test {
        ReferenceArea area;
        Criterion criterion;
    };
    std::vector<Test> tests;
    tests.reserve(pairs);
    for (std::size_t pair = 0; pair < pairs; ++pair) {
        ReferenceArea area = BX_TRY(evaluate_reference(context, frame, arguments[1 + 2 * pair]));
        // Shapes are compared at full size, before the cut to used rows, so two ranges of equal
        // shape pass however differently they are filled.
        if (std::uint64_t{area.last_row} - area.first_row + 1 != full_rows
            || std::uint64_t{area.last_column} - area.first_column + 1 != columns)
            return std::unexpected(FormulaError::Value);
        RuntimeValue operand = evaluate_scalar(context, frame, arguments[2 + 2 * pair]).value;
        Criterion criterion = BX_TRY(parse_criterion(operand));
        tests.push_back(Test{area, std::move(criterion)});
    }
    std::uint64_t rows = used_rows(context, target);
    for (const Test& test : tests)
        rows = std::max(rows, used_rows(context, test.area));
    rows = std::min(rows, full_rows);
    const CalculationLimits& limits = context.limits();
    std::uint64_t cells = 0, work = 0;
    // The charge covers the first range as well as each criterion range, hence pairs + 1: 1000
    // rows by 2 columns with 2 pairs cost 6000. An overflow in either product counts as over the
    // limit.
    if (__builtin_mul_overflow(rows, columns, &cells) || __builtin_mul_overflow(cells, pairs + 1, &work)
        || !limits.within(LimitKind::ArrayCells, work))
        return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
    // One budget serves all the criterion tests of the call, so wildcard matching is bounded in
    // total and not just for each cell.
    WildcardStepBudget budget{0, limits.max_function_iterations};
    std::optional<double> running;
    for (std::uint64_t row = 0; row < rows; ++row) {
        for (std::uint64_t column = 0; column < columns; ++column) {
            bool all_match = true;
            for (const Test& test : tests) {
                // Each criterion cell is counted before it is read, so a reached limit or a
                // cancellation stops the walk between reads.
                FormulaError charge = count_cell_read(limits, *frame.counters, frame.cancellation);
                if (charge != FormulaError::NoError)
                    return std::unexpected(charge);
                // The same row and column offset is applied to each area, so cells are matched by
                // their place in the range, not by their address in the sheet.
                CellKey cell{test.area.sheet(), static_cast<std::uint32_t>(test.area.first_row + row),
                    static_cast<std::uint32_t>(test.area.first_column + column)};
                bool matched = BX_TRY(criterion_matches(test.criterion, cell_runtime_value(context, cell), budget));
                if (!matched) {
                    all_match = false;
                    // The first failed criterion settles the cell; later ones are neither read nor
                    // counted.
                    break;
                }
            }
            if (!all_match)
                continue;
            CellKey cell{target.sheet(), static_cast<std::uint32_t>(target.first_row + row),
                static_cast<std::uint32_t>(target.first_column + column)};
            // Read only after all criteria match, so an error in an unmatched cell of the first
            // range does not affect the result.
            RuntimeValue value = BX_TRY(next_range_cell_value(context, frame, cell));
            if (value.is_error())
                return std::unexpected(value.as_error());
            // Matched texts, logicals and blanks are passed over without becoming 0.
            if (!value.is_number())
                continue;
            double x = value.as_number();
            if (!running)
                running = x;
            else
                running = minimum ? std::fmin(*running, x) : std::fmax(*running, x);
        }
    }
    // With no matching number the result is 0, not an error.
    return number_value(running.value_or(0));
}

// NORMSDIST or NORM.S.DIST, which takes a cumulative argument.
enum class CumulativeArgument : bool { No, Yes };

BodyResult standard_normal(const Context& context, const Frame& frame, ArgumentList arguments,
    CumulativeArgument cumulative_argument)
{
    const bool with_flag = cumulative_argument == CumulativeArgument::Yes;
    double z = BX_TRY(number_argument(context, frame, arguments[0]));
    // Returns before arguments[1] is touched, since NORMSDIST is called with z alone.
    if (!with_flag)
        return number_value(standard_normal_distribution(z));
    bool cumulative = BX_TRY(value_to_boolean(evaluate_scalar(context, frame, arguments[1]).value));
    return number_value(cumulative ? standard_normal_distribution(z) : standard_normal_density(z));
}

} // namespace

BodyResult statistical_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    using S = StatisticalFunction;
    switch (static_cast<S>(index)) {
    case S::Correl:
    case S::Pearson: return paired_statistic(context, frame, arguments, PairedStatistic::Correlation);
    case S::CovarianceP: return paired_statistic(context, frame, arguments, PairedStatistic::PopulationCovariance);
    case S::Intercept: return paired_statistic(context, frame, arguments, PairedStatistic::Intercept);
    case S::Slope: return paired_statistic(context, frame, arguments, PairedStatistic::Slope);
    case S::Rsq: {
        // RSQ is the squared correlation. The body's result is first turned into a plain value so
        // that an error such as #DIV/0! can be told from a number and returned unchanged. A
        // correlation of 0.971 gives about 0.942.
        RuntimeValue correlation = leave_numeric_body(
            paired_statistic(context, frame, arguments, PairedStatistic::Correlation));
        if (!correlation.is_number())
            return correlation;
        return number_value(correlation.as_number() * correlation.as_number());
    }
    case S::Normsdist: return standard_normal(context, frame, arguments, CumulativeArgument::No);
    case S::NormSDist: return standard_normal(context, frame, arguments, CumulativeArgument::Yes);
    case S::Large: return kth_value(context, frame, arguments, Rank::Largest);
    case S::Small: return kth_value(context, frame, arguments, Rank::Smallest);
    case S::Maxifs: return extreme_if(context, frame, arguments, Extreme::Maximum);
    case S::Minifs: return extreme_if(context, frame, arguments, Extreme::Minimum);
    case S::Median: return median(context, frame, arguments);
    case S::ModeSngl: return mode_single(context, frame, arguments);
    case S::PercentileInc: return percentile_inclusive(context, frame, arguments, Quantile::Percentile);
    case S::QuartileInc: return percentile_inclusive(context, frame, arguments, Quantile::Quartile);
    case S::PercentrankInc: return percent_rank(context, frame, arguments);
    case S::RankEq: return rank_equal(context, frame, arguments);
    case S::StdevS: return sample_variance(context, frame, arguments, Spread::StandardDeviation);
    case S::VarS: return sample_variance(context, frame, arguments, Spread::Variance);
    }
    // Reached only for an index that matches no enumerator.
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
