// PCRE2 behind the regular-expression functions: 8-bit, UTF and Unicode
// properties, no JIT. A pattern is compiled as a ladder of ever larger match
// limits so that easy matches cost little of the iteration budget; the global
// match loop, its empty-match retry and the limit ladder are ours.
#include "brindlex/calculation/functions/support/regex_engine.h"

#include "brindlex/common/common.h"
#include "brindlex/common/digits.h"

#include <pcre2.h>

#include <algorithm>
#include <array>
#include <limits>

namespace brindlex::calculation {

// Sole owner of one compiled code block. Copying is deleted because two owners would free the same
// block; sharing goes through the shared_ptr that compile_text returns.
struct RegexCompiledPattern {
    pcre2_code* code = nullptr;
    explicit RegexCompiledPattern(pcre2_code* compiled) : code(compiled) {}
    RegexCompiledPattern(const RegexCompiledPattern&) = delete;
    RegexCompiledPattern& operator=(const RegexCompiledPattern&) = delete;
    ~RegexCompiledPattern() { pcre2_code_free(code); }
};

// The engine's working memory for one prepared pattern. Both pointers start null so that the
// destructor also works when only one of the two allocations succeeded; the PCRE2 free functions
// accept null.
struct RegexMatchState {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    std::vector<CaptureRange> scratch; // the slots of one match, reused by every attempt
    RegexMatchState() = default;
    RegexMatchState(const RegexMatchState&) = delete;
    RegexMatchState& operator=(const RegexMatchState&) = delete;
    ~RegexMatchState()
    {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
    }
};

namespace {

constexpr std::uint64_t largest_limit_item = 4294967295u; // the engine's limits are 32-bit
constexpr std::uint64_t first_rung_match_limit = 8;        // easy matches stay cheap
constexpr std::uint64_t most_depth_limit = 65536;
constexpr std::uint64_t default_heap_limit_kib = 8192;      // 8 MiB of backtracking frames per attempt

// Cancellation, a spent budget and the engine's own limits all end in this one error.
constexpr FormulaError iterations_exhausted = resource_limit_error(LimitKind::FunctionIterations);

[[nodiscard]] std::expected<void, FormulaError> poll(const EvaluationFrame& frame)
{
    if (frame.is_cancelled())
        return std::unexpected(iterations_exhausted);
    return {};
}

// Adds work to the counter that the frame shares with other charges. A refused charge leaves the
// counter as it was: with a limit of 100 and 90 counted, 10 more pass, while 11 fail and the count
// stays 90.
[[nodiscard]] std::expected<void, FormulaError> charge(std::uint64_t iteration_limit, const EvaluationFrame& frame,
    std::uint64_t work)
{
    std::uint64_t total = 0;
    if (__builtin_add_overflow(frame.counters->function_iterations, work, &total) || total > iteration_limit)
        return std::unexpected(iterations_exhausted);
    frame.counters->function_iterations = total;
    return {};
}

// The bound comes first because substr throws when `at` is past the end; `at` equal to the size is
// allowed and matches only an empty prefix.
[[nodiscard]] bool starts_with_at(std::string_view text, std::size_t at, std::string_view prefix)
{
    return at <= text.size() && text.substr(at).starts_with(prefix);
}

// An item that is copied unchanged into each compiled text. One with a newline also changes where
// scan_regex_pattern lets a # comment end.
struct KeptItem {
    std::string_view name;
    std::optional<NewlineConvention> newline;
};

constexpr std::array<KeptItem, 19> kept_item_names = {{
    {"CR", NewlineConvention::Cr}, {"LF", NewlineConvention::Lf}, {"CRLF", NewlineConvention::Crlf},
    {"ANY", NewlineConvention::Any}, {"ANYCRLF", NewlineConvention::Anycrlf}, {"NUL", NewlineConvention::Nul},
    {"UTF", {}}, {"UTF8", {}}, {"UCP", {}}, {"NO_JIT", {}}, {"NOTEMPTY", {}}, {"NOTEMPTY_ATSTART", {}},
    {"BSR_ANYCRLF", {}}, {"BSR_UNICODE", {}}, {"NO_START_OPT", {}}, {"TURKISH_CASING", {}},
    {"NO_AUTO_POSSESS", {}}, {"NO_DOTSTAR_ANCHOR", {}}, {"CASELESS_RESTRICT", {}},
}};

// Repeated limit items can therefore only tighten a limit, whatever their order.
void keep_smallest(std::optional<std::uint32_t>& slot, std::uint32_t value)
{
    if (!slot || value < *slot)
        slot = value;
}

// The length of the newline that starts at `at`, 0 when none does.
std::size_t newline_at(std::string_view text, std::size_t at, NewlineConvention convention)
{
    // `at` must be below the size, as the byte is read before any check.
    unsigned char c = static_cast<unsigned char>(text[at]);
    switch (convention) {
    case NewlineConvention::Cr: return c == '\r' ? 1 : 0;
    case NewlineConvention::Lf: return c == '\n' ? 1 : 0;
    case NewlineConvention::Crlf: return starts_with_at(text, at, "\r\n") ? 2 : 0;
    // A CR LF pair ends at its CR here. The LF left over is an ordinary character to the scan and
    // changes no state.
    case NewlineConvention::Anycrlf: return c == '\r' || c == '\n' ? 1 : 0;
    case NewlineConvention::Nul: return c == 0 ? 1 : 0;
    case NewlineConvention::Any:
        if (c == '\n' || c == 0x0B || c == 0x0C || c == '\r')
            return 1;
        if (starts_with_at(text, at, "\xC2\x85"))
            return 2;
        if (starts_with_at(text, at, "\xE2\x80\xA8") || starts_with_at(text, at, "\xE2\x80\xA9"))
            return 3;
        return 0;
    }
    return 0;
}

// (?R), (?0...) and \g<0...> or \g'0...': a recursion into the whole pattern,
// whose empty first match the retry could never leave.
bool whole_pattern_recursion_at(std::string_view text, std::size_t at)
{
    if (starts_with_at(text, at, "(?R)"))
        return true;
    // At least one zero must stand before the closing character: (?0) and (?00) count, (?) and
    // (?10) do not.
    auto zeros_then = [&](std::size_t from, char close) {
        std::size_t end = from;
        while (end < text.size() && text[end] == '0')
            ++end;
        return end > from && end < text.size() && text[end] == close;
    };
    if (starts_with_at(text, at, "(?"))
        return zeros_then(at + 2, ')');
    if (starts_with_at(text, at, "\\g<"))
        return zeros_then(at + 3, '>');
    if (starts_with_at(text, at, "\\g'"))
        return zeros_then(at + 3, '\'');
    return false;
}

// Whether # starts a comment in the current group. ExtendedMore differs from Extended only at the
// start of a character class, where skip_empty_quotes also passes spaces and tabs.
enum class ExtendedState : std::uint8_t { Off = 0, Extended = 1, ExtendedMore = 2 };

// Empty \Q\E pairs, and in (?xx) spaces and tabs, which a class ignores.
std::size_t skip_empty_quotes(std::string_view text, std::size_t at, ExtendedState state)
{
    while (at < text.size()) {
        if (starts_with_at(text, at, "\\Q\\E"))
            at += 4;
        else if (state == ExtendedState::ExtendedMore && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        else
            break;
    }
    return at;
}

// The offset after the class that opens at `at`; none when it never closes.
std::optional<std::size_t> skip_character_class(std::string_view text, std::size_t at, ExtendedState state)
{
    std::size_t position = skip_empty_quotes(text, at + 1, state);
    if (position < text.size() && text[position] == '^')
        position = skip_empty_quotes(text, position + 1, state);
    // A ] in first place, or first after ^, is a member of the class and does not close it: []a]
    // ends at its second ], so the result is 4. Empty quotes are skipped beforehand because they
    // do not use up that first place.
    if (position < text.size() && text[position] == ']')
        ++position;
    while (position < text.size()) {
        char c = text[position];
        if (c == ']')
            return position + 1;
        // The ] of a named item must not close the class: in [[:digit:]x] the search jumps to the
        // x at offset 10, and the class ends at 12. Without a closing pair the inner [ is an
        // ordinary member.
        if (c == '[' && position + 1 < text.size()
            && (text[position + 1] == ':' || text[position + 1] == '.' || text[position + 1] == '=')) {
            const char close[] = {text[position + 1], ']', '\0'};
            std::size_t end = text.find(close, position + 2);
            if (end != std::string_view::npos) {
                position = end + 2;
                continue;
            }
            ++position;
            continue;
        }
        // Quoted text may hold a ] that closes nothing. A quote that never ends swallows the rest,
        // so the class never closes either.
        if (c == '\\') {
            if (starts_with_at(text, position, "\\Q")) {
                std::size_t end = text.find("\\E", position + 2);
                if (end == std::string_view::npos)
                    return std::nullopt;
                position = end + 2;
                continue;
            }
            // Steps over the escaped character so that \] does not close the class. After a
            // trailing backslash the position passes the end by one, which the loop condition
            // catches.
            position += 2;
            continue;
        }
        ++position;
    }
    return std::nullopt;
}

// The argument of these verbs is free text up to the next ), so a (, [ or # inside it must not be
// read as syntax.
constexpr std::array<std::string_view, 9> named_verb_openings = {
    "(*:", "(*MARK:", "(*ACCEPT:", "(*F:", "(*FAIL:", "(*COMMIT:", "(*PRUNE:", "(*SKIP:", "(*THEN:",
};

// A callout string (?C"..." or (?C{...}: the offset after its closing
// delimiter when a ")" follows it, none otherwise.
std::optional<std::size_t> skip_callout_string(std::string_view text, std::size_t at)
{
    if (!starts_with_at(text, at, "(?C") || at + 3 >= text.size())
        return std::nullopt;
    char open = text[at + 3];
    constexpr std::string_view delimiters = "\"#$%'^`{";
    if (delimiters.find(open) == std::string_view::npos)
        return std::nullopt;
    // Only the brace has a different closing character; the other delimiters close themselves.
    char close = open == '{' ? '}' : open;
    std::size_t position = at + 4;
    while (position < text.size()) {
        if (text[position] == close) {
            if (position + 1 < text.size() && text[position + 1] == close) {
                position += 2; // a doubled delimiter stands for itself
                continue;
            }
            // The result lies past the ) as well, because the scan pushed no state for this
            // parenthesis and would otherwise pop one too many. For (?C"a""b") the doubled quote
            // is passed over and the result is 10.
            if (position + 1 < text.size() && text[position + 1] == ')')
                return position + 2;
            return std::nullopt;
        }
        ++position;
    }
    return std::nullopt;
}

// "(?" followed by option letters up to ")" or ":": the state the letters
// leave and where the group text ends; none when it is not an option setting.
struct OptionSetting {
    ExtendedState state;
    std::size_t next;
    // True for (?x:...), whose state holds for a new group; false for (?x), which changes the rest
    // of the enclosing group.
    bool opens_group;
};
// `at` must point at "(?". With no letters, as in (?:, the group simply inherits the current
// state. Any other character, such as the = of a lookahead, gives none, and the caller then treats
// the parenthesis as a plain group.
std::optional<OptionSetting> parse_option_setting(std::string_view text, std::size_t at, ExtendedState current)
{
    std::size_t position = at + 2;
    ExtendedState state = current;
    bool unsetting = false;
    bool first = true;
    while (position < text.size()) {
        char c = text[position];
        if (c == ')' || c == ':')
            return OptionSetting{state, position + 1, c == ':'};
        // A leading ^ clears the extended state before later letters apply, so (?^x) ends as
        // Extended. Anywhere else it is not an option letter and falls through to the refusal
        // below.
        if (c == '^' && first) {
            state = ExtendedState::Off;
        } else if (c == 'x') {
            // The pair xx is read as one item, since a second pass over the other x would set the
            // state back to Extended. After a minus both forms switch it off.
            bool more = position + 1 < text.size() && text[position + 1] == 'x';
            if (more)
                ++position;
            state = unsetting ? ExtendedState::Off : (more ? ExtendedState::ExtendedMore : ExtendedState::Extended);
        } else if (c == '-') {
            unsetting = true;
        } else if (c == 'a') {
            // The letter after a belongs to the same item; left in place, it would fail the letter
            // check below and the whole setting would be refused.
            if (position + 1 < text.size() && std::string_view("DPSTW").find(text[position + 1]) != std::string_view::npos)
                ++position;
        } else if (std::string_view("imnsJUr").find(c) == std::string_view::npos) {
            return std::nullopt;
        }
        first = false;
        ++position;
    }
    return std::nullopt;
}

[[nodiscard]] std::string decimal_text(std::uint64_t value) { return std::to_string(value); }

// PCRE2 reads such items only at the very start of a pattern, so this text must come before the
// body in both forms that compile_regex builds.
std::string start_text(const PreparedRegex& prepared, std::uint64_t match_limit)
{
    std::string text = prepared.kept_items;
    text += "(*LIMIT_MATCH=" + decimal_text(match_limit) + ")(*LIMIT_DEPTH=" + decimal_text(prepared.depth_limit)
        + ")(*LIMIT_HEAP=" + decimal_text(prepared.heap_limit) + ")";
    return text;
}

// \C could end a match inside a UTF-8 character, so it is refused.
constexpr std::uint32_t compile_options = PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;

// Whatever the engine's reason for refusing the text, the caller gets #VALUE!. The length is
// passed explicitly, so a zero byte in the pattern does not cut it short.
std::expected<std::shared_ptr<const RegexCompiledPattern>, FormulaError> compile_text(std::string_view text,
    bool caseless)
{
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
        compile_options | (caseless ? PCRE2_CASELESS : 0u), &error_code, &error_offset, nullptr);
    if (code == nullptr)
        return std::unexpected(FormulaError::Value);
    return std::make_shared<const RegexCompiledPattern>(code);
}

// The whole match is not counted, which is why callers add one to get the number of slots.
std::size_t capture_count_of(const pcre2_code* code)
{
    std::uint32_t count = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
    return count;
}

// `at` must be below the size. The minimum keeps the next position from passing the end of the
// text.
std::size_t utf8_length_at(std::string_view text, std::size_t at)
{
    return std::min(utf8_sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
}

} // namespace

// Gives one newline that newline_at accepts under the same convention, so that it can close a
// comment the pattern ends in.
std::string_view newline_text(NewlineConvention convention)
{
    using namespace std::string_view_literals;
    switch (convention) {
    case NewlineConvention::Cr: return "\r";
    case NewlineConvention::Lf: return "\n";
    case NewlineConvention::Crlf: return "\r\n";
    case NewlineConvention::Any: return "\n";
    case NewlineConvention::Anycrlf: return "\n";
    // The sv suffix keeps the zero byte; a view made from the bare literal would be empty.
    case NewlineConvention::Nul: return "\0"sv;
    }
    return "\n";
}

std::optional<std::uint32_t> parse_limit_item(std::string_view digits)
{
    auto value = decimal_value(digits, largest_limit_item);
    if (!value)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Takes items off the front until one is not recognised, and that one stays in the body. For
// (*CRLF)(*LIMIT_MATCH=100)(*COMMIT)a the kept text is (*CRLF), the match limit is 100 and the
// body is (*COMMIT)a. Limit items are dropped from the text because start_text writes the combined
// limits again.
RegexLeadingOptions regex_leading_options(std::string_view pattern)
{
    RegexLeadingOptions options;
    std::size_t position = 0;
    while (pattern.size() - position >= 2 && starts_with_at(pattern, position, "(*")) {
        std::size_t close = pattern.find(')', position + 2);
        if (close == std::string_view::npos)
            break;
        std::string_view name = pattern.substr(position + 2, close - position - 2);
        auto kept = std::find_if(kept_item_names.begin(), kept_item_names.end(),
            [&](const KeptItem& item) { return item.name == name; });
        if (kept != kept_item_names.end()) {
            options.kept_items.append(pattern.substr(position, close + 1 - position));
            // Of several newline items the last one decides.
            if (kept->newline)
                options.newline = *kept->newline;
            position = close + 1;
            continue;
        }
        struct LimitItem {
            std::string_view prefix;
            // Points into the options, so that LIMIT_DEPTH and LIMIT_RECURSION can share one slot.
            std::optional<std::uint32_t>* slot;
        };
        const LimitItem limit_items[] = {
            {"LIMIT_MATCH=", &options.match_limit},
            {"LIMIT_DEPTH=", &options.depth_limit},
            {"LIMIT_RECURSION=", &options.depth_limit},
            {"LIMIT_HEAP=", &options.heap_limit},
        };
        bool consumed = false;
        for (const LimitItem& item : limit_items) {
            if (!name.starts_with(item.prefix))
                continue;
            // An item whose number cannot be read is not consumed. It stays at the front of the
            // body, where the engine judges it as written.
            if (auto value = parse_limit_item(name.substr(item.prefix.size()))) {
                keep_smallest(*item.slot, *value);
                consumed = true;
            }
            break;
        }
        if (!consumed)
            break;
        position = close + 1;
    }
    options.body = pattern.substr(position);
    return options;
}

// Looks for just two facts: whether the pattern recurses into itself as a whole, and whether it
// ends inside a # comment. Quotes, classes, comments, verb arguments and callout strings are
// skipped before the recursion test for parentheses, so that text which only looks like syntax is
// not counted.
RegexPatternScan scan_regex_pattern(std::string_view pattern, NewlineConvention newline)
{
    RegexPatternScan scan;
    // One state for each open group, with the pattern's own state at the bottom.
    std::vector<ExtendedState> states{ExtendedState::Off};
    std::size_t position = 0;
    while (position < pattern.size()) {
        const ExtendedState top = states.back();
        const char c = pattern[position];
        if (c == '\\') {
            if (starts_with_at(pattern, position, "\\Q")) {
                std::size_t end = pattern.find("\\E", position + 2);
                // A quote that never closes runs to the end of the pattern.
                position = end == std::string_view::npos ? pattern.size() : end + 2;
                continue;
            }
            if (whole_pattern_recursion_at(pattern, position))
                scan.whole_pattern_recursion = true;
            position += 2;
            continue;
        }
        if (c == '[') {
            auto end = skip_character_class(pattern, position, top);
            // Nothing after an unclosed class can be read reliably, so the scan returns what it
            // has found so far.
            if (!end)
                break;
            position = *end;
            continue;
        }
        if (c == '#' && top != ExtendedState::Off) {
            std::size_t end = position + 1;
            std::size_t newline_length = 0;
            // The length stays 0 when no newline follows; the position then lands on the pattern's
            // size and the loop ends.
            while (end < pattern.size() && (newline_length = newline_at(pattern, end, newline)) == 0)
                ++end;
            scan.ends_in_comment = end >= pattern.size();
            position = end + newline_length;
            continue;
        }
        if (starts_with_at(pattern, position, "(?#")
            || std::any_of(named_verb_openings.begin(), named_verb_openings.end(),
                [&](std::string_view opening) { return starts_with_at(pattern, position, opening); })) {
            std::size_t end = pattern.find(')', position + 2);
            position = end == std::string_view::npos ? pattern.size() : end + 1;
            continue;
        }
        if (auto end = skip_callout_string(pattern, position)) {
            position = *end;
            continue;
        }
        // The position does not move here: the ( still pushes a state below and its ) pops it
        // again, so the stack stays balanced.
        if (whole_pattern_recursion_at(pattern, position))
            scan.whole_pattern_recursion = true;
        if (c == ')') {
            // The bottom state is never popped, since states.back() needs an element even when the
            // pattern has a ) too many.
            if (states.size() > 1)
                states.pop_back();
            ++position;
            continue;
        }
        if (c == '(') {
            if (starts_with_at(pattern, position, "(?")) {
                if (auto setting = parse_option_setting(pattern, position, top)) {
                    // A scoped setting ends with its group, so it gets its own entry; an unscoped
                    // one overwrites the current entry and disappears when the enclosing group is
                    // popped.
                    if (setting->opens_group)
                        states.push_back(setting->state);
                    else
                        states.back() = setting->state;
                    position = setting->next;
                    continue;
                }
            }
            states.push_back(top);
        }
        ++position;
    }
    return scan;
}

// # and spaces are not listed, because they gain a special meaning only through an option setting,
// which needs a ( and so already fails this test.
bool is_plain_literal_pattern(std::string_view body)
{
    return body.find_first_of("$()*+.?[\\]^{|}") == std::string_view::npos;
}

// Builds one rung of the ladder: the same body compiled for a plain search and for the retry after
// an empty match. The prepared limits, kept items, body and trailing newline must be set before
// the call. A 50-byte pattern with 3 groups charges 100 before compiling and 2 * (3 + 1) = 8 after
// it.
std::expected<CompiledRegexLevel, FormulaError> compile_regex(std::uint64_t iteration_limit,
    const EvaluationFrame& frame, const PreparedRegex& prepared, std::uint64_t match_limit)
{
    BX_TRY(poll(frame));
    std::uint64_t compile_work = 0;
    if (__builtin_mul_overflow(prepared.pattern_bytes, std::uint64_t{2}, &compile_work))
        return std::unexpected(iterations_exhausted);
    BX_TRY(charge(iteration_limit, frame, compile_work));
    const std::string start = start_text(prepared, match_limit);
    std::string plain_text = start + prepared.body;
    // The retry runs where the last match was empty: \G pins it there and
    // NOTEMPTY_ATSTART refuses the same empty match; "\E" closes a quote the
    // body leaves open and the newline a comment it ends in.
    std::string retry_text = start + "(*NOTEMPTY_ATSTART)\\G(?:" + prepared.body + prepared.trailing_newline + "\\E)";
    CompiledRegexLevel level;
    level.match_limit = match_limit;
    level.plain = BX_TRY(compile_text(plain_text, prepared.caseless));
    level.retry = BX_TRY(compile_text(retry_text, prepared.caseless));
    BX_TRY(poll(frame));
    BX_TRY(charge(iteration_limit, frame, 2 * (capture_count_of(level.plain->code) + 1)));
    return level;
}

// The order matters: limits, body and scan results are filled in first because compile_regex reads
// them, and the capture count, group names and match data are then taken from the first compiled
// rung.
std::expected<PreparedRegex, FormulaError> prepare_regex(const EvaluationContext& context,
    const EvaluationFrame& frame, std::string_view pattern, CaseMatching case_matching)
{
    const CalculationLimits& limits = context.limits();
    BX_TRY(poll(frame));
    if (!limits.within(LimitKind::TextBytes, pattern.size()))
        return std::unexpected(resource_limit_error(LimitKind::TextBytes));
    RegexLeadingOptions leading = regex_leading_options(pattern);

    const std::uint64_t iterations = limits.max_function_iterations;
    PreparedRegex prepared;
    // A quarter of the iteration budget, but at least 1 and within 32 bits: a budget of 1000000
    // gives 250000, and a budget of 3 gives 1. The pattern's own limit can lower this but not
    // raise it.
    prepared.overall_match_limit = std::min(std::max<std::uint64_t>(1, iterations / 4), largest_limit_item);
    if (leading.match_limit)
        prepared.overall_match_limit = std::min<std::uint64_t>(prepared.overall_match_limit, *leading.match_limit);
    prepared.depth_limit = iterations == 0 ? 1 : std::min(iterations, most_depth_limit);
    if (leading.depth_limit)
        prepared.depth_limit = std::min<std::uint64_t>(prepared.depth_limit, *leading.depth_limit);
    prepared.heap_limit = default_heap_limit_kib;
    if (leading.heap_limit)
        prepared.heap_limit = std::min<std::uint64_t>(prepared.heap_limit, *leading.heap_limit);

    prepared.kept_items = leading.kept_items;
    prepared.body = std::string(leading.body);
    prepared.pattern_bytes = pattern.size();
    prepared.caseless = case_matching == CaseMatching::Insensitive;
    const bool literal = !prepared.caseless && leading.kept_items.empty() && is_plain_literal_pattern(leading.body);
    // regex_find_at multiplies this by the subject's size: a 20-byte pattern over 1000 bytes costs
    // 20000 up front, a plain literal nothing beyond the charge of one per byte.
    prepared.search_cost_per_byte = literal ? 0 : pattern.size();

    RegexPatternScan scan = scan_regex_pattern(pattern, leading.newline);
    prepared.whole_pattern_recursion = scan.whole_pattern_recursion;
    if (scan.ends_in_comment)
        prepared.trailing_newline = std::string(newline_text(leading.newline));

    // The first rung is smaller than usual when the overall limit is: with an overall limit of 5
    // it gets 5, not 8.
    prepared.ladder.push_back(BX_TRY(compile_regex(iterations, frame, prepared,
        std::min(prepared.overall_match_limit, first_rung_match_limit))));

    // The count holds for later rungs and for the retry form too, since they compile the same body
    // and the wrapper adds no capturing group.
    const pcre2_code* plain = prepared.ladder.front().plain->code;
    prepared.capture_count = capture_count_of(plain);
    std::uint32_t name_count = 0;
    std::uint32_t entry_size = 0;
    PCRE2_SPTR name_table = nullptr;
    pcre2_pattern_info(plain, PCRE2_INFO_NAMECOUNT, &name_count);
    pcre2_pattern_info(plain, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(plain, PCRE2_INFO_NAMETABLE, &name_table);
    std::uint64_t name_work = prepared.capture_count + 1;
    for (std::uint32_t entry = 0; entry < name_count; ++entry) {
        // Each entry: the group number in two bytes, high byte first, then the
        // name and a zero byte.
        PCRE2_SPTR row = name_table + std::size_t{entry} * entry_size;
        std::uint32_t group = (std::uint32_t{row[0]} << 8) | row[1];
        std::string_view name(reinterpret_cast<const char*>(row + 2));
        if (__builtin_add_overflow(name_work, name.size(), &name_work))
            return std::unexpected(FormulaError::Num);
        // With duplicate names allowed, one name can lead to several groups, hence a list that is
        // sorted by group number below.
        prepared.group_names[std::string(name)].push_back(group);
    }
    BX_TRY(charge(iterations, frame, name_work));
    for (auto& [name, groups] : prepared.group_names)
        std::sort(groups.begin(), groups.end());

    auto state = std::make_shared<RegexMatchState>();
    // Sized from the first rung, which suffices for all of them because their groups are the same.
    state->data = pcre2_match_data_create_from_pattern(plain, nullptr);
    state->context = pcre2_match_context_create(nullptr);
    if (state->data == nullptr || state->context == nullptr)
        return std::unexpected(iterations_exhausted);
    // The match data and scratch slots are overwritten by each attempt, so two searches with the
    // same prepared pattern must not run at the same time.
    prepared.match_state = std::move(state);
    BX_TRY(poll(frame));
    return prepared;
}

// Tries the rungs from the smallest limit up until one gives a definite answer, and appends the
// captures of a match to `matches`. An empty optional means no match; an error ends the search.
// Failed rungs are paid for as well, so a match that first succeeds at limit 128 costs 8 + 32 +
// 128 = 168 before its slots.
std::expected<std::optional<CaptureRange>, FormulaError> regex_captures_at(PreparedRegex& prepared,
    std::uint64_t iteration_limit, const EvaluationFrame& frame, RetryAnchor anchor, std::string_view subject,
    std::size_t start, RegexMatches& matches)
{
    RegexMatchState& state = *prepared.match_state;
    for (std::size_t level = 0;; ++level) {
        const CompiledRegexLevel& rung = prepared.ladder[level];
        // The rung's whole limit is charged before the engine runs, so the work of an attempt is
        // covered in advance. A limit of 0 still costs 1.
        BX_TRY(charge(iteration_limit, frame, std::max<std::uint64_t>(rung.match_limit, 1)));
        BX_TRY(poll(frame));
        // The limits travel in the pattern and in the match context alike, so
        // the smaller of the two can never be the caller's default.
        pcre2_set_match_limit(state.context, static_cast<std::uint32_t>(rung.match_limit));
        pcre2_set_depth_limit(state.context, static_cast<std::uint32_t>(prepared.depth_limit));
        pcre2_set_heap_limit(state.context, static_cast<std::uint32_t>(prepared.heap_limit));
        const pcre2_code* code = anchor == RetryAnchor::Plain ? rung.plain->code : rung.retry->code;
        // Subjects are checked once per search, not at every attempt.
        int outcome = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
            PCRE2_NO_UTF_CHECK, state.data, state.context);
        BX_TRY(poll(frame));
        if (outcome >= 0) {
            const std::size_t slots = prepared.capture_count + 1;
            BX_TRY(charge(iteration_limit, frame, slots));
            const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(state.data);
            const std::uint32_t pairs = pcre2_get_ovector_count(state.data);
            std::vector<CaptureRange>& ranges = state.scratch;
            ranges.assign(slots, CaptureRange{});
            // A group that took no part keeps its default range, which sets it apart from a group
            // that matched the empty text.
            for (std::size_t group = 0; group < slots; ++group) {
                if (group >= pairs || offsets[2 * group] == PCRE2_UNSET)
                    continue;
                ranges[group] = CaptureRange{offsets[2 * group], offsets[2 * group + 1], true};
            }
            matches.append(ranges);
            return ranges[0];
        }
        if (outcome == PCRE2_ERROR_NOMATCH)
            return std::optional<CaptureRange>{};
        // The engine reports a whole-pattern recursion that makes no progress
        // before it could hand back the empty match such a pattern starts with;
        // both are the same fault of the pattern.
        if (outcome == PCRE2_ERROR_RECURSELOOP && prepared.whole_pattern_recursion)
            return std::unexpected(FormulaError::Value);
        // Only a match limit is worth another try: the depth and heap limits are the same on each
        // rung, so a larger rung would not lift them.
        if (outcome != PCRE2_ERROR_MATCHLIMIT || rung.match_limit >= prepared.overall_match_limit)
            return std::unexpected(iterations_exhausted);
        if (level + 1 == prepared.ladder.size()) {
            std::uint64_t fourfold = rung.match_limit > std::numeric_limits<std::uint64_t>::max() / 4
                ? std::numeric_limits<std::uint64_t>::max()
                : rung.match_limit * 4;
            // Each new rung is larger than the last and capped at the overall limit, so the climb
            // ends: with an overall limit of 250 the rungs are 8, 32, 128 and 250. They stay in
            // the ladder for later attempts.
            std::uint64_t next = std::min(prepared.overall_match_limit, std::max(rung.match_limit + 1, fourfold));
            // Growing the vector can move its elements, so `rung` must not be used after this; the
            // next pass fetches it again.
            prepared.ladder.push_back(BX_TRY(compile_regex(iteration_limit, frame, prepared, next)));
        }
    }
}

// Collects matches from left to right without overlaps. For a* over "baa", the empty match at 0
// has no longer alternative there, so the search moves to 1, finds "aa" up to 3, and ends with the
// empty match at 3.
std::expected<RegexMatches, FormulaError> regex_find_at(PreparedRegex& prepared, const EvaluationContext& context,
    const EvaluationFrame& frame, std::string_view subject, MatchCount limited, std::uint64_t max_matches)
{
    const CalculationLimits& limits = context.limits();
    BX_TRY(poll(frame));
    if (!limits.within(LimitKind::TextBytes, subject.size()))
        return std::unexpected(resource_limit_error(LimitKind::TextBytes));
    std::uint64_t scan_cost = 0;
    if (__builtin_mul_overflow(prepared.search_cost_per_byte, std::uint64_t{subject.size()}, &scan_cost))
        return std::unexpected(FormulaError::Num);
    BX_TRY(charge(limits.max_function_iterations, frame, scan_cost));
    BX_TRY(charge(limits.max_function_iterations, frame, subject.size()));
    // The engine is told to trust the subject's encoding, so it is checked
    // here once: a malformed subject would let a match cut a character.
    if (first_invalid_utf8(subject))
        return std::unexpected(FormulaError::Value);

    RegexMatches matches(prepared.capture_count + 1);
    auto enough = [&] { return limited == MatchCount::Limited && matches.size() >= max_matches; };
    std::size_t position = 0;
    // The end of the subject is a valid start, because an empty match can lie there.
    while (position <= subject.size()) {
        if (enough())
            break;
        BX_TRY(poll(frame));
        auto found = BX_TRY(regex_captures_at(prepared, limits.max_function_iterations, frame, RetryAnchor::Plain,
            subject, position, matches));
        if (!found)
            break;
        if (found->end > found->start) {
            position = found->end;
            continue;
        }
        // The plain search is not anchored, so the empty match may lie beyond `position`; the
        // retry has to start from the match itself.
        const std::size_t empty_at = found->end;
        // Checked again because the retry would append one more match.
        if (enough())
            break;
        // Only an empty match needs the retry, so such a pattern still works as long as its
        // matches are not empty.
        if (prepared.whole_pattern_recursion)
            return std::unexpected(FormulaError::Value);
        auto retried = BX_TRY(regex_captures_at(prepared, limits.max_function_iterations, frame,
            RetryAnchor::AnchoredRetry, subject, empty_at, matches));
        if (retried) {
            position = retried->end;
            continue;
        }
        if (empty_at >= subject.size())
            break;
        // Moves by a whole character, since the engine does not check the encoding and must not
        // start inside one: past a two-byte character at 4 the next start is 6.
        position = empty_at + utf8_length_at(subject, empty_at);
    }
    BX_TRY(poll(frame));
    return matches;
}

} // namespace brindlex::calculation
