// Tree dumps: (op left right), NAME(args), ref[...], name[...].
#include "calculation/support/expression_dump.h"

#include <cstdio>

namespace brindlex::calculation::testing {

namespace {

// Converts a 1-based column to letters, in a base 26 that has no zero digit; column 0 gives an
// empty string.
std::string column_letters(std::uint32_t column)
{
    std::string letters;
    while (column > 0) {
        // Taking one off first maps 1..26 to A..Z. Column 28 gives 27 % 26 = 1, so B, then 27 / 26
        // = 1, so A in front: AB. Column 26 gives Z and stops at 0.
        letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
        column = (column - 1) / 26;
    }
    return letters;
}

std::string cell(const CellRef& ref)
{
    return (ref.column_absolute ? "$" : "") + column_letters(ref.column) + (ref.row_absolute ? "$" : "")
        + std::to_string(ref.row);
}

// A null prefix adds nothing, so callers can prepend the result unconditionally. A quoted prefix
// over sheets S to T reads q:S:T!, which keeps quoted and bare spellings apart in a dump.
std::string prefix_text(const SheetPrefix* prefix)
{
    if (!prefix)
        return "";
    std::string text = prefix->sheet;
    if (prefix->last_sheet)
        text += ":" + *prefix->last_sheet;
    return (prefix->quoted ? "q:" : "") + text + "!";
}

const char* binary_text(BinaryOperator op)
{
    // Indexed by the operator's numeric value, so the order must match the enum's declaration, and
    // a new operator needs its text at the same position.
    constexpr const char* texts[] = {"+", "-", "*", "/", "^", "&", "=", "<>", "<", "<=", ">", ">="};
    return texts[static_cast<int>(op)];
}

// Recurses through dump_expression for each item. An empty list gives an empty string, so a call
// without arguments ends in a bare pair of parentheses.
std::string list(const ExpressionList& items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i ? "," : "") + dump_expression(items[i]);
    return text;
}

// Writes table, items and columns as three fields split by semicolons, both of which stay even
// when a field is empty. Table Sales with column Amount and no items reads sr[Sales;;Amount]; a
// missing table name shows as a dash.
std::string structured(const StructuredReference& reference)
{
    std::string text = "sr[" + reference.table_name.value_or("-") + ";";
    // Items are written as enum numbers with no separator, so values 1 and 2 read 12. Reordering
    // that enum changes the expected dumps.
    for (auto item : reference.items)
        text += std::to_string(static_cast<int>(item));
    text += ";";
    if (reference.columns) {
        if (const auto* single = std::get_if<StructuredColumnsSingle>(&*reference.columns))
            text += single->name;
        else {
            const auto& range = std::get<StructuredColumnsRange>(*reference.columns);
            text += range.first + ":" + range.last;
        }
    }
    return text + "]";
}

} // namespace

// Tries each alternative in turn and leaves whole rows for last, where std::get throws if the
// variant holds something else. Each end of a range keeps its own absolute marks, as in $A:C or
// 2:$5.
std::string dump_a1(const A1Reference& reference)
{
    if (const auto* single = std::get_if<SingleCell>(&reference))
        return cell(single->cell);
    if (const auto* area = std::get_if<CellArea>(&reference))
        return cell(area->first) + ":" + cell(area->last);
    if (const auto* columns = std::get_if<WholeColumns>(&reference))
        return (columns->first.absolute ? "$" : "") + column_letters(columns->first.column) + ":"
            + (columns->last.absolute ? "$" : "") + column_letters(columns->last.column);
    const auto& rows = std::get<WholeRows>(reference);
    return (rows.first.absolute ? "$" : "") + std::to_string(rows.first.row) + ":" + (rows.last.absolute ? "$" : "")
        + std::to_string(rows.last.row);
}

