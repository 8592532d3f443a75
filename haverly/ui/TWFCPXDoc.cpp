/*
 * Joins a document window with two rule check boxes to the processing inherited from the project
 * part. Reading and writing pass straight to that part; setupWindow builds the widgets, process
 * turns the ticks into a run, and showProgress and processingDidEnd switch the button off and on
 * around it. Both close and the destructor cancel first and then wait, so a running thread
 * finishes while the document it reports to still exists.
 */
#include "TWFCPXDoc.h"

#include "Application.h"
#include "MainThread.h"
#include "TWAppleEvents.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace haverly {

TWFCPXDoc::TWFCPXDoc(QObject *parent)
    : platform::Document(parent)
    , m_progress(*this, [this] { cancelProgress(); })
{
    addAction(QStringLiteral("process"), [this] { process(); });
    // Nothing is sent from here: the item stays hidden.
    addAction(QStringLiteral("sendToFCP"), [] {});
}

TWFCPXDoc::~TWFCPXDoc()
{
    // The flag is raised before the wait, so a run can stop early instead of being waited for to
    // its natural end. The wait has to happen in this body: here the members and the overridden
    // hooks still exist, while in a base destructor they would already be gone.
    setProcessingCancelled(true);
    waitForThreads();
}

bool TWFCPXDoc::readFromURL(const QString &path, const QString &type, QString *error)
{
    Q_UNUSED(type);
    return readProject(path, error);
}

bool TWFCPXDoc::writeToURL(const QString &path, const QString &type, platform::SaveOperation operation, QString *error)
{
    Q_UNUSED(type);
    Q_UNUSED(operation);
    return TWFCPXDocProject::writeToURL(path, error);
}

bool TWFCPXDoc::writeSafelyToURL(const QString &path,
                                 const QString &type,
                                 platform::SaveOperation operation,
                                 QString *error)
{
    return writeToURL(path, type, operation, error);
}

bool TWFCPXDoc::validateMenuItem(platform::MenuItem &item)
{
    if (item.action == QLatin1String("openFCPProject")) {
        item.enabled = TWAppleEvents::isFCPRunning();
        return item.enabled;
    }
    if (item.action == QLatin1String("saveDocument") || item.action == QLatin1String("saveDocumentAs")
        || item.action == QLatin1String("revertDocumentToSaved")) {
        // The hidden and enabled states are both written, so the result does not depend on what
        // the item held before.
        item.hidden = false;
        item.enabled = true;
        if (item.action == QLatin1String("saveDocument"))
            item.keyEquivalent = QKeySequence(QStringLiteral("Ctrl+S"));
        return true;
    }
    if (item.action == QLatin1String("sendToFCP")) {
        item.hidden = true;
        item.enabled = false;
        // The shortcut is cleared along with the hiding, which leaves Ctrl+S to Save alone in this
        // window.
        item.keyEquivalent = QKeySequence();
        return false;
    }
    return platform::Document::validateMenuItem(item);
}

void TWFCPXDoc::close()
{
    setProcessingCancelled(true);
    waitForThreads();
    platform::Document::close();
}

void TWFCPXDoc::setupWindow(QMainWindow &window)
{
    // The window owns the widgets through their Qt parents. The members are QPointers, so they
    // turn null when the window is destroyed, and the hooks below test them before use.
    m_mainWindow = &window;
    window.resize(460, 220);
    if (platform::Application *application = platform::Application::sharedApplication())
        application->installMainMenu(window);

    auto *central = new QWidget(&window);
    auto *rules = new QGroupBox(QStringLiteral("Filters and markers"), central);
    m_removeFiltersCheckBox = new QCheckBox(QStringLiteral("Remove filters"), rules);
    m_removeFiltersCheckBox->setObjectName(QStringLiteral("removeFiltersCheckBox"));
    m_removeMarkersCheckBox = new QCheckBox(QStringLiteral("Remove markers"), rules);
    m_removeMarkersCheckBox->setObjectName(QStringLiteral("removeMarkersCheckBox"));
    auto *rulesLayout = new QVBoxLayout(rules);
    rulesLayout->addWidget(m_removeFiltersCheckBox);
    rulesLayout->addWidget(m_removeMarkersCheckBox);

    m_processButton = new QPushButton(QStringLiteral("Process"), central);
    m_processButton->setObjectName(QStringLiteral("processButton"));
    m_processButton->setDefault(true);
    connect(m_processButton, &QPushButton::clicked, this, [this] { process(); });
    auto *hint = new QLabel(QStringLiteral("The first sequence of the file's project is cleaned up; save the "
                                           "result over the file or as a new one."),
                            central);
    hint->setWordWrap(true);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(hint, 1);
    bottom->addWidget(m_processButton);
    auto *layout = new QVBoxLayout(central);
    layout->addWidget(rules);
    layout->addStretch(1);
    layout->addLayout(bottom);
    window.setCentralWidget(central);
}

void TWFCPXDoc::process()
{
    // Without a check box, as before setupWindow, the rule counts as off.
    const bool filters = m_removeFiltersCheckBox && m_removeFiltersCheckBox->isChecked();
    const bool markers = m_removeMarkersCheckBox && m_removeMarkersCheckBox->isChecked();
    // The activity begins before the start, so a quick run cannot end it first. A start that
    // returns false is balanced here, a started run by processingDidEnd.
    platform::Application::beginActivity(); // the program does not quit by itself during a run
    if (!TWFCPXDocProject::process(filters, markers))
        platform::Application::endActivity();
}

void TWFCPXDoc::showProgress()
{
    m_progress.show([this] {
        if (m_processButton)
            m_processButton->setEnabled(false);
    });
}

void TWFCPXDoc::processingDidEnd()
{
    // The block may run after the document has gone; the guarded pointer then makes it do nothing.
    QPointer<TWFCPXDoc> self(this);
    platform::MainThread::perform(
        [self] {
            if (self && self->m_processButton)
                self->m_processButton->setEnabled(true);
        },
        false);
    platform::Application::endActivity();
}

} // namespace haverly
