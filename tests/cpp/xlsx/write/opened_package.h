// A package opened from bytes for the writer tests that save what was read.
#pragma once

#include "brindlex/xlsx/package/source_package_digest.h"
#include "brindlex/xlsx/reader/load.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace brindlex::xlsx::testing {

/// The bytes stay with what was read from them: the source refers to them.
struct Opened {
    std::shared_ptr<const std::string> bytes;
    LoadedPackage loaded;
};

/// Opens `bytes` with the default limits; a package that does not open ends
/// the test run, as nothing after it could be checked.
inline Opened open_bytes(std::string bytes)
{
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    auto loaded = load_package(shared, ReadLimits{}, SourceKind::Bytes, sha256_digest(*shared));
    if (!loaded) {
        ADD_FAILURE() << loaded.error().display();
        std::abort();
    }
    return Opened{shared, std::move(*loaded)};
}

} // namespace brindlex::xlsx::testing
