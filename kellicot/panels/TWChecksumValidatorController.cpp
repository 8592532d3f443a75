/*
 * Lists source folders, runs a comparison over them and shows its rows as they come in. One object
 * is the data source of both tables and tells them apart by address. compareAction starts a
 * ChecksumComparison whose callbacks merely post work to the main thread, where addResult appends
 * the row. Posted work carries the m_generation value of its run, so work left over from an
 * earlier run is ignored, and a weak pointer to m_alive stops it once the controller is gone.
 */
#include "TWChecksumValidatorController.h"

#include "KellicotPreferences.h"
#include "MainThread.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace kellicot {

TWChecksumValidatorController::TWChecksumValidatorController()
{
    // Has no parent, so the destructor deletes it; the tables and the button are its children and
    // go with it.
    m_window = new QWidget(nullptr, Qt::Window);
    m_window->setWindowTitle(QStringLiteral("Checksum Validator"));
    m_window->resize(720, 460);
    auto *layout = new QVBoxLayout(m_window);
    layout->addWidget(new QLabel(QStringLiteral("Drop source folders here:"), m_window));
    m_folderTable = new platform::TableView(m_window);
    m_folderTable->addTableColumn(QStringLiteral("folder"), QStringLiteral("Source Folders"), 680);
    m_folderTable->setDataSource(this);
    m_folderTable->setAcceptsFileDrops(true);
    m_folderTable->setMaximumHeight(140);
    layout->addWidget(m_folderTable);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_compareButton = new QPushButton(QStringLiteral("Compare"), m_window);
    m_compareButton->setObjectName(QStringLiteral("compare"));
    // The click passes no format, so the default of -1 applies and the preference decides.
    QObject::connect(m_compareButton, &QPushButton::clicked, m_window, [this] { compareAction(); });
    buttons->addWidget(m_compareButton);
    layout->addLayout(buttons);
    m_resultsTable = new platform::TableView(m_window);
    m_resultsTable->addTableColumn(QStringLiteral("file"), QStringLiteral("File"), 360);
    m_resultsTable->addTableColumn(QStringLiteral("checksum"), QStringLiteral("Checksum"), 150);
    m_resultsTable->addTableColumn(QStringLiteral("sourceChecksum"), QStringLiteral("Source Checksum"), 150);
    m_resultsTable->setDataSource(this);
    layout->addWidget(m_resultsTable, 1);
    // Comes last because it reloads both tables, which must exist by then.
    awakeFromNib();
}

TWChecksumValidatorController::~TWChecksumValidatorController()
{
    *m_alive = false;
    // The comparison's callbacks capture this controller, so it is let go before the window and
    // the members they lead to.
    m_comparison.reset();
    delete m_window;
}

void TWChecksumValidatorController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void TWChecksumValidatorController::awakeFromNib()
{
    m_sourceFolders.clear();
    m_results.clear();
    m_folderTable->reloadData();
    m_resultsTable->reloadData();
}

void TWChecksumValidatorController::setSourceFolders(const QStringList &folders)
{
    m_sourceFolders = folders;
    m_folderTable->reloadData();
}

void TWChecksumValidatorController::setResults(const QVariantList &results)
{
    m_results = results;
    m_resultsTable->reloadData();
}

// Starts a new run. The old comparison is dropped and the number raised before the results are
// cleared, so a row still queued from run 4 finds m_generation at 5 and cannot land in the emptied
// table.
void TWChecksumValidatorController::compareAction(qint64 checksumFormat)
{
    m_comparison.reset();
    ++m_generation;
    setResults({});
    // A negative format means the preference; 0 is a real choice and passes through.
    if (checksumFormat < 0)
        checksumFormat = KellicotPreferences::shared().checksumFormat();
    const quint64 generation = m_generation;
    const std::weak_ptr<bool> alive = m_alive;
    // Disabled before the comparison exists, so that its completion, which enables the button
    // again, cannot come first.
    m_compareButton->setEnabled(false);
    m_comparison = std::make_unique<ChecksumComparison>(
        m_sourceFolders,
        checksumFormat,
        [this, generation, alive](const ChecksumValidator::Result &result) {
            // The result is a reference lent for the callback, so its values are copied into a map
            // that the posted call can own.
            const QVariantMap record = result.record();
            platform::MainThread::perform(
                [this, generation, alive, record] {
                    if (alive.lock())
                        addResult(record, generation);
                },
                false);
        },
        [this, generation, alive] {
            platform::MainThread::perform(
                [this, generation, alive] {
                    // The alive test must stand first, since m_generation is itself a member. The
                    // number test keeps the end of an earlier run from enabling the button while a
                    // newer one is working.
                    if (alive.lock() && generation == m_generation)
                        m_compareButton->setEnabled(true);
                },
                false);
        });
}

bool TWChecksumValidatorController::isComparing() const
{
    // A finished comparison stays in m_comparison until the next run, so a non-null pointer alone
    // does not mean work is going on.
    return m_comparison && !m_comparison->isFinished();
}

void TWChecksumValidatorController::waitForComparison()
{
    if (m_comparison)
        m_comparison->wait();
    // Rows and the completion are posted to the main thread, so some may still be queued when the
    // comparison ends; handling events delivers them before returning.
    platform::MainThread::pumpEvents();
}

// Main thread end of the result callback; a number other than the current one means the row
// belongs to an earlier run.
void TWChecksumValidatorController::addResult(const QVariantMap &record, quint64 generation)
{
    if (generation != m_generation)
        return;
    m_results.append(record);
    m_resultsTable->reloadData();
}

int TWChecksumValidatorController::numberOfRows(platform::TableView &table)
{
    if (&table == m_folderTable)
        return static_cast<int>(m_sourceFolders.size());
    if (&table == m_resultsTable)
        return static_cast<int>(m_results.size());
    return 0;
}

// Rows out of range and unknown tables give an empty value.
QVariant TWChecksumValidatorController::objectValue(platform::TableView &table, const QString &column, int row)
{
    if (&table == m_folderTable)
        return row >= 0 && row < m_sourceFolders.size() ? QVariant(m_sourceFolders[row]) : QVariant();
    if (&table != m_resultsTable || row < 0 || row >= m_results.size())
        return {};
    const QVariantMap record = m_results[row].toMap();
    // The one column whose identifier differs from its record key, by the capital S; "file" and
    // "checksum" are looked up as they are.
    if (column == QLatin1String("sourceChecksum"))
        return record.value(QStringLiteral("SourceChecksum"));
    return record.value(column);
}

bool TWChecksumValidatorController::validateDrop(platform::TableView &table,
                                                 const QStringList &paths,
                                                 int,
                                                 platform::DropOperation)
{
    return &table == m_folderTable && ChecksumValidator::validateDrop(paths);
}

// Row and operation are ignored: dropped paths go to the end of the list, and a folder dropped
// twice is listed twice.
bool TWChecksumValidatorController::acceptDrop(platform::TableView &table,
                                               const QStringList &paths,
                                               int,
                                               platform::DropOperation)
{
    if (&table != m_folderTable || paths.isEmpty())
        return false;
    m_sourceFolders.append(paths);
    m_folderTable->reloadData();
    return true;
}

} // namespace kellicot
