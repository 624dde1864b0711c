// The formula lexer. Scanning walks characters decoded from UTF-8 in place;
// spans stay byte offsets. An invalid byte decodes as one non-letter character.
#include "brindlex/calculation/formula/lexer.h"

#include "brindlex/common/common.h"
#include "brindlex/workbook/address.h"

#include <charconv>
#include <cmath>

namespace brindlex::calculation {

namespace {

struct ErrorLiteralEntry {
    std::string_view text;
    FormulaError error;
};

// Longest first, so "#N/A" never shadows a longer literal.
constexpr ErrorLiteralEntry error_literals[] = {
    {"#UNSUPPORTED!", FormulaError::Unsupported}, {"#SPILL!", FormulaError::Spill}, {"#DIV/0!", FormulaError::Div0},
    {"#VALUE!", FormulaError::Value},             {"#NAME?", FormulaError::Name},   {"#NULL!", FormulaError::Null},
    {"#CALC!", FormulaError::Calc},               {"#NUM!", FormulaError::Num},     {"#REF!", FormulaError::Ref},
    {"#N/A", FormulaError::NA},
};

// The backslash continues a name too: the application accepts and writes
// names such as HSI\10_1\1460_1___val.
bool is_identifier_continue(char32_t c)
{
    if (c < 0x80)
        return is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '_' || c == '\\';
    if (c >= 0xAA && is_alphabetic(c))
        return true;
    return c >= 0xB2 && is_numeric(c);
}

// Out-of-range number text: whether the leading significant digit stands at
// a non-negative power of ten (an overflow) rather than a negative one.
bool decimal_magnitude_is_positive(std::string_view digits)
{
    auto letter = digits.find_first_of("eE");
    std::string_view mantissa = digits.substr(0, letter);
    std::int64_t exponent = 0;
    if (letter != std::string_view::npos) {
        std::string_view tail = digits.substr(letter + 1);
        bool negative = !tail.empty() && tail.front() == '-';
        if (!tail.empty() && (tail.front() == '+' || tail.front() == '-'))
            tail.remove_prefix(1);
        for (char c : tail) {
            if (exponent < 1000000000)
                exponent = exponent * 10 + (c - '0');
        }
        if (negative)
            exponent = -exponent;
    }
    auto point = mantissa.find('.');
    std::string_view integer = mantissa.substr(0, point);
    std::int64_t power = 0;
    auto first = integer.find_first_not_of('0');
    if (first != std::string_view::npos) {
        power = static_cast<std::int64_t>(integer.size() - first) - 1;
    } else if (point != std::string_view::npos) {
        std::string_view fraction = mantissa.substr(point + 1);
        auto nonzero = fraction.find_first_not_of('0');
        power = nonzero == std::string_view::npos ? 0 : -static_cast<std::int64_t>(nonzero) - 1;
    }
    return power + exponent >= 0;
}

bool is_white(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return is_white_space(c);
}

class Lexer {
public:
    Lexer(std::string_view text, std::uint64_t max_tokens, LexedFormula& out)
        : m_text(text)
        , m_max_tokens(max_tokens)
        , m_out(out)
    {
    }

    std::expected<void, FormulaSyntaxError> run();

private:
    // Character at byte offset (which must be < size) and its length.
    Utf8Step at(std::size_t offset) const
    {
        auto byte = static_cast<unsigned char>(m_text[offset]);
        if (byte < 0x80)
            return Utf8Step{byte, 1, true};
        return decode_utf8(m_text, offset);
    }
    char32_t char_at(std::size_t offset) const { return offset < m_text.size() ? at(offset).code_point : 0; }
    bool has(std::size_t offset) const { return offset < m_text.size(); }

    // Tokens are built in place at the end of the output list.
    Token& push(TokenKind kind, std::size_t start, std::size_t end)
    {
        // Every member given: value-initialising a Token would first zero all
        // of its bytes, which showed up as the lexer's main cost.
        return m_out.tokens.emplace_back(kind, FormulaError::NoError, Span{start, end}, 0.0, NodeDecimal{},
                                         std::string_view());
    }
    std::string_view slice(std::size_t start, std::size_t end) const { return m_text.substr(start, end - start); }

