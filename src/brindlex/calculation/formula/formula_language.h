// The formula language as other areas see it: lexing and parsing formula text,
// the syntax tree with its spans and errors, reference and structured
// reference text, and the in-place rewrite of formula text.
#pragma once

#include "brindlex/calculation/formula/formula_rewrite.h"
#include "brindlex/calculation/formula/formula_text_rewrite.h"
#include "brindlex/calculation/formula/lexer.h"
#include "brindlex/calculation/formula/parser.h"
#include "brindlex/calculation/formula/reference_text.h"
#include "brindlex/calculation/formula/stored_formula_text.h"
#include "brindlex/calculation/formula/structured_reference.h"
#include "brindlex/calculation/syntax/expression.h"
#include "brindlex/calculation/syntax/span.h"
#include "brindlex/calculation/syntax/syntax_error.h"
