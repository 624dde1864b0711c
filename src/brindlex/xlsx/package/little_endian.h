// Little-endian integers read out of a container's bytes (the ZIP records and
// the compound file's header, tables and directory). The caller has checked
// that the bytes reach that far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brindlex::xlsx {

[[nodiscard]] inline std::uint16_t read_u16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

[[nodiscard]] inline std::uint32_t read_u32(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(read_u16(bytes, at)) | (static_cast<std::uint32_t>(read_u16(bytes, at + 2)) << 16);
}

[[nodiscard]] inline std::uint64_t read_u64(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint64_t>(read_u32(bytes, at)) | (static_cast<std::uint64_t>(read_u32(bytes, at + 4)) << 32);
}

} // namespace brindlex::xlsx