// Writes each node around the dumps of its children, so nesting shows how operators were grouped:
// a product nested in a sum reads (+ 1 (* 2 3)). Recursion depth follows the depth of the tree.
std::string dump_expression(const Expression& e)
{
    switch (e.kind()) {
    case ExpressionKind::Number: {
        char buffer[32];
        // %g keeps six significant digits, so 0.1234567 reads 0.123457 and numbers that differ
        // only beyond that dump alike. The longest results, such as -1.23457e-308, fit the buffer
        // easily.
        std::snprintf(buffer, sizeof buffer, "%g", e.get_if<Expression::Number>()->value);
        return buffer;
    }
    // The text is not escaped: a quote inside it appears once, not doubled as in a formula.
    case ExpressionKind::Text: return "\"" + e.get_if<Expression::Text>()->text + "\"";
    case ExpressionKind::Boolean: return e.get_if<Expression::Boolean>()->value ? "TRUE" : "FALSE";
    case ExpressionKind::Error: {
        const auto& error = *e.get_if<Expression::Error>();
        return prefix_text(error.prefix.get()) + std::string(formula_error_text(error.error));
    }
    case ExpressionKind::Reference: {
        const auto& reference = *e.get_if<Expression::Reference>();
        return "ref[" + prefix_text(reference.prefix.get()) + dump_a1(reference.reference) + "]";
    }
    case ExpressionKind::StructuredReference: return structured(*e.get_if<Expression::StructuredReference>()->reference);
    case ExpressionKind::Union:
        return "(, " + dump_expression(*e.get_if<Expression::Union>()->left) + " "
            + dump_expression(*e.get_if<Expression::Union>()->right) + ")";
    case ExpressionKind::Intersection:
        return "(isect " + dump_expression(*e.get_if<Expression::Intersection>()->left) + " "
            + dump_expression(*e.get_if<Expression::Intersection>()->right) + ")";
    case ExpressionKind::Spill: return "(spill " + dump_expression(*e.get_if<Expression::Spill>()->operand) + ")";
    case ExpressionKind::ExternalReference: {
        const auto& reference = *e.get_if<Expression::ExternalReference>()->reference;
        // Fields are book, sheet and target, with a dash for no sheet. Book 1, quoted sheet S and
        // cell A1 read ext[1;S;A1;sq].
        std::string text = "ext[" + reference.book + ";" + reference.sheet.value_or("-");
        if (reference.last_sheet)
            text += ":" + *reference.last_sheet;
        text += ";";
        if (const auto* a1 = std::get_if<A1Reference>(&reference.target))
            text += dump_a1(*a1);
        else if (const auto* name = std::get_if<ExternalNameTarget>(&reference.target))
            text += "name " + name->name;
        else
            text += structured(std::get<StructuredReference>(reference.target));
        // Flags are added only when set, so an unquoted reference ends right after its target.
        return text + (reference.sheet_quoted ? ";sq" : "") + (reference.prefix_quoted ? ";pq" : "") + "]";
    }
    case ExpressionKind::QualifiedName: {
        const auto& name = *e.get_if<Expression::QualifiedName>();
        return "qname[" + prefix_text(name.prefix.get()) + name.name + "]";
    }
    case ExpressionKind::Range:
        return "(: " + dump_expression(*e.get_if<Expression::Range>()->left) + " "
            + dump_expression(*e.get_if<Expression::Range>()->right) + ")";
    case ExpressionKind::Name: return "name[" + e.get_if<Expression::Name>()->name + "]";
    case ExpressionKind::FunctionReference: return "fn[" + std::string(e.get_if<Expression::FunctionReference>()->name) + "]";
    case ExpressionKind::FunctionCall: {
        const auto& call = *e.get_if<Expression::FunctionCall>();
        return std::string(call.name) + "(" + list(call.arguments) + ")";
    }
    case ExpressionKind::Apply: {
        const auto& apply = *e.get_if<Expression::Apply>();
        return "apply(" + dump_expression(*apply.callee) + ";" + list(apply.arguments) + ")";
    }
    case ExpressionKind::ImplicitIntersection:
        return "(@ " + dump_expression(*e.get_if<Expression::ImplicitIntersection>()->operand) + ")";
    case ExpressionKind::Unary: {
        const auto& unary = *e.get_if<Expression::Unary>();
        // Indexed by the operator's numeric value, like the binary table, so the order must follow
        // the enum.
        constexpr const char* texts[] = {"neg", "plus", "pct"};
        return std::string("(") + texts[static_cast<int>(unary.op)] + " " + dump_expression(*unary.operand) + ")";
    }
    case ExpressionKind::Binary: {
        const auto& binary = *e.get_if<Expression::Binary>();
        return std::string("(") + binary_text(binary.op) + " " + dump_expression(*binary.left) + " "
            + dump_expression(*binary.right) + ")";
    }
    // Parentheses are nodes of their own, and square brackets tell them from the round ones that
    // wrap operators: (1+2)*3 reads (* [(+ 1 2)] 3).
    case ExpressionKind::Parenthesized: return "[" + dump_expression(*e.get_if<Expression::Parenthesized>()->operand) + "]";
    case ExpressionKind::Array: {
        std::string text = "{";
        const auto& rows = e.get_if<Expression::Array>()->rows;
        // Semicolons part rows and commas part the items within one, as in {1,2;3,4}.
        for (std::size_t i = 0; i < rows.size(); ++i)
            text += (i ? ";" : "") + list(rows[i]);
        return text + "}";
    }
    // The placeholder keeps an omitted argument visible: IF(x,1,) reads IF(name[x],1,_).
    case ExpressionKind::MissingArgument: return "_";
    }
    // Reached only by a kind with no case above. Without a default label, compilers can warn when
    // a new kind is not handled.
    return "?";
}

} // namespace brindlex::calculation::testing
