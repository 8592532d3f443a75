/*
 * Runs save and open panels on Qt's own file dialog. A panel object holds the settings between
 * runs; makeDialog copies them into a new dialog, and the setters for types, folder and name also
 * change a dialog that is running. A proxy model narrows the listing, and confirming the dialog
 * asks the panel's confirmSelection before Qt's rules apply. When the dialog ends, finish collects
 * the chosen paths first and then lets the dialog go. The accessory is only lent to the dialog, so
 * it is detached before the dialog is deleted. A test runner, when set, replaces the dialog
 * entirely.
 */
#include "FilePanels.h"

#include "FileTypes.h"
#include "Sheet.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSortFilterProxyModel>

#include <mutex>

namespace platform {

namespace {
std::mutex g_runnerMutex;
std::function<int(SavePanel &)> g_runner;

// Returns a copy, so the lock is released before the runner is called and a runner may itself set
// another one.
std::function<int(SavePanel &)> testRunner()
{
    std::lock_guard lock(g_runnerMutex);
    return g_runner;
}

// Narrows the dialog's listing by the panel's one rule for file types (FileTypes): folders always show; a
// file shows when its extension is allowed, or when it has none and carries an allowed HFS type; a package
// shows as the panel's package rule says.
class FileTypeFilter : public QSortFilterProxyModel
{
public:
    explicit FileTypeFilter(QObject *parent)
        : QSortFilterProxyModel(parent)
    {}

    void setRules(const QStringList &types, std::function<bool(const QString &)> packageRule)
    {
        m_types = types;
        m_packageRule = std::move(packageRule);
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override
    {
        // The rule needs paths, which only a file system model can give; over any other source
        // model every row is kept.
        auto *files = qobject_cast<QFileSystemModel *>(sourceModel());
        if (!files)
            return true;
        const QModelIndex index = files->index(sourceRow, 0, sourceParent);
        const QString path = files->filePath(index);
        if (files->isDir(index)) {
            // The folders above the one shown (the path's components) always stay, whatever they are called.
            if (!m_packageRule || !FileTypes::isPackageAtPath(path))
                return true;
            // Hiding a folder above the shown one would cut everything below it out of the proxy's
            // tree, so such a package stays even when the rule refuses it.
            return m_packageRule(path) || isAboveShownFolder(path);
        }
        return FileTypes::fileMatchesTypes(path, m_types);
    }

private:
    // The added slash makes the match end at a whole path component: with /a/bc shown, /a/bc and
    // /a count as above it, but /a/b does not. The parent is the dialog, as applyFilters creates
    // the filter with it.
    bool isAboveShownFolder(const QString &path) const
    {
        const auto *dialog = qobject_cast<const QFileDialog *>(parent());
        const QString shown = dialog ? dialog->directory().absolutePath() : QString();
        return shown == path || shown.startsWith(path + QLatin1Char('/'));
    }

    QStringList m_types;
    std::function<bool(const QString &)> m_packageRule;
};

// Packages look like the single items they are: a document's icon and the kind "Package", not a folder's.
class PackageIcons : public QFileIconProvider
{
public:
    QIcon icon(const QFileInfo &info) const override
    {
        return FileTypes::isPackageAtPath(info.absoluteFilePath()) ? QFileIconProvider::icon(File)
                                                                   : QFileIconProvider::icon(info);
    }
    using QFileIconProvider::icon;
    QString type(const QFileInfo &info) const override
    {
        return FileTypes::isPackageAtPath(info.absoluteFilePath()) ? QStringLiteral("Package")
                                                                   : QFileIconProvider::type(info);
    }
};

// The dialog of a panel: its confirmation goes to the panel first.
class PanelDialog : public QFileDialog
{
public:
    explicit PanelDialog(QWidget *parent)
        : QFileDialog(parent)
    {
        setIconProvider(&m_icons);
    }
    std::function<bool(QFileDialog &)> confirm;

