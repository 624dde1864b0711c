// The value of one hexadecimal digit, shared by every decoder of escapes
// (JSON \u, cell text _xHHHH_, part-name %HH).
#pragma once

namespace brindlex {

/// The value of 0 to 9, a to f or A to F; -1 for every other byte.
[[nodiscard]] constexpr int ascii_hex_digit_value(char byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    return -1;
}

} // namespace brindlex
