/*
 * Routes a table's key presses through a delegate's key hook, a list of watched characters and the
 * table's own handling. addWatchKeys fills the list that keyDown walks, and keyDelegate picks
 * whose hooks run. With hooks present, the table's own handling comes before the list and only if
 * the hook declines the key; without hooks it comes last and only if no action was sent. Keys
 * typed while a cell is edited skip both hooks and list.
 */
#include "TWTableView.h"

#include "Format.h"
#include "KeyCodes.h"
#include "SystemLog.h"

#include <QKeyEvent>
#include <QVariantMap>

namespace {
const QString kKeyCode = QStringLiteral("keycode");
const QString kSelector = QStringLiteral("selector");
} // namespace

TWTableView::TWTableView(QWidget *parent)
    : platform::TableView(parent)
{}

TWTableView::~TWTableView()
{
    m_watchKeys.clear();
    m_watchDelegate = nullptr;
}

TWTableViewKeyDelegate *TWTableView::keyDelegate() const
{
    if (m_keyDelegate)
        return m_keyDelegate;
    return dynamic_cast<TWTableViewKeyDelegate *>(dataSource());
}

void TWTableView::addWatchKeys(const QList<unsigned> &keyCodes, const QString &selector)
{
    for (unsigned code : keyCodes) {
        QVariantMap entry;
        // Cut to 16 bits so that it can equal the char16_t that keyDown compares it with: 0x10041
        // is stored as 0x0041.
        entry.insert(kKeyCode, static_cast<unsigned>(static_cast<quint16>(code)));
        entry.insert(kSelector, selector);
        m_watchKeys.append(entry);
    }
    // Filled only while null, so a watch delegate set earlier stays. If neither cast succeeds it
    // remains null and the next call tries again.
    if (!m_watchDelegate) {
        if (auto *responder = dynamic_cast<platform::Responder *>(m_keyDelegate))
            m_watchDelegate = responder;
        else
            m_watchDelegate = dynamic_cast<platform::Responder *>(dataSource());
    }
}

void TWTableView::keyDown(QKeyEvent *event)
{
    // While a cell is being edited the key belongs to the editor and the table.
    if (isEditing()) {
        tableKeyDown(event);
        return;
    }
    const char16_t character = platform::keyCharacter(*event);

    TWTableViewKeyDelegate *hooks = keyDelegate();
    if (hooks && !hooks->tableViewKeyDown(*this, event))
        tableKeyDown(event);

    bool sent = false;
    if (character != 0) {
        for (const QVariant &value : std::as_const(m_watchKeys)) {
            const QVariantMap entry = value.toMap();
            if (entry.value(kKeyCode).toUInt() != static_cast<unsigned>(character))
                continue;
            const QString action = entry.value(kSelector).toString();
            if (m_watchDelegate && m_watchDelegate->respondsToAction(action)) {
                m_watchDelegate->performAction(action);
                sent = true;
                // The first entry whose action can be performed ends the search; one with an
                // unknown action is logged and later entries for the same key still get their
                // turn.
                break;
            }
            platform::SystemLog::write(platform::format(QStringLiteral("Selector %@ doesn't exist"), action));
        }
    }
    // With hooks, the table has already had the key above or the hook has claimed it, so handling
    // it here again would be wrong.
    if (sent || hooks)
        return;
    tableKeyDown(event);
}

void TWTableView::keyUp(QKeyEvent *event)
{
    TWTableViewKeyDelegate *hooks = keyDelegate();
    if (isEditing() || !hooks) {
        tableKeyUp(event);
        return;
    }
    if (!hooks->tableViewKeyUp(*this, event))
        tableKeyUp(event);
}

QMenu *TWTableView::menuForEvent(const QPoint &pointInViewport)
{
    const int row = rowAtPoint(pointInViewport);
    if (row >= 0)
        selectRowIndexes({row}, false);
    return menu();
}
