// SHA-256 through OpenSSL's EVP interface, fed through a small buffer so
// that field-by-field writers cost one library call per few kilobytes.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brindlex::calculation::detail {

class Sha256Sink {
public:
    Sha256Sink() : m_context(EVP_MD_CTX_new())
    {
        [[maybe_unused]] int started = m_context ? EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) : 0;
        assert(started == 1 && "SHA-256 digest could not be initialised");
    }
    ~Sha256Sink() { EVP_MD_CTX_free(m_context); }
    Sha256Sink(const Sha256Sink&) = delete;
    Sha256Sink& operator=(const Sha256Sink&) = delete;

    void append(const std::uint8_t* bytes, std::size_t size)
    {
        // An empty view may carry a null pointer, which memcpy must not see.
        if (size == 0)
            return;
        if (size >= sizeof(m_buffer)) {
            flush();
            EVP_DigestUpdate(m_context, bytes, size);
            return;
        }
        if (m_used + size > sizeof(m_buffer))
            flush();
        std::memcpy(m_buffer + m_used, bytes, size);
        m_used += size;
    }

    [[nodiscard]] std::array<std::uint8_t, 32> finish()
    {
        flush();
        std::array<std::uint8_t, 32> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context, digest.data(), &length);
        assert(length == digest.size());
        return digest;
    }

private:
    void flush()
    {
        if (m_used > 0)
            EVP_DigestUpdate(m_context, m_buffer, m_used);
        m_used = 0;
    }

    EVP_MD_CTX* m_context;
    std::uint8_t m_buffer[4096];
    std::size_t m_used = 0;
};

} // namespace brindlex::calculation::detail
