/*
 * Shows a project or XML file as an outline of bins and clips, and runs its sends and saves on a
 * worker thread. The outline holds raw item pointers, while m_rows keeps the items alive and is
 * refreshed by showTree whenever the data changes. One worker runs at a time, guarded by m_busy.
 * It reaches the window, the progress sheet and the alerts through the main thread and waits
 * there, so the main thread must keep serving such calls while it waits for the worker. Closing
 * waits for both the worker and the sheet jobs.
 */
#include "SorrelbyDocument.h"
#include "SorrelbySheetTables.h"

#include "Application.h"
#include "Bundle.h"
#include "Controls.h"
#include "DocumentController.h"
#include "FileIcons.h"
#include "MainThread.h"
#include "ProgressSheet.h"
#include "Sheet.h"
#include "SorrelbyImageTextCell.h"
#include "TWAlert.h"
#include "TWAppleEvents.h"
#include "TWLog.h"

#include <QAction>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QThreadPool>

namespace sorrelby {

namespace {

// The outline passes items back as untyped pointers. They are the ones child() handed out, so the
// cast holds while the rows still own them.
const TWBinItem *binItem(const void *item)
{
    return static_cast<const TWBinItem *>(item);
}

} // namespace

QImage resourceImage(const QString &name)
{
    return QImage(platform::Bundle::mainBundle().pathForResource(name, QStringLiteral("png")));
}

namespace {

// The row images, read once.
QImage imageForItem(const TWBinItem &item)
{
    // The images are loaded on the first call and not at program start, so the application bundle
    // is available by then.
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
        // One icon per file type (main thread only); a clip without a path shows a movie's.
        static QHash<QString, QImage> icons;
        const QString path = static_cast<const TWMediaItem &>(item).filePath();
        // The key is the lower-case extension, so A001.MOV and b.mov share one icon, taken from
        // whichever is drawn first. A clip without a path uses the "mov" entry as well.
        const QString type = path.isEmpty() ? QStringLiteral("mov") : QFileInfo(path).suffix().toLower();
        auto found = icons.constFind(type);
        if (found == icons.constEnd())
            found
                = icons.insert(type,
                               platform::FileIcons::iconForFile(path.isEmpty() ? QStringLiteral("/untitled.mov") : path)
                                   .pixmap(16, 16)
                                   .toImage());
        return *found;
    }
    }
    // A kind without a case above gets a null image.
    return {};
}

} // namespace

void registerDocumentTypes()
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    // Both types create the same class; what was loaded decides later whether the document acts as
    // a project.
    const auto make = [] { return std::make_unique<MyDocument>(); };
    // Checked by name so that calling this again doesn't register a type twice.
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
    // The kind of failure travels as text: readFromURL puts exactly this message into the error
    // for an incompatible file. Changing it there would send such files to the general alert
    // below.
    if (error == SorrelbyProject::kIncompatibleMessage)
        TWAlert::alertSheetWithMessageText(
            SorrelbyProject::kIncompatibleMessage, SorrelbyProject::kIncompatibleInformation, nullptr);
    else
        controller.presentOpenError(path, error);
    return false;
}

MyDocument::MyDocument(QObject *parent)
    : platform::Document(parent)
    , m_sheetQueue(std::make_unique<QThreadPool>())
{
    // With a single thread, sheet jobs run one after another in the order they were queued.
    m_sheetQueue->setMaxThreadCount(1);
    // These names are the ones the menu items use; the toolbar buttons call the same methods
    // directly.
    addAction(QStringLiteral("sendToFCP"), [this] { sendToFCP(); });
    addAction(QStringLiteral("emptyBinClick"), [this] { emptyBinClick(); });
    addAction(QStringLiteral("binRangeClick"), [this] { binRangeClick(); });
    addAction(QStringLiteral("smartBinClick"), [this] { smartBinClick(); });
    addAction(QStringLiteral("smartRangeClick"), [this] { smartRangeClick(); });
    addAction(QStringLiteral("remove"), [this] { remove(); });
}

MyDocument::~MyDocument()
{
    // The observers capture this document, so they are removed before anything else is taken down.
    for (platform::NotificationCenter::Token token : std::as_const(m_observers))
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    // The workers call back into this document: they end first.
    joinWorker();
    m_sheetQueue->waitForDone();
}

