// Tree-level call checks over the function catalog.
#include "brindlex/calculation/functions/syntax_queries.h"

#include "brindlex/calculation/functions/argument_forms.h"
#include "brindlex/calculation/functions/registry.h"
#include "brindlex/calculation/scope.h"

#include <string>

namespace brindlex::calculation {

namespace {

// Checks calls by looking at their argument nodes, without evaluating anything. A call must pass
// the catalog lookup and count, then the argument forms of its catalog row, and last the binding
// rules of LET and LAMBDA. The LAMBDA rule is tested by building its signature and dropping it.
constexpr std::size_t max_lambda_arguments = 254; // 253 parameters and the body

bool is_let(const FunctionFamilyIndex& family)
{
    // The literal is the function's number inside the Lambda family and must follow that numbering
    // if it changes.
    return family.family == FunctionFamily::Lambda && family.index == 4;
}

bool is_lambda(const FunctionFamilyIndex& family)
{
    return family.family == FunctionFamily::Lambda && family.index == 3;
}

} // namespace

std::optional<LambdaSignature> lambda_signature(std::span<const Expression> arguments)
{
    if (arguments.empty() || arguments.size() > max_lambda_arguments)
        return std::nullopt;
    LambdaSignature signature;
    signature.parameters.reserve(arguments.size() - 1);
    // The last argument is the body and need not be a name; a single argument gives a body without
    // parameters.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        const auto* name = arguments[i].get_if<Expression::Name>();
        if (!name)
            return std::nullopt;
        signature.parameters.push_back(name->name);
    }
    signature.body = &arguments.back();
    return signature;
}

bool call_is_well_formed(std::string_view name, std::span<const Expression> arguments, std::uint64_t count,
                         std::uint64_t max_let_bindings)
{
    const FunctionDescriptor* descriptor = lookup_function(name);
    if (!descriptor || count != arguments.size())
        return false;
    // Positions index the arguments directly, which holds because the count was matched to their
    // number above.
    auto form_of = [&](std::uint64_t position) {
        const Expression& argument = arguments[position];
        if (argument.kind() == ExpressionKind::MissingArgument)
            return ArgumentForm::Empty;
        if (argument.kind() == ExpressionKind::Name)
            return ArgumentForm::BareName;
        return ArgumentForm::Other;
    };
    if (!argument_forms_fit(*descriptor, count, form_of))
        return false;
    FunctionFamilyIndex family = function_family_index(name);
    if (is_let(family)) {
        // Five arguments are two pairs and the body. Testing zero first keeps count - 1 from
        // wrapping.
        if (count == 0 || (count - 1) / 2 > max_let_bindings)
            return false;
        std::vector<std::string> keys;
        // Names stand at the even positions before the body: 0 and 2 of five arguments. They are
        // compared in normalized form, so differently written names with the same key count as
        // duplicates.
        for (std::uint64_t position = 0; position + 1 < count; position += 2) {
            const auto* binding = arguments[position].get_if<Expression::Name>();
            if (!binding)
                return false;
            std::string key = normalize_binding_name(binding->name);
            for (const auto& existing : keys) {
                if (existing == key)
                    return false;
            }
            keys.push_back(std::move(key));
        }
    }
    if (is_lambda(family) && !lambda_signature(arguments))
        return false;
    return true;
}

Expression expression_switch(const Expression& expression)
{
    return expression;
}

} // namespace brindlex::calculation
