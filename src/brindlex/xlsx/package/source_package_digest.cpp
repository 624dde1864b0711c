// The archive digest and the comparison of source package records.
#include "brindlex/xlsx/package/source_package_digest.h"

#include <openssl/evp.h>

#include <cassert>

namespace brindlex::xlsx {

// Hashes a byte string with one libcrypto call and compares two package records member by member;
// the two functions share no state, and the comparison reads the digests already stored in the
// records instead of hashing again.
std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes)
{
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // The status is read only by the assert, so a build with NDEBUG would otherwise warn of an
    // unused variable.
    [[maybe_unused]] int status = EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    assert(status == 1 && length == digest.size() && "SHA-256 through libcrypto failed");
    return digest;
}

bool same_source_package(const SourcePackage& left, const SourcePackage& right)
{
    // Two null archives count as equal, a null and a non-null one do not. Once the first test
    // holds, checking left alone is enough before both are dereferenced, and separate buffers with
    // the same bytes match.
    bool same_bytes = (left.archive == nullptr) == (right.archive == nullptr) &&
                      (left.archive == nullptr || *left.archive == *right.archive);
    return same_bytes && left.part_index == right.part_index && left.archive_length == right.archive_length &&
           left.source_digest == right.source_digest && left.macro_enabled == right.macro_enabled &&
           left.workbook_part == right.workbook_part && left.read_limits == right.read_limits &&
           left.worksheet_parts == right.worksheet_parts && left.table_parts == right.table_parts &&
           left.right_to_left_sheets == right.right_to_left_sheets;
}

} // namespace brindlex::xlsx
