// The fixed names of the package format that the reader and the writers both
// speak: namespaces, relationship types and content types, each spelled once.
#pragma once

#include <string_view>

namespace brindlex::xlsx {

// Namespaces.
inline constexpr std::string_view spreadsheetml_namespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// The strict counterpart of the namespace above: another host and no year, so neither can be
// derived from the other by a prefix change.
inline constexpr std::string_view spreadsheetml_strict_main_namespace = "http://purl.oclc.org/ooxml/spreadsheetml/main";
// Has no final slash, unlike office_relationship_type_base, which is otherwise the same text. The
// two are not interchangeable: a type name joined to this one would lack its separator.
inline constexpr std::string_view office_relationships_namespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view office_relationships_strict_namespace =
    "http://purl.oclc.org/ooxml/officeDocument/relationships";
// Differs from office_relationships_namespace in its path, "package" in place of "officeDocument".
inline constexpr std::string_view package_relationships_namespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view content_types_namespace =
    "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view dynamic_array_namespace =
    "http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray";

// Relationship types: the two bases of the office-document types, then the full types.
inline constexpr std::string_view office_relationship_type_base =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// The final slash is part of the value: is_relationship_type adds the length of the type name to
// it and expects an exact fit.
inline constexpr std::string_view office_relationship_type_strict_base =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/";
// Equals the transitional base followed by "officeDocument". The package reader matches the short
// name against both bases instead, and so accepts the strict form too.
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
// Spelled in full for both forms, this one and the strict one below, so a comparison with only one
// of them misses the other.
inline constexpr std::string_view calc_chain_relationship_type =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";
inline constexpr std::string_view calc_chain_strict_relationship_type =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/calcChain";
// Lies under neither office base and is therefore compared whole; it sets has_vba_project in the
// package model.
inline constexpr std::string_view vba_project_relationship_type =
    "http://schemas.microsoft.com/office/2006/relationships/vbaProject";
// Like the international form below, it stands outside both bases; unread_sheet_kind reports
// either as "macro sheet".
inline constexpr std::string_view macro_sheet_relationship_type =
    "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet";
inline constexpr std::string_view international_macro_sheet_relationship_type =
    "http://schemas.microsoft.com/office/2006/relationships/xlIntlMacrosheet";

// Content types.
inline constexpr std::string_view relationships_content_type = "application/vnd.openxmlformats-package.relationships+xml";
// The package reader accepts this type and the macro-enabled one below for the workbook part, and
// refuses any other.
inline constexpr std::string_view workbook_content_type =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
// Sets macro_enabled in the package model. That is independent of has_vba_project, which follows a
// relationship, so the two flags can differ.
inline constexpr std::string_view macro_workbook_content_type = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
inline constexpr std::string_view shared_strings_content_type =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
inline constexpr std::string_view styles_content_type =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
// Required of every worksheet target the workbook's relationships name; one mismatch refuses the
// whole package.
inline constexpr std::string_view worksheet_content_type =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
// Checked when a worksheet's relationships are read, not when the package is opened.
inline constexpr std::string_view table_content_type =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml";
inline constexpr std::string_view sheet_metadata_content_type =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml";
inline constexpr std::string_view pivot_cache_definition_content_type =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml";
inline constexpr std::string_view chart_content_type = "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
inline constexpr std::string_view chart_ex_content_type = "application/vnd.ms-office.chartex+xml";

} // namespace brindlex::xlsx