    struct Quoted {
        std::size_t end = 0;
        bool doubled = false; // a doubled quote stands for one
    };
    std::expected<Quoted, FormulaSyntaxError> quoted(std::size_t start, char quote, SyntaxErrorKind unterminated) const;
    std::string_view quoted_payload(std::size_t start, Quoted quoted, char quote);
    std::expected<std::size_t, FormulaSyntaxError> bracket_group(std::size_t open) const;
    std::size_t identifier_run(std::size_t offset) const;
    std::size_t sheet_name_run(std::size_t end) const;
    std::expected<std::size_t, FormulaSyntaxError> scan_token(std::size_t offset);
    std::size_t number(std::size_t start);
    void emit();

    std::string_view m_text;
    std::uint64_t m_max_tokens;
    LexedFormula& m_out;
    std::size_t m_decoded = 0; // bytes of `decoded_text` in use
    std::uint64_t m_scanned = 0;
};

std::expected<Lexer::Quoted, FormulaSyntaxError> Lexer::quoted(std::size_t start, char quote,
                                                               SyntaxErrorKind unterminated) const
{
    Quoted result;
    std::size_t offset = start + 1;
    while (offset < m_text.size()) {
        if (m_text[offset] == quote) {
            if (offset + 1 < m_text.size() && m_text[offset + 1] == quote) {
                result.doubled = true;
                offset += 2;
                continue;
            }
            result.end = offset + 1;
            return result;
        }
        ++offset;
    }
    return std::unexpected(syntax_error(unterminated, Span{start, m_text.size()}));
}

// The text between the quotes: a slice of the formula unless a doubled quote
// must be undone, then a copy in the lexed formula's buffer.
std::string_view Lexer::quoted_payload(std::size_t start, Quoted quoted, char quote)
{
    std::string_view inner = slice(start + 1, quoted.end - 1);
    if (!quoted.doubled)
        return inner;
    // Sized at the first undone quote to the whole formula, which no undone
    // text outgrows, so the texts placed before never move.
    if (m_out.decoded_text.size() < m_text.size())
        m_out.decoded_text.resize(m_text.size());
    char* target = m_out.decoded_text.data() + m_decoded;
    std::size_t length = 0;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        target[length++] = inner[i];
        if (inner[i] == quote)
            ++i;
    }
    m_decoded += length;
    return std::string_view(target, length);
}

// Depth starts at 0 and "]" closes below 2, so "[[a],[b]]" and "[a]" both
// close at their last bracket; an apostrophe escapes the next character.
std::expected<std::size_t, FormulaSyntaxError> Lexer::bracket_group(std::size_t open) const
{
    int depth = 0;
    std::size_t offset = open;
    while (offset < m_text.size()) {
        char c = m_text[offset];
        if (c == '\'') {
            offset += 1;
            if (offset < m_text.size())
                offset += at(offset).length;
            continue;
        }
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (depth < 2)
                return offset + 1;
            --depth;
        }
        offset += at(offset).length;
    }
    return std::unexpected(syntax_error(SyntaxErrorKind::UnterminatedStructuredReference, Span{open, m_text.size()}));
}

std::size_t Lexer::identifier_run(std::size_t offset) const
{
    while (has(offset)) {
        // ASCII bytes are settled without decoding.
        auto byte = static_cast<unsigned char>(m_text[offset]);
        if (byte < 0x80) {
            if (!is_ascii_letter(byte) && !is_ascii_digit(byte) && byte != '.' && byte != '_' && byte != '\\')
                break;
            ++offset;
            continue;
        }
        auto step = at(offset);
        if (!is_identifier_continue(step.code_point))
            break;
        offset += step.length;
    }
    return offset;
}

// An unquoted sheet name may hold characters no name holds (Sheet・1!A1, as
// the application writes it): past the identifier, any character above ASCII
// but white space, up to a "!". The end of that run, or `end` when it does not
// reach a "!".
std::size_t Lexer::sheet_name_run(std::size_t end) const
{
    std::size_t offset = end;
    while (has(offset)) {
        auto byte = static_cast<unsigned char>(m_text[offset]);
        if (byte < 0x80) {
            if (byte == '!')
                return offset == end ? end : offset;
            if (!is_ascii_letter(byte) && !is_ascii_digit(byte) && byte != '.' && byte != '_' && byte != '\\')
                return end;
            ++offset;
            continue;
        }
        auto step = at(offset);
        if (is_white(step.code_point))
            return end;
        offset += step.length;
    }
    return end;
}

