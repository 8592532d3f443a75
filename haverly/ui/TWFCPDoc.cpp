/*
 * Puts a window and a progress sheet around the processing done in TWFCPDocProject. The rule
 * tables drive the check boxes, their preferences and, by name, the RuleChoices that process()
 * hands to a run. The sequence table shows m_rows, and the ticked sequences decide whether the
 * Process button is enabled. A run reports back through the progress methods, which m_progress
 * carries to the main thread, and processingDidEnd closes the activity that process() or
 * sendToFCPFromMenu() began. Closing or destroying the document cancels the run and waits for it.
 */
#include "TWFCPDoc.h"

#include "Application.h"
#include "Bundle.h"
#include "DocumentController.h"
#include "MainThread.h"
#include "TWAppleEvents.h"
#include "TWFCPProjectController.h"
#include "TWFCPXDoc.h"
#include "TWProjectXMLFile.h"
#include "TableCell.h"
#include "UserDefaults.h"
#include "WindowController.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <span>

namespace haverly {

namespace {

// The rule check boxes: the window's names and titles, in the window's order, with the preference each box starts
// from and stores its clicks in. The boxes without one start unticked.
struct RuleBox
{
    // Becomes the box's object name, by which ruleCheckBox finds it; ruleChoices repeats these
    // strings, and a name that matches no box reads as unticked.
    const char *name;
    const char *title;
    const char *preference;
};
constexpr RuleBox kClipRules[] = {
    {"removeDisabledVideoClipsCheckBox", "Remove disabled video clips", "removeDisabledVideoClips"},
    {"removeDisabledAudioClipsCheckBox", "Remove disabled audio clips", "removeDisabledAudioClips"},
    {"removeSilentAudioCheckBox", "Remove silent audio clips", nullptr},
};
constexpr RuleBox kTrackRules[] = {
    {"collapseTracksCheckBox", "Collapse video tracks", "collapseVideoLayers"},
    {"collapseUncompositedClipsCheckBox",
     "Trim and remove clips hidden by opaque clips above",
     "collapseUncompositedClips"},
    {"collapseMultiClipsCheckBox", "Collapse multiclips", nullptr},
    {"removeUnusedTracksCheckBox", "Remove empty video tracks", "removeUnusedVideoTracks"},
    {"replaceGapsCheckBox", "Replace gaps with slugs", nullptr},
};
constexpr RuleBox kEffectRules[] = {
    {"removeFiltersCheckBox", "Remove filters", nullptr},
    {"removeMarkersCheckBox", "Remove markers", nullptr},
};

// The sequence column: the sequence image at 16 points before the title, as a browser's leaf rows show them.
class SequenceCell : public platform::TableCell
{
public:
    using TableCell::TableCell;
    void drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view) override
    {
        static const QImage image(
            platform::Bundle::mainBundle().pathForResource(QStringLiteral("sequence"), QStringLiteral("png")));
        QRectF text = frame;
        if (!image.isNull()) {
            // In a frame 20 high the image starts 2 below the top, (20 - 16) / 2, and spans 2 to
            // 18 from the left; the title then starts at 22. Without an image the title keeps the
            // full frame.
            const QRectF place(frame.left() + 2, frame.top() + (frame.height() - 16) / 2, 16, 16);
            painter.drawImage(place, image);
            text.setLeft(place.right() + 4);
        }
        platform::TableCell::drawInteriorWithFrame(painter, text, view);
    }
};

} // namespace

void registerDocumentTypes()
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    const auto make = [] { return std::make_unique<TWFCPDoc>(); };
    // Each type is looked up by name first, so a second call adds nothing. Projects and XML files
    // share the one class, and readFromURL ignores which of the two types it was given.
    if (!controller.documentTypeNames().contains(TWFCPDoc::kProjectType))
        controller.registerDocumentType(
            {TWFCPDoc::kProjectType, {QStringLiteral("fcp"), QStringLiteral("'FCPF'")}, make});
    if (!controller.documentTypeNames().contains(TWFCPDoc::kXMLFileType))
        controller.registerDocumentType(
            {TWFCPDoc::kXMLFileType, {QStringLiteral("xml"), QStringLiteral("'XML '")}, make});
    if (!controller.documentTypeNames().contains(TWFCPXDoc::kDocumentType))
        controller.registerDocumentType({TWFCPXDoc::kDocumentType,
                                         {QStringLiteral("fcpxml"), QStringLiteral("com.apple.finalcutpro.xml")},
                                         [] { return std::make_unique<TWFCPXDoc>(); }});
}