bool MyDocument::readFromURL(const QString &path, const QString &type, QString *error)
{
    Q_UNUSED(type);
    QString reason;
    const ReadResult result = readProject(path, &reason);
    // An incompatible file gets the fixed message in place of the reader's own reason, because
    // openProjectDocument recognises it by that text.
    if (error)
        *error = result == ReadResult::Incompatible ? kIncompatibleMessage : reason;
    return result == ReadResult::Loaded;
}

bool MyDocument::writeToURL(const QString &path, const QString &type, platform::SaveOperation operation, QString *error)
{
    Q_UNUSED(type);
    Q_UNUSED(operation);
    // Projects go back through sendToFCP, and without a media controller there is nothing to
    // write, so both are refused before a worker starts.
    if (isFCPProject() || !mediaController()) {
        if (error)
            *error = QStringLiteral("A Final Cut Pro project is sent to Final Cut Pro, not saved.");
        return false;
    }
    // The write runs on the worker while this thread keeps the progress sheet and the alerts going; the save is
    // answered only once the file is complete.
    bool written = false;
    QString reason;
    // The job writes to two locals by reference. That works because waitForWorker below returns
    // only after the thread has been joined.
    if (!startWorker([this, path, &written, &reason] { written = writeXMLToURL(path, &reason); })) {
        if (error)
            *error = QStringLiteral("The document is busy sending or saving.");
        return false;
    }
    // Serves main thread calls while waiting. A plain join would hang as soon as the worker wanted
    // to update the progress sheet or show an alert.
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
    // This route takes the same refusals and the same wait for the worker as a plain write.
    return writeToURL(path, type, operation, error);
}

// Answers for opening from Final Cut Pro, the save commands and Send, and returns no value for
// other actions so that the caller can decide. The save commands and Send exclude each other: a
// project shows Send, an XML file shows Save, Save As and Revert. While busy, the visible ones
// stay in the menu but are disabled.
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
        // Save and Send must not hold Command-S together, since Qt runs neither action when a
        // shortcut is ambiguous. With a project, Save gives the key up here and Send takes it
        // below.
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
    // The add commands follow the toolbar's buttons, and wait while a sheet is open.
    static const QStringList addActions{QStringLiteral("emptyBinClick"),
                                        QStringLiteral("binRangeClick"),
                                        QStringLiteral("smartBinClick"),
                                        QStringLiteral("smartRangeClick")};
    if (addActions.contains(item.action)) {
        // The Bin button stands for all four add commands. It is null until the window is set up,
        // which leaves them disabled.
        item.enabled = m_btnBin && m_btnBin->isEnabled() && !platform::Sheet::hasAttachedSheet(m_windowMain);
        return item.enabled;
    }
    return platform::Document::validateMenuItem(item);
}

void MyDocument::close()
{
    // The wait comes before the base class closes the document, because a running job still needs
    // its window for progress and alerts.
    waitForWorker();
    waitForSheetWork();
    platform::Document::close();
}

// ---- The window ----------------------------------------------------------------------------------------------------

