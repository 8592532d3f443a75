#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QComboBox;
#include <QFileDialog>
class QWidget;

namespace platform {

// The save panel: a file dialog that asks for a destination, with an optional accessory view under the file
// list. Allowed file types follow the one rule of FileTypes: extensions ("mov"), uniform type names
// ("public.movie") or HFS types ("'MooV'", which also admit files without an extension carrying that type).
// The panel's title names its action ("Save As", "Export Frame"); without one it is "Save" ("Open" for an
// open panel). Main thread only.
class SavePanel
{
public:
    static constexpr int kCancelButton = 0;
    static constexpr int kOKButton = 1;

    SavePanel();
    virtual ~SavePanel();
    SavePanel(const SavePanel &) = delete;
    SavePanel &operator=(const SavePanel &) = delete;

    void setTitle(const QString &title) { m_title = title; }
    QString title() const { return m_title.isEmpty() ? defaultTitle() : m_title; }
    void setMessage(const QString &message) { m_message = message; }
    QString message() const { return m_message; }
    void setPrompt(const QString &prompt) { m_prompt = prompt; }

    // Extensions (or type names) the panel accepts; empty accepts any. Narrows a running panel at once.
    void setAllowedFileTypes(const QStringList &types);
    QStringList allowedFileTypes() const { return m_allowedTypes; }
    // The extensions the allowed types stand for, lower case, in order, without repeats.
    QStringList allowedExtensions() const;
    void setAllowsOtherFileTypes(bool allows) { m_allowsOtherTypes = allows; }
    void setCanCreateDirectories(bool can) { m_canCreateDirectories = can; }
    bool canCreateDirectories() const { return m_canCreateDirectories; }

    void setDirectoryURL(const QString &path);
    QString directoryURL() const { return m_directory; }
    // The file name typed in the panel.
    void setNameFieldStringValue(const QString &name);
    QString nameFieldStringValue() const;

    // A view shown under the file list (for example a FileTypePopUp); the panel takes it over.
    void setAccessoryView(QWidget *view);
    QWidget *accessoryView() const { return m_accessory; }

    // Runs the panel modally: kOKButton or kCancelButton.
    int runModal();
    // Runs the panel as a sheet on the window (modal for it) and hands the answer to the handler.
    void beginSheetModalForWindow(QWidget *window, std::function<void(int)> handler);

    // The chosen file: the folder and the typed name; the first allowed extension is added to a name without
    // an allowed one unless other types are allowed.
    QString URL() const;

    // The panel shown by this dialog widget, or none.
    static SavePanel *panelForWindow(QWidget *window);
    // The panel in front (the key window or the modal widget is a panel), or none.
    static SavePanel *keyPanel();
    // The dialog while the panel runs.
    QFileDialog *dialog() const { return m_dialog; }

    // Tests answer panels without showing them: the runner sets the name/URLs and returns the button code.
    static void setRunnerForTesting(std::function<int(SavePanel &)> runner);
    // Tests set the chosen paths of a panel answered by the runner.
    void setChosenPathsForTesting(const QStringList &paths);

protected:
    virtual QString defaultTitle() const;
    virtual void configureDialog(QFileDialog &dialog);
    virtual void collectResult(QFileDialog &dialog);
    // The person confirmed the dialog (its button, Return, a double-click on a file): true when the panel
    // decided (ended the dialog or refused), false to leave it to the dialog's own rules.
    virtual bool confirmSelection(QFileDialog &dialog);
    // Which packages the listing shows (none: all of them); a copy of the panel's settings of the moment.
    virtual std::function<bool(const QString &path)> packageRule() const;
    QStringList m_chosenPaths;

private:
    void applyFilters(QFileDialog &dialog) const;
    int finish(int result);
    QFileDialog *makeDialog(QWidget *parent);

    QString m_title;
    QString m_message;
    QString m_prompt;
    QStringList m_allowedTypes;
    bool m_allowsOtherTypes = false;
    bool m_canCreateDirectories = true;
    QString m_directory;
    QString m_name;
    QPointer<QWidget> m_accessory;
    QPointer<QFileDialog> m_dialog;
};

// The open panel: chooses one or several existing files, folders, or both at once. A package (a folder with a
// registered extension, FileTypes::isPackageAtPath: ".app" bundles, ".sbt" template bundles) is one item to
// the panel, as a file is: it is chosen by the same rules as files (so only where files can be chosen, and only
// of the allowed types), a double-click or Return chooses it, and the panel never enters it; packages that
// cannot be chosen are not listed. A plain folder is chosen where folders can be, and entered by a
// double-click or by confirming it alone where they cannot.
class OpenPanel : public SavePanel
{
public:
    OpenPanel();

    // Whether the panel would take this existing path as chosen: a plain folder where folders can be chosen;
    // a file or a package where files can be chosen and it is of the allowed types.
    bool canChoosePath(const QString &path) const;

    void setCanChooseFiles(bool can) { m_canChooseFiles = can; }
    void setCanChooseDirectories(bool can) { m_canChooseDirectories = can; }
    void setAllowsMultipleSelection(bool allows) { m_allowsMultipleSelection = allows; }
    bool canChooseFiles() const { return m_canChooseFiles; }
    bool canChooseDirectories() const { return m_canChooseDirectories; }
    bool allowsMultipleSelection() const { return m_allowsMultipleSelection; }

    // The chosen files or folders in the order the panel gives them.
    QStringList URLs() const { return m_chosenPaths; }

protected:
    QString defaultTitle() const override;
    void configureDialog(QFileDialog &dialog) override;
    void collectResult(QFileDialog &dialog) override;
    bool confirmSelection(QFileDialog &dialog) override;
    std::function<bool(const QString &path)> packageRule() const override;

private:
    bool m_canChooseFiles = true;
    bool m_canChooseDirectories = false;
    bool m_allowsMultipleSelection = false;
};

// An accessory with a file-type pop-up: each item carries the file types it stands for. Choosing an item
// narrows the panel in front to those types and, for a name with another extension, changes the typed name's
// extension to the item's first one. A program may replace that action with its own.
class FileTypePopUp
{
public:
    FileTypePopUp(const QString &labelText = QStringLiteral("Format:"));
    ~FileTypePopUp();
    FileTypePopUp(const FileTypePopUp &) = delete;
    FileTypePopUp &operator=(const FileTypePopUp &) = delete;

    void addItem(const QString &title, const QStringList &fileTypes);
    void removeAllItems();
    void selectItemAtIndex(int index);
    int indexOfSelectedItem() const;
    QStringList fileTypesOfSelectedItem() const;
    QWidget *view() const { return m_view; }
    QComboBox *popUp() const { return m_popUp; }
    void setAction(std::function<void(FileTypePopUp &)> action) { m_action = std::move(action); }

    // The default action: narrows the panel to the types of the selected item.
    static void changePanelFileType(SavePanel *panel, const QStringList &fileTypes);

private:
    QPointer<QWidget> m_view;
    QComboBox *m_popUp = nullptr;
    std::function<void(FileTypePopUp &)> m_action;
};

} // namespace platform
