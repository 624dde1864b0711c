// The classification: what a definition denotes, judged from the positions of
// its tree that can yield a reference (the root, parentheses, the reference
// operators and the definitions named there), on explicit task stacks.
#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/defined_name_analysis/analyzer_state.h"
#include "brindlex/calculation/formula/reference_text.h"
#include "brindlex/calculation/reference_resolution/reference_area.h"
#include "brindlex/calculation/reference_resolution/structured_resolution.h"
#include "brindlex/calculation/syntax/node_access.h"
#include "brindlex/calculation/syntax/syntax_walker.h"
#include "brindlex/common/common.h"

#include <algorithm>
#include <cassert>

namespace brindlex::calculation {

namespace {

using ClassifyDefinition = EnterDefinition;
using FinishDefinition = LeaveDefinition;
// One node waiting to be judged, with what its definition passes down. Names in it are looked up
// in scope, references without a sheet prefix fall on current_sheet, and a definition it names is
// entered at level + 1. The level counts names followed, not nesting in the tree.
struct ClassifyNode {
    const Expression* node = nullptr; ///< in a tree of the parse cache
    std::string_view text;            ///< the definition's formula text, owned by the workbook
    workbook::DefinedNameScope scope = workbook::workbook_scope;
    std::optional<std::uint64_t> current_sheet;
    std::uint64_t level = 1;
};
enum class CombineOperation : std::uint8_t { Union, Intersection, Range };
struct Combine {
    CombineOperation operation = CombineOperation::Union;
    std::string_view text;
};
using ClassifyTask = std::variant<ClassifyDefinition, FinishDefinition, ClassifyNode, Combine>;

/// What a node is to a constant: a literal, a value operator whose operands
/// are looked at, or anything else (no constant).
enum class ConstantPart : std::uint8_t { Literal, Operator, Other };
// Used by constant_scan for the nodes below its root. An operator decides nothing by itself and is
// opened to its operands, while a kind that ends in on_other stops the scan.
struct ConstantPartQuestion : SyntaxNodeQuestion<ConstantPartQuestion, ConstantPart> {
    ConstantPart on_number(const Expression&) { return ConstantPart::Literal; }
    ConstantPart on_text(const Expression&) { return ConstantPart::Literal; }
    ConstantPart on_boolean(const Expression&) { return ConstantPart::Literal; }
    ConstantPart on_error(const Expression&) { return ConstantPart::Literal; }
    ConstantPart on_unary(const Expression&) { return ConstantPart::Operator; }
    ConstantPart on_parenthesized(const Expression&) { return ConstantPart::Operator; }
    ConstantPart on_binary(const Expression&) { return ConstantPart::Operator; }
    ConstantPart on_array(const Expression&) { return ConstantPart::Operator; }
    ConstantPart on_other(const Expression&) { return ConstantPart::Other; }
};

using Failure = DefinedNameAnalysisError;
using Step = std::expected<void, Failure>;
using AreaList = std::vector<ReferenceArea>;
using OptionalAreas = std::optional<AreaList>;

Classification unsupported(UnsupportedReason reason, std::optional<std::string> detail = std::nullopt)
{
    return Classification{Classification::Unsupported{reason, std::move(detail)}};
}
Classification invalid(InvalidReason reason, std::optional<std::string> detail = std::nullopt)
{
    return Classification{Classification::Invalid{reason, std::move(detail)}};
}
// An absent list is kept apart from an empty one: as an operand it leads to the Ref error, while
// two empty lists intersect to an empty list.
Classification references(OptionalAreas areas)
{
    return Classification{Classification::References{std::move(areas)}};
}

// Order and duplicates are kept, so A1 joined with A1 stays two areas.
std::expected<OptionalAreas, FormulaError> union_areas(const OptionalAreas& left, const OptionalAreas& right)
{
    if (!left || !right)
        return std::unexpected(FormulaError::Ref);
    AreaList areas;
    areas.reserve(left->size() + right->size());
    areas.insert(areas.end(), left->begin(), left->end());
    areas.insert(areas.end(), right->begin(), right->end());
    return areas;
}

// Checks the operands and returns the number of pairs intersect_areas will compare, so that the
// cost is charged before the work starts: 3 areas against 4 give 12. The order of the checks
// matters, as front() may be read only once both lists are known to be present and not empty.
std::expected<std::uint64_t, FormulaError> intersection_work(const OptionalAreas& left, const OptionalAreas& right)
{
    if (!left || !right)
        return std::unexpected(FormulaError::Ref);
    auto spans_sheets = [](const ReferenceArea& area) { return area.span.is_range; };
    if (std::any_of(left->begin(), left->end(), spans_sheets) || std::any_of(right->begin(), right->end(), spans_sheets))
        return std::unexpected(FormulaError::Value);
    if (left->empty() != right->empty())
        return std::unexpected(FormulaError::Value);
    if (!left->empty() && left->front().sheet() != right->front().sheet())
        return std::unexpected(FormulaError::Value);
    std::uint64_t work = 0;
    // A product beyond 64 bits counts as over the limit instead of wrapping to a small number that
    // would pass.
    if (__builtin_mul_overflow(std::uint64_t{left->size()}, std::uint64_t{right->size()}, &work))
        return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
    return work;
}

// Both lists must be present, since they are dereferenced unchecked; operate calls
// intersection_work first, which turns absent ones away.
std::expected<OptionalAreas, FormulaError> intersect_areas(const OptionalAreas& left, const OptionalAreas& right,
                                                           std::uint64_t max_areas, const CancellationPoll& cancellation)
{
    AreaList result;
    for (const ReferenceArea& a : *left) {
        for (const ReferenceArea& b : *right) {
            // Cancellation borrows the error of a spent iteration limit;
            // classification_from_formula_error tells the two apart by asking the cancellation
            // again.
            if (cancellation.is_cancelled())
                return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
            // intersection_work compares only the first area of each side, so later ones may still
            // lie on different sheets.
            if (a.sheet() != b.sheet())
                continue;
            // The overlap runs from the larger start to the smaller end on both axes: A1:C5 with
            // B3:D9 gives rows 3 to 5 and columns 2 to 3, that is B3:C5. A start past its end
            // means no overlap.
            const std::uint32_t first_row = std::max(a.first_row, b.first_row);
            const std::uint32_t last_row = std::min(a.last_row, b.last_row);
            const std::uint32_t first_column = std::max(a.first_column, b.first_column);
            const std::uint32_t last_column = std::min(a.last_column, b.last_column);
            if (first_row > last_row || first_column > last_column)
                continue;
            const bool whole_column = a.whole_column && b.whole_column && first_row == 1 && last_row == max_sheet_rows;
            result.push_back(
                ReferenceArea::single_sheet(a.sheet(), first_row, first_column, last_row, last_column, whole_column));
            // Tested after the append, so exactly max_areas results pass and one more fails.
            if (result.size() > max_areas)
                return std::unexpected(resource_limit_error(LimitKind::ReferenceAreas));
        }
    }
    return result;
}

// The workbook and locator of an external reference's book text: "path[Book.xlsx]" or "Book.xlsx".
void split_book_text(const std::string& book, std::string& workbook_name, std::optional<std::string>& locator)
{
    // The length test keeps size() - 2 from wrapping. In path[Book.xlsx], 15 characters with the
    // bracket at 4, the name is the 9 characters from 5 and the locator is path. A bracket at 0
    // leaves no locator, and text without a closing bracket at its end is taken whole as the
    // workbook name.
    if (book.size() >= 2 && book.back() == ']') {
        const std::size_t open = book.rfind('[', book.size() - 2);
        if (open != std::string::npos) {
            workbook_name = book.substr(open + 1, book.size() - open - 2);
            if (open > 0)
                locator = book.substr(0, open);
            return;
        }
    }
    workbook_name = book;
}

Classification external_classification(const ExternalReference& reference)
{
    Classification::External external;
    split_book_text(reference.book, external.workbook, external.locator);
    external.sheet = reference.sheet;
    external.sheet_end = reference.last_sheet;
    if (const auto* a1 = std::get_if<A1Reference>(&reference.target)) {
        external.target_kind = ExternalTargetKind::Reference;
        write_a1_reference(nullptr, *a1, external.target_text);
    } else if (const auto* name = std::get_if<ExternalNameTarget>(&reference.target)) {
        external.target_kind = ExternalTargetKind::DefinedName;
        external.target_text = name->name;
    } else {
        external.target_kind = ExternalTargetKind::StructuredReference;
        write_structured_reference(std::get<StructuredReference>(reference.target), external.target_text);
    }
    return Classification{std::move(external)};
}

/// Of two classifications, the first in the rank of `Kinds` to hold one of
/// them, the left before the right at each rank; null when neither does.
template <typename... Kinds>
Classification* first_by_rank(Classification& left, Classification& right)
{
    // The comma fold runs take once per kind from left to right and the first hit blocks the rest,
    // so the order of the template arguments is the rank. With External before Invalid, an Invalid
    // left and an External right give the right.
    Classification* found = nullptr;
    auto take = [&]<typename Kind>() {
        if (!found && std::holds_alternative<Kind>(left.value))
            found = &left;
        else if (!found && std::holds_alternative<Kind>(right.value))
            found = &right;
    };
    (take.template operator()<Kinds>(), ...);
    return found;
}

// Works as a stack machine: tasks wait on m_tasks, finished classifications on m_results. A node's
// handler pushes one result or tasks that together end in one, and Combine turns two into one,
// which leaves exactly one at the end. Long chains of names and nested reference operators
// therefore grow these vectors and not the native stack.
class Classifier : public SyntaxWalker<Classifier, Step> {
public:
    explicit Classifier(DefinedNameAnalyzer& analyzer)
        : m_analyzer(analyzer)
        , m_workbook(*analyzer.workbook)
    {
    }

