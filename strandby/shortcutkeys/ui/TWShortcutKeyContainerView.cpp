/*
 * Stacks an explanation, a warning and the shortcut table, all fed by the one controller the
 * process shares. The constructor gives the controller its command list before waking it, and then
 * reads its state for the first display. Later changes arrive through a signal.
 */
#include "TWShortcutKeyContainerView.h"

#include "TWShortcutKeyTableDelegate.h"
#include "TWShortcutKeyTableview.h"

#include <QLabel>
#include <QVBoxLayout>

TWShortcutKeyContainerView::TWShortcutKeyContainerView(const QString &commandListPath, QWidget *parent)
    : QWidget(parent)
{
    TWShortcutKeyTableDelegate *shared = TWShortcutKeyTableDelegate::sharedController();
    shared->setCommandListPath(commandListPath);
    shared->awakeFromNib();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *explanation = new QLabel(tr("Double-click a shortcut and press the new key combination. Press Delete to "
                                      "remove the selected shortcut."),
                                   this);
    explanation->setWordWrap(true);
    m_versionAlert = new QLabel(shared->versionAlertText(), this);
    m_versionAlert->setWordWrap(true);
    m_versionAlert->setStyleSheet(QStringLiteral("color: #b00020; font-weight: bold;"));
    // The signal connected below reports later changes, so the state at construction is applied
    // here.
    m_versionAlert->setVisible(!shared->isTableEnabled());
    m_table = new TWShortcutKeyTableview(shared, this);
    layout->addWidget(explanation);
    layout->addWidget(m_versionAlert);
    layout->addWidget(m_table, 1);
    // With the label as context, the connection ends when the label is destroyed, although the
    // shared controller lives on.
    connect(shared, &TWShortcutKeyTableDelegate::tableEnabledChanged, m_versionAlert, [this](bool enabled) {
        m_versionAlert->setVisible(!enabled);
    });
}

TWShortcutKeyTableDelegate *TWShortcutKeyContainerView::controller() const
{
    return TWShortcutKeyTableDelegate::sharedController();
}
