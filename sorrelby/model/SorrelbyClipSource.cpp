#include "SorrelbyClipSource.h"

#include "TWFCPProjectController.h"

namespace sorrelby {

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

} // namespace sorrelby
