/*
 * Gives the tests a batch that records its alerts instead of showing them, and helpers that write,
 * read and list files in a folder. The batch calls the overridden hooks during a run, and these
 * store the alert, answer with a preset conflict action, or pass control to a callback of the
 * test. Alerts are kept under a mutex because batch threads may add them; the callbacks and the
 * conflict action have no lock, so set them while no run is under way.
 */
#pragma once

#include "QuillonBatch.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <mutex>

namespace quillon::testing {

// A batch that records what it would show and lets a test step into the run.
class RecordingBatch : public BatchDocumentModel
{
public:
    // The wait has to happen here and not just in the base class. Once this destructor is over,
    // the members used by the overrides below are gone, and a thread still running could call into
    // them.
    ~RecordingBatch() override { waitForThreads(); }

    struct Alert
    {
        QString message;
        QString informativeText;
    };
    std::vector<Alert> alerts() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, so the caller can go through it while more alerts
        // arrive.
        return m_alerts;
    }
    void setConflictAction(int action) { m_conflictAction = action; }
    std::function<void(const QString &, const QString &)> beforeMove;
    std::function<void()> afterItem;

    // The preview name of every item, in list order.
    QStringList previewNames() const
    {
        QStringList names;
        // Needs a preview object on each item, which items made by copy() do not have.
        for (const TWFileItem::Ptr &item : fileArray())
            names.append(item->previewObject()->fileName());
        return names;
    }
    QStringList fileNames() const
    {
        QStringList names;
        for (const TWFileItem::Ptr &item : fileArray())
            names.append(item->fileName());
        return names;
    }

protected:
    void presentAlert(const QString &message, const QString &informativeText) override
    {
        std::lock_guard lock(m_mutex);
        m_alerts.push_back({message, informativeText});
    }
    int conflictAction() const override { return m_conflictAction; }
    void willMoveItem(const QString &from, const QString &to) override
    {
        if (beforeMove)
            beforeMove(from, to);
    }
    void incrementProgress() override
    {
        if (afterItem)
            afterItem();
    }

private:
    // Mutable because alerts() is const and still has to lock it.
    mutable std::mutex m_mutex;
    std::vector<Alert> m_alerts;
    int m_conflictAction = 0;
};

// Makes an empty file (and its folders) below a folder; answers its path.
inline QString touch(const QString &folder, const QString &relative, const QByteArray &content = QByteArray())
{
    const QString path = folder + QLatin1Char('/') + relative;
    // QFile does not create folders, and relative may contain some, as in Reel2/b_1.dpx.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Without content the file holds its own relative name, so a test can still tell which file it
    // was after a rename. An empty array that is not null writes an empty file. A file already
    // there is overwritten.
    if (file.open(QIODevice::WriteOnly))
        file.write(content.isNull() ? relative.toUtf8() : content);
    return path;
}

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    // A missing file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The names in a folder, sorted.
inline QStringList listing(const QString &folder)
{
    // Folders and hidden entries are included, so a leftover of either kind makes a comparison
    // fail.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace quillon::testing
