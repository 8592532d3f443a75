/*
 * Shows which files of a volume failed verification and can put that volume back in the transfer
 * queue. showVerificationFailureForVolume stores the volume and a copy of its failure records,
 * which the table then reads through objectValue. restartTransfer acts on that stored volume
 * through the delegate, so a volume has to be set before a restart can do anything.
 */
#include "TWVerificationFailureController.h"

#include "TWAlert.h"
#include "TWVolume.h"
#include "TransferController.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kellicot {

TWVerificationFailureController::TWVerificationFailureController(TransferController *delegate)
    : m_delegate(delegate)
{
    m_window = new QDialog;
    m_window->setWindowTitle(QStringLiteral("Verification Failed"));
    m_window->resize(640, 320);
    auto *layout = new QVBoxLayout(m_window);
    m_label = new QLabel(m_window);
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    m_table = new platform::TableView(m_window);
    // The column identifiers are also the keys of the failure records, since objectValue looks
    // them up unchanged.
    m_table->addTableColumn(QStringLiteral("failedFile"), QStringLiteral("File"), 320);
    m_table->addTableColumn(QStringLiteral("sourceChecksum"), QStringLiteral("Source Checksum"), 140);
    m_table->addTableColumn(QStringLiteral("destChecksum"), QStringLiteral("Destination Checksum"), 140);
    m_table->setDataSource(this);
    layout->addWidget(m_table, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *restart = new QPushButton(QStringLiteral("Restart Transfer"), m_window);
    restart->setObjectName(QStringLiteral("restartTransfer"));
    QObject::connect(restart, &QPushButton::clicked, m_window, [this] { restartTransfer(); });
    buttons->addWidget(restart);
    layout->addLayout(buttons);
}

// The dialog has no parent and is deleted here, along with its table and label, while the table's
// data source is still whole.
TWVerificationFailureController::~TWVerificationFailureController()
{
    delete m_window;
}

void TWVerificationFailureController::showVerificationFailureForVolume(const std::shared_ptr<TWVolume> &volume)
{
    if (!volume)
        return;
    m_failedVolume = volume;
    m_label->setText(
        QStringLiteral("Verification failed on the volume %1. The failed files are listed below.").arg(volume->name()));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Takes the list as it stands now; failures the volume records later appear when this method
    // is called again.
    m_failedFiles = volume->failedFiles();
    m_table->reloadData();
}

void TWVerificationFailureController::restartTransfer()
{
    const long answer = TWAlert::alertSheetWithMessageText(
        QStringLiteral("Are you sure you wish to restart the transfer?"),
        QStringLiteral("Restart Transfer"),
        QStringLiteral("Cancel"),
        QString(),
        QStringLiteral("This will cancel the current transfer and requeue the volume."),
        m_window,
        true);
    // Answers other than 1, the restart button, leave transfer and panel as they are, as does
    // having no volume.
    if (answer != 1 || !m_failedVolume)
        return;
    // Without a delegate nothing is cancelled or queued, yet the panel still closes.
    if (m_delegate) {
        // Cancelling first makes the old job stop at its next file; the volume's new job waits for its thread.
        m_delegate->cancelVolume(m_failedVolume);
        m_delegate->addVolumeToQueue(m_failedVolume);
    }
    m_window->close();
}

int TWVerificationFailureController::numberOfRows(platform::TableView &)
{
    return static_cast<int>(m_failedFiles.size());
}

QVariant TWVerificationFailureController::objectValue(platform::TableView &, const QString &column, int row)
{
    if (row < 0 || row >= m_failedFiles.size())
        return {};
    // A record lacking the key gives an empty cell.
    return m_failedFiles[row].toMap().value(column);
}

} // namespace kellicot
