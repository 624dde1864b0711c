// XML reading of the styles and table part readers over the package tokenizer.
#include "brindlex/xlsx/reader/styles_table_xml.h"

#include "brindlex/common/unicode.h"

namespace brindlex::xlsx {

namespace {

// Wraps the XML tokenizer with namespace scopes, limits and the error codes of the part being
// read. next() steps through the events and tracks depth, and attributes() has to follow it for an
// element before in_namespace(), because it is what registers that element's own namespace
// declarations. text() and reference() turn character content into UTF-8 strings. The free
// functions at the end check the XML declaration and processing-instruction targets. Failures
// become errors naming the source, most of them under the context's invalid_code.
XlsxReadError invalid(const PartReadContext& context)
{
    return part_error(context, context.invalid_code);
}

// Walks the text one decoded step at a time and stops at the first invalid one. Empty text is
// valid.
bool is_valid_utf8(std::string_view text)
{
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8Step step = decode_utf8(text, offset);
        if (!step.valid)
            return false;
        offset += step.length;
    }
    return true;
}

// The prefix as UTF-8 text, invalid bytes replaced by U+FFFD.
std::string lossy_utf8(std::string_view text)
{
    std::string result;
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8Step step = decode_utf8(text, offset);
        append_utf8(result, step.code_point);
        offset += step.length;
    }
    return result;
}

