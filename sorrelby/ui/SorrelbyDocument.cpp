#include "SorrelbyDocument.h"

#include "Application.h"
#include "Bundle.h"
#include "DocumentController.h"
#include "FileIcons.h"
#include "MainThread.h"
#include "ProgressSheet.h"
#include "SorrelbyImageTextCell.h"
#include "TWAlert.h"
#include "TWAppleEvents.h"
#include "TWLog.h"

#include <QAction>
#include <QHeaderView>
#include <QToolBar>

namespace sorrelby {

namespace {

const TWBinItem *binItem(const void *item)
{
    return static_cast<const TWBinItem *>(item);
}

QImage resourceImage(const QString &name)
{
    return QImage(platform::Bundle::mainBundle().pathForResource(name, QStringLiteral("png")));
}

// The row images, read once.
QImage imageForItem(const TWBinItem &item)
{
    static const QImage regular = resourceImage(QStringLiteral("empty-bin-small"));
    static const QImage range = resourceImage(QStringLiteral("bin-range-single"));
    static const QImage smartRange = resourceImage(QStringLiteral("smart-range-single"));
    static const QImage smart = resourceImage(QStringLiteral("smart-bin-small"));
    switch (item.kind()) {
    case TWBinItem::Kind::RegularBin:
        return regular;
    case TWBinItem::Kind::BinRangeItem:
        return range;
    case TWBinItem::Kind::SmartRangeItem:
        return smartRange;
    case TWBinItem::Kind::SmartBin:
        return smart;
    case TWBinItem::Kind::MediaItem: {
        const QString path = static_cast<const TWMediaItem &>(item).filePath();
        const QIcon icon = platform::FileIcons::iconForFile(path.isEmpty() ? QStringLiteral("/untitled.mov") : path);
        return icon.pixmap(16, 16).toImage();
    }
    }
    return {};
}

} // namespace

void registerDocumentTypes()
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    const auto make = [] { return std::make_unique<MyDocument>(); };
    if (!controller.documentTypeNames().contains(MyDocument::kProjectType))
        controller.registerDocumentType(
            {MyDocument::kProjectType, {QStringLiteral("fcp"), QStringLiteral("'FCPF'")}, make});
    if (!controller.documentTypeNames().contains(MyDocument::kXMLFileType))
        controller.registerDocumentType(
            {MyDocument::kXMLFileType, {QStringLiteral("xml"), QStringLiteral("'XML '")}, make});
}

bool openProjectDocument(const QString &path)
{
    QString error;
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    if (controller.openDocumentWithContentsOfURL(path, true, &error))
        return true;
    TWLog::appendLog(QStringLiteral("Error opening file: %@"), error);
    if (error == SorrelbyProject::kIncompatibleMessage)
        TWAlert::alertSheetWithMessageText(
            SorrelbyProject::kIncompatibleMessage, SorrelbyProject::kIncompatibleInformation, nullptr);
    else
        controller.presentOpenError(path, error);
    return false;
}

MyDocument::MyDocument(QObject *parent)
    : platform::Document(parent)
{
    addAction(QStringLiteral("sendToFCP"), [this] { sendToFCP(); });
}

MyDocument::~MyDocument()
{
    // The worker calls back into this document: it ends first.
    joinWorker();
}

bool MyDocument::readFromURL(const QString &path, const QString &type, QString *error)
{
    Q_UNUSED(type);
    QString reason;
    const ReadResult result = readProject(path, &reason);
    if (error)
        *error = result == ReadResult::Incompatible ? kIncompatibleMessage : reason;
    return result == ReadResult::Loaded;
}

bool MyDocument::writeToURL(const QString &path, const QString &type, platform::SaveOperation operation, QString *error)
{
    Q_UNUSED(type);
    Q_UNUSED(operation);
    if (isFCPProject() || !mediaController()) {
        if (error)
            *error = QStringLiteral("A Final Cut Pro project is sent to Final Cut Pro, not saved.");
        return false;
    }
    // The write runs on the worker while this thread keeps the progress sheet and the alerts going; the save is
    // answered only once the file is complete.
    bool written = false;
    QString reason;
    if (!startWorker([this, path, &written, &reason] { written = writeXMLToURL(path, &reason); })) {
        if (error)
            *error = QStringLiteral("The document is busy sending or saving.");
        return false;
    }
    waitForWorker();
    if (!written && error)
        *error = reason;
    return written;
}