    // A true answer means the panel has already ended the dialog or refused, so nothing more may
    // happen here. Otherwise Qt's own accept runs, with its handling of folders and missing or
    // existing files.
    void accept() override
    {
        if (!confirm || !confirm(*this))
            QFileDialog::accept();
    }

private:
    PackageIcons m_icons;
};

// Packages shown in an open panel's views are items, not folders: a double-click or Return on one confirms the
// panel with it selected (the panel decides whether it can be chosen) instead of entering it.
class PackageGuard : public QObject
{
public:
    PackageGuard(QFileDialog *dialog, QAbstractItemView *view)
        : QObject(dialog)
        , m_dialog(dialog)
        , m_view(view)
    {
        // Both objects are watched because key presses arrive at the view and mouse events at its
        // viewport.
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        QModelIndex index;
        if (event->type() == QEvent::MouseButtonDblClick && watched == m_view->viewport()) {
            index = m_view->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
        } else if (event->type() == QEvent::KeyPress && watched == m_view) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                index = m_view->currentIndex();
        }
        if (!index.isValid())
            return false;
        const QString path = index.data(QFileSystemModel::FilePathRole).toString();
        if (!FileTypes::isPackageAtPath(path))
            return false;
        // The package replaces the whole selection, so a double-click on one of three selected
        // items confirms that one alone. The selection model is fetched at this moment because
        // applyFilters gives the view a new model after the guard is made.
        m_view->selectionModel()->select(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows | QItemSelectionModel::Current);
        // QFileDialog keeps accept protected; the call through QDialog is still virtual and
        // reaches PanelDialog::accept, and so confirmSelection.
        static_cast<QDialog *>(m_dialog)->accept();
        // Consuming the event keeps the view from activating the item and entering the package.
        return true;
    }

private:
    QFileDialog *m_dialog;
    QAbstractItemView *m_view;
};
} // namespace

SavePanel::SavePanel()
    : m_directory(QDir::homePath())
{}

// Deleting the dialog deletes its child widgets, so the accessory is taken out first. Both
// pointers turn null by themselves if their object has already gone.
SavePanel::~SavePanel()
{
    if (m_accessory)
        m_accessory->setParent(nullptr);
    if (m_dialog)
        m_dialog->deleteLater();
}

void SavePanel::setAllowedFileTypes(const QStringList &types)
{
    m_allowedTypes = types;
    if (m_dialog)
        applyFilters(*m_dialog);
}

QStringList SavePanel::allowedExtensions() const
{
    return FileTypes::extensionsForTypes(m_allowedTypes);
}

void SavePanel::setDirectoryURL(const QString &path)
{
    m_directory = path;
    if (m_dialog)
        m_dialog->setDirectory(path);
}

void SavePanel::setNameFieldStringValue(const QString &name)
{
    m_name = name;
    if (m_dialog)
        m_dialog->selectFile(name);
}

// While the dialog runs, the text being typed counts and m_name may lag behind it. The field is
// found by the object name Qt gives it in its own, non-native dialog.
QString SavePanel::nameFieldStringValue() const
{
    if (m_dialog) {
        if (auto *edit = m_dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            return edit->text();
    }
    return m_name;
}

// The previous view is detached, not deleted. A new view appears from the next makeDialog on; a
// dialog already running does not pick it up.
void SavePanel::setAccessoryView(QWidget *view)
{
    if (m_accessory && m_accessory != view)
        m_accessory->setParent(nullptr);
    m_accessory = view;
}

void SavePanel::applyFilters(QFileDialog &dialog) const
{
    // The listing is narrowed by the proxy, which also admits files without an extension by their HFS type;
    // the name filter only tells the person what the panel shows.
    auto *filter = dynamic_cast<FileTypeFilter *>(dialog.proxyModel());
    // Later calls on the same dialog reuse its filter and only replace the rules. The cast is
    // dynamic_cast because FileTypeFilter has no Q_OBJECT for qobject_cast to work with.
    if (!filter) {
        filter = new FileTypeFilter(&dialog); // owned by the dialog
        dialog.setProxyModel(filter);
    }
    filter->setRules(m_allowedTypes, packageRule());
    const QStringList extensions = allowedExtensions();
    if (extensions.isEmpty()) {
        dialog.setNameFilter(QString());
        return;
    }
    // The types mov and mp4 give "mov, mp4 (*)", of which the person sees "mov, mp4". The star
    // lets every name through, leaving the choice to the proxy.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setNameFilter(QStringLiteral("%1 (*)").arg(extensions.join(QStringLiteral(", "))));
    dialog.setDefaultSuffix(extensions.first());
}

void SavePanel::configureDialog(QFileDialog &dialog)
{
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
}

// Keeps one path and remembers where it was: /a/b/clip.mov leaves the folder /a/b and the name
// clip.mov as the start of the next run.
void SavePanel::collectResult(QFileDialog &dialog)
{
    const QStringList files = dialog.selectedFiles();
    m_chosenPaths = files.isEmpty() ? QStringList() : QStringList{files.first()};
    if (!m_chosenPaths.isEmpty()) {
        const QFileInfo info(m_chosenPaths.first());
        m_directory = info.absolutePath();
        m_name = info.fileName();
    }
}

bool SavePanel::confirmSelection(QFileDialog &)
{
    return false;
}

// An empty function makes the filter treat packages like other folders, so a save panel lists them
// all.
std::function<bool(const QString &)> SavePanel::packageRule() const
{
    return {};
}

QFileDialog *SavePanel::makeDialog(QWidget *parent)
{
    auto *dialog = new PanelDialog(parent); // deleted when the panel ends (deleteLater)
    dialog->confirm = [this](QFileDialog &d) { return confirmSelection(d); };
    // This comes before the other settings because the code below relies on Qt's own widgets: the
    // grid layout, the two file views and the name field exist only in the non-native dialog.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setOption(QFileDialog::ReadOnly, !m_canCreateDirectories);
    dialog->setProperty("tw_panel", QVariant::fromValue(static_cast<void *>(this)));
    // A panel is titled with its action ("Save As", "Export", "Open"…).
    dialog->setWindowTitle(m_title.isEmpty() ? defaultTitle() : m_title);
    if (!m_prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, m_prompt);
    configureDialog(*dialog);
    // The folder is set before the name, so that the name is selected in that folder.
    dialog->setDirectory(m_directory);
    applyFilters(*dialog);
    if (!m_name.isEmpty())
        dialog->selectFile(m_name);
    if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout())) {
        int row = grid->rowCount();
        if (!m_message.isEmpty()) {
            auto *label = new QLabel(m_message, dialog);
            label->setTextFormat(Qt::PlainText);
            grid->addWidget(label, row++, 0, 1, grid->columnCount());
        }
        if (m_accessory) {
            // Adding the view to the grid makes it a child of the dialog. It must then be shown
            // explicitly, since finish hides it after each run.
            grid->addWidget(m_accessory, row, 0, 1, grid->columnCount());
            m_accessory->show();
        }
    }
    m_dialog = dialog;
    return dialog;
}