// The gaps between ranges are deliberate parts of the rule: 0xD7 and 0xF7, the multiplication and
// division signs, are not letters and stay out. The colon is accepted, so prefixed names pass too.
bool is_name_start_char(char32_t c)
{
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Adds what may follow but not begin a name: "a-1" passes, while "-a1" fails on its first
// character.
bool is_name_char(char32_t c)
{
    return is_name_start_char(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Checks the form only, not whether the encoding is known or matches the bytes: "UTF-8" passes and
// "8859-1" fails for starting with a digit. The explicit ranges keep the test ASCII and
// independent of the locale.
bool is_encoding_name(std::string_view value)
{
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (value.empty() || !letter(value.front()))
        return false;
    for (const char c : value.substr(1)) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}

} // namespace

XlsxReadError part_error(const PartReadContext& context, XlsxReadErrorCode code)
{
    return make_read_error(code, std::nullopt, context.source_id);
}

// Attributes with a bound prefix are skipped, so looking for "id" does not find "r:id". The view
// returned points into the attribute's own value and is good only as long as that stays unchanged.
std::optional<std::string_view> find_plain_attribute(std::span<const XmlAttribute> attributes, std::string_view name)
{
    for (const XmlAttribute& attribute : attributes) {
        if (!attribute.prefixed && attribute.local_name == name)
            return std::string_view(attribute.value);
    }
    return std::nullopt;
}

PartXmlReader::PartXmlReader(std::string_view bytes, const PartReadContext& context)
    : m_context(context), m_tokenizer(bytes, CommentCheck::On)
{
}

std::expected<XmlEvent, XlsxReadError> PartXmlReader::next()
{
    // The bindings of an element stay in scope until the event after its end.
    if (m_leave_depth.has_value()) {
        m_scope.leave(*m_leave_depth);
        m_leave_depth.reset();
    }
    auto event = m_tokenizer.next();
    if (!event.has_value())
        return std::unexpected(read_error_with_xml_cause(invalid(m_context), event.error().display()));
    switch (event->kind) {
    case XmlEventKind::StartElement:
        // The element's depth is the count with itself included, so the root has depth 1.
        m_element_depth = ++m_open;
        break;
    case XmlEventKind::EmptyElement:
        // There will be no end event, so m_open stays as it is and the scope is marked for leaving
        // at once. With one element open, an empty child has depth 2 and its bindings go on the
        // next call.
        m_element_depth = m_open + 1;
        m_leave_depth = m_element_depth;
        break;
    case XmlEventKind::EndElement:
        // Taken before the decrement, since the bindings to drop are those of the element now
        // closing: with two open, depth 2 is left and one stays open.
        m_leave_depth = m_open;
        if (m_open > 0)
            --m_open;
        break;
    case XmlEventKind::Text:
    case XmlEventKind::CData:
    case XmlEventKind::Comment:
    case XmlEventKind::Declaration:
    case XmlEventKind::ProcessingInstruction:
    case XmlEventKind::Doctype:
    case XmlEventKind::Reference:
    case XmlEventKind::EndOfInput:
        break;
    }
    return *event;
}

std::expected<std::vector<XmlAttribute>, XlsxReadError> PartXmlReader::attributes(const XmlEvent& element)
{
    // First pass: count, syntax, repeats and the namespace declarations, which
    // may follow the prefixed attributes they bind.
    std::vector<XmlRawAttribute> raw_attributes;
    XmlAttributeCursor cursor(element.content);
    for (std::uint64_t index = 0;; ++index) {
        auto next = cursor.next();
        if (next.has_value() && !next->has_value())
            break;
        // Comes before the error test, so an attribute past the limit reports the limit even if it
        // is malformed as well. With a limit of 2, indexes 0 and 1 pass and the third attribute is
        // refused. Namespace declarations count too. The limit also bounds the repeat search
        // below, which compares each name with all earlier ones.
        if (index >= m_context.limits.max_xml_attributes)
            return std::unexpected(part_error(m_context, XlsxReadErrorCode::XmlAttributesExceeded));
        if (!next.has_value())
            return std::unexpected(read_error_with_attr_cause(invalid(m_context), next.error().display()));
        const XmlRawAttribute raw = **next;
        for (const XmlRawAttribute& earlier : raw_attributes) {
            if (earlier.name == raw.name)
                return std::unexpected(
                    read_error_with_attr_cause(invalid(m_context), "repeated attribute " + std::string(raw.name)));
        }
        raw_attributes.push_back(raw);
        if (is_namespace_declaration(raw.name)) {
            // Bound to the element's depth, so that next() can drop the binding once the element
            // is over.
            auto declared = m_scope.declare(m_element_depth, raw.name, raw.value);
            if (!declared.has_value())
                return std::unexpected(read_error_with_xml_cause(invalid(m_context), declared.error()));
        }
    }

    std::vector<XmlAttribute> attributes;
    attributes.reserve(raw_attributes.size());
    // Second pass, with all declarations of the element in scope. The declarations themselves are
    // left out of the result.
    for (const XmlRawAttribute& raw : raw_attributes) {
        if (is_namespace_declaration(raw.name))
            continue;
        // The flag is false here and true for element names in in_namespace(), as a default
        // namespace applies to elements but not to unprefixed attributes.
        const auto resolved = m_scope.resolve(raw.name, false);
        // The name has not been checked for UTF-8 yet, so the prefix is cleaned up before it goes
        // into the error detail.
        if (resolved.resolution == XmlNamespaceScope::Resolution::UnboundPrefix)
            return std::unexpected(read_error_with_detail(invalid(m_context), lossy_utf8(resolved.prefix)));
        const std::string_view local_name = xml_local_name(raw.name);
        if (!is_valid_utf8(local_name))
            return std::unexpected(read_error_with_utf8_cause(invalid(m_context), "attribute name is not UTF-8"));
        XmlAttribute attribute;
        attribute.local_name = local_name;
        attribute.prefixed = resolved.resolution == XmlNamespaceScope::Resolution::Bound;
        if (!is_valid_utf8(raw.value))
            return std::unexpected(read_error_with_xml_cause(invalid(m_context), "attribute value is not UTF-8"));
        // Writes the unescaped value into the attribute itself. The UTF-8 check above looks at the
        // raw bytes, before any references are replaced.
        auto unescaped = unescape_xml(raw.value, true, attribute.value);
        if (!unescaped.has_value())
            return std::unexpected(read_error_with_xml_cause(invalid(m_context), unescaped.error()));
        attributes.push_back(std::move(attribute));
    }
    return attributes;
}

std::expected<bool, XlsxReadError> PartXmlReader::in_namespace(std::string_view qualified_name,
                                                               std::string_view expected_namespace) const
{
    const auto resolved = m_scope.resolve(qualified_name, true);
    switch (resolved.resolution) {
    case XmlNamespaceScope::Resolution::NoNamespace:
        // A name in no namespace is simply not a match. Only a prefix that was never declared is
        // an error.
        return false;
    case XmlNamespaceScope::Resolution::UnboundPrefix:
        return std::unexpected(read_error_with_detail(invalid(m_context), lossy_utf8(resolved.prefix)));
    case XmlNamespaceScope::Resolution::Bound:
        break;
    }
    if (resolved.namespace_name == expected_namespace)
        return true;
    // A caller asking for the main spreadsheet namespace also gets elements of the strict one.
    // Other namespaces have to match exactly.
    return expected_namespace == spreadsheetml_main_namespace &&
           resolved.namespace_name == spreadsheetml_strict_namespace;
}

std::expected<std::string, XlsxReadError> PartXmlReader::text(const XmlEvent& event) const
{
    if (!is_valid_utf8(event.content))
        return std::unexpected(read_error_with_encoding_cause(invalid(m_context), "text is not UTF-8"));
    std::string text;
    text.reserve(event.content.size());
    for (std::size_t index = 0; index < event.content.size(); ++index) {
        const char c = event.content[index];
        // Line ends become single line feeds: "a\r\nb\rc" gives "a\nb\nc". Working on bytes is
        // enough, because a carriage return never occurs inside a multi-byte UTF-8 sequence, and
        // the text can only get shorter than the space reserved.
        if (c == '\r') {
            text.push_back('\n');
            if (index + 1 < event.content.size() && event.content[index + 1] == '\n')
                ++index;
        } else {
            text.push_back(c);
        }
    }
    return text;
}

std::expected<std::string, XlsxReadError> PartXmlReader::reference(const XmlEvent& event) const
{
    std::string text;
    // Numeric references, such as "#65" for "A". Their result does not pass through text(), so a
    // carriage return written this way is not turned into a line feed.
    if (event.name.starts_with('#')) {
        auto character = parse_character_reference(event.name);
        if (!character.has_value())
            return std::unexpected(read_error_with_xml_cause(invalid(m_context), character.error()));
        append_utf8(text, *character);
        return text;
    }
    if (!is_valid_utf8(event.name))
        return std::unexpected(read_error_with_encoding_cause(invalid(m_context), "entity name is not UTF-8"));
    if (const auto predefined = predefined_entity(event.name); predefined.has_value()) {
        text.push_back(*predefined);
        return text;
    }
    // Entities other than the predefined ones are refused and never expanded. The name was checked
    // above, so it can be quoted as it is.
    return std::unexpected(read_error_with_detail(invalid(m_context), std::string(event.name)));
}

std::expected<void, XlsxReadError> check_xml_declaration(const XmlEvent& declaration, const PartReadContext& context)
{
    std::string_view content = declaration.content;
    // The content may still begin with the target, which would otherwise be read as the first
    // pseudo-attribute.
    if (content.starts_with("xml"))
        content.remove_prefix(3);
    XmlAttributeCursor cursor(content);
    bool first = true;
    bool encoding_seen = false;
    bool standalone_seen = false;
    for (;;) {
        auto next = cursor.next();
        if (!next.has_value())
            return std::unexpected(read_error_with_attr_cause(invalid(context), next.error().display()));
        if (!next->has_value())
            break;
        const XmlRawAttribute pseudo = **next;
        if (first) {
            // Version has to come first. "1.1" passes this test and is refused by the next one
            // without a cause, while "2.0" or another leading name gets the message here.
            if (pseudo.name != "version" || (pseudo.value != "1.0" && pseudo.value != "1.1"))
                return std::unexpected(read_error_with_xml_cause(invalid(context), "XML declaration has no version"));
            // Only XML 1.0 is read.
            if (pseudo.value != "1.0")
                return std::unexpected(invalid(context));
            first = false;
            continue;
        }
        // The flags enforce order as well as single use: encoding after standalone, or a second
        // encoding, falls through to the refusal.
        if (pseudo.name == "encoding" && !encoding_seen && !standalone_seen && is_encoding_name(pseudo.value)) {
            encoding_seen = true;
        } else if (pseudo.name == "standalone" && !standalone_seen &&
                   (pseudo.value == "yes" || pseudo.value == "no")) {
            standalone_seen = true;
        } else {
            return std::unexpected(invalid(context));
        }
    }
    // Still true only if the loop ended without one pseudo-attribute.
    if (first)
        return std::unexpected(read_error_with_xml_cause(invalid(context), "XML declaration has no version"));
    return {};
}

std::expected<void, XlsxReadError> check_pi_target(const XmlEvent& instruction, const PartReadContext& context)
{
    const std::string_view target = instruction.name;
    if (!is_valid_utf8(target))
        return std::unexpected(read_error_with_utf8_cause(invalid(context), "processing-instruction target is not UTF-8"));
    if (target.empty())
        return std::unexpected(invalid(context));
    // Setting bit 0x20 folds ASCII case, so "xml", "XML" and "Xml" are all refused as reserved.
    // The length test comes first, which keeps the indexes in range and lets "xml-stylesheet"
    // through.
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
        return std::unexpected(invalid(context));
    bool first = true;
    for (std::size_t offset = 0; offset < target.size();) {
        const Utf8Step step = decode_utf8(target, offset);
        // The first character follows the stricter rule and the rest the wider one. Decoding can
        // rely on the UTF-8 check made at the top.
        if (first ? !is_name_start_char(step.code_point) : !is_name_char(step.code_point))
            return std::unexpected(invalid(context));
        first = false;
        offset += step.length;
    }
    return {};
}

} // namespace brindlex::xlsx