bool MyDocument::writeSafelyToURL(const QString &path,
                                  const QString &type,
                                  platform::SaveOperation operation,
                                  QString *error)
{
    return writeToURL(path, type, operation, error);
}

std::optional<bool> validateBinMenuItem(platform::MenuItem &item, bool project, bool busy)
{
    const QKeySequence commandS(QStringLiteral("Ctrl+S"));
    if (item.action == QLatin1String("openFCPProject")) {
        item.enabled = TWAppleEvents::isFCPRunning();
        return item.enabled;
    }
    if (item.action == QLatin1String("saveDocument") || item.action == QLatin1String("saveDocumentAs")
        || item.action == QLatin1String("revertDocumentToSaved")) {
        item.hidden = project;
        item.enabled = !project && !busy;
        if (item.action == QLatin1String("saveDocument"))
            item.keyEquivalent = project ? QKeySequence() : commandS;
        return item.enabled;
    }
    if (item.action == QLatin1String("sendToFCP")) {
        item.title = QStringLiteral("Send to Final Cut Pro");
        item.hidden = !project;
        item.enabled = project && !busy;
        item.keyEquivalent = project ? commandS : QKeySequence();
        return item.enabled;
    }
    return std::nullopt;
}

bool MyDocument::validateMenuItem(platform::MenuItem &item)
{
    if (const std::optional<bool> answer = validateBinMenuItem(item, isFCPProject(), isBusy()))
        return *answer;
    return platform::Document::validateMenuItem(item);
}

void MyDocument::close()
{
    waitForWorker();
    platform::Document::close();
}

// ---- The window ----------------------------------------------------------------------------------------------------

void MyDocument::setupWindow(QMainWindow &window)
{
    m_windowMain = &window;
    window.resize(520, 560);
    if (platform::Application *application = platform::Application::sharedApplication())
        application->installMainMenu(window);

    if (isFCPProject()) {
        auto *toolbar = new QToolBar(QStringLiteral("Bins"), &window);
        toolbar->setObjectName(QStringLiteral("toolbar"));
        toolbar->setMovable(false);
        toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
        window.addToolBar(toolbar);
        m_btnSendToFCP = toolbar->addAction(QStringLiteral("Send to Final Cut Pro"), this, [this] { sendToFCP(); });
        m_btnSendToFCP->setObjectName(QStringLiteral("toolbarSendFCP"));
    }

    m_outlineView = new platform::OutlineView(&window);
    m_outlineView->setObjectName(QStringLiteral("outlineView"));
    m_outlineView->setDataSource(this);
    m_outlineView->addTableColumn(kNameColumn, QStringLiteral("Bins"), 460, new TWImageTextCell);
    m_outlineView->setAllowsMultipleSelection(true);
    m_outlineView->header()->setStretchLastSection(true);
    window.setCentralWidget(m_outlineView);
}

void MyDocument::windowControllerDidLoadNib(platform::WindowController &controller)
{
    Q_UNUSED(controller);
    showTree();
    if (m_windowMain) {
        m_windowMain->raise();
        m_windowMain->activateWindow();
    }
}

void MyDocument::dataArrayDidChange()
{
    QPointer<MyDocument> self(this);
    platform::MainThread::perform(
        [self] {
            if (!self)
                return;
            self->showTree();
        },
        true);
}

void MyDocument::showTree()
{
    m_rows = dataArray();
    if (!m_outlineView)
        return;
    m_outlineView->reloadData();
    for (const BinItemPtr &item : std::as_const(m_rows))
        m_outlineView->expandItem(item.get(), true);
}

// ---- The outline ---------------------------------------------------------------------------------------------------

