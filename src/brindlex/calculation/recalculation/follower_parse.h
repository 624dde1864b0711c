// Followers of a shared formula sharing their anchor's parse: the anchor's
// tree, moved by the follower's offset from the anchor, stands for the
// follower's own text wherever that text is exactly the anchor's with every
// cell reference moved.
#pragma once

#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/recalculation/formula_table.h"
#include "brindlex/calculation/syntax/expression.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brindlex::calculation {

/// The moved parses of one analysis, with what it learnt of each anchor.
/// Reads the context's snapshot and defined names, which must outlive it.
class FollowerParses {
public:
    explicit FollowerParses(const EvaluationContext& context);

    /// The parse of the anchor at (`anchor_row`, `anchor_column`) moved to
    /// the follower at (`row`, `column`) on the sheet at `sheet`, when the
    /// follower's `text` parses to exactly that tree; none otherwise, and the
    /// follower parses its own text. `parsed` holds the parses made so far
    /// (an anchor after its follower in key order is not found there).
    ///
    /// An anchor's tree qualifies once, when a follower first names it: only
    /// literals, operators, calls of catalog functions that are not LET,
    /// LAMBDA or its helpers and that no defined name shadows, and cell or
    /// area references on one sheet whose text is written as they are
    /// written back (upper case, no leading zeros). Names, structured,
    /// whole-row, whole-column, 3-D and external references keep followers
    /// on their own parse. Each follower's text is then compared with the
    /// anchor's text, every reference written moved: any other difference (a
    /// reference moved off the grid, a sheet name or a name that the text
    /// shift changed, a follower edited since) keeps the follower on its own
    /// parse, as does a text over the parser's byte limit.
    [[nodiscard]] std::optional<ParsedFormula> moved_parse(std::uint64_t sheet, std::uint32_t anchor_row,
        std::uint32_t anchor_column, std::uint32_t row, std::uint32_t column, std::string_view text,
        const FormulaTable<ParsedFormula>& parsed);

    /// The parse made so far at a key, found in (or made for) `parses`; null
    /// when none.
    using ParseLookup = const ParsedFormula* (*)(void* parses, const CellKey& key);
    /// The same with the parses made so far found by `find`.
    [[nodiscard]] std::optional<ParsedFormula> moved_parse(std::uint64_t sheet, std::uint32_t anchor_row,
        std::uint32_t anchor_column, std::uint32_t row, std::uint32_t column, std::string_view text,
        ParseLookup find, void* parses);

    /// One cell or area reference of an anchor's text: its span and what it names.
    struct MovedReference {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        CellRef first;
        std::optional<CellRef> last;
    };

    /// What a follower needs of its anchor; `parsed` is none when the anchor's
    /// tree does not qualify.
    struct AnchorForm {
        std::optional<ParsedFormula> parsed;
        std::vector<MovedReference> references;
    };

private:
    /// The anchor's form: its parse and references when its tree qualifies.
    [[nodiscard]] AnchorForm qualified_form(std::uint64_t sheet, const ParsedFormula* anchor) const;
    bool matches_moved(const AnchorForm& anchor, std::string_view text, ReferenceOffset offset);

    const EvaluationContext& m_context;
    std::unordered_map<CellKey, AnchorForm, CellKeyHash> m_anchors;
    /// The last anchor asked for: followers of one group mostly come together.
    CellKey m_last_key{};
    const AnchorForm* m_last = nullptr;
    std::string m_written;
};

} // namespace brindlex::calculation
