// Checked application of source edits.
#include "brindlex/calculation/formula/formula_rewrite.h"

#include "brindlex/calculation/syntax/token.h"

#include <algorithm>
#include <vector>

namespace brindlex::calculation {

namespace {

// Applies a batch of byte edits to a text, or refuses the batch as a whole. The edits are sorted
// through pointers, checked in one pass for range, character boundaries and overlap, and then
// written into a copy, so a refusal leaves nothing half done. Apart from that, a token scan tells
// whether a sheet prefix names another workbook.
bool on_char_boundary(std::string_view text, std::uint64_t offset)
{
    if (offset == 0 || offset == text.size())
        return true;
    return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

} // namespace

std::expected<std::string, SourceEditError> apply_source_edits(std::string_view text, std::span<const SourceEdit> edits)
{
    if (edits.empty())
        return std::string(text);
    std::vector<const SourceEdit*> ordered;
    ordered.reserve(edits.size());
    for (const auto& edit : edits)
        ordered.push_back(&edit);
    std::stable_sort(ordered.begin(), ordered.end(), [](const SourceEdit* a, const SourceEdit* b) {
        return a->start != b->start ? a->start < b->start : a->end < b->end;
    });
    const SourceEdit* previous = nullptr;
    for (const SourceEdit* edit : ordered) {
        if (edit->start > edit->end || edit->end > text.size())
            return std::unexpected(SourceEditError::OutOfRange);
        if (!on_char_boundary(text, edit->start) || !on_char_boundary(text, edit->end))
            return std::unexpected(SourceEditError::NotCharBoundary);
        if (previous) {
            bool both_insertions = previous->start == previous->end && edit->start == edit->end;
            // An insertion may touch a replacement: 5..5 sorts before 5..8, and 5 < 5 is no
            // overlap.
            if (both_insertions ? previous->start == edit->start : edit->start < previous->end)
                return std::unexpected(SourceEditError::Overlapping);
        }
        previous = edit;
    }
    std::string result(text);
    // Works from the last edit to the first, so a replacement of another length does not shift
    // offsets still to be used.
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
        result.replace((*it)->start, (*it)->end - (*it)->start, (*it)->replacement);
    return result;
}

bool is_external_sheet_prefix(std::span<const Token> tokens, std::size_t position)
{
    if (position == 0 || position > tokens.size() || tokens[position - 1].kind != TokenKind::Bang)
        return false;
    // For position 7 the "!" is token 6 and tokens 2 to 5 are looked at.
    std::size_t first = position >= 5 ? position - 5 : 0;
    for (std::size_t i = first; i + 2 <= position; ++i) {
        const Token& token = tokens[i];
        if (token.kind == TokenKind::ExternalWorkbook)
            return true;
        if (token.kind == TokenKind::QuotedName && token.text.find(']') != std::string::npos)
            return true;
    }
    return false;
}

} // namespace brindlex::calculation
