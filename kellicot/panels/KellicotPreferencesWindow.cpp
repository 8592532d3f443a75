/*
 * Builds the preferences window and keeps its controls in step with the stored preferences. The
 * tab builders create check boxes and pop-ups through addCheckBox and addPopUp, which tie them to
 * preference keys in m_bindings. A user's change goes through storeValue into the defaults; a
 * stored change comes back through the constructor's observers into showStoredValue. m_showing
 * marks the times when the code itself moves the controls, so that the signals this raises store
 * nothing. The archive folder label and the usage statistics check box stand outside m_bindings
 * and are refreshed by showStoredValues.
 */
#include "KellicotPreferencesWindow.h"

#include "KellicotPreferences.h"
#include "KellicotSettingsActions.h"
#include "MetadataFieldsView.h"
#include "TWAlert.h"
#include "TWHelpActions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kellicot {

namespace {

// Limits both the range of the thread spin box and the stored value shown in it, so the two cannot
// drift apart.
constexpr int kMostConcurrentThreads = 8;

// The keys whose value the window shows; another writer's change shows at once.
const QStringList &boundKeys()
{
    // Must be kept in step with the controls the tab builders add: a bound key left out here would
    // get no observer, and its control would show an outside change only at the next full refresh.
    static const QStringList keys{
        QStringLiteral("transferType"),          QStringLiteral("checksumFormat"),
        QStringLiteral("concurrentThreads"),     QStringLiteral("onlyCopyQTMovies"),
        QStringLiteral("verifyFileSizes"),       QStringLiteral("verifyFileChecksums"),
        QStringLiteral("writeDoneFlag"),         QStringLiteral("actionGrowl"),
        QStringLiteral("actionBounceDock"),      QStringLiteral("actionSound"),
        QStringLiteral("actionEject"),           QStringLiteral("actionShowFinder"),
        QStringLiteral("actionOpenQTPlayer"),    QStringLiteral("actionEmbedQTMetadata"),
        QStringLiteral("actionProjectMetadata"), QStringLiteral("actionSendFCP"),
        QStringLiteral("actionArchive"),         QStringLiteral("actionArchiveType"),
        QStringLiteral("archiveToCustomDir"),
    };
    return keys;
}

} // namespace

// The preferences are held by reference and must outlive the window, because the destructor still
// reaches their defaults. showStoredValues comes after the building, since it uses m_bindings,
// m_archiveLabel and m_qcLoggingCheck.
KellicotPreferencesWindow::KellicotPreferencesWindow(KellicotPreferences &preferences,
                                                     QWidget *mainWindow,
                                                     std::function<void()> populateMetadataColumns,
                                                     std::function<void()> resetIgnoredVolumes,
                                                     QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_preferences(preferences)
    , m_resetIgnoredVolumes(std::move(resetIgnoredVolumes))
{
    m_showing = true; // building the controls stores nothing
    setWindowTitle(QStringLiteral("Preferences"));
    setObjectName(QStringLiteral("windowPrefs"));
    auto *layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->addTab(makeTransferTab(), QStringLiteral("Transfer"));
    m_tabs->addTab(makeActionsTab(), QStringLiteral("Actions"));
    m_metadata = new MetadataFieldsView(preferences, mainWindow, std::move(populateMetadataColumns), m_tabs);
    m_tabs->addTab(m_metadata, QStringLiteral("Metadata"));
    // Connected after the tabs are in, because QTabWidget already reports a change when its first
    // tab is added.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        settings::tabViewDidSelectTabViewItem(index, m_metadata);
    });
    layout->addWidget(m_tabs, 1);

    auto *bottom = new QHBoxLayout;
    m_qcLoggingCheck = new QCheckBox(QStringLiteral("Send anonymous usage statistics"), this);
    m_qcLoggingCheck->setObjectName(QStringLiteral("qcLoggingCheck"));
    // This box has no preference key of its own here, so it bypasses storeValue and needs its own
    // test of m_showing.
    connect(m_qcLoggingCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_showing)
            settings::prefsToggleQCLogging(on);
    });
    bottom->addWidget(m_qcLoggingCheck);
    bottom->addStretch(1);
    auto *reset = new QPushButton(QStringLiteral("Reset Ignored Volumes"), this);
    reset->setObjectName(QStringLiteral("resetIgnoredVolumes"));
    connect(reset, &QPushButton::clicked, this, [this] { resetIgnoredVolumesClicked(); });
    bottom->addWidget(reset);
    layout->addLayout(bottom);

    platform::UserDefaults &defaults = m_preferences.defaults();
    // archiveDirectory is added apart because it has a label and no bound control. A change to it
    // therefore refreshes the whole window, while a change to another key refreshes just the
    // control bound to that key.
    for (const QString &key : boundKeys() + QStringList{QStringLiteral("archiveDirectory")}) {
        m_observers.append(defaults.addObserver(key, [this](const QString &changed, const QVariant &) {
            if (changed == QLatin1String("archiveDirectory")) {
                showStoredValues();
                return;
            }
            for (const Binding &binding : std::as_const(m_bindings))
                if (binding.key == changed)
                    showStoredValue(binding);
        }));
    }
    // Cleared before the refresh, because showStoredValue puts back whatever value of m_showing it
    // found.
    m_showing = false;
    showStoredValues();
    resize(860, 460);
}

