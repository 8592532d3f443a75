/*
 * Runs a digest on an OpenSSL EVP context held behind a private state pointer. The constructor
 * starts it, update() feeds it in order, and finish() reads the result and frees the state. The
 * pointer is set only once OpenSSL has succeeded, so a failed start, a failed copy and a finished
 * digest all look alike: not valid, ignoring updates and giving empty results.
 */
#include "TWDigestContext.h"

#include <openssl/evp.h>

struct TWDigestContext::State
{
    // EVP contexts must be released by the library's own function, not by delete.
    struct Deleter
    {
        void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Deleter> context;
};

namespace {

const EVP_MD *digestFor(TWDigestContext::Algorithm algorithm)
{
    switch (algorithm) {
    case TWDigestContext::Algorithm::MD5:
        return EVP_md5();
    case TWDigestContext::Algorithm::SHA1:
        return EVP_sha1();
    case TWDigestContext::Algorithm::Invalid:
        break;
    }
    return nullptr;
}

} // namespace

TWDigestContext::TWDigestContext(Algorithm algorithm)
    : m_algorithm(algorithm)
{
    const EVP_MD *digest = digestFor(algorithm);
    if (!digest)
        return;
    auto state = std::make_unique<State>();
    state->context.reset(EVP_MD_CTX_new());
    if (state->context && EVP_DigestInit_ex(state->context.get(), digest, nullptr) == 1)
        m_state = std::move(state);
}

TWDigestContext::TWDigestContext(const TWDigestContext &other)
    : m_algorithm(other.m_algorithm)
{
    if (!other.isValid())
        return;
    auto state = std::make_unique<State>();
    state->context.reset(EVP_MD_CTX_new());
    // Duplicates the running state, so both contexts continue from the bytes fed so far.
    if (state->context && EVP_MD_CTX_copy_ex(state->context.get(), other.m_state->context.get()) == 1)
        m_state = std::move(state);
}

TWDigestContext &TWDigestContext::operator=(const TWDigestContext &other)
{
    if (this != &other) {
        // If the copying fails, this context ends up invalid rather than keeping its old digest.
        TWDigestContext copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Defaulted here, where State is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
TWDigestContext::TWDigestContext(TWDigestContext &&other) noexcept = default;
TWDigestContext &TWDigestContext::operator=(TWDigestContext &&other) noexcept = default;
TWDigestContext::~TWDigestContext() = default;

bool TWDigestContext::isValid() const
{
    return m_state && m_state->context;
}

void TWDigestContext::update(const void *bytes, std::size_t sizeBytes)
{
    if (isValid() && sizeBytes > 0)
        EVP_DigestUpdate(m_state->context.get(), bytes, sizeBytes);
}

QByteArray TWDigestContext::finish()
{
    if (!isValid())
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int digestSize = 0;
    const bool finished = EVP_DigestFinal_ex(m_state->context.get(), digest, &digestSize) == 1;
    // A finalised EVP context takes no more data, so it is dropped even on failure; a second
    // finish() gives an empty array.
    m_state.reset();
    if (!finished)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(digestSize));
}

QString TWDigestContext::finishHex()
{
    const QByteArray digest = finish();
    if (digest.isEmpty())
        return {};
    return hexText(digest);
}

std::size_t TWDigestContext::digestSizeBytes(Algorithm algorithm)
{
    switch (algorithm) {
    case Algorithm::MD5:
        return 16;
    case Algorithm::SHA1:
        return 20;
    case Algorithm::Invalid:
        break;
    }
    return 0;
}

QString TWDigestContext::hexText(const QByteArray &digest)
{
    // Two lower-case digits per byte with leading zeros kept: bytes 10 and 255 give "0aff".
    return QString::fromLatin1(digest.toHex());
}
