#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

namespace platform {
class UserDefaults;
}

namespace strandby {

class StrandbyInterface;

// The template library: the template location and the names of the bundles in it, and the default templates
// installed from the resource folder "Templates" (one zip archive per template). Process-wide.
class TWDataController
{
public:
    static TWDataController *sharedController();

    // Where alerts go; the defaults of StrandbyInterface until a window sets its own.
    void setInterface(StrandbyInterface *interface);
    StrandbyInterface *interface() const;
    void setUserDefaults(platform::UserDefaults *defaults);
    platform::UserDefaults &userDefaults() const;

    QString templateLocation() const;
    QString bundlePathForTemplate(const QString &name) const;
    QStringList templates() const;
    void populateTemplates();
    void populateDefaultTemplates() { populateDefaultTemplates(false); }
    // Installs every default template when the location is created, or always with force (an existing bundle of
    // the same name goes to the Trash first).
    void populateDefaultTemplates(bool force);
    // Moves the first program generation's template ("Strandby/Template" in Application Support) into the bundle
    // "Strandby 1.0 Template.sbt" of the library, once; its emptied "Strandby" folder goes to the Trash. True when
    // a bundle was made.
    bool importOldStrandbyTemplate();

private:
    TWDataController();

    mutable QMutex m_mutex;
    QStringList m_templates;
    StrandbyInterface *m_interface = nullptr;
    platform::UserDefaults *m_defaults = nullptr;
};

} // namespace strandby
