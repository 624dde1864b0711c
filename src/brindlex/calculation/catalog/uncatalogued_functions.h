// The application's worksheet functions that the catalog lacks. A call of one
// has a value this engine cannot give; a call of any other unknown name is
// the error #NAME?, as the application computes and stored files cache.
#pragma once

#include <span>
#include <string_view>

namespace brindlex::calculation {

/// Whether a called name that the catalog does not have is a function of the
/// application: in any ASCII letter case, after any leading "_xlfn." and
/// "_xlws." prefixes. A name with the "_xludf." prefix (a user-defined
/// function, whose value comes from code outside the workbook's formulas)
/// counts as one too. False for catalog functions and for names of no function.
[[nodiscard]] bool is_uncatalogued_application_function(std::string_view name);

/// The listed names, upper-case and without prefixes, in byte order.
[[nodiscard]] std::span<const std::string_view> uncatalogued_function_names();

} // namespace brindlex::calculation
