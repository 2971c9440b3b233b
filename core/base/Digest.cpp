/*
 * Wraps OpenSSL's digest calls in an object that is ready for input after construction and after
 * each Finish. Every call's result goes through Check, which turns failure into an exception.
 */
#include "core/base/Digest.h"

#include <openssl/evp.h>

#include <stdexcept>

#include <endian.h>

namespace KivCore {

namespace {

void Check(int result)
{
    if (result != 1)
        throw std::runtime_error("the message digest failed");
}

} // namespace

void Digest::Deleter::operator()(EVP_MD* algorithm) const
{
    EVP_MD_free(algorithm);
}

void Digest::Deleter::operator()(EVP_MD_CTX* context) const
{
    EVP_MD_CTX_free(context);
}

Digest::Digest(const char* algorithm)
    : m_algorithm(EVP_MD_fetch(nullptr, algorithm, nullptr)), m_context(EVP_MD_CTX_new())
{
    if (!m_algorithm || !m_context)
        throw std::runtime_error(std::string("no message digest ") + algorithm);
    Reset();
}

void Digest::Update(std::string_view bytes)
{
    Check(EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size()));
}

void Digest::UpdateWithValue(std::string_view value)
{
    // The length goes first so that "ab", "c" and "a", "bc" give different digests, and in
    // big-endian order so that the result does not depend on the machine.
    const uint32_t length = htobe32(static_cast<uint32_t>(value.size()));
    Update({reinterpret_cast<const char*>(&length), sizeof length});
    Update(value);
}

void Digest::UpdateWithNull()
{
    // All bits are set, so the byte order makes no difference here.
    constexpr uint32_t kNoLength = UINT32_MAX;
    Update({reinterpret_cast<const char*>(&kNoLength), sizeof kNoLength});
}

std::string Digest::Finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    Check(EVP_DigestFinal_ex(m_context.get(), digest, &length));
    // A finalized context takes no more input until it is initialized again.
    Reset();
    return {reinterpret_cast<const char*>(digest), length};
}

void Digest::Reset()
{
    Check(EVP_DigestInit_ex2(m_context.get(), m_algorithm.get(), nullptr));
}

bool IsFipsModeEnabled()
{
    return EVP_default_properties_is_fips_enabled(nullptr) != 0;
}

} // namespace KivCore
