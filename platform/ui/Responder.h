#pragma once

#include <QHash>
#include <QKeySequence>
#include <QString>
#include <QVariant>

#include <functional>

class QAction;

namespace platform {

// What a menu item looks like while its menu is open: the validation of the item's target may turn it off,
// hide it, give it another title or another key equivalent before the menu is shown.
struct MenuItem
{
    QString action; // the action the item sends, e.g. "saveDocument"
    QString title;
    bool enabled = true;
    bool hidden = false;
    bool checked = false;
    bool checkable = false;
    QKeySequence keyEquivalent; // empty: none
    QVariant tag;
};

// An object that answers actions by name (the menu actions, the watched keys of a table, the did-end actions
// of sheets). Subclasses register their actions; the responder chain asks respondsToAction before sending.
class Responder
{
public:
    virtual ~Responder() = default;

    virtual bool respondsToAction(const QString &action) const;
    // Sends the action; false when this responder does not answer it.
    virtual bool performAction(const QString &action);
    // Called before a menu shows an item whose action this responder answers; the default leaves it enabled.
    virtual bool validateMenuItem(MenuItem &item);

protected:
    void addAction(const QString &action, std::function<void()> handler);
    void removeAction(const QString &action);

private:
    QHash<QString, std::function<void()>> m_actions;
};

} // namespace platform