TWFCPDoc::TWFCPDoc(QObject *parent)
    : platform::Document(parent)
    , m_progress(*this, [this] { cancelProgress(); })
{
    addAction(QStringLiteral("sendToFCP"), [this] { sendToFCPFromMenu(); });
    addAction(QStringLiteral("process"), [this] { process(); });
}

TWFCPDoc::~TWFCPDoc()
{
    // The workers call back into this document: they end first.
    setProcessingCancelled(true);
    // Waiting has to happen in this destructor: later the members the workers use, such as
    // m_progress, are already destroyed. The flag is set first, or the wait could last as long as
    // the whole run.
    waitForThreads();
}

bool TWFCPDoc::readFromURL(const QString &path, const QString &type, QString *error)
{
    Q_UNUSED(type);
    return readProject(path, error);
}

bool TWFCPDoc::writeToURL(const QString &path, const QString &type, platform::SaveOperation operation, QString *error)
{
    Q_UNUSED(type);
    Q_UNUSED(operation);
    const std::shared_ptr<TWFCPProjectController> controller = projectController();
    // Only a document that is no project is written. Without a controller there is nothing to
    // write, and that case gets the same message; error may be null.
    if (isFCPProject() || !controller) {
        if (error)
            *error = QStringLiteral("A Final Cut Pro project is sent to Final Cut Pro, not saved.");
        return false;
    }
    return TWProjectXMLFile::writeToURL(controller->xmlDoc(), path, TWProjectXMLFile::Kind::FinalCutProXML, error);
}

bool TWFCPDoc::writeSafelyToURL(const QString &path,
                                const QString &type,
                                platform::SaveOperation operation,
                                QString *error)
{
    // The plain and the safe save share one way to the file, so the refusal for projects holds for
    // both.
    return writeToURL(path, type, operation, error);
}

bool TWFCPDoc::validateMenuItem(platform::MenuItem &item)
{
    // Qt reads Ctrl as the Command key on macOS.
    const QKeySequence commandS(QStringLiteral("Ctrl+S"));
    const bool project = isFCPProject();
    if (item.action == QLatin1String("openFCPProject")) {
        item.enabled = TWAppleEvents::isFCPRunning();
        return item.enabled;
    }
    if (item.action == QLatin1String("saveDocument") || item.action == QLatin1String("saveDocumentAs")
        || item.action == QLatin1String("revertDocumentToSaved")) {
        item.hidden = project;
        // While a run changes the document, nothing writes or reads it back.
        item.enabled = !project && !isProcessing();
        // Only one of Save and Send holds Command-S: a project takes it from Save here and gives
        // it to Send below, and an XML file does the reverse. Save As keeps its own shortcut.
        if (item.action == QLatin1String("saveDocument"))
            item.keyEquivalent = project ? QKeySequence() : commandS;
        return item.enabled;
    }
    if (item.action == QLatin1String("sendToFCP")) {
        item.hidden = !project;
        item.enabled = project && !isProcessing();
        item.keyEquivalent = project ? commandS : QKeySequence();
        return item.enabled;
    }
    return platform::Document::validateMenuItem(item);
}

void TWFCPDoc::close()
{
    // The run has to end before the base class closes the document, since it still calls into the
    // window and the sheet.
    setProcessingCancelled(true);
    waitForThreads();
    platform::Document::close();
}

// ---- The window ----------------------------------------------------------------------------------------------------

QCheckBox *TWFCPDoc::addRule(QWidget *parent, const QString &name, const QString &title, const QString &preference)
{
    auto *box = new QCheckBox(title, parent);
    box->setObjectName(name);
    if (!preference.isEmpty()) {
        platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
        box->setChecked(defaults.integerForKey(preference) == 1);
        // Connected after setChecked, so setting the start state stores nothing. toggled also
        // reports changes made in code, so those are stored as well. Boxes in other open windows
        // keep their state, as this writes the preference and touches no other box.
        connect(box, &QCheckBox::toggled, this, [preference](bool on) {
            platform::UserDefaults::standardUserDefaults().setInteger(on ? 1 : 0, preference);
        });
    }
    m_ruleCheckBoxes.append(box);
    return box;
}

QCheckBox *TWFCPDoc::ruleCheckBox(const QString &name) const
{
    // Null for an unknown name and before setupWindow has made the boxes.
    for (QCheckBox *box : m_ruleCheckBoxes) {
        if (box->objectName() == name)
            return box;
    }
    return nullptr;
}

