/*
 * Provides random bytes and SHA-256 through the Windows CNG library. A Sha256 opens its provider
 * and hash object once, takes data through update() and gives the digest in finish(), after which
 * the same object serves the next message. Failures of setup and of the random source are thrown.
 */
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "platform/crypto.hpp"

namespace klarix::platform {
namespace {

// NTSTATUS values of zero and above are success or information; warnings and errors are negative.
bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
    // The call takes a 32-bit length, so a longer span is refused instead of being filled only in
    // part.
    if (out.size() > 0xFFFFFFFFu ||
        !succeeded(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                   BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw std::runtime_error("the system's random source failed");
}

struct Sha256::Impl {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;

    Impl() {
        if (!succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                   0)) ||
            !succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0,
                                        BCRYPT_HASH_REUSABLE_FLAG))) {
            // A constructor that throws gets no destructor call, so a provider already opened is
            // closed here.
            close();
            throw std::runtime_error("SHA-256 is not available");
        }
    }
    ~Impl() { close(); }
    void close() {
        // The hash object goes before the provider it was made from.
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
        hash = nullptr;
        algorithm = nullptr;
    }
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    // BCryptHashData takes at most 4 GiB per call.
    while (!data.empty()) {
        // Pieces of at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5.
        ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
        BCryptHashData(m_impl->hash, const_cast<PUCHAR>(data.data()), chunk, 0);
        data = data.subspan(chunk);
    }
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    // The hash object was made reusable: finishing starts the next digest.
    BCryptFinishHash(m_impl->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    return digest;
}

}  // namespace klarix::platform
