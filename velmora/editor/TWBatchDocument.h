#pragma once

#include "Document.h"

#include <QStringList>
#include <QVariantList>

// The batch document's shell: the list of movie files it will process, its queue of described edits and
// its list of failed files. The processing itself is the batch subsystem's.
class TWBatchDocument : public platform::Document
{
    Q_OBJECT
public:
    explicit TWBatchDocument(QObject *parent = nullptr);
    // The files in order; a path already listed is skipped.
    TWBatchDocument(const QStringList &urls, QObject *parent = nullptr);

    QStringList files() const { return m_files; }
    QVariantList editQueue() const { return m_editQueue; }
    QStringList failedFiles() const { return m_failedFiles; }
    void addFile(const QString &path);

    QString windowNibName() const override { return QStringLiteral("TWBatchDocument"); }
    void setupWindow(QMainWindow &window) override;
    bool validateMenuItem(platform::MenuItem &item) override;

private:
    QStringList m_files;
    QVariantList m_editQueue;
    QStringList m_failedFiles;
};
