#pragma once

#include <QObject>
#include <QStringList>

#include <mutex>

namespace testsupport {

// The desktop's file manager as the session bus offers it (org.freedesktop.FileManager1): records the folders and
// the items it is asked to show. install() takes the name on the test's private session bus.
class FileManagerDouble : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    ~FileManagerDouble() override;
    bool install();
    // The URIs of ShowFolders and of ShowItems, in the order they came.
    QStringList shownFolders() const;
    QStringList shownItems() const;

public slots:
    Q_SCRIPTABLE void ShowFolders(const QStringList &uris, const QString &startupId);
    Q_SCRIPTABLE void ShowItems(const QStringList &uris, const QString &startupId);

private:
    mutable std::mutex m_mutex;
    QStringList m_folders;
    QStringList m_items;
    bool m_installed = false;
};

} // namespace testsupport
