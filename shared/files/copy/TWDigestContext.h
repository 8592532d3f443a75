#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>

// A running MD5 or SHA-1 digest. The one place that talks to the crypto library; everyone else sees bytes and
// lower-case hexadecimal text. A context can be copied (the copy continues independently), so a digest can be
// finished while the original goes on.
class TWDigestContext
{
public:
    enum class Algorithm { Invalid = 0, MD5, SHA1 };

    TWDigestContext() = default;
    explicit TWDigestContext(Algorithm algorithm);
    TWDigestContext(const TWDigestContext &other);
    TWDigestContext &operator=(const TWDigestContext &other);
    TWDigestContext(TWDigestContext &&other) noexcept;
    TWDigestContext &operator=(TWDigestContext &&other) noexcept;
    ~TWDigestContext();

    Algorithm algorithm() const { return m_algorithm; }
    // False for a default-made context, after finish() and when the crypto library refused to start.
    bool isValid() const;

    void update(const void *bytes, std::size_t sizeBytes);
    // The digest bytes (16 for MD5, 20 for SHA-1); empty when the context is not valid. Ends the context.
    QByteArray finish();
    // The digest as text, "%02x" per byte; a null string when the context is not valid. Ends the context.
    QString finishHex();

    static std::size_t digestSizeBytes(Algorithm algorithm);
    static QString hexText(const QByteArray &digest);

private:
    struct State;
    Algorithm m_algorithm = Algorithm::Invalid;
    std::unique_ptr<State> m_state;
};