KellicotPreferencesWindow::~KellicotPreferencesWindow()
{
    // The observers capture this window, so they must be gone before it is; a later change of a
    // preference would otherwise call into a destroyed object.
    for (const platform::UserDefaults::ObserverToken token : std::as_const(m_observers))
        m_preferences.defaults().removeObserver(token);
}

// The key serves as object name, as binding and as the place the state is stored, as 1 or 0. The
// binding lets showStoredValue set the box again later.
QCheckBox *KellicotPreferencesWindow::addCheckBox(QWidget *page, const QString &key, const QString &title)
{
    auto *check = new QCheckBox(title, page);
    check->setObjectName(key);
    m_bindings.append({key, check});
    connect(check, &QCheckBox::toggled, this, [this, key](bool on) { storeValue(key, on ? 1 : 0); });
    return check;
}

// The position of an item is the number stored for it, so reordering items changes the meaning of
// preferences already saved. showStoredValue knows only indexes 0 and 1, so a third item would
// need a change there too.
QComboBox *KellicotPreferencesWindow::addPopUp(QWidget *page,
                                               const QString &key,
                                               const QString &title,
                                               const QStringList &items)
{
    auto *popUp = new QComboBox(page);
    popUp->setObjectName(key);
    popUp->setAccessibleName(title);
    popUp->addItems(items);
    m_bindings.append({key, popUp});
    // Connected after addItems, which moves the index of an empty pop-up from -1 to 0 and would
    // otherwise look like a choice. An index of -1 means that nothing is selected and is not
    // stored.
    connect(popUp, &QComboBox::currentIndexChanged, this, [this, key](int index) {
        if (index >= 0)
            storeValue(key, index);
    });
    return popUp;
}

QWidget *KellicotPreferencesWindow::makeTransferTab()
{
    // Created without a parent; addTab in the constructor hands the page to the tab widget.
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->addRow(QStringLiteral("Copy cards as:"),
                 addPopUp(page,
                          QStringLiteral("transferType"),
                          QStringLiteral("Copy cards as"),
                          {QStringLiteral("Files and Folders"), QStringLiteral("Disk Image")}));
    form->addRow(QStringLiteral("Checksum:"),
                 addPopUp(page,
                          QStringLiteral("checksumFormat"),
                          QStringLiteral("Checksum"),
                          {QStringLiteral("MD5"), QStringLiteral("SHA-1")}));
    // Bound by hand, as addCheckBox and addPopUp do for their own controls. The range is set
    // before the signal is connected, since raising the initial 0 to 1 also reports a change.
    auto *threads = new QSpinBox(page);
    threads->setObjectName(QStringLiteral("concurrentThreads"));
    threads->setRange(1, kMostConcurrentThreads);
    m_bindings.append({QStringLiteral("concurrentThreads"), threads});
    connect(threads, &QSpinBox::valueChanged, this, [this](int value) {
        storeValue(QStringLiteral("concurrentThreads"), value);
    });
    form->addRow(QStringLiteral("Cards copied at once:"), threads);
    form->addRow(
        addCheckBox(page, QStringLiteral("onlyCopyQTMovies"), QStringLiteral("Copy only the movies of a card")));
    form->addRow(
        addCheckBox(page, QStringLiteral("verifyFileSizes"), QStringLiteral("Show verification of disk images")));
    form->addRow(addCheckBox(page, QStringLiteral("verifyFileChecksums"), QStringLiteral("Verify disk images")));
    form->addRow(addCheckBox(
        page, QStringLiteral("writeDoneFlag"), QStringLiteral("Mark the card as transferred after a good copy")));
    return page;
}

QWidget *KellicotPreferencesWindow::makeActionsTab()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->addWidget(new QLabel(QStringLiteral("After a transfer:"), page));
    // std::pair deduces plain character pointers from the literals, so entries of different
    // lengths have one type and fit in one list. The boxes appear in the order given here.
    for (const auto &[key, title] : {
             std::pair{"actionGrowl", "Show a notification"},
             std::pair{"actionBounceDock", "Ask for attention"},
             std::pair{"actionSound", "Play a sound"},
             std::pair{"actionEject", "Eject the card"},
             std::pair{"actionShowFinder", "Reveal the copy in the file manager"},
             std::pair{"actionOpenQTPlayer", "Open the copied movies in the player"},
             std::pair{"actionEmbedQTMetadata", "Write the metadata into every copied movie"},
             std::pair{"actionProjectMetadata", "Write the project's metadata spreadsheet"},
             std::pair{"actionSendFCP", "Import the copied movies into the editing project"},
         })
        column->addWidget(addCheckBox(page, QString::fromLatin1(key), QString::fromLatin1(title)));

    auto *archive = new QHBoxLayout;
    archive->addWidget(addCheckBox(page, QStringLiteral("actionArchive"), QStringLiteral("Archive the card as")));
    archive->addWidget(addPopUp(page,
                                QStringLiteral("actionArchiveType"),
                                QStringLiteral("Archive type"),
                                {QStringLiteral("Disk Image"), QStringLiteral("Zip File")}));
    archive->addStretch(1);
    column->addLayout(archive);

    auto *folder = new QHBoxLayout;
    folder->addWidget(addCheckBox(
        page, QStringLiteral("archiveToCustomDir"), QStringLiteral("Archive into the project's folder in")));
    m_archiveLabel = new QLabel(page);
    m_archiveLabel->setObjectName(QStringLiteral("archiveDirectory"));
    m_archiveLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder->addWidget(m_archiveLabel, 1);
    auto *browse = new QPushButton(QStringLiteral("Choose..."), page);
    browse->setObjectName(QStringLiteral("prefsBrowseArchiveFolder"));
    // The action only stores the chosen folder and does not touch the label. The new path reaches
    // m_archiveLabel through the archiveDirectory observer.
    connect(browse, &QPushButton::clicked, this, [this] { settings::prefsBrowseArchiveFolder(this); });
    folder->addWidget(browse);
    column->addLayout(folder);
    column->addStretch(1);
    return page;
}