void MyDocument::setupWindow(QMainWindow &window)
{
    m_windowMain = &window;
    window.resize(680, 560);
    // Without an application object the window simply goes without the main menu.
    if (platform::Application *application = platform::Application::sharedApplication())
        application->installMainMenu(window);

    // Add bins, remove them; Send (index 6) is shown for a project only.
    m_toolbar = new platform::Toolbar(QStringLiteral("MyDocumentToolbar"), &window);
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    window.addToolBar(m_toolbar);
    const auto icon = [](const QString &name) { return QIcon(QPixmap::fromImage(resourceImage(name))); };
    m_btnBin = m_toolbar->addItem(QStringLiteral("toolbarBin"),
                                  QStringLiteral("Bin"),
                                  icon(QStringLiteral("empty-bin-small")),
                                  [this] { emptyBinClick(); });
    m_btnBinRange = m_toolbar->addItem(QStringLiteral("toolbarBinRange"),
                                       QStringLiteral("Bin Range"),
                                       icon(QStringLiteral("bin-range-single")),
                                       [this] { binRangeClick(); });
    m_btnSmartBin = m_toolbar->addItem(QStringLiteral("toolbarSmartBin"),
                                       QStringLiteral("Smart Bin"),
                                       icon(QStringLiteral("smart-bin-small")),
                                       [this] { smartBinClick(); });
    m_btnSmartBinRange = m_toolbar->addItem(QStringLiteral("toolbarSmartRange"),
                                            QStringLiteral("Smart Range"),
                                            icon(QStringLiteral("smart-range-single")),
                                            [this] { smartRangeClick(); });
    m_toolbar->addItem(QStringLiteral("toolbarRemove"), QStringLiteral("Remove"), QIcon(), [this] { remove(); });
    // The space counts as an item: Bin to Remove take 0 to 4, the space 5, and Send 6. It also
    // pushes Send to the far end.
    m_toolbar->addFlexibleSpace();
    m_btnSendToFCP = m_toolbar->addItem(
        QStringLiteral("toolbarSendFCP"), QStringLiteral("Send to Final Cut Pro"), QIcon(), [this] { sendToFCP(); });
    m_btnSendToFCP->setObjectName(QStringLiteral("toolbarSendFCP"));
    m_toolbar->setItemHidden(QStringLiteral("toolbarSendFCP"), !isFCPProject());

    m_outlineView = new platform::OutlineView(&window);
    m_outlineView->setObjectName(QStringLiteral("outlineView"));
    // From here on the outline asks this document for counts, items, names and edits through the
    // methods below.
    m_outlineView->setDataSource(this);
    m_outlineView->addTableColumn(kNameColumn, QStringLiteral("Bins"), 460, new TWImageTextCell, true);
    m_outlineView->setAllowsMultipleSelection(true);
    m_outlineView->header()->setStretchLastSection(true);
    window.setCentralWidget(m_outlineView);
    // Each document follows the add buttons of its own outline.
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    // The tokens are kept because the destructor needs them to remove these observers.
    m_observers.append(center.addObserver(
        kDisableAddButtons, m_outlineView, [this](const platform::Notification &) { disableAddButtons(); }));
    m_observers.append(center.addObserver(
        kEnableAddButtons, m_outlineView, [this](const platform::Notification &) { enableAddButtons(); }));
}

void MyDocument::windowControllerDidLoadNib(platform::WindowController &controller)
{
    Q_UNUSED(controller);
    // Rows read before the window existed are shown now; showTree could only store them then.
    showTree();
    if (m_windowMain) {
        m_windowMain->raise();
        m_windowMain->activateWindow();
    }
}

// May be called from the worker as well as the main thread, so the redraw is moved to the main
// thread.
void MyDocument::dataArrayDidChange()
{
    QPointer<MyDocument> self(this);
    platform::MainThread::perform(
        [self] {
            // The document can be gone by the time this runs, which the guarded pointer shows as
            // null.
            if (!self)
                return;
            self->showTree();
        },
        true);
}

void MyDocument::showTree()
{
    // The new list is stored before the reload, because the outline reads its counts and items
    // from m_rows. Without a window it is stored all the same.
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
    // Tells the document's own outline from the preview in the smart range sheet, which shows
    // other rows. A null item means the top level in both.
    if (&outline == m_outlineView) {
        if (!item)
            return int(m_rows.size());
        const TWBinItem *bin = binItem(item);
        // A bin range and a clip report no children, so they get no arrow to open them. The
        // preview goes further and opens smart range groups only.
        const bool holds = bin->kind() == TWBinItem::Kind::RegularBin || bin->kind() == TWBinItem::Kind::SmartBin
                           || bin->kind() == TWBinItem::Kind::SmartRangeItem;
        return holds ? int(bin->children().size()) : 0;
    }
    if (&outline == m_smartRangeOutlineView) {
        if (!item)
            return int(m_previewGroups.size());
        const TWBinItem *bin = binItem(item);
        return bin->kind() == TWBinItem::Kind::SmartRangeItem ? int(bin->children().size()) : 0;
    }
    return 0;
}

