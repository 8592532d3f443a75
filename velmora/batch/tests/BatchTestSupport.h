#pragma once

#include "BatchDocumentModel.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// What the batch tests share: a batch whose window side is a record of what it was asked to show, and
// movie copies in folders of their own.
namespace batchtest {

class RecordingBatch : public velmora::BatchDocumentModel
{
public:
    ~RecordingBatch() override;

    QStringList labels;
    QStringList alerts; // "message | informative text"
    int queueReloads = 0;
    int increments = 0;
    double maxProgress = -1;
    bool progressShown = false;
    bool progressHidden = false;
    // Called with each progress label as it is shown (a test may cancel there).
    std::function<void(const QString &label)> onLabel;

protected:
    void reloadQueueTable() override { ++queueReloads; }
    void showProgress() override { progressShown = true; }
    void setMaxProgress(double maxValue) override { maxProgress = maxValue; }
    void incrementProgress() override { ++increments; }
    void updateProgressLabel(const QString &text) override;
    void hideProgress() override { progressHidden = true; }
    void presentAlert(const QString &message, const QString &informativeText) override
    {
        alerts << message + QStringLiteral(" | ") + informativeText;
    }
};

// A copy of the file in a new folder of its own, under the name given.
QString copyInto(const QString &source, const QString &name, QString folder = QString());
// The files the Trash holds, by name.
QStringList trashedNames();
// Empties the Trash.
void emptyTrash();
// Sets the run's preferences as the application registers them, and the values given.
void setRunDefaults(const QString &extension = QStringLiteral("-processed"),
                    const QString &directory = QString(),
                    int forceResave = 0,
                    bool nonHFSResave = true);
// A queued metadata set, as the metadata panel records it.
void queueMetadataSet(velmora::BatchDocumentModel &batch, const QString &key, const QString &value);
// The text of the movie's metadata item with the key ("" when none; "<unreadable>" when the file is not a movie).
QString metadataValue(const QString &path, const QString &key);
// The number of samples of each track of the movie (empty when the file is not a movie).
std::vector<uint32_t> sampleCounts(const QString &path);

} // namespace batchtest
