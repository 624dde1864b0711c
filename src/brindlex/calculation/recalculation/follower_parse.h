// Followers of a shared formula, and formulas copied down or across, sharing
// an earlier cell's parse: that cell's tree, moved by the offset between the
// two cells, stands for the later cell's own text wherever that text is
// exactly the earlier one's with every cell reference moved.
#pragma once

#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/recalculation/formula_table.h"
#include "brindlex/calculation/syntax/expression.h"
#include "brindlex/workbook/formula_template_view.h"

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

    /// A formula copied down or across: most writers store a column of
    /// copies as distinct texts (`A2+1`, `A3+1`, ...), not as a shared
    /// formula. The tree of the last cell noted in the cell's column on its
    /// sheet, else of the last one noted in its row, moved to (`row`,
    /// `column`) when `text` is that cell's text with every reference moved,
    /// under the rules of moved_parse; none otherwise, and the cell parses
    /// its own text. A candidate that 16 cells in a row asked in vain is not
    /// asked again.
    [[nodiscard]] std::optional<ParsedFormula> moved_copy(std::uint64_t sheet, std::uint32_t row,
        std::uint32_t column, std::string_view text);
    /// Makes `parsed`, the parse of the cell's own text (offset zero), the
    /// copies' candidate for the later cells of its column and of its row.
    /// Cells of a sheet are noted in key order; a new sheet drops the earlier
    /// sheet's candidates.
    void note_own_parse(std::uint64_t sheet, std::uint32_t row, std::uint32_t column, const ParsedFormula& parsed);

    /// A cell sharing a stored template (workbook::CellView::formula_template):
    /// the template's tree, moved to (`row`, `column`) on the sheet at
    /// `sheet`. The template is looked at once on its sheet: its tree is the
    /// parse of the template's anchor found by `find` in `parses` (the
    /// anchor's own, or one moved to it), else a parse of
    /// the template's text made here. The tree must qualify under
    /// moved_parse's rules, and the template must be the tree's text with its
    /// references moved by the parse's offset, reference for reference (same
    /// bytes, cells and "$"), so that each cell's stored text is the one
    /// moved_parse would compare and take. None otherwise (a syntax error, a
    /// text that moved could pass the parser's byte limit, a name, an anchor
    /// edited since, ...), and the cell parses its own text.
    [[nodiscard]] std::optional<ParsedFormula> moved_template(std::uint64_t sheet, std::uint32_t row,
        std::uint32_t column, const workbook::FormulaTemplateView& shared, ParseLookup find, void* parses);
    /// The same with the parses made so far in `parsed`.
    [[nodiscard]] std::optional<ParsedFormula> moved_template(std::uint64_t sheet, std::uint32_t row,
        std::uint32_t column, const workbook::FormulaTemplateView& shared, const FormulaTable<ParsedFormula>& parsed);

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
    /// A copies' candidate, qualified when a later cell first asks: until
    /// then `form.parsed` holds its parse as noted.
    struct CopyAnchor {
        std::uint32_t row = 0; ///< 0 when the column has none
        bool qualified = false;
        /// The cells that asked since the last one it gave its tree to.
        std::uint32_t misses = 0;
        AnchorForm form;
    };

    /// The anchor's form: its parse and references when its tree qualifies.
    [[nodiscard]] AnchorForm qualified_form(std::uint64_t sheet, const ParsedFormula* anchor) const;
    /// The same into `form`, keeping its list's storage.
    void qualify(std::uint64_t sheet, const ParsedFormula* anchor, AnchorForm& form) const;
    bool matches_moved(const AnchorForm& anchor, std::string_view text, ReferenceOffset offset);
    std::optional<ParsedFormula> moved_from(CopyAnchor& anchor, std::uint32_t anchor_column, std::uint32_t row,
        std::uint32_t column, std::string_view text);

    /// A template of the sheet being walked, as moved_template last looked at it.
    struct TemplateForm {
        const void* identity = nullptr;
        /// The tree's offset at the template's anchor.
        ReferenceOffset offset;
        AnchorForm form;
    };
    void qualify_template(std::uint64_t sheet, const workbook::FormulaTemplateView& shared, TemplateForm& slot,
        ParseLookup find, void* parses);

    const EvaluationContext& m_context;
    std::unordered_map<CellKey, AnchorForm, CellKeyHash> m_anchors;
    /// The last anchor asked for: followers of one group mostly come together.
    CellKey m_last_key{};
    const AnchorForm* m_last = nullptr;
    std::string m_written;
    /// Copies: one candidate per column of the sheet being walked (indexed
    /// by column), and the column of the row's candidate.
    std::uint64_t m_copy_sheet = 0;
    std::vector<CopyAnchor> m_copy_columns;
    std::uint32_t m_copy_row = 0;
    std::uint32_t m_copy_row_column = 0;
    /// Templates of the sheet being walked, each looked at once: a
    /// template's cells may span rows and columns, and each column keeps the
    /// one met last there.
    std::uint64_t m_template_sheet = 0;
    std::unordered_map<const void*, TemplateForm> m_templates;
    std::vector<TemplateForm*> m_template_columns;
};

} // namespace brindlex::calculation
