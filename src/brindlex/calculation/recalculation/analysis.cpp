// The build of a calculation's formula analysis: the parse of the formula
// cells and names over the snapshot's array ranges, and the notes taken over
// the parsed cells and the recorded spill ranges.
#include "brindlex/calculation/recalculation/analysis.h"

#include "brindlex/calculation/catalog/function_table.h"
#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/formula/parser.h"
#include "brindlex/calculation/recalculation/detail/reused_parses.h"
#include "brindlex/calculation/recalculation/follower_parse.h"
#include "brindlex/calculation/recalculation/formula_waves.h"
#include "brindlex/calculation/recalculation/worker_pool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <deque>
#include <expected>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <functional>

namespace brindlex::calculation {

namespace {

template <CancellationToken Token>
std::optional<FormulaAnalysis> build_analysis(const WorkbookSnapshot& snapshot, const CalculationOptions& options,
    const Token& token)
{
    auto owned = collect_snapshot_array_ranges(snapshot, token);
    if (!owned)
        return std::nullopt;
    auto digests = name_graph_table_digests(snapshot, token);
    if (!digests)
        return std::nullopt;
    return parse_formula_parts(start_formula_analysis(snapshot, options, std::move(*owned), std::move(*digests)),
        token);
}

} // namespace

FormulaAnalysis start_formula_analysis(const WorkbookSnapshot& snapshot, const CalculationOptions& options,
    SnapshotArrayRanges ranges, TableDigestMap digests)
{
    FormulaAnalysis analysis;
    analysis.context.options = options;
    analysis.context.snapshot = &snapshot;
    analysis.stored_column_extents = ranges.column_extents;
    analysis.context.column_extents = std::move(ranges.column_extents);
    analysis.array_ranges = std::move(ranges.array_ranges);
    analysis.unrecorded_spill = std::ranges::find(ranges.unrecorded_spills, true) != ranges.unrecorded_spills.end();
    analysis.table_topology = std::move(digests);
    return analysis;
}

namespace {

// Identical texts parse to identical trees (nothing in a tree depends on the
// cell holding it), so a text met again shares an earlier parse. The texts
// met are kept in a small table by hash, a later text taking the slot:
// repeats are mostly near each other, and distinct texts pay little.
constexpr std::size_t remembered_texts = 4096;

/// The table's slots for a workbook of `formula_cells`: a power of two, at
/// most `remembered_texts`. A small workbook clears (and so pages in) a
/// small table, where the full one would touch 160 KiB of fresh memory.
std::size_t remembered_slots(std::size_t formula_cells)
{
    return std::min(remembered_texts, std::bit_ceil(std::max<std::size_t>(formula_cells, 64)));
}

std::size_t remembered_slot(std::string_view text, std::size_t slots)
{
    return std::hash<std::string_view>{}(text) & (slots - 1);
}

/// The anchor of a follower of a shared formula; none for any other cell.
std::optional<workbook::CellAddress> follower_anchor(const workbook::CellView& cell)
{
    if (!cell.formula_kind_is<workbook::SharedFormula>())
        return std::nullopt;
    const workbook::FormulaCell formula = cell.formula();
    const auto* shared = std::get_if<workbook::SharedFormula>(&formula.kind);
    return shared != nullptr ? shared->anchor : std::nullopt;
}

/// Fewer formulas parse faster on one thread than the workers wake.
constexpr std::size_t min_pooled_parse = 4096;
/// The parses the caller makes itself before the rest of the texts go to
/// the pool: a workbook of shared or copied formulas has few texts of its
/// own to parse, and its cells are then installed as they are met.
constexpr std::size_t parses_before_pool = 512;
constexpr std::size_t pooled_parse_chunk = 128;

using ParseResult = std::expected<ParsedFormula, FormulaSyntaxError>;

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t not_parsed = static_cast<std::size_t>(-1);

/// A text met and what its first cell made: the position of its entry (or
/// its error, error map entries stay put) once installed, or the cell it is
/// among the cells waiting for the pool.
struct RememberedText {
    std::string_view text;
    std::size_t parsed = not_parsed;
    const FormulaSyntaxError* error = nullptr;
    std::uint32_t waiting = none;
};

/// A formula cell with a text, as the cells are met in key order.
struct FormulaCellText {
    FormulaKey key;
    std::string_view text;
};

/// The cells waiting for the pool, in key order, with what each takes:
/// `owners[at]` is the cell whose parse cell `at` takes, itself when it
/// parses its own text or its result is already known (a follower's moved
/// tree, an installed entry's tree or error).
struct WaitingCells {
    const FormulaTable<ParsedFormula>* installed = nullptr;
    const CalculationLimits* limits = nullptr;
    std::vector<FormulaCellText> cells;
    std::vector<std::uint32_t> owners;
    std::vector<std::optional<ParseResult>> results;

