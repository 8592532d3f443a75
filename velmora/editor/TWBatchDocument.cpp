#include "TWBatchDocument.h"

#include "Application.h"

#include "TWLog.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QVBoxLayout>

TWBatchDocument::TWBatchDocument(QObject *parent)
    : platform::Document(parent)
{}

TWBatchDocument::TWBatchDocument(const QStringList &urls, QObject *parent)
    : platform::Document(parent)
{
    for (const QString &url : urls)
        addFile(url);
}

void TWBatchDocument::addFile(const QString &path)
{
    TWLog::appendLog(QStringLiteral("Adding file %@ to batch"), path);
    if (m_files.contains(path)) {
        TWLog::appendLog(QStringLiteral("File already exists in batch list"));
        return;
    }
    m_files.append(path);
}

void TWBatchDocument::setupWindow(QMainWindow &window)
{
    window.resize(640, 420);
    auto *central = new QWidget(&window);
    auto *layout = new QVBoxLayout(central);
    layout->addWidget(new QLabel(QStringLiteral("Movies in this batch:"), central));
    auto *list = new QListWidget(central);
    list->setObjectName(QStringLiteral("batchFileList"));
    for (const QString &file : m_files)
        list->addItem(QFileInfo(file).fileName());
    layout->addWidget(list);
    window.setCentralWidget(central);
    if (platform::Application *application = platform::Application::sharedApplication())
        application->installMainMenu(window);
}

bool TWBatchDocument::validateMenuItem(platform::MenuItem &item)
{
    static const QStringList disabled = {QStringLiteral("exportQTMovie"),
                                         QStringLiteral("exportMetadata"),
                                         QStringLiteral("importMetadata"),
                                         QStringLiteral("exportChapters"),
                                         QStringLiteral("importChapters"),
                                         QStringLiteral("saveDocument"),
                                         QStringLiteral("saveDocumentAs"),
                                         QStringLiteral("saveDocumentTo"),
                                         QStringLiteral("save"),
                                         QStringLiteral("revertDocumentToSaved")};
    if (disabled.contains(item.action)) {
        item.enabled = false;
        return false;
    }
    return platform::Document::validateMenuItem(item);
}
