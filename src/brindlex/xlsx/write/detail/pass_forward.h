// Where a streaming part rewrite hands its output when a later rewrite of the
// same part runs in the same stream.
#pragma once

#include "brindlex/xlsx/package/xml_tokenizer.h"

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

} // namespace brindlex::xlsx::detail