    std::expected<Classification, Failure> run(std::optional<std::uint64_t> current_sheet, std::size_t definition,
                                               std::uint64_t level)
    {
        m_tasks.push_back(ClassifyDefinition{current_sheet, definition, level});
        while (!m_tasks.empty()) {
            // Moved out before its step runs, because the step may push to m_tasks and so move the
            // storage.
            ClassifyTask task = std::move(m_tasks.back());
            m_tasks.pop_back();
            if (m_analyzer.cancellation.is_cancelled())
                return std::unexpected(analysis_cancelled());
            BX_TRY(std::visit([this](auto& value) { return step(value); }, task));
        }
        assert(m_results.size() == 1 && "the classification ends with exactly one result");
        return std::move(m_results.back());
    }

private:
    Step step(ClassifyDefinition& task)
    {
        const DefinitionKey key{task.definition, task.current_sheet};
        // This comes ahead of the depth check, so a definition already classified is accepted at
        // whatever level it is named.
        if (auto memoised = m_analyzer.memo.find(key); memoised != m_analyzer.memo.end()) {
            m_results.push_back(memoised->second);
            return {};
        }
        BX_TRY(check_analysis_limit(m_analyzer, AnalysisLimit::max_name_chain_depth, task.level));
        const workbook::DefinedName& definition = m_workbook.defined_names[task.definition];
        // A key still in classifying lies on the path that led here. With A defined as B and B as
        // A, the second entry into A fails the insert and gives CircularReference with the name A.
        // The sheet is part of the key, so the same definition seen from another sheet is not yet
        // a circle. No FinishDefinition is pushed, because the entry belongs to the outer visit.
        if (!m_analyzer.classifying.insert(key).second) {
            m_results.push_back(invalid(InvalidReason::CircularReference, definition.name));
            return {};
        }
        auto parsed = BX_TRY(parse_definition(m_analyzer, task.definition));
        // No FinishDefinition follows on this path, so the key is erased here; left in, the next
        // mention of the definition would be taken for a circle.
        if (auto* problem = std::get_if<Classification::Invalid>(&parsed)) {
            m_analyzer.classifying.erase(key);
            m_results.push_back(Classification{std::move(*problem)});
            return {};
        }
        // Pushed below the node, so it runs only after the node and all tasks that come from it
        // have left their one result. The node pointer outlives parsed because the parse cache
        // holds the same shared tree.
        m_tasks.push_back(FinishDefinition{key});
        m_tasks.push_back(ClassifyNode{&std::get<ParsedFormula>(parsed).expression(), definition.formula.view(),
                                       definition.scope, task.current_sheet, task.level});
        return {};
    }

