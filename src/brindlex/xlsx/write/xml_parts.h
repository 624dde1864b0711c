// Fixed texts of package parts: the XML declaration, namespaces, content types
// and relationship types the writers put into fresh parts.
#pragma once

#include <string>
#include <string_view>

namespace brindlex::xlsx {

inline constexpr std::string_view xml_declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

inline constexpr std::string_view spreadsheetml_namespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view office_relationships_namespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view package_relationships_namespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view content_types_namespace =
    "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view dynamic_array_namespace =
    "http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray";

inline constexpr std::string_view relationships_content_type = "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr std::string_view workbook_content_type =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
inline constexpr std::string_view styles_content_type =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
inline constexpr std::string_view worksheet_content_type =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr std::string_view table_content_type =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml";
inline constexpr std::string_view sheet_metadata_content_type =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml";

inline constexpr std::string_view office_document_relationship_type =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view worksheet_relationship_type =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr std::string_view styles_relationship_type =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view sheet_metadata_relationship_type =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sheetMetadata";
inline constexpr std::string_view table_relationship_type =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/table";

inline void write_xml_declaration(std::string& out) { out += xml_declaration; }

} // namespace brindlex::xlsx
