/*
 * Keeps a table from action names to handlers, through which subclasses answer actions sent by
 * name.
 */
#include "Responder.h"

namespace platform {

bool Responder::respondsToAction(const QString &action) const
{
    return m_actions.contains(action);
}

bool Responder::performAction(const QString &action)
{
    const auto it = m_actions.constFind(action);
    // An empty handler counts as unanswered, since calling an empty std::function throws.
    if (it == m_actions.constEnd() || !it.value())
        return false;
    // A copy: the handler may remove actions while it runs.
    const std::function<void()> handler = it.value();
    handler();
    return true;
}

bool Responder::validateMenuItem(MenuItem &item)
{
    Q_UNUSED(item);
    return true;
}

void Responder::addAction(const QString &action, std::function<void()> handler)
{
    // Registering a name again replaces its earlier handler.
    m_actions.insert(action, std::move(handler));
}

void Responder::removeAction(const QString &action)
{
    m_actions.remove(action);
}

} // namespace platform