const void *MyDocument::child(platform::OutlineView &outline, int index, const void *item)
{
    // The kind is not checked here, so the outline has to stay within numberOfChildrenOfItem. The
    // list is local, but the returned item lives on in its bin or in the top-level rows.
    const BinItemList list
        = item ? binItem(item)->children() : (&outline == m_smartRangeOutlineView ? m_previewGroups : m_rows);
    // An index outside the list gives null, not an invalid access.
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

void MyDocument::setObjectValue(platform::OutlineView &outline,
                                const QVariant &value,
                                const QString &column,
                                const void *item)
{
    Q_UNUSED(column);
    // The edit check is repeated here, so a value for a clip or a range bin is dropped even if the
    // outline delivers one.
    if (!item || !shouldEditTableColumn(outline, column, item))
        return;
    auto *bin = const_cast<TWBinItem *>(binItem(item));
    // Confirming an edit without changing the text must not mark the document as changed: "Day 1"
    // entered over "Day 1" ends here.
    if (bin->binName() == value.toString())
        return;
    bin->setBinName(value.toString());
    updateChangeCount(platform::ChangeType::Done);
}

bool MyDocument::shouldEditTableColumn(platform::OutlineView &outline, const QString &column, const void *item)
{
    Q_UNUSED(column);
    // A clip keeps its name; a range bin is edited through its sheet (double click).
    return &outline == m_outlineView && item && binItem(item)->kind() != TWBinItem::Kind::MediaItem
           && binItem(item)->kind() != TWBinItem::Kind::BinRangeItem;
}

void MyDocument::doubleClicked(platform::OutlineView &outline, const QString &column, const void *item)
{
    Q_UNUSED(column);
    // Double clicks in the preview outline are ignored.
    if (&outline == m_outlineView)
        outlineViewDoubleClick(item);
}

void MyDocument::willDisplayCell(platform::OutlineView &outline,
                                 platform::TableCell &cell,
                                 const QString &column,
                                 const void *item)
{
    Q_UNUSED(outline);
    Q_UNUSED(column);
    // The cast picks out cells that can show an image; other cell types are drawn as they are.
    if (auto *imageCell = dynamic_cast<TWImageTextCell *>(&cell); imageCell && item)
        imageCell->setImage(imageForItem(*binItem(item)));
}

// ---- Sending and the progress sheet --------------------------------------------------------------------------------

bool MyDocument::startWorker(std::function<void()> job)
{
    // Setting and testing the flag is one atomic step, so of two callers at the same moment just
    // one sees false and goes on. The other gets false back, and its job is dropped, not queued.
    if (m_busy.exchange(true))
        return false;
    // A finished thread stays joinable until it is joined, and assigning a new thread over a
    // joinable one ends the program. The flag is already clear at this point, so at most the last
    // lines of the old thread are waited for.
    joinWorker();
    platform::Application::beginActivity(); // the program does not quit by itself while the worker runs
    // The thread owns the job, but whatever the job captured by reference must outlive it.
    m_worker = std::thread([this, job = std::move(job)] {
        job();
        // Cleared after the job has returned, so a caller that sees the flag down knows the work
        // is done.
        m_busy = false;
        platform::Application::endActivity();
    });
    // True means that the job was started, not that it succeeded.
    return true;
}

void MyDocument::joinWorker()
{
    // Joining a thread that was never started, or was joined already, would throw, hence the test.
    if (m_worker.joinable())
        m_worker.join();
}

void MyDocument::waitForWorker()
{
    // Keeps handling main thread calls until the flag drops, so the worker's progress and alert
    // calls are answered. The join afterwards then takes only a moment.
    platform::MainThread::runUntil([this] { return !m_busy.load(); }, 10);
    joinWorker();
}

bool MyDocument::sendToFCP()
{
    if (!isFCPProject())
        return false;
    // The result says whether the send began; false also means that another send or save is still
    // running.
    return startWorker([this] { sendToFCPOnThread(); });
}

platform::ProgressSheet &MyDocument::progressSheet()
{
    // Created on first use and kept for later sends and saves. The callers run this on the main
    // thread, where widgets have to be made.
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
            // If the sheet is already up it is reused, so a second start doesn't show it again.
            if (!sheet.isVisible())
                sheet.show(self->windowForSheet());
        },
        true);
}

void MyDocument::updateProgressLabel(const QString &text)
{
    QPointer<MyDocument> self(this);
    // The text is captured by value and the call waits until the label is set, so labels appear in
    // the order the worker sends them.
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
            // The member is tested directly and not through progressSheet(), which would create a
            // sheet just to end it. Ending without a visible sheet does nothing.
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
    // The lambda writes to a local by reference, so the call has to wait for it to finish. If the
    // document is gone, the window stays null and the alert gets no parent.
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
            // A send counts as a save for a project, so the document no longer shows unsaved
            // changes afterwards.
            if (self)
                self->updateChangeCount(platform::ChangeType::Cleared);
        },
        true);
}

} // namespace sorrelby
