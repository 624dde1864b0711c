#include "brindlex/calculation/identity/detail/sha256.h"

#include "support/hex_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brindlex::calculation::detail {
namespace {

using brindlex::testing::hex_digest;

// Empty views (whose data pointer may be null) add nothing, between other
// bytes as well as alone.
TEST(Sha256Sink, EmptyAppendsAddNothing)
{
    Sha256Sink empty;
    empty.append(nullptr, 0);
    EXPECT_EQ(hex_digest(empty.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    Sha256Sink abc;
    std::string_view text = "abc";
    abc.append(reinterpret_cast<const std::uint8_t*>(text.data()), 1);
    abc.append(nullptr, 0);
    abc.append(reinterpret_cast<const std::uint8_t*>(std::string_view().data()), 0);
    abc.append(reinterpret_cast<const std::uint8_t*>(text.data()) + 1, 2);
    EXPECT_EQ(hex_digest(abc.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
} // namespace brindlex::calculation::detail
