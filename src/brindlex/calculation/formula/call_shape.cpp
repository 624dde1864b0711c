// Shape checks of calls as written and LAMBDA's signature.
#include "brindlex/calculation/formula/call_shape.h"

#include "brindlex/calculation/syntax/syntax_walker.h"

#include <algorithm>

namespace brindlex::calculation {

namespace {

// Judges a call by its syntax nodes alone, before any value exists. Each argument is reduced to a
// form the catalog knows and the forms are matched against the function's row; after that, LET's
// names and LAMBDA's parameters are turned into binding keys. Both go through
// validate_binding_name and a linear search for duplicates, so names count as distinct by key and
// not by spelling. Nothing is kept between calls.
constexpr std::size_t max_lambda_arguments = 254; // 253 parameters and the body

struct ArgumentFormQuestion : SyntaxNodeQuestion<ArgumentFormQuestion, ArgumentForm> {
    ArgumentForm on_missing_argument(const Expression&) { return ArgumentForm::Empty; }
    ArgumentForm on_name(const Expression&) { return ArgumentForm::BareName; }
    ArgumentForm on_other(const Expression&) { return ArgumentForm::Other; }
};

} // namespace

ArgumentForm form_of_node(const Expression& node)
{
    return ArgumentFormQuestion().dispatch(node);
}

bool validate_call_arguments(const FunctionDescriptor& descriptor, ArgumentList arguments)
{
    return argument_forms_fit(descriptor, arguments.size(),
        [&](std::uint64_t position) { return form_of_node(arguments[position]); });
}

bool validate_call_shape(const FunctionDescriptor& descriptor, ArgumentList arguments, std::uint64_t max_let_bindings)
{
    if (!validate_call_arguments(descriptor, arguments))
        return false;
    if (descriptor.is_let()) {
        std::size_t count = arguments.size();
        // Leaves before count - 1 below, which would wrap around for an unsigned zero.
        if (count == 0)
            return true;
        // Names and values come in pairs before the final expression: 5 arguments give (5 - 1) / 2
        // = 2 names, at positions 0 and 2. The limit is tested before a key is built.
        std::uint64_t names = (count - 1) / 2;
        if (names > max_let_bindings)
            return false;
        std::vector<std::string> keys;
        // The names stand at positions 0, 2, ..., count - 3.
        for (std::size_t position = 0; position + 3 <= count; position += 2) {
            if (node_kind(arguments[position]) != ExpressionKind::Name)
                return false;
            auto key = validate_binding_name(text_of(arguments[position]), BindingNameUse::LetName);
            if (!key || std::find(keys.begin(), keys.end(), *key) != keys.end())
                return false;
            keys.push_back(std::move(*key));
        }
        return true;
    }
    if (descriptor.is_lambda())
        return lambda_signature(arguments).has_value();
    return true;
}

std::optional<std::string> validate_binding_name(std::string_view name, BindingNameUse use)
{
    std::string key = normalize_binding_name(name);
    if (!is_valid_binding_key(key, use))
        return std::nullopt;
    return key;
}

std::optional<LambdaSignature> lambda_signature(ArgumentList arguments)
{
    std::size_t count = arguments.size();
    // A single argument is a body without parameters, which is valid.
    if (count == 0 || count > max_lambda_arguments)
        return std::nullopt;
    const Expression& body = arguments[count - 1];
    if (node_kind(body) == ExpressionKind::MissingArgument)
        return std::nullopt;
    LambdaSignature signature;
    // Points into the call's own arguments, so the signature must not outlive the syntax tree.
    signature.body = &body;
    signature.parameters.reserve(count - 1);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (node_kind(arguments[i]) != ExpressionKind::Name)
            return std::nullopt;
        auto key = validate_binding_name(text_of(arguments[i]), BindingNameUse::Parameter);
        // Compares normalised keys, so x and X are the same parameter.
        if (!key || std::find(signature.parameters.begin(), signature.parameters.end(), *key) != signature.parameters.end())
            return std::nullopt;
        signature.parameters.push_back(std::move(*key));
    }
    return signature;
}

} // namespace brindlex::calculation
