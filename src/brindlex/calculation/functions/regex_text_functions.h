// What the regular-expression and text-splitting family shares with the text
// families: the display text of one value (ARRAYTOTEXT, VALUETOTEXT), the
// per-character step of PROPER, and TEXTBEFORE and TEXTAFTER, which cut at a
// delimiter the way TEXTSPLIT does.
#pragma once

#include "brindlex/calculation/eval/expression.h"
#include "brindlex/calculation/functions/descriptor.h"

#include <expected>
#include <string>

namespace brindlex::calculation {

enum class DisplayFormat : std::uint8_t { Concise, Strict };

/// Appends the value as ARRAYTOTEXT shows it: a text as is (strict: quoted,
/// inner quotes doubled), an ordinary error its literal, anything else its
/// value text. #UNSUPPORTED! and the resource-limit errors are the failure;
/// nothing is appended then.
[[nodiscard]] std::expected<void, FormulaError> append_display_text(std::string& out, const RuntimeValue& value,
    DisplayFormat format);

[[nodiscard]] std::expected<std::string, FormulaError> value_to_display_text(const RuntimeValue& value,
    DisplayFormat format);

/// PROPER's step: appends the character upper-cased after a character that is
/// no letter or digit (`word_start` true) and lower-cased otherwise, and sets
/// `word_start` for the next one.
void proper_case_char(bool& word_start, char32_t character, std::string& out);

enum class TextSide : std::uint8_t { Before, After };

/// The body of TEXTBEFORE and TEXTAFTER: the text before the start, or after
/// the end, of the chosen delimiter match; #N/A or the if_not_found value when
/// there is no such match.
[[nodiscard]] RuntimeValue text_before_after(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, TextSide side);

} // namespace brindlex::calculation
