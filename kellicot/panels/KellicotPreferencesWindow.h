#pragma once

#include "UserDefaults.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QTabWidget;

namespace kellicot {

class KellicotPreferences;
class MetadataFieldsView;

// Kellicot's preferences window: how a card is copied and verified, what happens after a transfer (with the archive
// folder), the metadata fields (third tab), the usage-analytics check box and the reset of ignored volumes. Every
// control stores its value in Kellicot's preferences as soon as it changes, and shows the stored value again when
// the window is shown or another writer changes it. Main thread only.
class KellicotPreferencesWindow : public QWidget
{
    Q_OBJECT
public:
    enum Tab { kTransferTab = 0, kActionsTab = 1, kMetadataTab = 2 };

    // populateMetadataColumns: rebuild of the volume table's metadata columns after a field change;
    // resetIgnoredVolumes: forgets the ignored volumes and lists the volumes again.
    KellicotPreferencesWindow(KellicotPreferences &preferences,
                              QWidget *mainWindow,
                              std::function<void()> populateMetadataColumns,
                              std::function<void()> resetIgnoredVolumes,
                              QWidget *parent = nullptr);
    ~KellicotPreferencesWindow() override;

    // Shows and raises the window with the stored values, on the given tab (or the current one).
    void showWindow(int tab = -1);

    QTabWidget *tabView() const { return m_tabs; }
    MetadataFieldsView *metadataFieldsView() const { return m_metadata; }
    QCheckBox *qcLoggingCheck() const { return m_qcLoggingCheck; }
    QLabel *archiveDirectoryLabel() const { return m_archiveLabel; }
    // The control bound to an integer preference key (a check box, a pop-up or the thread count), or null.
    QWidget *controlForKey(const QString &key) const;

private:
    struct Binding
    {
        QString key;
        QWidget *control = nullptr;
    };

    QCheckBox *addCheckBox(QWidget *page, const QString &key, const QString &title);
    QComboBox *addPopUp(QWidget *page, const QString &key, const QString &title, const QStringList &items);
    QWidget *makeTransferTab();
    QWidget *makeActionsTab();
    void showStoredValue(const Binding &binding);
    void showStoredValues();
    void storeValue(const QString &key, qint64 value);
    void resetIgnoredVolumesClicked();

    KellicotPreferences &m_preferences;
    std::function<void()> m_resetIgnoredVolumes;
    QTabWidget *m_tabs = nullptr;
    MetadataFieldsView *m_metadata = nullptr;
    QCheckBox *m_qcLoggingCheck = nullptr;
    QLabel *m_archiveLabel = nullptr;
    QList<Binding> m_bindings;
    QList<platform::UserDefaults::ObserverToken> m_observers;
    bool m_showing = false;
};

} // namespace kellicot
