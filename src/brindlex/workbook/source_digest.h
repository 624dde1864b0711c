// The SHA-256 of the archive an open read, taken the first time something
// reads it (a save, a fingerprint) instead of on the open's path. Copies
// share one computation, so the model, its snapshots, drafts, results and the
// source package all read the same value, computed at most once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::workbook {

using Sha256Digest = std::array<std::uint8_t, 32>;

/// The archive buffer; its reference count is atomic and no holder writes to it.
using SharedArchiveBytes = std::shared_ptr<const std::string>;

/// No digest, a digest already known, or one deferred over archive bytes.
/// Reading a deferred digest from several threads at once is safe.
class SourceDigest {
public:
    using Hasher = Sha256Digest (*)(std::string_view bytes);

    SourceDigest() = default;
    explicit SourceDigest(const Sha256Digest& digest);
    SourceDigest& operator=(const Sha256Digest& digest) { return *this = SourceDigest(digest); }

    /// Taken by `hasher` over `bytes` when first read; the bytes are held
    /// until then and let go after.
    [[nodiscard]] static SourceDigest deferred(SharedArchiveBytes bytes, Hasher hasher);

    [[nodiscard]] bool has_value() const { return m_state != nullptr; }
    explicit operator bool() const { return has_value(); }

    /// The digest, computed here on the first read of a deferred one; zeros
    /// when there is none.
    [[nodiscard]] const Sha256Digest& value() const;
    [[nodiscard]] const Sha256Digest& operator*() const { return value(); }
    [[nodiscard]] std::optional<Sha256Digest> optional() const;

    /// Whether the digest is known yet (a read does not compute it).
    [[nodiscard]] bool computed() const;

    // Copies of one deferred digest are equal without computing it.
    friend bool operator==(const SourceDigest& left, const SourceDigest& right);
    friend bool operator==(const SourceDigest& left, const std::optional<Sha256Digest>& right);
    friend bool operator==(const SourceDigest& left, const Sha256Digest& right)
    {
        return left.has_value() && left.value() == right;
    }

private:
    struct State {
        SharedArchiveBytes bytes;
        Hasher hasher = nullptr;
        std::once_flag once;
        std::atomic<bool> known{false};
        Sha256Digest digest{};
    };
    std::shared_ptr<State> m_state;
};

} // namespace brindlex::workbook
