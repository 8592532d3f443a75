#pragma once

#include "TableView.h"

#include <QPointer>
#include <QVariantList>

#include <memory>

class QDialog;
class QLabel;
class QButtonGroup;
class TWVolume;

namespace kellicot {

class TransferController;

// The panel that lists the copies of a volume whose digest differed from the source's, and queues the volume
// again on request. Lives as long as the application; its delegate is the transfer controller. Main thread.
class TWVerificationFailureController : public platform::TableDataSource
{
public:
    explicit TWVerificationFailureController(TransferController *delegate = nullptr);
    ~TWVerificationFailureController() override;

    TransferController *delegate() const { return m_delegate; }
    void setDelegate(TransferController *delegate) { m_delegate = delegate; }
    std::shared_ptr<TWVolume> failedVolume() const { return m_failedVolume; }
    void setFailedVolume(const std::shared_ptr<TWVolume> &volume) { m_failedVolume = volume; }
    QVariantList failedFiles() const { return m_failedFiles; }
    void setFailedFiles(const QVariantList &files) { m_failedFiles = files; }

    // Fills the panel with the volume's failures so far and brings it to the front.
    void showVerificationFailureForVolume(const std::shared_ptr<TWVolume> &volume);
    // Asks on the panel; on "Restart Transfer" the volume's transfer is cancelled and the volume queued again
    // (its new job starts once the old one has stopped) and the panel closes.
    void restartTransfer();
    // The radio group's action: no behaviour.
    void performVerificationAction() {}

    QDialog *windowVerFailed() const { return m_window; }
    platform::TableView *verFailedTableView() const { return m_table; }
    QLabel *verFailedLabel() const { return m_label; }

    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;

private:
    TransferController *m_delegate = nullptr;
    std::shared_ptr<TWVolume> m_failedVolume;
    QVariantList m_failedFiles;
    QPointer<QDialog> m_window;
    platform::TableView *m_table = nullptr;
    QLabel *m_label = nullptr;
};

} // namespace kellicot