    Step step(FinishDefinition& task)
    {
        assert(!m_results.empty() && "a finished definition leaves its result");
        // The result is copied and stays on m_results for whoever named the definition. In N,N the
        // second N is then answered from memo.
        m_analyzer.memo.insert_or_assign(task.key, m_results.back());
        m_analyzer.classifying.erase(task.key);
        return {};
    }

    Step step(ClassifyNode& task)
    {
        if (m_analyzer.cancellation.is_cancelled())
            return std::unexpected(analysis_cancelled());
        BX_TRY(charge_scan_nodes(m_analyzer, 1));
        // This is the formula of the whole definition, so a result from deep in the tree carries
        // the full text and not that of its node.
        const std::string text(task.text);
        return dispatch(*task.node, task, text);
    }

    friend class SyntaxWalker<Classifier, Step>;

    Step on_parenthesized(const Expression& node, ClassifyNode& task, const std::string&)
    {
        push_node(task, operand_of(node));
        return {};
    }
    // Tasks are pushed in reverse of the order they run in: left is on top and is finished with
    // all it gives rise to before right starts, and Combine then finds both results on top.
    Step combine_operands(CombineOperation operation, const Expression& node, ClassifyNode& task)
    {
        m_tasks.push_back(Combine{operation, task.text});
        push_node(task, right_of(node));
        push_node(task, left_of(node));
        return {};
    }
    Step on_union(const Expression& node, ClassifyNode& task, const std::string&)
    {
        return combine_operands(CombineOperation::Union, node, task);
    }
    Step on_intersection(const Expression& node, ClassifyNode& task, const std::string&)
    {
        return combine_operands(CombineOperation::Intersection, node, task);
    }
    Step on_range(const Expression& node, ClassifyNode& task, const std::string&)
    {
        return combine_operands(CombineOperation::Range, node, task);
    }
    // The size of a spill comes from calculated values, so the result is Dynamic whatever the
    // operand is.
    Step on_spill(const Expression&, ClassifyNode&, const std::string& text)
    {
        m_results.push_back(Classification{Classification::Dynamic{DynamicKind::Spill, text}});
        return {};
    }
    // Literals and the value operators over them may be a constant.
    Step constant_rule(const Expression& node, const std::string& text)
    {
        auto result = BX_TRY(constant_scan(node, text));
        m_results.push_back(std::move(result));
        return {};
    }
    Step on_number(const Expression& node, ClassifyNode&, const std::string& text) { return constant_rule(node, text); }
    Step on_text(const Expression& node, ClassifyNode&, const std::string& text) { return constant_rule(node, text); }
    Step on_boolean(const Expression& node, ClassifyNode&, const std::string& text) { return constant_rule(node, text); }
    Step on_error(const Expression& node, ClassifyNode&, const std::string& text) { return constant_rule(node, text); }
    Step on_unary(const Expression& node, ClassifyNode&, const std::string& text) { return constant_rule(node, text); }
    Step on_binary(const Expression& node, ClassifyNode&, const std::string& text) { return constant_rule(node, text); }
    Step on_array(const Expression& node, ClassifyNode&, const std::string& text) { return constant_rule(node, text); }
    Step non_reference(const std::string& text)
    {
        m_results.push_back(unsupported(UnsupportedReason::NonReferenceExpression, text));
        return {};
    }
    Step on_implicit_intersection(const Expression&, ClassifyNode&, const std::string& text)
    {
        return non_reference(text);
    }
    Step on_apply(const Expression&, ClassifyNode&, const std::string& text) { return non_reference(text); }
    Step on_missing_argument(const Expression&, ClassifyNode&, const std::string& text) { return non_reference(text); }
    Step on_reference(const Expression& node, ClassifyNode& task, const std::string&)
    {
        m_results.push_back(reference_rule(task, node));
        return {};
    }
    Step on_structured_reference(const Expression& node, ClassifyNode& task, const std::string&)
    {
        m_results.push_back(structured_rule(task, node));
        return {};
    }
    Step on_external_reference(const Expression& node, ClassifyNode&, const std::string&)
    {
        m_results.push_back(external_classification(*node.get_if<Expression::ExternalReference>()->reference));
        return {};
    }
    // This may push a definition to follow instead of a result; the result then comes from that
    // definition.
    Step on_qualified_name(const Expression& node, ClassifyNode& task, const std::string&)
    {
        qualified_name_rule(task, node);
        return {};
    }
    Step on_name(const Expression& node, ClassifyNode& task, const std::string&)
    {
        name_rule(task, node.get_if<Expression::Name>()->name, NameForm::Name);
        return {};
    }
    Step on_function_reference(const Expression& node, ClassifyNode& task, const std::string&)
    {
        name_rule(task, node.get_if<Expression::FunctionReference>()->name, NameForm::FunctionValue);
        return {};
    }
    Step on_call(const Expression& node, ClassifyNode& task, const std::string& text)
    {
        m_results.push_back(call_rule(task, node.get_if<Expression::FunctionCall>()->name, text));
        return {};
    }

