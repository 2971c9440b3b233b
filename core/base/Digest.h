#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace KivCore {

// A running message digest. The algorithm is fetched once, so keep the object and use it for one
// message after another. Failures of the cryptographic library throw std::runtime_error.
class Digest
{
public:
    // `algorithm` is an OpenSSL name: "md5", "sha1", "sha256".
    explicit Digest(const char* algorithm);

    void Update(std::string_view bytes);
    // Adds one value of a sequence, prefixed with its length, as the SQL aggregate HASH does.
    void UpdateWithValue(std::string_view value);
    // Adds the absence of a value: a length that no value has.
    void UpdateWithNull();
    // Returns the raw digest and starts the next message.
    std::string Finish();
    // Drops what was added so far.
    void Reset();

private:
    struct Deleter
    {
        void operator()(EVP_MD* algorithm) const;
        void operator()(EVP_MD_CTX* context) const;
    };

    std::unique_ptr<EVP_MD, Deleter> m_algorithm;
    std::unique_ptr<EVP_MD_CTX, Deleter> m_context;
};

bool IsFipsModeEnabled();

} // namespace KivCore