// The result is read while the dialog still exists. Clearing m_dialog makes later setters and
// getters use the stored values instead of a dialog waiting to be deleted. On cancel the chosen
// paths stay as they were, so callers must go by the returned code.
int SavePanel::finish(int result)
{
    if (m_dialog) {
        if (result == kOKButton)
            collectResult(*m_dialog);
        if (m_accessory) {
            m_accessory->hide();
            m_accessory->setParent(nullptr); // an accessory may serve several panels
        }
        m_dialog->hide();
        m_dialog->deleteLater();
        m_dialog = nullptr;
    }
    return result;
}

int SavePanel::runModal()
{
    if (const auto runner = testRunner())
        return runner(*this);
    QFileDialog *dialog = makeDialog(nullptr);
    const int result = dialog->exec() == QDialog::Accepted ? kOKButton : kCancelButton;
    return finish(result);
}

// Returns at once, and the lambda uses this panel later, so the panel must stay alive until the
// handler has been called. With a test runner the handler is called before this method returns.
void SavePanel::beginSheetModalForWindow(QWidget *window, std::function<void(int)> handler)
{
    if (const auto runner = testRunner()) {
        const int result = runner(*this);
        if (handler)
            handler(result);
        return;
    }
    QFileDialog *dialog = makeDialog(nullptr);
    QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog, handler](int code) {
        Sheet::endSheet(dialog);
        const int result = finish(code == QDialog::Accepted ? kOKButton : kCancelButton);
        // The handler comes last: the result is already collected for URL(), and the lambda
        // touches nothing of the panel afterwards.
        if (handler)
            handler(result);
    });
    // When no sheet can be started, the dialog opens by itself; the finished connection above
    // serves both ways.
    if (!Sheet::beginSheet(dialog, window))
        dialog->open();
}