// Searches m_bindings in turn. archiveDirectory gives null, since its label is not a bound
// control.
QWidget *KellicotPreferencesWindow::controlForKey(const QString &key) const
{
    for (const Binding &binding : m_bindings)
        if (binding.key == key)
            return binding.control;
    return nullptr;
}

void KellicotPreferencesWindow::showStoredValue(const Binding &binding)
{
    // The earlier value is put back rather than false, so a call made while m_showing is already
    // set does not switch storing on too soon.
    const bool wasShowing = m_showing;
    m_showing = true;
    // The control may show less than is stored: a pop-up value of 3 appears as index 1, and 20
    // threads appear as 8. As m_showing is set, the adjusted number is not written back. The
    // thread count is limited as a 64-bit number before the cast, because 4294967298 cast straight
    // to int would come out as 2 instead of 8.
    const qint64 value = m_preferences.defaults().integerForKey(binding.key);
    if (auto *check = qobject_cast<QCheckBox *>(binding.control))
        check->setChecked(value != 0);
    else if (auto *popUp = qobject_cast<QComboBox *>(binding.control))
        popUp->setCurrentIndex(value != 0 ? 1 : 0); // any value but 0 means the second choice
    else if (auto *spin = qobject_cast<QSpinBox *>(binding.control))
        spin->setValue(int(qBound(qint64(1), value, qint64(kMostConcurrentThreads))));
    m_showing = wasShowing;
}

// Refreshes the bound controls, then the two that are not in m_bindings. It leaves m_showing false
// whatever it was before, so it must not be called while controls are still being built.
void KellicotPreferencesWindow::showStoredValues()
{
    for (const Binding &binding : std::as_const(m_bindings))
        showStoredValue(binding);
    const QString archive = m_preferences.defaults().stringForKey(QStringLiteral("archiveDirectory"));
    m_archiveLabel->setText(archive.isEmpty() ? QStringLiteral("(no folder chosen)")
                                              : QDir::toNativeSeparators(archive));
    // setChecked reports a toggle when the state differs, which would pass a value just read on to
    // prefsToggleQCLogging as if the user had clicked.
    m_showing = true;
    m_qcLoggingCheck->setChecked(TWHelpActions::analyticsEnabled());
    m_showing = false;
}

void KellicotPreferencesWindow::storeValue(const QString &key, qint64 value)
{
    // The control is only being filled from the stored values, so there is nothing new to store.
    if (m_showing)
        return;
    platform::UserDefaults &defaults = m_preferences.defaults();
    // An equal value is not written again, which spares the observers a needless call. A key that
    // has no value yet is written even if integerForKey already gives the same number, so that the
    // choice is recorded.
    if (defaults.objectForKey(key).isValid() && defaults.integerForKey(key) == value)
        return;
    defaults.setInteger(value, key);
    defaults.synchronize();
}

void KellicotPreferencesWindow::resetIgnoredVolumesClicked()
{
    // Calling an empty std::function would throw.
    if (m_resetIgnoredVolumes)
        m_resetIgnoredVolumes();
    TWAlert::alertSheetWithMessageText(
        QStringLiteral("Ignored volumes successfully reset"),
        QStringLiteral("Previously-ignored volumes will now reappear in the volume list."),
        this);
}

void KellicotPreferencesWindow::showWindow(int tab)
{
    // Picks up changes no observer reports, such as the usage statistics setting.
    showStoredValues();
    // The default of -1, like a number past the last tab, leaves the current tab in place.
    if (tab >= 0 && tab < m_tabs->count())
        m_tabs->setCurrentIndex(tab);
    // Needed when the metadata tab was already the current one: setCurrentIndex then reports no
    // change, and the handler that updates the preview does not run.
    if (m_tabs->currentIndex() == kMetadataTab)
        m_metadata->updatePathPreview();
    show();
    // show does nothing for a window that is already open, so raising and activating it brings it
    // out from behind others.
    raise();
    activateWindow();
}

} // namespace kellicot
