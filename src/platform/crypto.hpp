#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace klarix::platform {

// Fills `out` from the operating system's cryptographic random source. Throws on failure: a
// caller that needs secret bytes must never go on with predictable ones.
void random_bytes(std::span<std::uint8_t> out);

// Incremental SHA-256 from the platform's crypto library (OpenSSL on Linux, BCrypt on Windows).
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::uint8_t> data);
    // Returns the digest and starts a new one.
    Digest finish();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace klarix::platform