QString SavePanel::URL() const
{
    if (m_chosenPaths.isEmpty())
        return QString();
    QString path = m_chosenPaths.first();
    const QStringList extensions = allowedExtensions();
    if (!extensions.isEmpty() && !m_allowsOtherTypes) {
        // The suffix is compared in lower case, so with mov allowed clip.MOV stays as it is, while
        // clip.avi becomes clip.avi.mov.
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (!extensions.contains(suffix))
            path += QLatin1Char('.') + extensions.first();
    }
    return path;
}

// Climbs through the parents, so any widget inside the dialog finds its panel. makeDialog stored
// the pointer as a SavePanel, so it must be cast back to exactly that type, for open panels too.
SavePanel *SavePanel::panelForWindow(QWidget *window)
{
    for (QWidget *w = window; w; w = w->parentWidget()) {
        const QVariant panel = w->property("tw_panel");
        if (panel.isValid())
            return static_cast<SavePanel *>(panel.value<void *>());
    }
    return nullptr;
}

SavePanel *SavePanel::keyPanel()
{
    if (SavePanel *panel = panelForWindow(QApplication::activeWindow()))
        return panel;
    return panelForWindow(QApplication::activeModalWidget());
}

// An empty function brings the real dialogs back.
void SavePanel::setRunnerForTesting(std::function<int(SavePanel &)> runner)
{
    std::lock_guard lock(g_runnerMutex);
    g_runner = std::move(runner);
}

void SavePanel::setChosenPathsForTesting(const QStringList &paths)
{
    m_chosenPaths = paths;
}

QString SavePanel::defaultTitle() const
{
    return QStringLiteral("Save");
}

OpenPanel::OpenPanel() = default;

QString OpenPanel::defaultTitle() const
{
    return QStringLiteral("Open");
}

// A package skips the folder branch although it is a directory, and has to pass the same test as a
// file.
bool OpenPanel::canChoosePath(const QString &path) const
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    if (info.isDir() && !FileTypes::isPackageAtPath(path))
        return m_canChooseDirectories;
    return m_canChooseFiles && FileTypes::fileMatchesTypes(path, allowedFileTypes());
}

std::function<bool(const QString &)> OpenPanel::packageRule() const
{
    // The settings are captured by value, so a change reaches a running listing only when
    // applyFilters runs again. setAllowedFileTypes does that; setCanChooseFiles does not.
    return [files = m_canChooseFiles, types = allowedFileTypes()](const QString &path) {
        return files && FileTypes::fileMatchesTypes(path, types);
    };
}

