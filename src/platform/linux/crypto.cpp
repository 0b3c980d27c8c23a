/*
 * Fills buffers with random bytes and computes SHA-256 digests through OpenSSL, throwing when the
 * random source or the algorithm cannot be had.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>
#include <stdexcept>

#include "platform/crypto.hpp"

namespace klarix::platform {

void random_bytes(std::span<std::uint8_t> out) {
    // RAND_bytes takes its length as an int, so a larger span is refused before the cast could
    // change its size.
    if (out.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        throw std::runtime_error("the system's random source failed");
}

struct Sha256::Impl {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    // Also catches a context that could not be allocated, which is why the constructor calls it at
    // once.
    void reset() {
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>()) { m_impl->reset(); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    EVP_DigestUpdate(m_impl->ctx.get(), data.data(), data.size());
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(m_impl->ctx.get(), digest.data(), &length);
    // Finalising ends the context's use, so it is started afresh and the same object can hash the
    // next message.
    m_impl->reset();
    return digest;
}

}  // namespace klarix::platform
