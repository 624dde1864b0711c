// The one XML writer of the package writers: the XML 1.0 character rule, the
// only escaping function, and the pieces of markup that every writer of a
// fresh or rewritten part shares (declaration, attributes).
#pragma once

#include "brindlex/xlsx/package/package_vocabulary.h"
#include "brindlex/xlsx/package/xml_tokenizer.h"
#include "brindlex/xlsx/write/write_error.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

inline constexpr std::string_view xml_declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

inline void write_xml_declaration(std::string& out) { out += xml_declaration; }

/// Cell text is element text in which the characters XML 1.0 forbids (below
/// U+0020, U+FFFE, U+FFFF) are written "_xHHHH_", and a literal "_xHHHH_" as "_x005F_xHHHH_",
/// so that a reader of cell text gets the exact text back. Quoted element
/// text is element text with both quotes written as references too, as the
/// table part writes its column formulas. An escaped attribute is an attribute
/// in which every character below U+0020 (tab, line feed and carriage return
/// too) is written "_xHHHH_" and a literal "_xHHHH_" as "_x005F_xHHHH_", as the
/// application writes a table column's name.
enum class EscapeMode : std::uint8_t {
    ElementText = 0,
    Attribute = 1,
    CellText = 2,
    QuotedElementText = 3,
    EscapedAttribute = 4,
};

inline constexpr std::string_view forbidden_xml_character_detail = "cell text contains a character forbidden by XML 1.0";

/// Fails with invalid_generated_xml at the first character that XML 1.0 does
/// not allow (an invalid UTF-8 byte counts as such); the empty text passes.
[[nodiscard]] std::expected<void, XlsxWriteError> check_xml_char(std::string_view text);

/// Appends the escaped text: "&", "<", ">" and carriage return always; quotes
/// in attribute and quoted element text; tab and line feed in attribute mode
/// only. On failure nothing is appended.
[[nodiscard]] std::expected<void, XlsxWriteError> append_escaped_xml_text(std::string& out, std::string_view text,
                                                                          EscapeMode mode);
/// The same into a new text.
[[nodiscard]] std::expected<std::string, XlsxWriteError> escape_xml_text(std::string_view text, EscapeMode mode);

/// ` name="value"` with the value escaped as an attribute (or in `mode`, one
/// of the attribute modes); on failure nothing is appended.
[[nodiscard]] std::expected<void, XlsxWriteError> write_attribute(std::string& out, std::string_view name,
                                                                  std::string_view value,
                                                                  EscapeMode mode = EscapeMode::Attribute);

/// `<name`: a start tag left open for its attributes.
inline void open_tag(std::string& out, std::string_view name)
{
    out += '<';
    out += name;
}

/// ` name="value"` for a value this writer makes itself (a namespace, a
/// content type, a generated id or number), which never needs escaping.
inline void write_plain_attribute(std::string& out, std::string_view name, std::string_view value)
{
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

/// ` name="1"` or ` name="0"`.
inline void write_flag_attribute(std::string& out, std::string_view name, bool value)
{
    write_plain_attribute(out, name, value ? "1" : "0");
}

/// ` name="N"` for a count, an id or an index.
void write_number_attribute(std::string& out, std::string_view name, std::uint64_t value);

/// `</name>`.
inline void write_end_tag(std::string& out, std::string_view name)
{
    out += "</";
    out += name;
    out += '>';
}

/// ` name="raw"` for an attribute copied from a source tag: the raw value is
/// already escaped, only a double quote inside (possible under apostrophes)
/// becomes a reference so the tag stays well-formed in double quotes.
void write_kept_attribute(std::string& out, const XmlRawAttribute& attribute);

/// True for the empty text and for one whose first or last character is Unicode white space.
[[nodiscard]] bool needs_space_preserve(std::string_view text);

/// The same for a `v` element: the empty text needs nothing.
[[nodiscard]] bool needs_value_space_preserve(std::string_view text);

} // namespace brindlex::xlsx