std::size_t Lexer::number(std::size_t start)
{
    std::size_t offset = start;
    while (has(offset) && is_ascii_digit(static_cast<unsigned char>(m_text[offset])))
        ++offset;
    std::size_t integer_end = offset;
    if (has(offset) && m_text[offset] == '.') {
        ++offset;
        while (has(offset) && is_ascii_digit(static_cast<unsigned char>(m_text[offset])))
            ++offset;
    }
    if (has(offset) && (m_text[offset] == 'e' || m_text[offset] == 'E')) {
        std::size_t exponent = offset + 1;
        if (has(exponent) && (m_text[exponent] == '+' || m_text[exponent] == '-'))
            ++exponent;
        if (has(exponent) && is_ascii_digit(static_cast<unsigned char>(m_text[exponent]))) {
            while (has(exponent) && is_ascii_digit(static_cast<unsigned char>(m_text[exponent])))
                ++exponent;
            offset = exponent;
        }
    }
    std::string_view digits = m_text.substr(start, offset - start);
    double value = 0;
    if (offset > start && offset - start <= 15 && integer_end == offset) {
        // Up to 15 digits the integer is below 2^53, so the sum is exact and
        // equals the correctly rounded conversion.
        std::uint64_t integer = 0;
        for (char c : digits)
            integer = integer * 10 + static_cast<std::uint64_t>(c - '0');
        Token& token = push(TokenKind::Number, start, offset);
        token.number = static_cast<double>(integer);
        // The exact reading in lowest terms, as parse_decimal_literal gives it.
        std::int32_t exponent = 0;
        while (integer != 0 && integer % 10 == 0) {
            integer /= 10;
            ++exponent;
        }
        token.exact = Decimal{static_cast<Int128>(integer), integer == 0 ? 0 : exponent};
        return offset;
    }
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
    bool overflow = result.ec != std::errc{} || result.ptr != digits.data() + digits.size();
    if (result.ec == std::errc::result_out_of_range)
        overflow = decimal_magnitude_is_positive(digits);
    if (!overflow && result.ec != std::errc{})
        value = 0; // below the smallest float: the nearest float is zero
    if (overflow || !std::isfinite(value)) {
        Token& token = push(TokenKind::Error, start, offset);
        token.error = FormulaError::Num;
        return offset;
    }
    Token& token = push(TokenKind::Number, start, offset);
    token.number = value;
    token.exact = parse_decimal_literal(digits);
    return offset;
}