    Step step(Combine& task)
    {
        assert(m_results.size() >= 2 && "a combine task has both operands' results");
        // The right operand ran last and so lies on top. Swapping the two would change the order
        // of a union's areas and the choice between results of equal rank.
        Classification right = std::move(m_results.back());
        m_results.pop_back();
        Classification left = std::move(m_results.back());
        m_results.pop_back();
        auto result = BX_TRY(combine(task, std::move(left), std::move(right)));
        m_results.push_back(std::move(result));
        return {};
    }

    void push_node(const ClassifyNode& task, const Expression& node)
    {
        m_tasks.push_back(ClassifyNode{&node, task.text, task.scope, task.current_sheet, task.level});
    }

    // Walks down with its own stack and gives Constant when only literals lie beneath the value
    // operators. For -(1+2) it opens the minus, the parentheses and the sum and passes both
    // numbers; in 1+A1 it stops at A1. A root that is itself a literal has no children and is
    // Constant at once.
    std::expected<Classification, Failure> constant_scan(const Expression& root, const std::string& text)
    {
        std::vector<const Expression*> stack;
        auto push_children = [&stack](const Expression& node) {
            if (const auto* unary = node.get_if<Expression::Unary>())
                stack.push_back(unary->operand.get());
            else if (const auto* parenthesized = node.get_if<Expression::Parenthesized>())
                stack.push_back(parenthesized->operand.get());
            else if (const auto* binary = node.get_if<Expression::Binary>()) {
                stack.push_back(binary->right.get());
                stack.push_back(binary->left.get());
            } else if (const auto* array = node.get_if<Expression::Array>()) {
                for (const auto& row : array->rows)
                    for (const Expression& element : row)
                        stack.push_back(&element);
            }
        };
        // The ClassifyNode step has already charged the root, so only the nodes below it are
        // charged here: four for -(1+2).
        push_children(root);
        while (!stack.empty()) {
            const Expression* node = stack.back();
            stack.pop_back();
            BX_TRY(charge_scan_nodes(m_analyzer, 1));
            switch (ConstantPartQuestion().dispatch(*node)) {
            case ConstantPart::Literal: break;
            case ConstantPart::Operator: push_children(*node); break;
            case ConstantPart::Other: return unsupported(UnsupportedReason::NonReferenceExpression, text);
            }
        }
        return Classification{Classification::Constant{text}};
    }