void TWFCPDoc::setupWindow(QMainWindow &window)
{
    m_mainWindow = &window;
    window.resize(760, 480);
    if (platform::Application *application = platform::Application::sharedApplication())
        application->installMainMenu(window);

    auto *central = new QWidget(&window);
    m_sequenceTable = new platform::TableView(central);
    m_sequenceTable->setObjectName(QStringLiteral("sequenceTable"));
    m_sequenceTable->setDataSource(this);
    m_sequenceTable->addTableColumn(kSelectedColumn, QString(), 28, new platform::ButtonCell, true);
    m_sequenceTable->addTableColumn(kSequenceColumn, QStringLiteral("Sequences"), 300, new SequenceCell);
    m_sequenceTable->setRowHeightPixels(20);
    m_sequenceTable->horizontalHeader()->setStretchLastSection(true);

    auto *rules = new QVBoxLayout;
    // boxes has to stay a reference to the array: passed by value it would decay to a pointer, and
    // the loop could not run over it.
    const auto addGroup = [&](const QString &title, const auto &boxes) {
        auto *group = new QGroupBox(title, central);
        auto *layout = new QVBoxLayout(group);
        for (const RuleBox &box : boxes) {
            // fromLatin1 turns a null preference into a null string, which addRule sees as empty
            // and leaves unconnected.
            QCheckBox *check = addRule(group,
                                       QString::fromLatin1(box.name),
                                       QString::fromLatin1(box.title),
                                       QString::fromLatin1(box.preference));
            auto *row = new QHBoxLayout;
            // The trimming belongs to the collapse and shows so.
            if (check->objectName() == QLatin1String("collapseUncompositedClipsCheckBox"))
                row->addSpacing(20);
            row->addWidget(check);
            layout->addLayout(row);
        }
        rules->addWidget(group);
    };
    addGroup(QStringLiteral("Clips"), kClipRules);
    addGroup(QStringLiteral("Tracks"), kTrackRules);
    addGroup(QStringLiteral("Filters and markers"), kEffectRules);
    QCheckBox *collapse = ruleCheckBox(QStringLiteral("collapseTracksCheckBox"));
    QCheckBox *uncomposited = ruleCheckBox(QStringLiteral("collapseUncompositedClipsCheckBox"));
    connect(collapse, &QCheckBox::toggled, uncomposited, &QWidget::setEnabled);
    // The signal only reports changes, so the start state is set by hand. A disabled box keeps its
    // tick, so ruleChoices can return collapseUncompositedClips as true with collapseTracks false.
    uncomposited->setEnabled(collapse->isChecked());
    rules->addStretch(1);

    m_processButton = new QPushButton(QStringLiteral("Process"), central);
    m_processButton->setObjectName(QStringLiteral("processButton"));
    m_processButton->setDefault(true);
    m_processButton->setEnabled(false);
    connect(m_processButton, &QPushButton::clicked, this, [this] { process(); });
    auto *hint = new QLabel(QStringLiteral("Tick the sequences to clean up. Each becomes a new sequence "
                                           "with \"-Tidied\" after its name, in a bin named Haverly."),
                            central);
    hint->setWordWrap(true);

    auto *top = new QHBoxLayout;
    top->addWidget(m_sequenceTable, 1);
    top->addLayout(rules);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(hint, 1);
    bottom->addWidget(m_processButton);
    auto *layout = new QVBoxLayout(central);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);
    window.setCentralWidget(central);
}

void TWFCPDoc::windowControllerDidLoadNib(platform::WindowController &controller)
{
    Q_UNUSED(controller);
    m_rows = sequenceArray(); // the list may have been built before the window was there
    m_sequenceTable->reloadData();
    updateProcessButton();
    if (m_mainWindow) {
        m_mainWindow->raise();
        m_mainWindow->activateWindow();
    }
}

QStringList TWFCPDoc::rulePreferences()
{
    QStringList keys;
    // The tables have 3, 5 and 2 entries and so different types; spans give the loop one common
    // type. No window is needed, so registerDefaults can call this at launch.
    for (const auto &group : {std::span<const RuleBox>(kClipRules),
                              std::span<const RuleBox>(kTrackRules),
                              std::span<const RuleBox>(kEffectRules)}) {
        for (const RuleBox &box : group) {
            if (box.preference)
                keys.append(QString::fromLatin1(box.preference));
        }
    }
    return keys;
}