int MyDocument::numberOfChildrenOfItem(platform::OutlineView &outline, const void *item)
{
    if (&outline != m_outlineView)
        return 0;
    if (!item)
        return int(m_rows.size());
    const TWBinItem *bin = binItem(item);
    const bool holds = bin->kind() == TWBinItem::Kind::RegularBin || bin->kind() == TWBinItem::Kind::SmartBin
                       || bin->kind() == TWBinItem::Kind::SmartRangeItem;
    return holds ? int(bin->children().size()) : 0;
}

const void *MyDocument::child(platform::OutlineView &outline, int index, const void *item)
{
    const BinItemList list = item ? binItem(item)->children() : m_rows;
    Q_UNUSED(outline);
    return index >= 0 && index < list.size() ? list.at(index).get() : nullptr;
}

bool MyDocument::isItemExpandable(platform::OutlineView &outline, const void *item)
{
    return numberOfChildrenOfItem(outline, item) > 0;
}

QVariant MyDocument::objectValue(platform::OutlineView &outline, const QString &column, const void *item)
{
    Q_UNUSED(outline);
    Q_UNUSED(column);
    return item ? binItem(item)->binName() : QVariant(); // a media item's name is its short name
}

void MyDocument::willDisplayCell(platform::OutlineView &outline,
                                 platform::TableCell &cell,
                                 const QString &column,
                                 const void *item)
{
    Q_UNUSED(outline);
    Q_UNUSED(column);
    if (auto *imageCell = dynamic_cast<TWImageTextCell *>(&cell); imageCell && item)
        imageCell->setImage(imageForItem(*binItem(item)));
}

// ---- Sending and the progress sheet --------------------------------------------------------------------------------

bool MyDocument::startWorker(std::function<void()> job)
{
    if (m_busy.exchange(true))
        return false;
    joinWorker();
    platform::Application::beginActivity(); // the program does not quit by itself while the worker runs
    m_worker = std::thread([this, job = std::move(job)] {
        job();
        m_busy = false;
        platform::Application::endActivity();
    });
    return true;
}

void MyDocument::joinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

void MyDocument::waitForWorker()
{
    platform::MainThread::runUntil([this] { return !m_busy.load(); }, 10);
    joinWorker();
}

bool MyDocument::sendToFCP()
{
    if (!isFCPProject())
        return false;
    return startWorker([this] { sendToFCPOnThread(); });
}

platform::ProgressSheet &MyDocument::progressSheet()
{
    if (!m_windowProgress) {
        m_windowProgress = std::make_unique<platform::ProgressSheet>();
        m_windowProgress->setCancelHidden(true); // a send or a save runs to its end
    }
    return *m_windowProgress;
}

void MyDocument::startProgress()
{
    QPointer<MyDocument> self(this);
    platform::MainThread::perform(
        [self] {
            if (!self)
                return;
            platform::ProgressSheet &sheet = self->progressSheet();
            sheet.setIndeterminate(true);
            if (!sheet.isVisible())
                sheet.show(self->windowForSheet());
        },
        true);
}

void MyDocument::updateProgressLabel(const QString &text)
{
    QPointer<MyDocument> self(this);
    platform::MainThread::perform(
        [self, text] {
            if (!self)
                return;
            self->progressSheet().setLabel(text);
        },
        true);
}

void MyDocument::endProgress()
{
    QPointer<MyDocument> self(this);
    platform::MainThread::perform(
        [self] {
            if (self && self->m_windowProgress && self->m_windowProgress->isVisible())
                self->m_windowProgress->end();
        },
        true);
}

void MyDocument::presentAlert(const QString &message, const QString &informativeText)
{
    // Called on the worker, which waits for the answer; the alert itself runs on the main thread.
    QPointer<QWidget> window;
    QPointer<MyDocument> self(this);
    platform::MainThread::perform(
        [self, &window] {
            if (self)
                window = self->windowForSheet();
        },
        true);
    TWAlert::alertSheetWithMessageText(message, informativeText, window);
}

void MyDocument::documentWasSent()
{
    QPointer<MyDocument> self(this);
    platform::MainThread::perform(
        [self] {
            if (self)
                self->updateChangeCount(platform::ChangeType::Cleared);
        },
        true);
}

} // namespace sorrelby