    Classification reference_rule(const ClassifyNode& task, const Expression& node)
    {
        const ReferenceSyntax reference = reference_of(node);
        auto sheet = reference_sheet(m_workbook, reference, task.current_sheet);
        // UnknownSheet arises only from a prefix, so first_sheet can be read there. With neither
        // prefix nor current sheet, the reference depends on where the name is used, which makes
        // it ContextDependent and not invalid.
        if (!sheet)
            return sheet.error() == ReferenceSheetMiss::UnknownSheet
                       ? invalid(InvalidReason::InvalidReference, *reference.first_sheet)
                       : unsupported(UnsupportedReason::ContextDependent);
        auto area = resolve_reference_area(m_analyzer.workbook, *sheet, reference);
        if (!area)
            return invalid(InvalidReason::InvalidReference, reference.first_sheet);
        return references(AreaList{*area});
    }

    Classification structured_rule(const ClassifyNode& task, const Expression& node)
    {
        const StructuredReference& reference = *node.get_if<Expression::StructuredReference>()->reference;
        const bool this_row =
            std::find(reference.items.begin(), reference.items.end(), StructuredItem::ThisRow) != reference.items.end();
        // Without a table name the reference means the table around the formula's cell, and a
        // this-row item means that cell's row; a definition has no cell to supply either.
        if (!reference.table_name || this_row)
            return unsupported(UnsupportedReason::ContextDependent);
        auto resolved =
            resolve_structured_reference(m_workbook, FormulaPosition{task.current_sheet.value_or(0), 1, 1}, reference);
        if (!resolved)
            return invalid(InvalidReason::InvalidReference, std::string(formula_error_text(resolved.error())));
        return references(std::move(*resolved));
    }