void OpenPanel::configureDialog(QFileDialog &dialog)
{
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (m_canChooseDirectories && !m_canChooseFiles) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        // Files, or files and folders together: the panel's own confirmation takes folders as well.
        dialog.setFileMode(m_allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    for (auto *view : dialog.findChildren<QAbstractItemView *>()) {
        // These are the names of the dialog's two file views; its other item views, such as the
        // sidebar, are left alone.
        if (view->objectName() != QLatin1String("listView") && view->objectName() != QLatin1String("treeView"))
            continue;
        // The folder mode of the dialog picks one folder; its views accept several.
        if (m_allowsMultipleSelection)
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        new PackageGuard(&dialog, view); // owned by the dialog
    }
}

bool OpenPanel::confirmSelection(QFileDialog &dialog)
{
    const auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    const QStringList selected = dialog.selectedFiles();
    if (selected.isEmpty() || (edit && edit->text() == QLatin1String("..")))
        return false; // going up is the dialog's own
    // All paths are checked before any is judged, so one missing path hands the whole selection to
    // the dialog.
    for (const QString &path : selected) {
        // What does not exist is the dialog's to report.
        if (!QFileInfo::exists(path))
            return false;
    }
    for (const QString &path : selected) {
        if (canChoosePath(path))
            continue;
        // A plain folder alone that cannot be chosen is entered; anything else refuses the confirmation.
        if (selected.size() == 1 && QFileInfo(path).isDir() && !FileTypes::isPackageAtPath(path)) {
            // With only files allowed, confirming /a/dir alone moves the dialog there, while
            // /a/dir together with /a/x.mov changes nothing and keeps it open. The name is cleared
            // so that the next confirmation does not take it for an item of the new folder.
            dialog.setDirectory(path);
            if (auto *typed = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                typed->clear();
        }
        return true;
    }
    // Ends the dialog directly, because Qt's accept would enter a folder in the file modes instead
    // of choosing it.
    static_cast<QDialog &>(dialog).done(QDialog::Accepted);
    return true;
}

void OpenPanel::collectResult(QFileDialog &dialog)
{
    m_chosenPaths = dialog.selectedFiles();
    if (!m_chosenPaths.isEmpty())
        setDirectoryURL(QFileInfo(m_chosenPaths.first()).absolutePath());
}

FileTypePopUp::FileTypePopUp(const QString &labelText)
{
    m_view = new QWidget; // freed by the destructor (deleteLater)
    m_view->setObjectName(QStringLiteral("TWFileTypeAccessory"));
    auto *row = new QHBoxLayout(m_view);
    row->addStretch(1);
    row->addWidget(new QLabel(labelText, m_view));
    m_popUp = new QComboBox(m_view);
    row->addWidget(m_popUp);
    row->addStretch(1);
    // The activated signal comes only from the person's choice, so selectItemAtIndex does not run
    // the action. With m_view as context the connection ends with the view.
    QObject::connect(m_popUp, &QComboBox::activated, m_view, [this](int) {
        if (m_action)
            m_action(*this);
        else
            changePanelFileType(SavePanel::keyPanel(), fileTypesOfSelectedItem());
    });
}

// The pop-up is a child of m_view and goes with it. Detaching first keeps a dialog still holding
// the view from deleting it too.
FileTypePopUp::~FileTypePopUp()
{
    if (m_view) {
        m_view->setParent(nullptr);
        m_view->deleteLater();
    }
}

void FileTypePopUp::addItem(const QString &title, const QStringList &fileTypes)
{
    m_popUp->addItem(title, fileTypes);
}

void FileTypePopUp::removeAllItems()
{
    m_popUp->clear();
}

void FileTypePopUp::selectItemAtIndex(int index)
{
    m_popUp->setCurrentIndex(index);
}

int FileTypePopUp::indexOfSelectedItem() const
{
    return m_popUp->currentIndex();
}

// With no item selected the list is empty, and changePanelFileType then leaves the panel as it is.
QStringList FileTypePopUp::fileTypesOfSelectedItem() const
{
    return m_popUp->currentData().toStringList();
}

void FileTypePopUp::changePanelFileType(SavePanel *panel, const QStringList &fileTypes)
{
    if (!panel || fileTypes.isEmpty())
        return;
    panel->setAllowedFileTypes(fileTypes);
    // With other types refused, URL() adds the extension if the person later types a name without
    // an allowed one.
    panel->setAllowsOtherFileTypes(false);
    const QString name = panel->nameFieldStringValue();
    const QFileInfo info(name);
    const QString first = fileTypes.first();
    if (!name.isEmpty() && info.suffix() != first) {
        // For clip.avi and mov, the name has 8 characters and the suffix 3, so the first 4 are
        // kept and the result is clip.mov. Only the last suffix is replaced: a.tar.gz becomes
        // a.tar.mov. The first type is appended as written, so it must be a plain extension
        // without a dot.
        const QString base = info.suffix().isEmpty() ? name : name.left(name.size() - info.suffix().size() - 1);
        panel->setNameFieldStringValue(base + QLatin1Char('.') + first);
    }
}

} // namespace platform
