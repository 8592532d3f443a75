#pragma once

#include "Responder.h"
#include "TableView.h"

#include <QList>
#include <QString>
#include <QVariantList>

class QKeyEvent;
class TWTableView;

// Optional hooks of a table's delegate: they see each key before the table's own handling and answer true
// when they have handled it.
class TWTableViewKeyDelegate
{
public:
    virtual ~TWTableViewKeyDelegate() = default;
    virtual bool tableViewKeyDown(TWTableView &tableView, QKeyEvent *event) = 0;
    virtual bool tableViewKeyUp(TWTableView &tableView, QKeyEvent *event) = 0;
};

// A table that lets its owner react to single keys: each watched character sends an action, by name, to the
// watch delegate. A right click first selects the clicked row alone.
class TWTableView : public platform::TableView
{
    Q_OBJECT
public:
    explicit TWTableView(QWidget *parent = nullptr);
    ~TWTableView() override;

    // Watch entries: {"keycode": character code (unsigned 16 bits), "selector": action name}.
    QVariantList watchKeys() const { return m_watchKeys; }
    void setWatchKeys(const QVariantList &watchKeys) { m_watchKeys = watchKeys; }
    platform::Responder *watchDelegate() const { return m_watchDelegate; }
    void setWatchDelegate(platform::Responder *delegate) { m_watchDelegate = delegate; }

    // Appends one entry per code with the action; with no watch delegate yet, the table's delegate becomes it.
    void addWatchKeys(const QList<unsigned> &keyCodes, const QString &selector);

    // The delegate whose key hooks run (the data source when it has them, unless another is set).
    void setKeyDelegate(TWTableViewKeyDelegate *delegate) { m_keyDelegate = delegate; }
    TWTableViewKeyDelegate *keyDelegate() const;

    QMenu *menuForEvent(const QPoint &pointInViewport) override;

protected:
    void keyDown(QKeyEvent *event) override;
    void keyUp(QKeyEvent *event) override;

private:
    QVariantList m_watchKeys;
    platform::Responder *m_watchDelegate = nullptr;
    TWTableViewKeyDelegate *m_keyDelegate = nullptr;
};
