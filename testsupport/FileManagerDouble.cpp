/*
 * Answers file-manager calls on the process's shared session-bus connection and keeps the URIs
 * they carry. Once install() succeeds, bus calls append to two lists; the getters return copies
 * made under the same mutex, so a test may read while a slot runs on another thread.
 */
#include "FileManagerDouble.h"

#include <QDBusConnection>

namespace testsupport {

namespace {
const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
} // namespace

FileManagerDouble::~FileManagerDouble()
{
    if (!m_installed)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(kFileManagerService);
    bus.unregisterObject(kFileManagerPath);
}

bool FileManagerDouble::install()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object goes first, so a client that sees the name can already reach its slots; if that
    // fails, the name is not claimed.
    m_installed = bus.registerObject(kFileManagerPath, this, QDBusConnection::ExportScriptableSlots)
                  && bus.registerService(kFileManagerService);
    return m_installed;
}

QStringList FileManagerDouble::shownFolders() const
{
    const std::lock_guard lock(m_mutex);
    return m_folders;
}

QStringList FileManagerDouble::shownItems() const
{
    const std::lock_guard lock(m_mutex);
    return m_items;
}

void FileManagerDouble::ShowFolders(const QStringList &uris, const QString &startupId)
{
    Q_UNUSED(startupId);
    const std::lock_guard lock(m_mutex);
    m_folders << uris;
}

void FileManagerDouble::ShowItems(const QStringList &uris, const QString &startupId)
{
    Q_UNUSED(startupId);
    const std::lock_guard lock(m_mutex);
    m_items << uris;
}

} // namespace testsupport
