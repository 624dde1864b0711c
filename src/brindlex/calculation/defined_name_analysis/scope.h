// Binding names of LET and LAMBDA and what a name stands for before any
// evaluation: a binding of an enclosing LET, a defined name whose own formula
// is examined in turn, or nothing. The defined-name pre-scan relies on it.
#pragma once

#include "brindlex/calculation/defined_name_analysis/analyzer.h"
#include "brindlex/calculation/runtime/binding_name.h"
#include "brindlex/calculation/syntax/expression.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

struct DefinedNameAnalyzer;

enum class CallableShapeKind : std::uint8_t {
    Unresolved = 0,    ///< neither bound nor defined
    Callable = 1,      ///< a built-in function or a LAMBDA written in place
    MaybeCallable = 2, ///< a call whose result may be a LAMBDA, or an unparsable definition
    Value = 3,         ///< never callable
    Circular = 4,      ///< the definition is already being examined further up
};

struct CallableShape {
    CallableShapeKind kind = CallableShapeKind::Unresolved;
    /// For Callable: the built-in function's name as written, or the
    /// parameter count of a LAMBDA written in place.
    std::optional<std::string> function_name;
    std::optional<std::uint64_t> parameter_count;

    [[nodiscard]] static CallableShape of(CallableShapeKind kind) { return CallableShape{kind, {}, {}}; }
    friend bool operator==(const CallableShape&, const CallableShape&) = default;
};

/// One binding in force, innermost last.
struct Binding {
    std::string key; ///< normalize_binding_name
    CallableShape shape;
    friend bool operator==(const Binding&, const Binding&) = default;
};
using Bindings = std::vector<Binding>;

/// Defined-name positions along one chain of nested definitions.
using VisitedDefinitions = std::set<std::size_t>;

using ShapeResult = std::expected<CallableShape, DefinedNameAnalysisError>;

/// What the shape analysis asks of its caller: the shape of a free name, and
/// a charge for each node it visits (a failure stops the analysis at once).
class ShapeResolver {
public:
    virtual ~ShapeResolver() = default;
    [[nodiscard]] virtual ShapeResult resolve(std::string_view name) = 0;
    [[nodiscard]] virtual std::expected<void, DefinedNameAnalysisError> charge_node() = 0;
    /// Around each nested analysis (a LET value, a callee): a failure stops
    /// the analysis before the native stack grows too deep.
    [[nodiscard]] virtual std::expected<void, DefinedNameAnalysisError> descend() { return {}; }
    virtual void ascend() {}
};

/// The shape of an expression: parentheses are looked through; names and
/// functions named as values are looked up among the bindings (innermost
/// first) and then through the resolver; a call of something callable may be
/// callable; LET gives its final argument's shape, LAMBDA with a valid
/// signature Callable. The resolver's failures are passed on unchanged.
[[nodiscard]] ShapeResult result_kind_with_scope_resolver(const Expression& node, const Bindings& bindings,
                                                          ShapeResolver& resolver);

/// Whether the name resolves in the function catalog to LET.
[[nodiscard]] bool is_let_function_name(std::string_view name);

/// The innermost binding with the name's key, or null.
[[nodiscard]] const Binding* find_binding(std::string_view name, const Bindings& bindings);

/// The shape of a free name: the definition in the name scope (a sheet's),
/// then in the workbook scope; Unresolved when neither has it, Circular when
/// it is already in `visited`, MaybeCallable when it does not parse. A chain
/// deeper than max_name_chain_depth fails with "name_chain_depth"; every node
/// examined takes one unit of the scan budget ("scan_nodes").
[[nodiscard]] ShapeResult classify_name_reference(DefinedNameAnalyzer& analyzer,
                                                  std::optional<std::uint64_t> current_sheet,
                                                  workbook::DefinedNameScope scope, std::string_view name,
                                                  VisitedDefinitions& visited);

/// result_kind_with_scope_resolver with classify_name_reference as resolver.
[[nodiscard]] ShapeResult result_kind_with_bindings(DefinedNameAnalyzer& analyzer, const Expression& node,
                                                    std::optional<std::uint64_t> current_sheet,
                                                    workbook::DefinedNameScope scope, const Bindings& bindings,
                                                    VisitedDefinitions& visited);

/// One pre-scan task: a node to scan with the bindings in force. The node
/// lies in a tree of the analyzer's parse cache, which outlives every task.
struct ScanNode {
    std::optional<std::uint64_t> current_sheet;
    const Expression* node = nullptr;
    workbook::DefinedNameScope scope = workbook::workbook_scope;
    std::uint64_t level = 1;
    Bindings bindings;
};

/// Pushes tasks for the binding values (each with the bindings before it) and
/// the body (with all of them), so that the first value is scanned first.
[[nodiscard]] std::expected<void, DefinedNameAnalysisError>
prescan_let_call(DefinedNameAnalyzer& analyzer, std::vector<ScanNode>& tasks, std::span<const Expression> arguments,
                 std::optional<std::uint64_t> current_sheet, workbook::DefinedNameScope scope, Bindings bindings,
                 std::uint64_t level);

/// One task per node, pushed so that they are taken off in written order.
void push_scan_tasks(std::vector<ScanNode>& tasks, std::span<const Expression> nodes,
                     std::optional<std::uint64_t> current_sheet, workbook::DefinedNameScope scope,
                     const Bindings& bindings, std::uint64_t level);

} // namespace brindlex::calculation
