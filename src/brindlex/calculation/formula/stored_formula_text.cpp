// One walk over the lexer's tokens: calls are found by an identifier before
// "(", LET and LAMBDA scopes by their argument positions, and the prefixes
// are inserted in front of the identifiers' bytes (or, to show a stored text,
// taken off them); nothing else is printed again, so every other byte of the
// text stays as written.
#include "brindlex/calculation/formula/stored_formula_text.h"

#include "brindlex/calculation/catalog/file_prefix.h"
#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/formula/binding_name.h"
#include "brindlex/calculation/formula/lexer.h"
#include "brindlex/calculation/limits.h"
#include "brindlex/common/ascii.h"
#include "brindlex/workbook/edit_limits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brindlex::calculation {

namespace {

constexpr std::string_view parameter_prefix = name_prefix_text(NamePrefix::Parameter);

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// A stored name may already carry any of the format's prefixes, in any
// letter case.
bool has_stored_prefix(std::string_view name) { return leading_name_prefix(name).has_value(); }

std::string_view without_stored_prefixes(std::string_view name)
{
    return without_name_prefixes(name, {NamePrefix::Future, NamePrefix::Worksheet, NamePrefix::UserDefined,
                                        NamePrefix::Parameter, NamePrefix::Eta});
}

bool is_name_byte(char byte)
{
    return is_ascii_letter(byte) || is_ascii_digit(byte) || byte == '.' || byte == '_' || byte == '\\';
}

// White space may stand between a function name and its "(" (SUM (A1) is a call).
bool is_ascii_blank(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

// The cheap test that lets most formulas skip the lexer: some "(" follows a
// word naming a prefixed function (LET and LAMBDA, which bind names, are
// among them). A word inside a text literal may pass the test; the token
// walk then finds nothing to change.
bool may_need_prefixes(std::string_view text)
{
    for (std::size_t paren = text.find('('); paren != std::string_view::npos; paren = text.find('(', paren + 1)) {
        std::size_t end = paren;
        while (end > 0 && is_ascii_blank(text[end - 1]))
            --end;
        std::size_t start = end;
        while (start > 0 && is_name_byte(text[start - 1]))
            --start;
        if (file_prefix_of(without_stored_prefixes(text.substr(start, end - start))) != FilePrefix::None)
            return true;
    }
    return false;
}

// Whether the walk adds the prefixes (to store a text) or takes them off
// again (to show a stored one); both find the same names.
enum class Direction : std::uint8_t { Store, Show };

// Every prefix of the format starts so, which the cheap test below relies on.
constexpr std::string_view prefix_start = "_xl";
static_assert(std::ranges::all_of(all_name_prefixes,
                                  [](NamePrefix prefix) { return name_prefix_text(prefix).starts_with(prefix_start); }));

// The cheap test that lets most stored formulas skip the lexer when shown.
bool may_carry_prefixes(std::string_view text)
{
    for (std::size_t at = text.find('_'); at != std::string_view::npos; at = text.find('_', at + 1))
        if (starts_with_ignoring_ascii_case(text.substr(at), prefix_start))
            return true;
    return false;
}

enum class Binder : std::uint8_t { None, Let, Lambda };

Binder binder_of(std::string_view function_name)
{
    const FunctionDescriptor* function = lookup_function(function_name);
    if (function == nullptr)
        return Binder::None;
    if (function->is_let())
        return Binder::Let;
    return function->is_lambda() ? Binder::Lambda : Binder::None;
}

constexpr std::size_t no_token = static_cast<std::size_t>(-1);

// A "(" or "{" not yet closed. Only calls have arguments; a LET or LAMBDA
// call also owns the names it binds until its ")".
struct OpenGroup {
    bool call = false;
    Binder binder = Binder::None;
    std::size_t argument = 0;
    std::size_t argument_count = 0;
    std::size_t scope_mark = 0;
    std::size_t name_token = no_token;        // the current argument's token when it names a binding
    std::optional<std::string> let_name;      // the key of the pair whose value is being walked
    std::vector<std::string> parameters;      // LAMBDA's keys, bound when its body starts
};

class PrefixWalk {
public:
    PrefixWalk(std::string_view text, const std::vector<Token>& tokens, Direction direction)
        : m_text(text), m_tokens(tokens), m_direction(direction)
    {
    }

    std::optional<std::string> run()
    {
        walk();
        if (m_edits.empty())
            return std::nullopt;
        std::string result;
        result.reserve(m_text.size() + added_bytes());
        std::size_t copied = 0;
        for (const Edit& edit : m_edits) {
            result.append(m_text.substr(copied, edit.offset - copied));
            result.append(edit.prefix);
            copied = edit.offset + edit.removed;
        }
        result.append(m_text.substr(copied));
        return result;
    }

    /// The bytes the edits add, less those they take off; nothing is built.
    [[nodiscard]] std::size_t counted_bytes()
    {
        walk();
        std::size_t removed = 0;
        for (const Edit& edit : m_edits)
            removed += edit.removed;
        return m_text.size() + added_bytes() - removed;
    }

private:
    void walk()
    {
        count_call_arguments();
        for (std::size_t index = 0; index < m_tokens.size(); ++index)
            visit(index);
    }

    [[nodiscard]] std::size_t added_bytes() const
    {
        std::size_t added = 0;
        for (const Edit& edit : m_edits)
            added += edit.prefix.size();
        return added;
    }

    // A prefix inserted at `offset`, or `removed` bytes taken off there; the
    // edits come in text order, one per identifier at most.
    struct Edit {
        std::size_t offset = 0;
        std::string_view prefix;
        std::size_t removed = 0;
    };

    [[nodiscard]] bool is_kind(std::size_t index, TokenKind kind) const
    {
        return index < m_tokens.size() && m_tokens[index].kind == kind;
    }
    [[nodiscard]] bool is_call_paren(std::size_t index) const
    {
        return is_kind(index, TokenKind::LeftParen) && index > 0 && is_kind(index - 1, TokenKind::Identifier);
    }

    // The argument count of every call, by the index of its "(": commas of
    // nested parentheses and array constants belong to those.
    void count_call_arguments()
    {
        m_argument_counts.assign(m_tokens.size(), 0);
        std::vector<std::size_t> openers;
        for (std::size_t index = 0; index < m_tokens.size(); ++index) {
            const TokenKind kind = m_tokens[index].kind;
            if (kind == TokenKind::LeftParen) {
                openers.push_back(index);
                m_argument_counts[index] = is_kind(index + 1, TokenKind::RightParen) ? 0 : 1;
            } else if (kind == TokenKind::LeftBrace) {
                openers.push_back(index);
            } else if (kind == TokenKind::Comma) {
                if (!openers.empty() && is_kind(openers.back(), TokenKind::LeftParen))
                    ++m_argument_counts[openers.back()];
            } else if (kind == TokenKind::RightParen || kind == TokenKind::RightBrace) {
                if (!openers.empty())
                    openers.pop_back();
            }
        }
    }

    void visit(std::size_t index)
    {
        const TokenKind kind = m_tokens[index].kind;
        if (kind == TokenKind::LeftParen) {
            open_group(index);
        } else if (kind == TokenKind::LeftBrace) {
            OpenGroup array;
            array.scope_mark = m_bound.size();
            m_open.push_back(std::move(array));
        } else if (kind == TokenKind::Comma) {
            if (!m_open.empty() && m_open.back().call) {
                end_argument(m_open.back());
                ++m_open.back().argument;
                start_argument(m_open.back(), index + 1);
            }
        } else if (kind == TokenKind::RightParen || kind == TokenKind::RightBrace) {
            close_group();
        } else if (kind == TokenKind::Identifier) {
            visit_identifier(index);
        }
    }

    // A malformed text may close what it never opened; such a closer is skipped.
    void close_group()
    {
        if (m_open.empty())
            return;
        if (m_open.back().call)
            end_argument(m_open.back());
        m_bound.resize(std::min(m_bound.size(), m_open.back().scope_mark));
        m_open.pop_back();
    }

    void open_group(std::size_t index)
    {
        OpenGroup group;
        group.scope_mark = m_bound.size();
        if (is_call_paren(index)) {
            group.call = true;
            group.binder = binder_of(m_tokens[index - 1].text);
            group.argument_count = m_argument_counts[index];
        }
        m_open.push_back(std::move(group));
        if (m_open.back().call)
            start_argument(m_open.back(), index + 1);
    }

    // LET names stand at even positions before the last pair's value, LAMBDA
    // parameters before the body; each is one identifier alone.
    void start_argument(OpenGroup& group, std::size_t first_token)
    {
        group.name_token = no_token;
        const std::size_t position = group.argument;
        bool name_position = (group.binder == Binder::Let && position % 2 == 0 && position + 2 < group.argument_count) ||
                             (group.binder == Binder::Lambda && position + 1 < group.argument_count);
        if (name_position && is_kind(first_token, TokenKind::Identifier) &&
            (is_kind(first_token + 1, TokenKind::Comma) || is_kind(first_token + 1, TokenKind::RightParen)))
            group.name_token = first_token;
        if (group.binder == Binder::Lambda && position + 1 == group.argument_count)
            for (std::string& parameter : group.parameters)
                m_bound.push_back(std::move(parameter));
    }

    // A LET name is bound once its value is walked, for the pairs after it
    // and the final expression.
    void end_argument(OpenGroup& group)
    {
        if (group.binder == Binder::Let && group.argument % 2 == 1 && group.let_name) {
            m_bound.push_back(std::move(*group.let_name));
            group.let_name.reset();
        }
    }

    void visit_identifier(std::size_t index)
    {
        const Token& token = m_tokens[index];
        if (!m_open.empty() && m_open.back().name_token == index) {
            bind_name(m_open.back(), token);
            return;
        }
        if (stands_in_reference(index))
            return;
        if (is_bound(token.text)) {
            mark_parameter(token);
            return;
        }
        if (!is_call_paren(index + 1))
            return;
        if (m_direction == Direction::Show) {
            remove_function_prefix(token);
            return;
        }
        if (!has_stored_prefix(token.text)) {
            FilePrefix prefix = file_prefix_of(token.text);
            if (prefix != FilePrefix::None)
                insert(token, file_prefix_text(prefix));
        }
    }

    // "_xlpm." goes in front of a bound name when storing, and comes off when showing.
    void mark_parameter(const Token& token)
    {
        const bool marked = leading_name_prefix(token.text) == NamePrefix::Parameter;
        if (m_direction == Direction::Store && !marked)
            insert(token, parameter_prefix);
        else if (m_direction == Direction::Show && marked)
            remove(token, parameter_prefix.size());
    }

    // Only the prefix that storing the bare name would give back comes off,
    // so the shown text stores as the same bytes: _xlfn.SEQUENCE shows as
    // SEQUENCE, while _xlfn.SINGLE (an operator, not a function) and the
    // prefix of a function storing does not prefix stay.
    void remove_function_prefix(const Token& token)
    {
        for (FilePrefix prefix : {FilePrefix::FutureWorksheet, FilePrefix::Future}) {
            const std::string_view prefix_text = file_prefix_text(prefix);
            if (token.text.size() > prefix_text.size() && starts_with_ignoring_ascii_case(token.text, prefix_text)) {
                if (file_prefix_of(token.text.substr(prefix_text.size())) == prefix)
                    remove(token, prefix_text.size());
                return;
            }
        }
    }

    void bind_name(OpenGroup& group, const Token& token)
    {
        if (equals_ignoring_ascii_case(token.text, "TRUE") || equals_ignoring_ascii_case(token.text, "FALSE"))
            return;
        std::string key = normalize_binding_name(token.text);
        BindingNameUse use = group.binder == Binder::Let ? BindingNameUse::LetName : BindingNameUse::Parameter;
        if (!is_valid_binding_key(key, use))
            return;
        mark_parameter(token);
        if (group.binder == Binder::Let)
            group.let_name = std::move(key);
        else
            group.parameters.push_back(std::move(key));
    }

    // A sheet name before "!" (or the first of a 3-D span), a name qualified
    // by a sheet, and the column letters of a range such as A:C or $A:$C are
    // no binding names and no calls, whatever their spelling.
    [[nodiscard]] bool stands_in_reference(std::size_t index) const
    {
        if (index > 0 && (is_kind(index - 1, TokenKind::Bang) || is_kind(index - 1, TokenKind::Dollar)))
            return true;
        if (is_kind(index + 1, TokenKind::Bang))
            return true;
        if (is_kind(index + 1, TokenKind::Colon) &&
            (is_kind(index + 2, TokenKind::Identifier) || is_kind(index + 2, TokenKind::QuotedName)) &&
            is_kind(index + 3, TokenKind::Bang))
            return true;
        if (!is_column_letters(index))
            return false;
        if (is_kind(index + 1, TokenKind::Colon)) {
            std::size_t other = is_kind(index + 2, TokenKind::Dollar) ? index + 3 : index + 2;
            if (is_column_letters(other))
                return true;
        }
        return index > 1 && is_kind(index - 1, TokenKind::Colon) && is_column_letters(index - 2);
    }

    [[nodiscard]] bool is_column_letters(std::size_t index) const
    {
        return is_kind(index, TokenKind::Identifier) && parse_column_letters(m_tokens[index].text).has_value();
    }

    [[nodiscard]] bool is_bound(std::string_view name) const
    {
        if (m_bound.empty())
            return false;
        const std::string key = normalize_binding_name(name);
        for (auto bound = m_bound.rbegin(); bound != m_bound.rend(); ++bound)
            if (*bound == key)
                return true;
        return false;
    }

    void insert(const Token& token, std::string_view prefix)
    {
        m_edits.push_back(Edit{static_cast<std::size_t>(token.span.start), prefix, 0});
    }

    void remove(const Token& token, std::size_t bytes)
    {
        m_edits.push_back(Edit{static_cast<std::size_t>(token.span.start), {}, bytes});
    }

    std::string_view m_text;
    const std::vector<Token>& m_tokens;
    std::vector<std::size_t> m_argument_counts;
    std::vector<OpenGroup> m_open;
    Direction m_direction;
    std::vector<std::string> m_bound;
    std::vector<Edit> m_edits;
};

// The text with its prefixes written or taken off; none where it does not
// lex. A formula never gets more tokens than a calculation would allow it.
std::optional<std::string> walk_prefixes(std::string_view text, Direction direction)
{
    auto lexed = tokenize_formula(text, CalculationLimits{}.max_formula_tokens);
    if (!lexed)
        return std::nullopt;
    return PrefixWalk(text, lexed->tokens, direction).run();
}

} // namespace

std::optional<std::string> stored_formula_text(std::string_view text)
{
    if (!may_need_prefixes(text))
        return std::nullopt;
    return walk_prefixes(text, Direction::Store);
}

std::size_t stored_formula_bytes(std::string_view text)
{
    if (!may_need_prefixes(text))
        return text.size();
    auto lexed = tokenize_formula(text, CalculationLimits{}.max_formula_tokens);
    if (!lexed)
        return text.size();
    return PrefixWalk(text, lexed->tokens, Direction::Store).counted_bytes();
}

std::expected<void, workbook::ValidationError> check_stored_formula_bytes(std::string_view text, std::string_view owner)
{
    // Each prefix goes in front of its own identifier, of a byte at least,
    // and none is longer than "_xlfn._xlws.": a text this short stays within
    // the limit however many it gets, and is not lexed for it.
    constexpr std::size_t most_bytes_per_identifier_byte = 1 + 12;
    const std::uint64_t limit = workbook::edit_limits.max_formula_bytes;
    if (text.size() <= limit / most_bytes_per_identifier_byte)
        return {};
    return workbook::check_formula_bytes(stored_formula_bytes(text), owner);
}

std::optional<std::string> shown_formula_text(std::string_view stored)
{
    if (!may_carry_prefixes(stored))
        return std::nullopt;
    return walk_prefixes(stored, Direction::Show);
}

std::string shown_function_name(std::string_view name)
{
    return std::string(without_name_prefixes(name, {NamePrefix::Future, NamePrefix::Worksheet}));
}

} // namespace brindlex::calculation
