#pragma once

#include <QString>
#include <QStringList>

namespace strandby {

class TWDataController;

// The actions of the Templates pane's list on the library: new, duplicate, rename, remove, default, drops and
// opened bundles. Each answers what the list must select afterwards. Alerts, questions and the authorization go
// through the data controller's interface; the list's reload through StrandbyInterface::templatesChanged.
class TWTemplateTableController
{
public:
    explicit TWTemplateTableController(TWDataController *library);

    // The new bundle's template name ("Untitled", "Untitled 2" …), empty when refused or failed.
    QString createNewTemplate();
    QString duplicateTemplate(const QString &name);
    // The template's name after the edit (the old one when refused or failed).
    QString renameTemplate(const QString &name, const QString &enteredName);
    bool removeTemplate(const QString &name);
    void toggleDefault(const QString &name);

    bool isDefaultTemplate(const QString &name) const;
    void setDefaultTemplate(const QString &name);
    void unsetDefaultTemplate();

    // A drop of paths: accepted when one of them is a template bundle (a package with the extension "sbt").
    static bool validateDrop(const QStringList &paths);
    // The authorization check, then addTemplatesOnThread on a thread of its own; false when refused.
    bool acceptDrop(const QStringList &paths);
    // Copies each bundle into the library under its own name made unique; stops at the first failure.
    bool addTemplatesOnThread(const QStringList &paths);
    // An opened bundle: copied into the library (replacing a template of that name, which goes to the Trash)
    // unless it lies there already. True when the template is in the library.
    bool addTemplateFromFile(const QString &path);

private:
    bool authorized() const;
    void refresh() const;
    // Copies a bundle to the target in the library (made first when missing); false after its alert.
    bool copyIntoLibrary(const QString &path, const QString &target) const;

    TWDataController *m_library = nullptr;
};

} // namespace strandby
