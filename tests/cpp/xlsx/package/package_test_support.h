// Helpers shared by the package tests: the parts they build by hand.
#pragma once

#include <string>
#include <string_view>

namespace brindlex::xlsx::testing {

/// A relationships part holding `body`, in the package relationships namespace.
inline std::string relationships_part(std::string_view body)
{
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           std::string(body) + "</Relationships>";
}

} // namespace brindlex::xlsx::testing
