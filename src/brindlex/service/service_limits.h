// The service layer's own bounds, in their fixed order, with their values: the
// page of a range read and the text and nesting of an edit batch. No caller
// sets them; every reader compares against the one record of defaults.
#pragma once

#include "brindlex/common/limit_list.h"
#include "brindlex/workbook/read_limits.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brindlex::service {

// The one list of the service limits, in field order: X(field and name,
// default, why the default is that value, what it protects against).
#define BX_SERVICE_LIMITS(X)                                                                                          \
    X(max_page_size, 10000, "", "a page of countless cells at once (read the rest with offset)")                      \
    X(max_edit_batch_nesting, 127, "",                                                                                \
      "a batch nested past the end of its readers' stacks (the text's or the Python list's): arrays and objects, "    \
      "the envelope counting as the first")                                                                           \
    X(max_edit_batch_text_bytes, workbook::default_max_package_bytes,                                                 \
      "the archive bound: a batch carries no more than a package", "an edit batch text exhausting memory")

// ServiceLimit, one service limit in field order; service_limit_count;
// ServiceLimits, the record of them; service_limit_name(ServiceLimit), the
// matching field name, and service_limit_reason(ServiceLimit), what the limit
// protects against.
BX_DEFINE_LIMIT_FAMILY(ServiceLimits, ServiceLimit, BX_SERVICE_LIMITS, service_limit_count, service_limit_name,
                       service_limit_reason)

inline constexpr ServiceLimits service_limits{};

/// The page size of a range read that asks none (limit 0).
inline constexpr std::uint32_t default_page_size = 1000;

} // namespace brindlex::service