std::expected<std::size_t, FormulaSyntaxError> Lexer::scan_token(std::size_t offset)
{
    auto step = at(offset);
    char32_t c = step.code_point;
    std::size_t next = offset + step.length;
    if (c == '"') {
        Quoted text = BX_TRY(quoted(offset, '"', SyntaxErrorKind::UnterminatedString));
        push(TokenKind::Text, offset, text.end).text = quoted_payload(offset, text, '"');
        return text.end;
    }
    if (c == '#') {
        std::string_view rest = m_text.substr(offset);
        for (const auto& entry : error_literals) {
            if (rest.size() >= entry.text.size() && equals_ignoring_ascii_case(rest.substr(0, entry.text.size()), entry.text)) {
                push(TokenKind::Error, offset, offset + entry.text.size()).error = entry.error;
                return offset + entry.text.size();
            }
        }
        char32_t after = char_at(next);
        if (has(next) && (is_ascii_letter(after) || (after >= 0xAA && is_alphabetic(after))))
            return std::unexpected(syntax_error(SyntaxErrorKind::UnknownErrorLiteral, Span{offset, next}));
        push(TokenKind::Hash, offset, next);
        return next;
    }
    if (c == '\'') {
        Quoted name = BX_TRY(quoted(offset, '\'', SyntaxErrorKind::UnterminatedSheetName));
        push(TokenKind::QuotedName, offset, name.end).text = quoted_payload(offset, name, '\'');
        return name.end;
    }
    if (c == '[') {
        std::size_t end = BX_TRY(bracket_group(offset));
        TokenKind kind = TokenKind::BracketText;
        if (has(end)) {
            char32_t after = char_at(end);
            if (after == '!') {
                kind = TokenKind::ExternalWorkbook;
            } else if (after == '\'') {
                auto closed = quoted(end, '\'', SyntaxErrorKind::UnterminatedSheetName);
                if (closed && has(closed->end) && m_text[closed->end] == '!')
                    kind = TokenKind::ExternalWorkbook;
            } else if (is_identifier_start(after)) {
                std::size_t stop = identifier_run(end + at(end).length);
                if (has(stop) && m_text[stop] == ':' && has(stop + 1) && is_identifier_start(char_at(stop + 1)))
                    stop = identifier_run(stop + 1 + at(stop + 1).length);
                if (has(stop) && m_text[stop] == '!')
                    kind = TokenKind::ExternalWorkbook;
            }
        }
        push(kind, offset, end).text = slice(offset, end);
        return end;
    }
    if (c == '.' || is_ascii_digit(c)) {
        if (c == '.' && !(has(next) && is_ascii_digit(static_cast<unsigned char>(m_text[next]))))
            return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedCharacter, Span{offset, next}));
        return number(offset);
    }
    if (is_identifier_start(c)) {
        std::size_t end = identifier_run(next);
        if (has(end) && static_cast<unsigned char>(m_text[end]) >= 0x80)
            end = sheet_name_run(end);
        if (has(end) && m_text[end] == '[') {
            std::size_t group_end = BX_TRY(bracket_group(end));
            push(TokenKind::BracketText, offset, group_end).text = slice(offset, group_end);
            return group_end;
        }
        push(TokenKind::Identifier, offset, end).text = slice(offset, end);
        return end;
    }
    TokenKind kind;
    std::size_t end = next;
    switch (c) {
    case '$': kind = TokenKind::Dollar; break;
    case '(': kind = TokenKind::LeftParen; break;
    case ')': kind = TokenKind::RightParen; break;
    case '{': kind = TokenKind::LeftBrace; break;
    case '}': kind = TokenKind::RightBrace; break;
    case ',': kind = TokenKind::Comma; break;
    case ';': kind = TokenKind::Semicolon; break;
    case ':': kind = TokenKind::Colon; break;
    case '!': kind = TokenKind::Bang; break;
    case '@': kind = TokenKind::At; break;
    case '&': kind = TokenKind::Ampersand; break;
    case '+': kind = TokenKind::Plus; break;
    case '-': kind = TokenKind::Minus; break;
    case '*': kind = TokenKind::Star; break;
    case '/': kind = TokenKind::Slash; break;
    case '^': kind = TokenKind::Caret; break;
    case '%': kind = TokenKind::Percent; break;
    case '=': kind = TokenKind::Equal; break;
    case '<':
        kind = TokenKind::Less;
        if (has(next) && m_text[next] == '=') {
            kind = TokenKind::LessEqual;
            end = next + 1;
        } else if (has(next) && m_text[next] == '>') {
            kind = TokenKind::NotEqual;
            end = next + 1;
        }
        break;
    case '>':
        kind = TokenKind::Greater;
        if (has(next) && m_text[next] == '=') {
            kind = TokenKind::GreaterEqual;
            end = next + 1;
        }
        break;
    default: return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedCharacter, Span{offset, next}));
    }
    push(kind, offset, end);
    return end;
}

// An error literal closes or opens an operand only as #REF!, which stands for
// a reference.
bool closes_operand(const Token& token)
{
    return token_class(token.kind).closes_operand && (token.kind != TokenKind::Error || token.error == FormulaError::Ref);
}

bool opens_operand(const Token& token)
{
    return token_class(token.kind).opens_operand && (token.kind != TokenKind::Error || token.error == FormulaError::Ref);
}

bool identifier_reads_as_cell(std::string_view text)
{
    std::size_t letters = 0;
    while (letters < text.size() && is_ascii_letter(static_cast<unsigned char>(text[letters])))
        ++letters;
    if (letters == 0 || letters == text.size() || !parse_column_letters(text.substr(0, letters)))
        return false;
    std::uint64_t row = 0;
    for (std::size_t i = letters; i < text.size(); ++i) {
        if (!is_ascii_digit(static_cast<unsigned char>(text[i])))
            return false;
        row = row * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (row > workbook::max_row)
            return false;
    }
    return row >= 1;
}

