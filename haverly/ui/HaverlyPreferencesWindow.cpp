/*
 * Edits the list of excluded effect names and the analytics switch. The window keeps no copy of
 * the list: the data source methods read it from UserDefaults on each call. An edit therefore
 * reads the list, changes it, stores it and only then reloads the table; a reload before the store
 * would show the old names. The analytics state is kept by TWHelpActions and read again in
 * showWindow.
 */
#include "HaverlyPreferencesWindow.h"

#include "TWFCPDocRules.h"
#include "TWHelpActions.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace haverly {

PreferencesWindow::PreferencesWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("preferencesWindow"));
    setWindowTitle(QStringLiteral("Haverly Preferences"));
    resize(420, 360);

    auto *explanation = new QLabel(QStringLiteral("Clips with these effects are treated as transparent: the track "
                                                  "collapse never hides what lies below them."),
                                   this);
    explanation->setWordWrap(true);
    m_table = new platform::TableView(this);
    m_table->setObjectName(QStringLiteral("exclusionTable"));
    m_table->setDataSource(this);
    m_table->addTableColumn(kExclusionColumn, QStringLiteral("Effect"), 300, nullptr, true);
    m_table->setAllowsMultipleSelection(true);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_addButton = new QPushButton(QStringLiteral("Add"), this);
    m_removeButton = new QPushButton(QStringLiteral("Remove"), this);
    connect(m_addButton, &QPushButton::clicked, this, [this] { prefsAddFilterExclusion(); });
    connect(m_removeButton, &QPushButton::clicked, this, [this] { prefsRemoveFilterExclusion(); });
    m_analyticsCheckBox = new QCheckBox(QStringLiteral("Send anonymous usage data"), this);
    // clicked comes from the user's clicks and not from setChecked, so showWindow can set the box
    // without writing the consent back.
    connect(m_analyticsCheckBox, &QCheckBox::clicked, this, [this](bool on) { prefsToggleQCLogging(on); });

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_removeButton);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    layout->addSpacing(8);
    layout->addWidget(m_analyticsCheckBox);
}

QStringList PreferencesWindow::exclusions()
{
    return platform::UserDefaults::standardUserDefaults().stringArrayForKey(TWFCPDocRules::kIgnoredEffectsKey);
}

void PreferencesWindow::storeExclusions(const QStringList &list)
{
    platform::UserDefaults::standardUserDefaults().setObject(list, TWFCPDocRules::kIgnoredEffectsKey);
}

void PreferencesWindow::prefsAddFilterExclusion()
{
    QStringList list = exclusions();
    list.append(QString());
    storeExclusions(list);
    m_table->reloadData();
    // The reload has to come first so that the new row exists. With two names stored, the list
    // grows to three and row 2 is edited.
    m_table->editColumn(0, int(list.size()) - 1);
}

void PreferencesWindow::prefsRemoveFilterExclusion()
{
    QList<int> rows = m_table->selectedRowIndexes();
    if (rows.isEmpty())
        return;
    // Removed from the highest row down, so the remaining row numbers stay right. Rows 1 and 3 of
    // A, B, C, D leave A and C; going up, removing row 1 first would leave no row 3 and D would
    // stay.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    QStringList list = exclusions();
    for (int row : std::as_const(rows)) {
        if (row >= 0 && row < list.size())
            list.removeAt(row);
    }
    storeExclusions(list);
    m_table->deselectAll();
    m_table->reloadData();
}

void PreferencesWindow::prefsToggleQCLogging(bool on)
{
    TWHelpActions::prefsToggleQCLogging(on);
}

void PreferencesWindow::showWindow()
{
    m_analyticsCheckBox->setChecked(TWHelpActions::analyticsEnabled());
    m_table->reloadData();
    show();
    raise();
    activateWindow();
}

int PreferencesWindow::numberOfRows(platform::TableView &table)
{
    Q_UNUSED(table);
    return int(exclusions().size());
}

QVariant PreferencesWindow::objectValue(platform::TableView &table, const QString &column, int row)
{
    Q_UNUSED(table);
    Q_UNUSED(column);
    // value() gives an empty string for a row outside the list instead of failing.
    return exclusions().value(row);
}

void PreferencesWindow::setObjectValue(platform::TableView &table,
                                       const QVariant &value,
                                       const QString &column,
                                       int row)
{
    Q_UNUSED(column);
    QStringList list = exclusions();
    // list[row] needs a valid index, so an edit for a row that is no longer there is dropped. An
    // emptied name is stored as it is and keeps its row.
    if (row < 0 || row >= list.size())
        return;
    list[row] = value.toString();
    storeExclusions(list);
    table.reloadData();
}

} // namespace haverly
