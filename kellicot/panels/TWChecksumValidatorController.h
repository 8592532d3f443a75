#pragma once

#include "ChecksumValidator.h"
#include "TableView.h"

#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <memory>

class QWidget;
class QPushButton;

namespace kellicot {

// The checksum validator window: folders dropped on its folder list are compared, on Compare, with the digests
// of the "checksums.txt" at their tops; rows appear as files finish. Lives as long as the application. Main
// thread.
class TWChecksumValidatorController : public platform::TableDataSource
{
public:
    TWChecksumValidatorController();
    ~TWChecksumValidatorController() override;

    QWidget *window() const { return m_window; }
    void showWindow();

    void awakeFromNib();
    QStringList sourceFolders() const { return m_sourceFolders; }
    void setSourceFolders(const QStringList &folders);
    QVariantList results() const { return m_results; }
    void setResults(const QVariantList &results);

    // Compares every listed folder on a thread of its own (checksumFormat: the digest of unlisted files, 0 MD5,
    // else SHA-1; the preference's value when negative). A comparison under way is stopped first.
    void compareAction(qint64 checksumFormat = -1);
    bool isComparing() const;
    // Waits for the comparison, handling events meanwhile (for tests and quitting).
    void waitForComparison();

    platform::TableView *folderTableView() const { return m_folderTable; }
    platform::TableView *resultsTableView() const { return m_resultsTable; }

    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;
    bool validateDrop(platform::TableView &table,
                      const QStringList &paths,
                      int row,
                      platform::DropOperation operation) override;
    bool acceptDrop(platform::TableView &table,
                    const QStringList &paths,
                    int row,
                    platform::DropOperation operation) override;

private:
    void addResult(const QVariantMap &record, quint64 generation);

    QStringList m_sourceFolders;
    QVariantList m_results;
    QPointer<QWidget> m_window;
    platform::TableView *m_folderTable = nullptr;
    platform::TableView *m_resultsTable = nullptr;
    QPushButton *m_compareButton = nullptr;
    std::unique_ptr<ChecksumComparison> m_comparison;
    // Rows of an earlier comparison that arrive late are dropped.
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace kellicot
