// One stored text for a run of formulas that differ only by their offset (a
// copied column, row or block, a shared-formula group's followers, a fill):
// each cell of the run keeps a reference to the template, and its text is the
// template's with every cell reference moved by the cell's offset from the
// anchor.
#pragma once

#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/formula_template_view.h"
#include "brindlex/workbook/shared_text.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brindlex::workbook::detail {

/// The anchor's text split at its cell references, for writing it moved.
/// Only the text matters: a cell joins a template when its own text is the
/// moved text byte for byte, so what counts as a reference here decides only
/// which runs share one, never what a cell's text reads.
class TemplateText {
public:
    /// The references of `text` outside string literals and quoted names:
    /// runs of letters and digits written as a cell is (upper case, no
    /// leading zeros) and not followed by "(".
    explicit TemplateText(std::string_view text);

    /// Writes the text moved by the offset into `out` (cleared first); false
    /// when a moved reference leaves the grid.
    bool write_moved(std::string_view text, std::int64_t rows, std::int64_t columns, std::string& out) const;
    /// Whether `candidate` is the text moved by the offset, without writing it.
    [[nodiscard]] bool matches_moved(std::string_view text, std::int64_t rows, std::int64_t columns,
                                     std::string_view candidate) const;
    [[nodiscard]] const std::vector<TemplateReference>& references() const { return m_references; }

private:
    std::vector<TemplateReference> m_references;
};

/// A template shared by the cell records of its run: they are normal
/// formulas or followers of one shared-formula group, not calculated always,
/// with one saved result (none, or the zero a generated package writes for
/// every formula), and their texts are the anchor's moved.
struct FormulaTemplate {
    std::atomic<std::uint32_t> references{1};
    std::uint32_t anchor_row = 0;
    std::uint32_t anchor_column = 0;
    SharedText text;
    TemplateText pieces;
    FormulaKind kind;
    SavedResult saved;

    FormulaTemplate(std::uint32_t row, std::uint32_t column, SharedText anchor_text, FormulaKind formula_kind,
                    SavedResult saved_result)
        : anchor_row(row), anchor_column(column), text(std::move(anchor_text)), pieces(text.view()),
          kind(std::move(formula_kind)), saved(std::move(saved_result))
    {
    }

