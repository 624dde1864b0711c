// The kept source package of an opened workbook, shared by reference counting
// between the session's document, its drafts and the saves.
//
// FIXME: a minimal stand-in until package reading provides its own record
// (archive bytes, their digest, content types and relationships); the
// document only holds it through SharedSourcePackage and never looks inside.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace brindlex::workbook {

struct SourcePackage {
    std::vector<std::uint8_t> archive_bytes;
    std::array<std::uint8_t, 32> archive_digest{};
};

using SharedSourcePackage = std::shared_ptr<const SourcePackage>;

} // namespace brindlex::workbook
