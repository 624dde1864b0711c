// The only place the formula front end's error codes and messages are written down.
#pragma once

// Holds one row per formula syntax error as an X-macro: an identifier, a dotted code and a message
// text. Nothing is generated here; a user passes a macro taking those three arguments, and it is
// expanded once per row, in the order written. No separator stands between rows, so the passed
// macro must supply its own comma or semicolon. Codes begin with "formula.lex." or
// "formula.parse.", and each row but the last needs its trailing backslash to stay in the list.
#define BX_FORMULA_SYNTAX_ERRORS(X)                                                                                    \
    X(UnexpectedCharacter, "formula.lex.unexpected_character", "unexpected character in formula")                      \
    X(UnterminatedString, "formula.lex.unterminated_string", "unterminated string literal")                            \
    X(UnterminatedSheetName, "formula.lex.unterminated_sheet_name", "unterminated quoted sheet name")                  \
    X(UnknownErrorLiteral, "formula.lex.unknown_error_literal", "unknown error literal")                               \
    X(UnterminatedStructuredReference, "formula.lex.unterminated_structured_reference",                               \
      "unterminated structured reference brackets")                                                                    \
    X(UnexpectedToken, "formula.parse.unexpected_token", "unexpected token")                                           \
    X(UnexpectedEnd, "formula.parse.unexpected_end", "unexpected end of formula")                                      \
    X(InvalidReference, "formula.parse.invalid_reference", "invalid cell reference")                                   \
    X(MismatchedRange, "formula.parse.mismatched_range", "mismatched range endpoints")                                 \
    X(InvalidStructuredReference, "formula.parse.invalid_structured_reference", "invalid structured reference")        \
    X(InvalidExternalReference, "formula.parse.invalid_external_reference", "invalid external workbook reference")