    void retain() noexcept { references.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept
    {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    /// The text of the run's cell at (`row`, `column`).
    void write_text_at(std::uint32_t row, std::uint32_t column, std::string& out) const;
};

/// Per column, the last formula stored there that no earlier one's template
/// took: the cell a later one in the column may be a moved copy of; and the
/// template of the column's last stored formula, which the next column's
/// cells may be moved copies of (a row or a block of copies written row by
/// row, or column by column). Only a hint for storing, so a copy of a store
/// starts without any.
class TemplateCandidates {
public:
    TemplateCandidates() = default;
    TemplateCandidates(const TemplateCandidates&) = delete;
    TemplateCandidates& operator=(const TemplateCandidates&) = delete;
    ~TemplateCandidates() { clear(); }

    /// The template, held once more, that the formula at (`row`, `column`)
    /// joins: its column's candidate's, else the template of the formula
    /// stored last in the column to its left (or of that column's
    /// candidate), when the formula has its kind and saved result and `text`
    /// is its text moved; null otherwise. A candidate's template is made when
    /// a cell first asks.
    [[nodiscard]] FormulaTemplate* joined(std::uint32_t row, std::uint32_t column, const FormulaCell& formula,
                                          std::string_view text);
    /// The template of a shared-formula group's followers: its anchor's text
    /// at its anchor, kept by the anchor's place, which the follower at
    /// (`row`, `column`) joins, held once more, when `text` is the anchor's
    /// text moved and the follower, after its anchor in key order, has the
    /// group's kind and saved result; null otherwise. `anchor_text` is asked
    /// for the anchor's text (none when the anchor is not the group's) only
    /// while the group has no template, which then shares its characters.
    template <typename AnchorText>
    [[nodiscard]] FormulaTemplate* joined_group(std::uint32_t row, std::uint32_t column, const FormulaCell& formula,
                                                std::string_view text, CellAddress anchor, AnchorText&& anchor_text)
    {
        const std::uint64_t key = (std::uint64_t{anchor.row} << 16) | anchor.column;
        // A follower before its anchor in key order is met first by a walk,
        // which has no anchor's tree for it yet.
        if (((std::uint64_t{row} << 16) | column) < key)
            return nullptr;
        FormulaTemplate* shared = key == m_last_group && m_last_group_template != nullptr ? m_last_group_template
                                                                                          : find_group(key);
        if (shared == nullptr) {
            std::optional<SharedText> written = anchor_text();
            if (!written || written->view().empty() || written->view().size() >= SharedText::long_text_bytes)
                return nullptr;
            shared = add_group(key, new FormulaTemplate(anchor.row, anchor.column, std::move(*written), formula.kind,
                                                        formula.saved_result));
        }
        m_last_group = key;
        m_last_group_template = shared;
        return joined_template(row, column, formula, text, *shared);
    }
    /// Makes the formula at (`row`, `column`), stored with its own text,
    /// the column's candidate. The characters are copied: the cell's record
    /// stays held by its store alone.
    void note(std::uint32_t row, std::uint32_t column, std::string_view text, const FormulaCell& formula);
    /// `shared`, held once more, when the formula stored last in `column`
    /// joined it: the template `joined` tries first there, so a cell whose
    /// text is known to be its text moved joins it without comparing.
    [[nodiscard]] FormulaTemplate* continued(std::uint32_t column, FormulaTemplate& shared)
    {
        if (column >= m_columns.size() || m_columns[column].last != &shared)
            return nullptr;
        shared.retain();
        return &shared;
    }
    /// Told of every formula the store makes a record for, by its key.
    void offered(std::uint64_t key) noexcept
    {
        m_in_key_order = m_in_key_order && (!m_offered || key > m_last_offered);
        m_last_offered = key;
        m_offered = true;
    }
    /// Whether every formula offered came after the one offered before it.
    [[nodiscard]] bool in_key_order() const noexcept { return m_in_key_order; }
    void clear();

private:
    struct Candidate {
        std::uint32_t row = 0; ///< 0 when the column has none
        std::string text;
        FormulaKind kind;
        SavedResult saved;
        FormulaTemplate* shared = nullptr;
        /// The template the column's last stored formula joined; null when
        /// that formula is the candidate (or none was stored).
        FormulaTemplate* last = nullptr;
    };
    /// The candidate's template, made on the first ask; null when `text`
    /// cannot be a moved copy of the candidate (`across` columns or not).
    FormulaTemplate* candidate_template(Candidate& candidate, std::uint32_t column, const FormulaCell& formula,
                                        std::string_view text, bool across);
    /// `shared`, held once more and noted as the column's last, when the
    /// formula at (`row`, `column`) is one of its cells; null otherwise.
    FormulaTemplate* joined_template(std::uint32_t row, std::uint32_t column, const FormulaCell& formula,
                                     std::string_view text, FormulaTemplate& shared);
    void set_last(std::uint32_t column, FormulaTemplate* shared);
    FormulaTemplate* find_group(std::uint64_t anchor) const;
    FormulaTemplate* add_group(std::uint64_t anchor, FormulaTemplate* shared);

    std::vector<Candidate> m_columns;
    /// The groups' templates (each held once here) by their anchor's place,
    /// the one asked last tried first: a group's followers mostly come
    /// together.
    std::unordered_map<std::uint64_t, FormulaTemplate*> m_groups;
    std::uint64_t m_last_group = 0;
    FormulaTemplate* m_last_group_template = nullptr;
    std::uint64_t m_last_offered = 0;
    bool m_offered = false;
    bool m_in_key_order = true;
};

/// Whether a formula may be stored as a cell of a template's run: a normal
/// formula or a follower with a text, not calculated always, with no saved
/// result or a saved zero.
[[nodiscard]] bool may_join_template(const FormulaCell& formula, std::optional<std::string_view> text);

} // namespace brindlex::workbook::detail