RuleChoices TWFCPDoc::ruleChoices() const
{
    // A missing box counts as unticked, so before the window exists the rules set here all come
    // out off.
    const auto ticked = [this](const char *name) {
        const QCheckBox *box = ruleCheckBox(QString::fromLatin1(name));
        return box && box->isChecked();
    };
    // The ticks are copied out as plain values before a run begins, so the run need not read them
    // from the widgets.
    RuleChoices rules;
    rules.removeDisabledVideoClips = ticked("removeDisabledVideoClipsCheckBox");
    rules.removeDisabledAudioClips = ticked("removeDisabledAudioClipsCheckBox");
    rules.removeSilentAudio = ticked("removeSilentAudioCheckBox");
    rules.collapseTracks = ticked("collapseTracksCheckBox");
    rules.collapseUncompositedClips = ticked("collapseUncompositedClipsCheckBox");
    rules.collapseMultiClips = ticked("collapseMultiClipsCheckBox");
    rules.removeUnusedTracks = ticked("removeUnusedTracksCheckBox");
    rules.replaceGaps = ticked("replaceGapsCheckBox");
    rules.removeFilters = ticked("removeFiltersCheckBox");
    rules.removeMarkers = ticked("removeMarkersCheckBox");
    return rules;
}

void TWFCPDoc::updateProcessButton()
{
    if (m_processButton)
        m_processButton->setEnabled(hasSelectedSequence() && !isProcessing());
}

// ---- The run -------------------------------------------------------------------------------------------------------

void TWFCPDoc::process()
{
    platform::Application::beginActivity(); // the program does not quit by itself during a run
    // False means that no run began, and the activity is ended here. Otherwise it stays open until
    // processingDidEnd, so that the two calls balance.
    if (!TWFCPDocProject::process(ruleChoices()))
        platform::Application::endActivity();
}

void TWFCPDoc::sendToFCPFromMenu()
{
    if (!isFCPProject())
        return;
    platform::Application::beginActivity();
    if (!sendToFCPInBackground())
        platform::Application::endActivity();
}

void TWFCPDoc::processingDidEnd()
{
    // The update is queued without waiting, so the document may be gone when it runs; the pointer
    // is tested there. endActivity does not depend on the document and is called without waiting
    // for the update.
    QPointer<TWFCPDoc> self(this);
    platform::MainThread::perform(
        [self] {
            if (self)
                self->updateProcessButton();
        },
        false);
    platform::Application::endActivity();
}

void TWFCPDoc::cancelProgress()
{
    // Only asks the run to stop. The sheet stays until endProgress is called.
    setProcessingCancelled(true);
}

void TWFCPDoc::showProgress()
{
    // The button goes off in the same main-thread step that opens the sheet, and processingDidEnd
    // brings it back through updateProcessButton.
    m_progress.show([this] {
        if (m_processButton)
            m_processButton->setEnabled(false);
    });
}

void TWFCPDoc::endProgress()
{
    m_progress.end();
}

void TWFCPDoc::setProgressLabelText(const QString &text)
{
    m_progress.setLabel(text);
}

void TWFCPDoc::presentAlert(const QString &message, const QString &informativeText)
{
    m_progress.alert(message, informativeText);
}

void TWFCPDoc::documentDidChange()
{
    m_progress.markChanged();
}

void TWFCPDoc::sequenceListDidChange()
{
    QPointer<TWFCPDoc> self(this);
    platform::MainThread::perform(
        [self] {
            if (!self)
                return;
            // The table reads m_rows and not the project's list, so rows and cells change together
            // here, on the main thread. Waiting means the caller goes on with the table already
            // renewed. Before the window exists only m_rows is set, and windowControllerDidLoadNib
            // reloads later.
            self->m_rows = self->sequenceArray();
            if (self->m_sequenceTable)
                self->m_sequenceTable->reloadData();
            self->updateProcessButton();
        },
        true);
}

// ---- The sequence table --------------------------------------------------------------------------------------------

int TWFCPDoc::numberOfRows(platform::TableView &table)
{
    Q_UNUSED(table);
    return int(m_rows.size());
}

QVariant TWFCPDoc::objectValue(platform::TableView &table, const QString &column, int row)
{
    Q_UNUSED(table);
    if (row < 0 || row >= m_rows.size())
        return QVariant();
    if (column == kSelectedColumn)
        return m_rows.at(row)->selected();
    return m_rows.at(row)->title();
}

void TWFCPDoc::setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row)
{
    Q_UNUSED(table);
    // Ticks are fixed during a run, so no click changes the selection under it; the title column
    // takes no edits.
    if (column != kSelectedColumn || row < 0 || row >= m_rows.size() || isProcessing())
        return;
    // Anything but 1 unticks: 2 and text that is no number, which toInt() turns into 0, are both
    // stored as 0.
    m_rows.at(row)->setSelected(value.toInt() == 1 ? 1 : 0);
    updateProcessButton();
}

} // namespace haverly
