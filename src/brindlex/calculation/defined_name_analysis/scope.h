// Binding names of LET and LAMBDA and what a name stands for before any
// evaluation: a binding of an enclosing LET, a defined name whose own formula
// is examined in turn, or nothing. The defined-name pre-scan relies on it.
#pragma once

#include "brindlex/calculation/defined_name_analysis/analyzer.h"
#include "brindlex/calculation/defined_name_analysis/callable_shape.h"
#include "brindlex/calculation/formula/binding_name.h"
#include "brindlex/calculation/syntax/expression.h"
#include "brindlex/workbook/workbook_model.h"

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

/// Defined-name positions along one chain of nested definitions.
using VisitedDefinitions = std::set<std::size_t>;

/// Whether the name resolves in the function catalog to LET.
[[nodiscard]] bool is_let_function_name(std::string_view name);

/// The shape of a free name: the definition in the name scope (a sheet's),
/// then in the workbook scope; Undefined when neither has it, SelfReferential when
/// it is already in `visited`, Indeterminate when it does not parse. A chain
/// deeper than max_name_chain_depth fails with "name_chain_depth"; every node
/// examined takes one unit of the scan budget ("scan_nodes").
[[nodiscard]] ShapeResult classify_name_reference(DefinedNameAnalyzer& analyzer,
                                                  std::optional<std::uint64_t> current_sheet,
                                                  workbook::DefinedNameScope scope, std::string_view name,
                                                  VisitedDefinitions& visited);

/// classify_callable_shape with classify_name_reference as resolver and LET
/// and LAMBDA read as written; the bindings are as they were on return.
[[nodiscard]] ShapeResult result_kind_with_bindings(DefinedNameAnalyzer& analyzer, const Expression& node,
                                                    std::optional<std::uint64_t> current_sheet,
                                                    workbook::DefinedNameScope scope, ShapeBindings& bindings,
                                                    VisitedDefinitions& visited);

/// One pre-scan task: a node to scan with the bindings in force. The node
/// lies in a tree of the analyzer's parse cache, which outlives every task.
struct ScanNode {
    std::optional<std::uint64_t> current_sheet;
    const Expression* node = nullptr;
    workbook::DefinedNameScope scope = workbook::workbook_scope;
    std::uint64_t level = 1;
    ShapeBindings bindings;
};

/// Pushes tasks for the binding values (each with the bindings before it) and
/// the body (with all of them), so that the first value is scanned first.
[[nodiscard]] std::expected<void, DefinedNameAnalysisError>
prescan_let_call(DefinedNameAnalyzer& analyzer, std::vector<ScanNode>& tasks, std::span<const Expression> arguments,
                 std::optional<std::uint64_t> current_sheet, workbook::DefinedNameScope scope, ShapeBindings bindings,
                 std::uint64_t level);

/// One task per node, pushed so that they are taken off in written order.
void push_scan_tasks(std::vector<ScanNode>& tasks, std::span<const Expression> nodes,
                     std::optional<std::uint64_t> current_sheet, workbook::DefinedNameScope scope,
                     const ShapeBindings& bindings, std::uint64_t level);

} // namespace brindlex::calculation
