// The text and names of XML past the tokenizer: character and entity
// references, unescaping, and the namespace bindings in scope.
#include "brindlex/xlsx/package/xml_tokenizer.h"

#include "brindlex/common/common.h"

#include <string>
#include <string_view>

namespace brindlex::xlsx {
namespace {

// Turns the raw views cut by the tokenizer into text and resolves qualified names to namespaces.
// unescape_xml copies raw text and hands what stands between "&" and ";" to the character or
// entity lookup; a namespace value containing "&" takes the same route before it is bound.
// XmlNamespaceScope keeps its bindings as a stack: declare pushes, leave pops by depth, and
// resolve searches from the newest down. Callers must therefore leave an element's depth before
// declaring for its next sibling or for anything shallower.
constexpr std::string_view xml_namespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view xmlns_namespace = "http://www.w3.org/2000/xmlns/";
// The numbers of the fixed bindings; declarations are numbered after them.
constexpr std::uint64_t xml_binding = 1;
constexpr std::uint64_t xmlns_binding = 2;

} // namespace

std::string XmlTextError::message() const
{
    std::string text;
    switch (code) {
#define BX_XML_TEXT_ERROR_MESSAGE(variant, fixed) \
    case XmlTextErrorCode::variant: text = fixed; break;
        BX_XML_TEXT_ERRORS(BX_XML_TEXT_ERROR_MESSAGE)
#undef BX_XML_TEXT_ERROR_MESSAGE
    }
    if (code == XmlTextErrorCode::UnknownEntity)
        text += " '" + entity_name + "'";
    return text;
}

std::expected<char32_t, XmlTextError> parse_character_reference(std::string_view name)
{
    if (!name.starts_with('#') || name.size() < 2)
        return std::unexpected(XmlTextError{XmlTextErrorCode::MalformedCharacterReference, {}});
    std::string_view digits = name.substr(1);
    unsigned base = 10;
    // Only a small "x" marks hexadecimal; "#X41" stays decimal and fails at the "X".
    if (digits.starts_with('x')) {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::unexpected(XmlTextError{XmlTextErrorCode::MalformedCharacterReference, {}});
    std::uint32_t value = 0;
    for (char digit : digits) {
        unsigned digit_value;
        if (digit >= '0' && digit <= '9')
            digit_value = static_cast<unsigned>(digit - '0');
        else if (base == 16 && digit >= 'a' && digit <= 'f')
            digit_value = static_cast<unsigned>(digit - 'a' + 10);
        else if (base == 16 && digit >= 'A' && digit <= 'F')
            digit_value = static_cast<unsigned>(digit - 'A' + 10);
        else
            return std::unexpected(XmlTextError{XmlTextErrorCode::MalformedCharacterReference, {}});
        // "#x41" runs 0, 4, 4 * 16 + 1 = 65, which is "A".
        value = value * base + digit_value;
        // Testing after each digit keeps the value at or below 0x10FFFF before the next
        // multiplication, so a reference of any length cannot overflow 32 bits.
        if (value > 0x10FFFF)
            return std::unexpected(XmlTextError{XmlTextErrorCode::CharacterReferenceOutOfRange, {}});
    }
    if (!is_xml_character(value))
        return std::unexpected(XmlTextError{XmlTextErrorCode::CharacterReferenceInvalid, {}});
    return static_cast<char32_t>(value);
}

std::optional<char> predefined_entity(std::string_view name)
{
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "amp") return '&';
    if (name == "apos") return '\'';
    if (name == "quot") return '"';
    // Entities declared in a document type declaration are not looked up, so their names end here
    // too.
    return std::nullopt;
}

// Appends to out without clearing it; on an error, out keeps the text added before the bad
// reference.
std::expected<void, XmlTextError> unescape_xml(std::string_view raw, XmlWhiteSpace white_space, std::string& out)
{
    for (std::size_t i = 0; i < raw.size();) {
        char byte = raw[i];
        if (byte == '&') {
            std::size_t semicolon = raw.find(';', i + 1);
            if (semicolon == std::string_view::npos)
                return std::unexpected(XmlTextError{XmlTextErrorCode::AmpersandWithoutReference, {}});
            std::string_view name = raw.substr(i + 1, semicolon - i - 1);
            if (name.starts_with('#')) {
                auto character = parse_character_reference(name);
                if (!character)
                    return std::unexpected(std::move(character).error());
                // A referenced character skips the white space step below: "&#10;" stays a line
                // feed under Normalize, while a literal one becomes a space.
                append_utf8(out, *character);
            } else if (auto entity = predefined_entity(name)) {
                out += *entity;
            } else {
                return std::unexpected(XmlTextError{XmlTextErrorCode::UnknownEntity, std::string(name)});
            }
            i = semicolon + 1;
            continue;
        }
        if (white_space == XmlWhiteSpace::Normalize && (byte == '\t' || byte == '\n' || byte == '\r'))
            byte = ' ';
        out += byte;
        ++i;
    }
    return {};
}

std::expected<void, XmlTextError> XmlNamespaceScope::declare(std::size_t depth, std::string_view attribute_name,
                                                            std::string_view raw_value)
{
    // The name must be "xmlns" or start with "xmlns:"; dropping six characters leaves "r" of
    // "xmlns:r".
    std::string_view prefix = attribute_name == "xmlns" ? std::string_view() : attribute_name.substr(6);
    std::string value;
    if (raw_value.find('&') != std::string_view::npos) {
        auto resolved = unescape_xml(raw_value, XmlWhiteSpace::Normalize, value);
        if (!resolved)
            return std::unexpected(std::move(resolved).error());
    } else {
        value.assign(raw_value);
    }
    if (prefix == "xmlns")
        return std::unexpected(XmlTextError{XmlTextErrorCode::XmlnsPrefixDeclared, {}});
    if (prefix == "xml" && value != xml_namespace)
        return std::unexpected(XmlTextError{XmlTextErrorCode::XmlPrefixRebound, {}});
    // Comparing the resolved value catches a reserved name written with "&#47;" for "/". The
    // default namespace, whose prefix is empty, is held to this too.
    if (prefix != "xml" && (value == xml_namespace || value == xmlns_namespace))
        return std::unexpected(XmlTextError{XmlTextErrorCode::ReservedNamespaceBound, {}});
    if (!prefix.empty() && value.empty())
        return std::unexpected(XmlTextError{XmlTextErrorCode::EmptyPrefixedDeclaration, {}});
    // All checks come first, so a refused declaration leaves the scope unchanged. leave does not
    // turn the count back, so a prefix declared again gets a new number.
    m_bindings.push_back(Binding{std::string(prefix), std::move(value), depth, ++m_declarations});
    ++m_changes;
    return {};
}

bool XmlNamespaceScope::same_bindings(const XmlNamespaceScope& other) const
{
    // The numbers are left out, so scopes with different histories can match; the order of
    // bindings counts.
    return std::ranges::equal(m_bindings, other.m_bindings, [](const Binding& left, const Binding& right) {
        return left.depth == right.depth && left.prefix == right.prefix && left.namespace_name == right.namespace_name;
    });
}

void XmlNamespaceScope::leave(std::size_t depth)
{
    // With depths 1, 2, 2, 3, leave(2) pops three and stops at the 1.
    while (!m_bindings.empty() && m_bindings.back().depth >= depth) {
        m_bindings.pop_back();
        ++m_changes;
    }
}

XmlNamespaceScope::Resolved XmlNamespaceScope::resolve(std::string_view qualified_name, NameRole role) const
{
    std::size_t colon = qualified_name.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qualified_name.substr(0, colon);
    // This comes before the search, which would otherwise give an unprefixed attribute the default
    // namespace.
    if (prefix.empty() && role == NameRole::Attribute)
        return {Resolution::NoNamespace, {}, {}};
    for (auto binding = m_bindings.rbegin(); binding != m_bindings.rend(); ++binding) {
        if (binding->prefix == prefix) {
            if (binding->namespace_name.empty())
                return {Resolution::NoNamespace, {}, {}}; // xmlns="" undeclares the default
            return {Resolution::Bound, binding->namespace_name, {}, binding->number};
        }
    }
    if (prefix.empty())
        return {Resolution::NoNamespace, {}, {}};
    // Tried after the search, so an explicit declaration of "xml" answers with its own number
    // rather than the fixed one.
    if (prefix == "xml")
        return {Resolution::Bound, xml_namespace, {}, xml_binding};
    if (prefix == "xmlns")
        return {Resolution::Bound, xmlns_namespace, {}, xmlns_binding};
    return {Resolution::UnboundPrefix, {}, prefix};
}

} // namespace brindlex::xlsx
