// Where a streaming part rewrite hands its output when a later rewrite of the
// same part runs in the same stream.
#pragma once

#include "brindlex/xlsx/package/xml_tokenizer.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <string>
#include <string_view>

namespace brindlex::xlsx::detail {

class PassForward {
public:
    /// An event the earlier pass copied as it came.
    virtual void event(const XmlEvent& event) = 0;
    /// Text the earlier pass wrote itself, whole elements or start tags.
    virtual void text(std::string_view written) = 0;

protected:
    ~PassForward() = default;
};

/// A rewrite run behind an earlier one in the same stream: it is fed the
/// earlier rewrite's output event by event and then handed that output whole,
/// and gives what it gives when run alone over that output, failures included
/// (an earlier rewrite's failures come first).
class ForwardedPatch : public PassForward {
public:
    virtual ~ForwardedPatch() = default;
    [[nodiscard]] virtual std::expected<std::string, XlsxWriteError> finish(std::string_view written) = 0;
};

} // namespace brindlex::xlsx::detail