// White space before a "(" intersects only after what cannot be a called
// name: a row, a structured reference, a parenthesis, a spill, a cell as in
// A1 (B1), or a column that ends a range as in A:B (C1).
bool intersects_before_parenthesis(const std::vector<Token>& tokens, std::size_t parenthesis)
{
    const Token& previous = tokens[parenthesis - 1];
    if (previous.kind == TokenKind::Identifier) {
        if (identifier_reads_as_cell(previous.text))
            return true;
        if (!parse_column_letters(previous.text) || parenthesis < 2)
            return false;
        const Token& before = tokens[parenthesis - 2];
        return before.kind == TokenKind::Colon
            || (before.kind == TokenKind::Dollar && parenthesis >= 3 && tokens[parenthesis - 3].kind == TokenKind::Colon);
    }
    return previous.kind == TokenKind::Number || previous.kind == TokenKind::BracketText
        || previous.kind == TokenKind::RightParen || previous.kind == TokenKind::Hash;
}

// Intersection tokens are inserted as tokens are produced: the decision only
// looks at the new token and the tokens already emitted before it.
void Lexer::emit()
{
    auto& tokens = m_out.tokens;
    std::size_t count = tokens.size();
    if (count < 2)
        return;
    const Token& token = tokens[count - 1];
    const Token& previous = tokens[count - 2];
    if (previous.span.end >= token.span.start || !closes_operand(previous))
        return;
    bool opens = opens_operand(token);
    if (!opens && token.kind == TokenKind::LeftParen)
        opens = intersects_before_parenthesis(tokens, count - 1);
    if (!opens)
        return;
    Token gap;
    gap.kind = TokenKind::Intersection;
    gap.span = Span{previous.span.end, token.span.start};
    tokens.insert(tokens.end() - 1, std::move(gap));
}

std::expected<void, FormulaSyntaxError> Lexer::run()
{
    std::size_t offset = 0;
    bool after_white_space = false;
    while (offset < m_text.size()) {
        auto step = at(offset);
        if (is_white(step.code_point)) {
            std::size_t start = offset;
            while (offset < m_text.size()) {
                auto run = at(offset);
                if (!is_white(run.code_point))
                    break;
                offset += run.length;
            }
            m_out.whitespace.push_back(Span{start, offset});
            after_white_space = true;
            continue;
        }
        offset = BX_TRY(scan_token(offset));
        // Only white space leaves a gap between two tokens, so only then can
        // an intersection stand between them (and the token just written is
        // not read back, which stalled on its own store).
        if (after_white_space)
            emit();
        after_white_space = false;
        if (++m_scanned > m_max_tokens)
            return std::unexpected(limit_error(LimitKind::FormulaTokens, Span{offset, offset}));
    }
    if (m_out.tokens.size() > m_max_tokens)
        return std::unexpected(limit_error(LimitKind::FormulaTokens, Span{m_text.size(), m_text.size()}));
    return {};
}

} // namespace

bool is_identifier_start(char32_t c)
{
    if (c < 0x80)
        return is_ascii_letter(c) || c == '_' || c == '\\';
    return c >= 0xAA && is_alphabetic(c);
}

std::optional<std::uint32_t> parse_column_letters(std::string_view text)
{
    const workbook::ColumnLetters letters = workbook::parse_column_letters(text);
    if (text.empty() || text.size() > 3 || letters.length != text.size() || letters.column > workbook::max_column)
        return std::nullopt;
    return letters.column;
}

std::optional<FormulaError> parse_error_literal(std::string_view text)
{
    for (const auto& entry : error_literals) {
        if (equals_ignoring_ascii_case(text, entry.text))
            return entry.error;
    }
    return std::nullopt;
}

std::expected<void, FormulaSyntaxError> tokenize_formula_into(std::string_view text, std::uint64_t max_tokens,
                                                              LexedFormula& out)
{
    out.tokens.clear();
    out.whitespace.clear();
    Lexer lexer(text, max_tokens, out);
    return lexer.run();
}

std::expected<LexedFormula, FormulaSyntaxError> tokenize_formula(std::string_view text, std::uint64_t max_tokens)
{
    LexedFormula out;
    BX_TRY(tokenize_formula_into(text, max_tokens, out));
    return out;
}

} // namespace brindlex::calculation