    void qualified_name_rule(const ClassifyNode& task, const Expression& node)
    {
        const auto& qualified = *node.get_if<Expression::QualifiedName>();
        if (qualified.prefix->last_sheet) {
            m_results.push_back(
                unsupported(UnsupportedReason::UnsupportedExpression, sheet_range_text(*qualified.prefix).value_or("")));
            return;
        }
        auto sheet = workbook::sheet_index_by_name(m_workbook, qualified.prefix->sheet);
        if (!sheet) {
            m_results.push_back(invalid(InvalidReason::InvalidReference, qualified.prefix->sheet));
            return;
        }
        // The definition is then followed as seen from the named sheet: Sheet2!N makes an
        // unprefixed A1 inside N mean Sheet2!A1, whatever the current sheet was.
        auto definition = find_name_in_sheet_scope(m_workbook, scope_of_sheet(m_workbook, *sheet), qualified.name);
        if (!definition) {
            m_results.push_back(invalid(InvalidReason::UnresolvedName, qualified.name));
            return;
        }
        m_tasks.push_back(ClassifyDefinition{*sheet, *definition, task.level + 1});
    }

    // A name written as a value, or a function name written as a value.
    enum class NameForm : bool { Name, FunctionValue };

    void name_rule(const ClassifyNode& task, std::string_view name, NameForm form)
    {
        // The lookup uses the scope of the definition being read, not the current sheet, so a
        // workbook-level definition does not pick up a sheet's own name. The current sheet is
        // handed on unchanged, and with it the meaning of unprefixed references.
        if (auto definition = find_name_in_sheet_scope(m_workbook, task.scope, name)) {
            m_tasks.push_back(ClassifyDefinition{task.current_sheet, *definition, task.level + 1});
            return;
        }
        if (form == NameForm::FunctionValue)
            m_results.push_back(unsupported(UnsupportedReason::NonReferenceExpression, std::string(task.text)));
        else
            m_results.push_back(invalid(InvalidReason::UnresolvedName, std::string(name)));
    }

    Classification call_rule(const ClassifyNode& task, std::string_view name, const std::string& text)
    {
        // A defined name hides a built-in of the same name, and its definition is not followed to
        // see what the call returns.
        if (find_name_in_sheet_scope(m_workbook, task.scope, name))
            return unsupported(UnsupportedReason::NonReferenceExpression, text);
        // Where such a function points is known only once it is calculated, so it is Dynamic:
        // Offset when the behaviour names that producer, otherwise Indirect. Its arguments are not
        // visited.
        const ReferenceBehaviour behaviour = function_reference_behaviour(name);
        if (behaviour.tag == ReferenceBehaviourTag::ProducesReference)
            return Classification{Classification::Dynamic{
                behaviour.produces(ReferenceProducer::Offset) ? DynamicKind::Offset : DynamicKind::Indirect, text}};
        const FunctionDescriptor* function = lookup_function(name);
        // LET and INDEX can give a reference or a plain value depending on their arguments.
        if (function != nullptr && (function->is_let() || function->is(CoreFunction::Index)))
            return unsupported(UnsupportedReason::ContextDependent, text);
        return unsupported(UnsupportedReason::NonReferenceExpression, text);
    }

