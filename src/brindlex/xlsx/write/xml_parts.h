// The XML declaration the writers put into fresh parts; the namespaces,
// content types and relationship types are the package vocabulary.
#pragma once

#include "brindlex/xlsx/package/package_vocabulary.h"

#include <string>
#include <string_view>

namespace brindlex::xlsx {

inline constexpr std::string_view xml_declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

inline void write_xml_declaration(std::string& out) { out += xml_declaration; }

} // namespace brindlex::xlsx
