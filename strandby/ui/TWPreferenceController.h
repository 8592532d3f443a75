#pragma once

#include "StrandbyInterface.h"
#include "TWNimbaraDelegate.h"
#include "TableView.h"

#include <QPointer>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QStackedWidget;
class QToolBar;
class QWidget;
class TWNimbara;

namespace platform {
class UserDefaults;
}

namespace strandby {

class StrandbyPreferenceEditor;

// What the preferences window needs of the application: its Preferences item greyed while the window is open,
// the main window for alerts, kiosk mode, and the application's cloud client told of new settings.
class StrandbyPreferencesOwner
{
public:
    virtual ~StrandbyPreferencesOwner() = default;
    virtual void enablePrefsMenu() = 0;
    virtual void disablePrefsMenu() = 0;
    virtual StrandbyInterface *mainWindowInterface() = 0;
    virtual void toggleKioskMode() = 0;
    virtual void reloadCloudSettings() = 0;
};

// Strandby's preferences window: the General, Project, Parameters, Nimbara and Hotkeys panes switched by its
// toolbar. Deletes itself (and its window) when the window closes; closing makes the New Project table reload.
class TWPreferenceController : public StrandbyInterface, public TWNimbaraDelegate, public platform::TableDataSource
{
public:
    TWPreferenceController(StrandbyPreferencesOwner *owner, platform::UserDefaults &defaults);
    ~TWPreferenceController() override;

    QWidget *window() const;
    void awakeFromNib();
    void windowWillClose();

    void toolbarGeneral();
    void toolbarProject();
    void toolbarParameters();
    void toolbarNimbara();
    void toolbarHotkeys();
    // The shown pane: 0 General … 4 Hotkeys.
    int currentPane() const;
    QWidget *hotkeysView() const { return m_viewHotkeys; }

    void browse();
    void fixedLocationBrowse();
    void modifyTemplatePath(const QString &path);
    void modifyFixedPath(const QString &path);
    // A lock box was switched: "requireAdminPassword", "requireAdminPasswordForEditing" or
    // "requireAdminPasswordForPrefs".
    void prefsToggleAdminPass(const QString &key);
    void prefsToggleQCLogging();

    void addNewFilenameParam();
    void removeFilenameParam();
    void restoreDefaultParams();
    void importParameters();
    void importParametersFromFile(const QString &path);
    void exportParameters();
    void changeSeparator();
    void populateDateFormats();
    void changeDateFormat(int index);

    void authorizeNimbara();
    void prefsToggleNimbaraServerEnabled();
    void prefsChangeNimbaraServerURL();
    void nimbaraRegister();

    // Controls, for the window's own use and its tests.
    QCheckBox *lockBox(const QString &key) const;
    QCheckBox *qcLoggingCheck() const { return m_qcLoggingCheck; }
    QCheckBox *kioskCheck() const { return m_kioskCheck; }
    QComboBox *dateFormatPopUp() const { return m_dateFormatPopUp; }
    QLineEdit *dateFormatText() const { return m_dateFormatText; }
    QLineEdit *separatorText() const { return m_separatorText; }
    QLineEdit *templatePathText() const { return m_prefsTemplatePath; }
    QLineEdit *fixedPathText() const { return m_prefsFixedPath; }
    QLineEdit *nimbaraEmailText() const { return m_prefsNimbaraEmailText; }
    QLineEdit *nimbaraPassText() const { return m_prefsNimbaraPassText; }
    platform::TableView *tableView() const { return m_tableView.data(); }
    StrandbyPreferenceEditor &editor() const { return *m_editor; }
    TWNimbara *nimbara() const { return m_nimbara.get(); }

    // StrandbyInterface: questions and alerts as sheets on this window.
    void showAlert(const QString &messageText, const QString &informativeText) override;
    long askQuestion(const QString &messageText,
                     const QString &informativeText,
                     const QString &defaultButton,
                     const QString &alternateButton,
                     const QString &otherButton) override;

    // TWNimbaraDelegate
    void nimbaraAuthorizationSuccessful(TWNimbara *nimbara, const QVariant &result) override;
    void nimbaraAuthorizationFailedWithError(TWNimbara *nimbara, const TWNimbaraError &error) override;

    // The parameter table.
    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;
    void setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row) override;
    bool shouldEditTableColumn(platform::TableView &table, const QString &column, int row) override;
    void willDisplayCell(platform::TableView &table,
                         platform::TableCell &cell,
                         const QString &column,
                         int row) override;
    QByteArray dataForDraggedRows(platform::TableView &table, const QList<int> &rows) override;
    bool validateRowDrop(platform::TableView &table,
                         const QByteArray &data,
                         int &row,
                         platform::DropOperation &operation) override;
    bool acceptRowDrop(platform::TableView &table,
                       const QByteArray &data,
                       int row,
                       platform::DropOperation operation) override;

    // The dragged rows as a keyed archive of their numbers, and back.
    static QByteArray archivedRows(const QList<int> &rows);
    static QList<int> unarchivedRows(const QByteArray &data);

private:
    void buildWindow();
    QWidget *buildGeneralPane();
    QWidget *buildProjectPane();
    QWidget *buildParametersPane();
    QWidget *buildNimbaraPane();
    void showPane(int index, const char *logLine);
    // A folder chooser as a sheet on the window (new folders allowed); the chosen folder after OK.
    void chooseFolder(std::function<void(const QString &)> chosen);
    QCheckBox *settingCheck(const QString &title, const QString &key);
    void reloadTable();

    StrandbyPreferencesOwner *m_owner;
    platform::UserDefaults &m_defaults;
    std::unique_ptr<StrandbyPreferenceEditor> m_editor;
    std::unique_ptr<TWNimbara> m_nimbara;
    QPointer<QWidget> m_window;
    QToolBar *m_toolbar = nullptr;
    QStackedWidget *m_panes = nullptr;
    QWidget *m_viewHotkeys = nullptr;
    QLineEdit *m_prefsTemplatePath = nullptr;
    QLineEdit *m_prefsFixedPath = nullptr;
    QCheckBox *m_prefsAdminPass = nullptr;
    QCheckBox *m_prefsAdminPassEditing = nullptr;
    QCheckBox *m_prefsAdminPassPrefs = nullptr;
    QCheckBox *m_qcLoggingCheck = nullptr;
    QCheckBox *m_kioskCheck = nullptr;
    QPointer<platform::TableView> m_tableView;
    QLineEdit *m_separatorText = nullptr;
    QComboBox *m_dateFormatPopUp = nullptr;
    QLineEdit *m_dateFormatText = nullptr;
    QLineEdit *m_prefsNimbaraEmailText = nullptr;
    QLineEdit *m_prefsNimbaraPassText = nullptr;
    QCheckBox *m_prefsNimbaraServerEnabledCheck = nullptr;
    QLineEdit *m_prefsNimbaraServerURLText = nullptr;
    bool m_closed = false;
};

} // namespace strandby
