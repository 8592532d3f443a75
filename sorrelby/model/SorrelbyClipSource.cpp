/*
 * Answers the rule engines' questions about clips from the project controller and remembers the
 * costly answers. Codec names are kept per path under a mutex, while the master clip index is
 * built once and then only read.
 */
#include "SorrelbyClipSource.h"

#include "TWFCPProjectController.h"

namespace sorrelby {

// The controller must not be null, as the methods use it without a test.
ClipSource::ClipSource(std::shared_ptr<TWFCPProjectController> controller)
    : m_controller(std::move(controller))
{}

QList<platform::XMLNode> ClipSource::clips() const
{
    return m_controller->clips();
}

QString ClipSource::codecNameForFile(const QString &path)
{
    {
        std::lock_guard lock(m_codecMutex);
        const auto found = m_codecNames.constFind(path);
        // The name is copied out while the lock is still held, so an insert by another thread
        // cannot disturb it.
        if (found != m_codecNames.constEnd())
            return *found;
    }
    // Read outside the lock: the controller answers one question at a time anyway, and a second thread asking for
    // the same file only reads it twice.
    const QString codec = m_controller->codecNameForFile(path);
    std::lock_guard lock(m_codecMutex);
    m_codecNames.insert(path, codec);
    return codec;
}

QString ClipSource::masterPathURLEndingWith(const QString &lastComponent)
{
    std::call_once(m_masterIndexBuilt, [this] {
        const QHash<QString, platform::XMLNode> masters = m_controller->masterClipPaths();
        QHash<QString, QString> keyOf;
        for (auto it = masters.constBegin(); it != masters.constEnd(); ++it) {
            const QString text = it->stringValue();
            const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
            if (slash < 0)
                continue;
            const QString last = text.mid(slash + 1);
            const auto known = keyOf.constFind(last);
            // A QHash has no fixed order, so the smallest key decides between equal last
            // components. Keys compare as text: "clip-10" wins over "clip-2".
            if (known == keyOf.constEnd() || it.key() < *known) {
                keyOf.insert(last, it.key());
                m_masterByLastComponent.insert(last, text);
            }
        }
    });
    return m_masterByLastComponent.value(lastComponent);
}

} // namespace sorrelby