    std::expected<Classification, Failure> combine(const Combine& task, Classification left, Classification right)
    {
        const std::string text(task.text);
        auto* left_references = std::get_if<Classification::References>(&left.value);
        auto* right_references = std::get_if<Classification::References>(&right.value);
        auto* left_dynamic = std::get_if<Classification::Dynamic>(&left.value);
        auto* right_dynamic = std::get_if<Classification::Dynamic>(&right.value);
        // Only two known references are computed now. One Dynamic side beside a reference passes
        // on its kind, so A1:OFFSET(B1,1,0) is Dynamic Offset with the full text; two Dynamic
        // sides are Mixed even when their kinds agree.
        if (left_references && right_references)
            return operate(task.operation, *left_references, *right_references);
        if (left_references && right_dynamic)
            return Classification{Classification::Dynamic{right_dynamic->kind, text}};
        if (left_dynamic && right_references)
            return Classification{Classification::Dynamic{left_dynamic->kind, text}};
        if (left_dynamic && right_dynamic)
            return Classification{Classification::Dynamic{DynamicKind::Mixed, text}};
        // An external target outranks an invalid part, which outranks an unsupported one.
        if (Classification* ranked = first_by_rank<Classification::External, Classification::Invalid,
                                                   Classification::Unsupported>(left, right))
            return std::move(*ranked);
        // What is left has a Constant on at least one side and nothing ranked on the other, such
        // as a number joined with A1.
        return invalid(InvalidReason::InvalidReference, "#VALUE!");
    }

    /// The combined areas as references, or what their formula error makes of
    /// the classification.
    std::expected<Classification, Failure> references_from(std::expected<OptionalAreas, FormulaError> areas) const
    {
        if (!areas)
            return classification_from_formula_error(m_analyzer, areas.error());
        return references(std::move(*areas));
    }

    std::expected<Classification, Failure> operate(CombineOperation operation, const Classification::References& left,
                                                   const Classification::References& right)
    {
        const std::uint64_t max_areas = m_analyzer.limits().max_reference_areas;
        switch (operation) {
        case CombineOperation::Union: {
            // The count is checked before any area is copied: 3 and 2 areas count as 5. An absent
            // side counts as 0 and becomes the Ref error in union_areas. A sum past 64 bits is
            // pinned to the maximum so that it does not wrap below the limit.
            std::uint64_t count = right.areas ? right.areas->size() : 0;
            if (left.areas && __builtin_add_overflow(count, std::uint64_t{left.areas->size()}, &count))
                count = UINT64_MAX;
            if (count > max_areas)
                return std::unexpected(analysis_limit_error(AnalysisLimitKind::ReferenceAreas));
            return references_from(union_areas(left.areas, right.areas));
        }
        case CombineOperation::Intersection: {
            auto work = intersection_work(left.areas, right.areas);
            if (!work)
                return classification_from_formula_error(m_analyzer, work.error());
            if (m_analyzer.cancellation.is_cancelled())
                return std::unexpected(analysis_cancelled());
            // The work adds up over the intersections of the analysis: after 100 pairs, 3 areas
            // against 4 bring the total to 112, and the limit is held against that. The total is
            // stored only once it has passed.
            std::uint64_t total = 0;
            if (__builtin_add_overflow(m_analyzer.intersection_work_total, *work, &total)
                || !m_analyzer.limits().within(LimitKind::FunctionIterations, total))
                return std::unexpected(analysis_limit_error(AnalysisLimitKind::FunctionIterations));
            m_analyzer.intersection_work_total = total;
            return references_from(intersect_areas(left.areas, right.areas, max_areas, m_analyzer.cancellation));
        }
        case CombineOperation::Range: {
            // Both operands merge into a single area, so no area count is checked here.
            auto area = range_between_references(left.areas, right.areas);
            if (!area)
                return classification_from_formula_error(m_analyzer, area.error());
            return references(AreaList{*area});
        }
        }
        return invalid(InvalidReason::InvalidReference, "#VALUE!");
    }

    DefinedNameAnalyzer& m_analyzer;
    // Taken from the analyzer's pointer, which must not be null. The text views in the tasks point
    // into this model, so it has to outlive them.
    const workbook::WorkbookModel& m_workbook;
    std::vector<ClassifyTask> m_tasks;
    std::vector<Classification> m_results;
};

} // namespace

std::expected<Classification, DefinedNameAnalysisError>
classify_definition(DefinedNameAnalyzer& analyzer, std::optional<std::uint64_t> current_sheet, std::size_t definition,
                    std::uint64_t level)
{
    // The stacks are new for each call, while memo, the scan budget and the intersection total
    // live in the analyzer and carry over to the next call on it.
    Classifier classifier(analyzer);
    return classifier.run(current_sheet, definition, level);
}

} // namespace brindlex::calculation
