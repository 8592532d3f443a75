#pragma once

#include "TableView.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QPushButton;

namespace haverly {

// Haverly's preferences window: the effect exclusion list (the effect names whose clips the track collapse treats
// as transparent, in addition to its own list), edited in a one-column table with Add and Remove, and the usage
// analytics switch. Every edit is stored at once. Main thread.
class PreferencesWindow : public QWidget, public platform::TableDataSource
{
    Q_OBJECT
public:
    static inline const QString kExclusionColumn = QStringLiteral("effect");

    explicit PreferencesWindow(QWidget *parent = nullptr);

    // The stored list, in order.
    static QStringList exclusions();

    // Add appends an empty name, stores the list and starts editing the new last row; Remove removes the selected
    // rows (nothing without a selection).
    void prefsAddFilterExclusion();
    void prefsRemoveFilterExclusion();
    // The analytics box: shown from the shared consent when the window opens, written back on each click.
    void prefsToggleQCLogging(bool on);
    // Shows the window in front, its analytics box read again.
    void showWindow();

    platform::TableView *exclusionTable() const { return m_table; }
    QPushButton *addButton() const { return m_addButton; }
    QPushButton *removeButton() const { return m_removeButton; }
    QCheckBox *analyticsCheckBox() const { return m_analyticsCheckBox; }

    // The table's data source.
    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;
    void setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row) override;

private:
    static void storeExclusions(const QStringList &list);

    platform::TableView *m_table = nullptr;
    QPushButton *m_addButton = nullptr;
    QPushButton *m_removeButton = nullptr;
    QCheckBox *m_analyticsCheckBox = nullptr;
};

} // namespace haverly