    const ParseResult& parse_at(std::uint32_t at)
    {
        if (!results[at])
            results[at].emplace(parse_formula(cells[at].text, *limits));
        return *results[at];
    }

    /// The parse an earlier cell took, for a follower's decision: an
    /// installed entry, or a waiting cell's parse, made then on the caller
    /// when no worker has made it yet.
    static const ParsedFormula* parse_of(void* state, const CellKey& key)
    {
        auto& waiting = *static_cast<WaitingCells*>(state);
        if (waiting.cells.empty() || key < waiting.cells.front().key) {
            auto found = waiting.installed->find(key);
            return found != waiting.installed->end() ? &found->second : nullptr;
        }
        auto found = std::ranges::lower_bound(waiting.cells, key, {}, &FormulaCellText::key);
        if (found == waiting.cells.end() || !(found->key == key))
            return nullptr;
        const ParseResult& parsed =
            waiting.parse_at(waiting.owners[static_cast<std::size_t>(found - waiting.cells.begin())]);
        return parsed ? &*parsed : nullptr;
    }
};

/// Parses the waiting cells' own texts on the pool and installs every
/// waiting cell in key order. The workers only look at the token; false
/// when cancelled.
template <CancellationToken Token>
bool install_waiting(FormulaAnalysis& analysis, WaitingCells& waiting, std::size_t threads, const Token& token)
{
    const auto count = static_cast<std::uint32_t>(waiting.cells.size());
    std::vector<std::uint32_t> wanted;
    for (std::uint32_t at = 0; at < count; ++at)
        if (waiting.owners[at] == at && !waiting.results[at])
            wanted.push_back(at);
    {
        WorkerPool pool(threads);
        run_in_chunks(pool, wanted.size(), pooled_parse_chunk, [&](std::size_t, std::size_t begin, std::size_t end) {
            if (cancelled_without_poll(token))
                return false;
            for (std::size_t at = begin; at < end; ++at) {
                // Memory running out on a worker must not end the process:
                // the caller parses the text again where it is installed.
                try {
                    waiting.results[wanted[at]].emplace(parse_formula(waiting.cells[wanted[at]].text, *waiting.limits));
                } catch (const std::bad_alloc&) {
                }
            }
            return true;
        });
    }
    if (cancelled_without_poll(token))
        return false;
    std::vector<std::uint32_t>().swap(wanted);

    // A cell sharing a waiting cell's text takes its entry or its error.
    std::vector<std::uint32_t> entries(count, none);
    for (std::uint32_t at = 0; at < count; ++at) {
        const FormulaKey& key = waiting.cells[at].key;
        const std::uint32_t owner = waiting.owners[at];
        if (owner == at) {
            waiting.parse_at(at);
            ParseResult& parsed = *waiting.results[at];
            if (parsed) {
                entries[at] = static_cast<std::uint32_t>(analysis.parsed_formulas.size());
                analysis.parsed_formulas.append(key, std::move(*parsed));
            } else {
                analysis.parse_errors.emplace_hint(analysis.parse_errors.end(), key, parsed.error());
            }
        } else if (entries[owner] != none) {
            ParsedFormula shared = analysis.parsed_formulas.begin()[static_cast<std::ptrdiff_t>(entries[owner])].second;
            analysis.parsed_formulas.append(key, std::move(shared));
        } else {
            analysis.parse_errors.emplace_hint(analysis.parse_errors.end(), key, waiting.results[owner]->error());
        }
    }
    return true;
}

/// Parses the formula cells in key order, polling once per formula cell;
/// false when cancelled. With `threads` above one and enough formulas, once
/// the caller has parsed `parses_before_pool` texts the cells after wait:
/// each cell's sharing is still decided here in key order, exactly as
/// before (which text's first cell owns a parse, which follower takes its
/// anchor's tree, which copy takes a candidate's), and install_waiting
/// parses the texts that need their own parse on the pool and installs the
/// cells in key order.
template <CancellationToken Token>
bool parse_formula_cells(FormulaAnalysis& analysis, std::size_t formula_cells, std::size_t threads,
    const detail::ReusedParses* reused, const Token& token)
{
    std::optional<detail::ReusedParseCursor> kept;
    if (reused != nullptr)
        kept.emplace(*reused);
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    const CalculationOptions& options = analysis.options();
    std::vector<RememberedText> parsed_texts(remembered_slots(formula_cells));
    FollowerParses followers(analysis.context);
    const bool may_pool = threads > 1 && formula_cells >= min_pooled_parse;
    bool pooled = false;
    bool copies_settled = false;
    std::size_t cells_met = 0;
    std::size_t parses = 0;
    WaitingCells waiting{&analysis.parsed_formulas, &options.limits, {}, {}, {}};
    // A cell sharing a template has its text written here; the few such
    // texts a later cell compares with or the pool parses are kept.
    std::string written;
    std::deque<std::string> kept_texts;
    const auto keep = [&](std::string_view text) -> std::string_view {
        if (text.data() != written.data())
            return text;
        return kept_texts.emplace_back(text);
    };
    for (std::size_t position = 0; position < snapshot.sheets.size(); ++position) {
        bool cancelled = false;
        auto error_hint = analysis.parse_errors.end();
        snapshot.sheets[position].cells.for_each([&](const workbook::CellView& cell) {
            if (cancelled || !cell.is_formula())
                return;
            if ((cancelled = token.is_cancelled()))
                return;
            ++cells_met;
            // A cell whose text is the one the kept state parsed takes its
            // parse or its error: the same text parses to the same tree.
            if (kept) {
                const FormulaKey key{position, cell.row(), cell.column()};
                const detail::ReusedParseCursor::Taken taken = kept->take(key);
                if (taken.parsed != nullptr || taken.error != nullptr) {
                    if (pooled) {
                        waiting.owners.push_back(static_cast<std::uint32_t>(waiting.cells.size()));
                        waiting.cells.push_back({key, {}});
                        if (taken.parsed != nullptr)
                            waiting.results.emplace_back(*taken.parsed);
                        else
                            waiting.results.emplace_back(std::unexpected(*taken.error));
                    } else if (taken.parsed != nullptr) {
                        analysis.parsed_formulas.append(key, *taken.parsed);
                    } else {
                        error_hint = analysis.parse_errors.emplace_hint(error_hint, key, *taken.error);
                    }
                    return;
                }
            }
            // A cell of a stored template's run takes the template's tree,
            // moved, without its text being written out.
            if (const auto shared = cell.formula_template()) {
                auto moved = pooled ? followers.moved_template(position, cell.row(), cell.column(), *shared,
                                          &WaitingCells::parse_of, &waiting)
                                    : followers.moved_template(position, cell.row(), cell.column(), *shared,
                                          analysis.parsed_formulas);
                if (moved) {
                    const FormulaKey key{position, cell.row(), cell.column()};
                    if (pooled) {
                        // Its result is known: the pool never reads its text.
                        waiting.owners.push_back(static_cast<std::uint32_t>(waiting.cells.size()));
                        waiting.cells.push_back({key, {}});
                        waiting.results.emplace_back(std::move(*moved));
                    } else {
                        analysis.parsed_formulas.append(key, std::move(*moved));
                    }
                    return;
                }
            }
            auto text = cell.formula_text(written);
            if (!text)
                return;
            FormulaKey key{position, cell.row(), cell.column()};
            if (pooled) {
                const auto at = static_cast<std::uint32_t>(waiting.cells.size());
                waiting.cells.push_back({key, *text});
                waiting.owners.push_back(at);
                waiting.results.emplace_back();
                if (auto anchor = follower_anchor(cell)) {
                    auto moved = followers.moved_parse(position, anchor->row, anchor->column, cell.row(),
                        cell.column(), *text, &WaitingCells::parse_of, &waiting);
                    if (moved) {
                        waiting.results[at].emplace(std::move(*moved));
                        return;
                    }
                }
                RememberedText& known = parsed_texts[remembered_slot(*text, parsed_texts.size())];
                const bool met = known.parsed != not_parsed || known.error != nullptr || known.waiting != none;
                if (met && known.text == *text) {
                    if (known.waiting != none)
                        waiting.owners[at] = known.waiting;
                    else if (known.parsed != not_parsed)
                        waiting.results[at].emplace(
                            analysis.parsed_formulas.begin()[static_cast<std::ptrdiff_t>(known.parsed)].second);
                    else
                        waiting.results[at].emplace(std::unexpected(*known.error));
                    return;
                }
                // The copies' candidates stopped changing when the pool took
                // over, so each is an installed parse: none waits here.
                if (auto moved = followers.moved_copy(position, cell.row(), cell.column(), *text)) {
                    waiting.results[at].emplace(std::move(*moved));
                    return;
                }
                waiting.cells[at].text = keep(*text);
                known = RememberedText{waiting.cells[at].text, not_parsed, nullptr, at};
                return;
            }
            // A follower of a shared formula whose text is its anchor's with
            // the references moved takes the anchor's tree, moved.
            if (auto anchor = follower_anchor(cell)) {
                auto moved = followers.moved_parse(position, anchor->row, anchor->column, cell.row(), cell.column(),
                    *text, analysis.parsed_formulas);
                if (moved) {
                    analysis.parsed_formulas.append(key, std::move(*moved));
                    return;
                }
            }
            RememberedText& known = parsed_texts[remembered_slot(*text, parsed_texts.size())];
            // Cells arrive in key order, so each insertion goes at the end.
            if ((known.parsed != not_parsed || known.error != nullptr) && known.text == *text) {
                if (known.parsed != not_parsed) {
                    ParsedFormula shared = analysis.parsed_formulas.begin()[static_cast<std::ptrdiff_t>(known.parsed)].second;
                    if (!copies_settled)
                        followers.note_own_parse(position, cell.row(), cell.column(), shared);
                    analysis.parsed_formulas.append(key, std::move(shared));
                } else {
                    error_hint = analysis.parse_errors.emplace_hint(error_hint, key, *known.error);
                }
                return;
            }
            // A formula copied down or across takes the tree of the cell it
            // was copied from, moved.
            if (auto moved = followers.moved_copy(position, cell.row(), cell.column(), *text)) {
                analysis.parsed_formulas.append(key, std::move(*moved));
                return;
            }
            auto parsed = parse_formula(*text, options.limits);
            known = RememberedText{keep(*text)};
            if (parsed) {
                known.parsed = analysis.parsed_formulas.size();
                if (!copies_settled)
                    followers.note_own_parse(position, cell.row(), cell.column(), *parsed);
                analysis.parsed_formulas.append(key, std::move(*parsed));
            } else {
                error_hint = analysis.parse_errors.emplace_hint(error_hint, key, parsed.error());
                known.error = &error_hint->second;
            }
            // Where the pool would take over the copies' candidates stop
            // changing, on one thread too, so that both share the same trees;
            // a workbook of distinct formulas stops paying for them there.
            if (!copies_settled && ++parses == parses_before_pool && formula_cells - cells_met >= min_pooled_parse) {
                copies_settled = true;
                pooled = may_pool;
                const std::size_t left = pooled ? formula_cells - cells_met : 0;
                waiting.cells.reserve(left);
                waiting.owners.reserve(left);
                waiting.results.reserve(left);
            }
        });
        if (cancelled)
            return false;
    }
    return !pooled || install_waiting(analysis, waiting, threads, token);
}

} // namespace

template <CancellationToken Token>
std::optional<FormulaAnalysis> parse_formula_parts(FormulaAnalysis analysis, const Token& token)
{
    return parse_formula_parts(std::move(analysis), nullptr, token);
}

template <CancellationToken Token>
std::optional<FormulaAnalysis> parse_formula_parts(FormulaAnalysis analysis, const detail::ReusedParses* reused,
    const Token& token)
{
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    const CalculationOptions& options = analysis.options();
    analysis.parsed_names.reserve(snapshot.defined_names.size());
    analysis.context.defined_name_formulas.reserve(snapshot.defined_names.size());
    for (std::size_t at = 0; at < snapshot.defined_names.size(); ++at) {
        if (token.is_cancelled())
            return std::nullopt;
        const workbook::DefinedName& name = snapshot.defined_names[at];
        // The same names under the same limits parse as they did.
        ParsedName parsed;
        if (reused != nullptr)
            parsed = (*reused->names)[at];
        else if (auto made = parse_formula(name.formula.view(), options.limits))
            parsed = std::move(*made);
        if (!parsed) {
            analysis.parsed_names.emplace_back(std::nullopt);
            analysis.context.defined_name_formulas.emplace_back(nullptr);
            continue;
        }
        // The evaluator's tree shares the parsed formula's storage.
        auto holder = std::make_shared<const ParsedFormula>(*parsed);
        analysis.context.defined_name_formulas.emplace_back(holder, &holder->expression());
        analysis.parsed_names.emplace_back(std::move(*parsed));
    }

    // One entry per formula cell at most: reserved once, so the table never grows by copying.
    std::size_t formula_cells = 0;
    for (const workbook::Sheet& sheet : snapshot.sheets)
        formula_cells += sheet.formula_cells.size();
    analysis.parsed_formulas.reserve(formula_cells);
    const std::size_t threads = pass_thread_count(options.pass_threads);
    if (!parse_formula_cells(analysis, formula_cells, threads, reused, token))
        return std::nullopt;
    if (token.is_cancelled())
        return std::nullopt;
    note_subtotal_cells(analysis);

    // Without defined names every chain is empty: nothing to check.
    for (const auto& [key, parsed] : analysis.parsed_formulas) {
        if (snapshot.defined_names.empty())
            break;
        if (token.is_cancelled())
            return std::nullopt;
        // Checked under the same names, sheets and limits, an unchanged tree
        // has the outcome it had.
        if (reused != nullptr && !reused->is_changed(key)) {
            if (reused->name_cycle_cells->contains(key))
                analysis.name_cycle_cells.insert(analysis.name_cycle_cells.end(), key);
            else if (reused->name_depth_cells->contains(key))
                analysis.name_depth_cells.insert(analysis.name_depth_cells.end(), key);
            continue;
        }
        switch (check_name_references(analysis, key, parsed.expression(), token)) {
        case NameCheckOutcome::Passed: break;
        case NameCheckOutcome::NameCycle: analysis.name_cycle_cells.insert(analysis.name_cycle_cells.end(), key); break;
        case NameCheckOutcome::TooDeep: analysis.name_depth_cells.insert(analysis.name_depth_cells.end(), key); break;
        case NameCheckOutcome::Cancelled: return std::nullopt;
        }
    }
    return analysis;
}


template <CancellationToken Token>
std::optional<FormulaAnalysis> build_formula_analysis(const WorkbookSnapshot& snapshot,
    const CalculationOptions& options, const Token& token)
{
    return build_analysis(snapshot, options, token);
}

void note_subtotal_cells(FormulaAnalysis& analysis)
{
    // The parser marks the trees that call SUBTOTAL, so this reads a flag
    // per formula and walks no tree.
    analysis.context.subtotal_cells.clear();
    for (const auto& [key, parsed] : analysis.parsed_formulas)
        if (parsed.calls_subtotal())
            analysis.context.subtotal_cells.insert(key);
}

void note_cached_members(FormulaAnalysis& analysis)
{
    EvaluationContext& context = analysis.context;
    context.cached_members.clear();
    context.cached_member_columns.clear();
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    const ResultKeySet* written = analysis.written_literals.get();
    for (ArrayRange& range : analysis.array_ranges) {
        if (range.placed_by_pass || range.anchor.sheet >= snapshot.sheets.size())
            continue;
        const workbook::Sheet& sheet = snapshot.sheets[static_cast<std::size_t>(range.anchor.sheet)];
        auto anchor = sheet.cells.find(range.anchor.row, range.anchor.column);
        if (!anchor || !anchor->is_formula() || !anchor->formula_kind_is<workbook::DynamicArrayFormula>())
            continue;
        const SheetArea& area = range.area;
        const workbook::CellRange recorded{{area.first_row, area.first_column}, {area.last_row, area.last_column}};
        const std::optional<workbook::CellRange> cells = cached_member_range(analysis, range.anchor, recorded);
        bool users = false;
        sheet.cells.for_each_in(recorded, [&](const workbook::CellView& member) {
            if (member.is_formula() || (member.row() == range.anchor.row && member.column() == range.anchor.column))
                return;
            if ((written != nullptr && written->contains(workbook::SheetCell{sheet.id, member.row(), member.column()}))
                || !cells || !cells->contains(workbook::CellAddress{member.row(), member.column()})) {
                users = true;
                return;
            }
            context.cached_members.insert_or_assign(FormulaKey{range.anchor.sheet, member.row(), member.column()},
                range.anchor);
            context.cached_member_columns.insert((range.anchor.sheet << 32) | member.column());
        });
        // A literal of the user's in the range blocks the spill there: the
        // range then stands for the anchor alone, as a save records it, so
        // that the anchor's own reads of that literal make no cycle. Its
        // cached members are then what the save writes, blank cells, whatever
        // the anchor's value: mapped to themselves they read blank until a
        // spill covers them, and a spill past the anchor is collected again.
        if (!users)
            continue;
        range.area = SheetArea::single_sheet(range.anchor.sheet, range.anchor.row, range.anchor.column,
            range.anchor.row, range.anchor.column);
        sheet.cells.for_each_in(recorded, [&](const workbook::CellView& member) {
            const FormulaKey key{range.anchor.sheet, member.row(), member.column()};
            if (auto found = context.cached_members.find(key);
                found != context.cached_members.end() && found->second == range.anchor)
                found->second = key;
        });
    }
    // A cached member reads blank until a spill covers it, and a save drops
    // one no spill covers: a column's stored extent (what a whole column
    // reads) ends at its last stored cell that is no cached member. A spill
    // placed over one raises it again.
    for (const std::uint64_t packed : context.cached_member_columns) {
        const auto position = static_cast<std::size_t>(packed >> 32);
        const auto column = static_cast<std::uint32_t>(packed & 0xffffffffU);
        if (position >= analysis.stored_column_extents.size() || position >= context.column_extents.size())
            continue;
        auto& extents = analysis.stored_column_extents[position];
        auto last = extents.find(column);
        if (last == extents.end())
            continue;
        const workbook::Sheet& sheet = snapshot.sheets[position];
        std::uint32_t row = last->second;
        while (row > 0
            && (!sheet.cells.contains(row, column) || context.cached_members.contains(FormulaKey{position, row, column})))
            --row;
        if (row == 0) {
            extents.erase(last);
            context.column_extents[position].erase(column);
        } else {
            last->second = row;
            context.column_extents[position][column] = row;
        }
    }
}

bool names_value_chosen_extent(std::string_view text)
{
    static const std::array<std::string_view, 2> pickers = {
        name_of(LookupFunction::Choose), name_of(CoreFunction::Index)};
    return names_value_chosen_reference(text) || text_mentions_any_name(text, pickers);
}

bool reads_array_member_by_value(const FormulaAnalysis& analysis)
{
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    auto unsettled = [&](const ArrayRange& range) {
        if (range.placed_by_pass || range.anchor.sheet >= snapshot.sheets.size())
            return false;
        auto cell = snapshot.sheets[static_cast<std::size_t>(range.anchor.sheet)].cells.find(range.anchor.row,
            range.anchor.column);
        if (!cell || !cell->is_formula())
            return false;
        if (cell->formula_kind_is<workbook::ArrayFormula>())
            return true;
        const bool past_anchor
            = range.area.first_row != range.area.last_row || range.area.first_column != range.area.last_column;
        return past_anchor && cell->formula_kind_is<workbook::DynamicArrayFormula>();
    };
    if (std::none_of(analysis.array_ranges.begin(), analysis.array_ranges.end(), unsettled))
        return false;
    for (const workbook::DefinedName& name : snapshot.defined_names)
        if (names_value_chosen_extent(name.formula.view()))
            return true;
    for (const auto& [key, parsed] : analysis.parsed_formulas)
        if (names_value_chosen_extent(parsed.source()))
            return true;
    return false;
}

std::optional<workbook::CellRange> cached_member_range(const FormulaAnalysis& analysis, FormulaKey anchor,
    const workbook::CellRange& recorded)
{
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    if (anchor.sheet >= snapshot.sheets.size())
        return std::nullopt;
    return workbook::cached_member_range(analysis.source_workbook.get(),
        snapshot.sheets[static_cast<std::size_t>(anchor.sheet)].id, {anchor.row, anchor.column}, recorded);
}

FormulaAnalysis build_formula_analysis(const WorkbookSnapshot& snapshot, const CalculationOptions& options)
{
    auto analysis = build_analysis(snapshot, options, NeverCancelled{});
    assert(analysis && "non-cancellable parsing cannot be cancelled");
    return std::move(*analysis);
}

EvaluationFrame formula_frame(EvaluationCounters& counters, CancellationPoll cancellation, FormulaKey key)
{
    return EvaluationFrame::root(counters, cancellation, key.sheet, key.row, key.column);
}

EvaluationFrame formula_frame(EvaluationCounters& counters, CancellationPoll cancellation, FormulaKey key,
    const ParsedFormula& parsed)
{
    EvaluationFrame frame = formula_frame(counters, cancellation, key);
    frame.reference_offset = parsed.reference_offset();
    return frame;
}

std::optional<workbook::FormulaCell> formula_cell_at(const WorkbookSnapshot& snapshot, FormulaKey key)
{
    if (key.sheet >= snapshot.sheets.size())
        return std::nullopt;
    auto cell = snapshot.sheets[static_cast<std::size_t>(key.sheet)].cells.find(key.row, key.column);
    if (!cell || !cell->is_formula())
        return std::nullopt;
    return cell->formula();
}

template std::optional<FormulaAnalysis> build_formula_analysis(const WorkbookSnapshot&, const CalculationOptions&,
    const NeverCancelled&);
template std::optional<FormulaAnalysis> build_formula_analysis(const WorkbookSnapshot&, const CalculationOptions&,
    const SharedCancellationFlag&);

template std::optional<FormulaAnalysis> build_formula_analysis(const WorkbookSnapshot&, const CalculationOptions&,
    const CountdownCancellation&);
template std::optional<FormulaAnalysis> parse_formula_parts(FormulaAnalysis, const NeverCancelled&);
template std::optional<FormulaAnalysis> parse_formula_parts(FormulaAnalysis, const SharedCancellationFlag&);
template std::optional<FormulaAnalysis> parse_formula_parts(FormulaAnalysis, const CountdownCancellation&);
template std::optional<FormulaAnalysis> parse_formula_parts(FormulaAnalysis, const detail::ReusedParses*,
    const NeverCancelled&);
template std::optional<FormulaAnalysis> parse_formula_parts(FormulaAnalysis, const detail::ReusedParses*,
    const SharedCancellationFlag&);
template std::optional<FormulaAnalysis> parse_formula_parts(FormulaAnalysis, const detail::ReusedParses*,
    const CountdownCancellation&);

} // namespace brindlex::calculation
