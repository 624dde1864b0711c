/*
 * Checks a digest holder that can be empty, hold a ready value, or put off hashing until the value
 * is asked for. A deferred digest shares its one computation among copies and threads and then
 * drops the bytes it held. Comparison goes by value, whichever way the digest was supplied.
 */
#include "brindlex/workbook/source_digest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace brindlex::workbook;

// Atomic because the hash may run on a reader thread, and global because the hash is passed as a
// plain function that can carry no state.
std::atomic<int> hashes_taken{0};

// A cheap deterministic fold, not a real hash: each byte is XORed into slot position % size, so
// "one" fills only the first three slots and differs from "two".
Sha256Digest digest_of(std::string_view bytes)
{
    Sha256Digest digest{};
    for (std::size_t position = 0; position < bytes.size(); ++position)
        digest[position % digest.size()] ^= static_cast<std::uint8_t>(bytes[position]);
    return digest;
}

Sha256Digest counting_digest(std::string_view bytes)
{
    ++hashes_taken;
    return digest_of(bytes);
}

TEST(SourceDigest, DeferredIsTakenOnceForAllCopiesAndThreads)
{
    hashes_taken = 0;
    auto bytes = std::make_shared<const std::string>("archive bytes");
    const SourceDigest digest = SourceDigest::deferred(bytes, &counting_digest);
    const SourceDigest copy = digest;
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(digest, copy); // copies compare equal without computing
    EXPECT_FALSE(copy.computed());
    EXPECT_EQ(hashes_taken, 0);

    std::vector<Sha256Digest> seen(8);
    {
        // The inner scope makes the jthreads join before the results and the counter are read.
        std::vector<std::jthread> readers;
        // Each reader writes its own slot, so no lock is needed; odd readers use the first object
        // and even ones its copy.
        for (std::size_t reader = 0; reader < seen.size(); ++reader)
            readers.emplace_back([&, reader] { seen[reader] = (reader % 2 ? digest : copy).value(); });
    }
    EXPECT_EQ(hashes_taken, 1);
    for (const Sha256Digest& value : seen)
        EXPECT_EQ(value, digest_of(*bytes));
    EXPECT_TRUE(digest.computed());
    EXPECT_EQ(bytes.use_count(), 1); // let go once hashed
    EXPECT_EQ(copy.optional(), digest_of(*bytes));
}

TEST(SourceDigest, ComparesByValue)
{
    const Sha256Digest one = digest_of("one");
    const Sha256Digest two = digest_of("two");
    auto deferred_one = [] { return SourceDigest::deferred(std::make_shared<const std::string>("one"), &digest_of); };
    struct Case {
        SourceDigest left;
        SourceDigest right;
        bool equal;
    };
    const Case cases[] = {
        {SourceDigest(), SourceDigest(), true},
        {SourceDigest(), SourceDigest(one), false},
        {SourceDigest(one), SourceDigest(), false},
        {SourceDigest(one), SourceDigest(one), true},
        {SourceDigest(one), SourceDigest(two), false},
        {deferred_one(), SourceDigest(one), true},
        {deferred_one(), deferred_one(), true},
        {deferred_one(), SourceDigest(two), false},
    };
    for (const Case& test : cases) {
        // Equality is tried in both orders, then against a plain optional, so a deferred side is
        // compared on the left and on the right.
        EXPECT_EQ(test.left == test.right, test.equal);
        EXPECT_EQ(test.right == test.left, test.equal);
        EXPECT_EQ(test.left == test.right.optional(), test.equal);
    }
    EXPECT_FALSE(SourceDigest().optional());
    EXPECT_EQ(SourceDigest().value(), Sha256Digest{}); // a record built without one
    EXPECT_FALSE(SourceDigest() == one);
    EXPECT_TRUE(deferred_one() == one);
    SourceDigest assigned;
    assigned = two;
    EXPECT_TRUE(assigned.computed());
    EXPECT_EQ(assigned.value(), two);
}

} // namespace
