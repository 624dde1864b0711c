// What a compound file (the container of binary .xls workbooks and of
// encrypted packages) holds, told from the names of its streams, for the
// message that refuses it.
#pragma once

#include <cstdint>
#include <string_view>

namespace brindlex::xlsx {

/// The first bytes of every compound file.
inline constexpr std::string_view compound_file_signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

enum class CompoundFileKind : std::uint8_t {
    Unknown,           // no directory could be read, or no stream that tells
    EncryptedPackage,  // "EncryptionInfo" or "EncryptedPackage": a package encrypted with a password
    BinaryWorkbook,    // "Workbook" or "Book": the binary .xls format
};

/// Reads the directory of the compound file in `bytes` (which start with the
/// signature) and tells what it holds. Every offset is checked against the
/// bytes and every chain is walked at most once per sector, so a hostile
/// file costs at most a pass over its own length.
[[nodiscard]] CompoundFileKind compound_file_kind(std::string_view bytes);

} // namespace brindlex::xlsx
