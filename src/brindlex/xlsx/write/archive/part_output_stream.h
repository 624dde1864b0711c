// Where the pass that writes a part hands its output as it goes: the archive
// deflates from it, the rewrites write into it.
#pragma once

#include <string_view>

namespace brindlex::xlsx::detail {

/// Where the pass that writes a part's final output hands what it has
/// written as it goes, so that the part is compressed while it is written.
/// The pass hands over only bytes it will not change again.
class PartOutputStream {
public:
    virtual void written(std::string_view bytes) = 0;
    /// What was handed over is no output's: the part is written again.
    virtual void restart() = 0;

protected:
    ~PartOutputStream() = default;
};

} // namespace brindlex::xlsx::detail
