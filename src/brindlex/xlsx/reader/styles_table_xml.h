// The XML reading the styles and table part readers share: events of the
// package tokenizer with the part's error codes, the namespace
// scope, attribute collection under max_xml_attributes, text decoding and
// reference resolution, and the declaration and processing-instruction checks
// of table parts. Internal to those two readers.
#pragma once

#include "brindlex/xlsx/package/read_error.h"
#include "brindlex/xlsx/package/read_limits.h"
#include "brindlex/xlsx/package/xml_tokenizer.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

/// The SpreadsheetML main namespace, transitional and strict forms.
inline constexpr std::string_view spreadsheetml_main_namespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view spreadsheetml_strict_namespace = "http://purl.oclc.org/ooxml/spreadsheetml/main";

/// What travels with every call while one part is read.
struct PartReadContext {
    std::string source_id;
    ReadLimits limits;
    /// The code of malformed XML and refused structure for this part kind.
    XlsxReadErrorCode invalid_code = XlsxReadErrorCode::InvalidXml;
};

/// An error with the code and the part's source id, no detail, no cause.
[[nodiscard]] XlsxReadError part_error(const PartReadContext& context, XlsxReadErrorCode code);

/// One attribute without the namespace declarations: local name, decoded and
/// normalised value, and whether it has a prefix.
struct XmlAttribute {
    std::string_view local_name;
    std::string value;
    bool prefixed = false;
};

/// The value of the first unprefixed attribute with exactly that local name.
[[nodiscard]] std::optional<std::string_view> find_plain_attribute(std::span<const XmlAttribute> attributes,
                                                                   std::string_view name);

/// Tokenizer events of one part with its namespace scope kept in step.
class PartXmlReader {
public:
    PartXmlReader(std::string_view bytes, const PartReadContext& context);

    /// The next event; a tokenizer error becomes the part's invalid code with
    /// the syntax error as cause.
    [[nodiscard]] std::expected<XmlEvent, XlsxReadError> next();

    /// The attributes of the start or empty element just returned, declaring
    /// its namespaces. More than max_xml_attributes (declarations counted)
    /// gives "xlsx.xml_attributes_exceeded"; malformed or repeated attributes,
    /// bad values and undeclared prefixes (detail: the prefix) the invalid code.
    [[nodiscard]] std::expected<std::vector<XmlAttribute>, XlsxReadError> attributes(const XmlEvent& element);

    /// Whether the element is in `expected_namespace`; asked for the
    /// transitional main namespace it also accepts the strict form. An
    /// undeclared prefix gives the invalid code with the prefix as detail.
    [[nodiscard]] std::expected<bool, XlsxReadError> in_namespace(std::string_view qualified_name,
                                                                  std::string_view expected_namespace) const;

    /// Text or CDATA as UTF-8 with CR LF and lone CR turned into LF.
    [[nodiscard]] std::expected<std::string, XlsxReadError> text(const XmlEvent& event) const;

    /// The text of a character reference or one of the five predefined entities.
    [[nodiscard]] std::expected<std::string, XlsxReadError> reference(const XmlEvent& event) const;

private:
    const PartReadContext& m_context;
    XmlTokenizer m_tokenizer;
    XmlNamespaceScope m_scope;
    std::size_t m_open = 0;
    std::size_t m_element_depth = 0;
    std::optional<std::size_t> m_leave_depth;
};

/// The XML declaration of a table part: version "1.0" first, then at most one
/// `encoding` (a name) before at most one `standalone` ("yes" or "no").
[[nodiscard]] std::expected<void, XlsxReadError> check_xml_declaration(const XmlEvent& declaration,
                                                                       const PartReadContext& context);

/// A processing-instruction target must be an XML name other than "xml" in
/// any letter case.
[[nodiscard]] std::expected<void, XlsxReadError> check_pi_target(const XmlEvent& instruction,
                                                                 const PartReadContext& context);

} // namespace brindlex::xlsx
