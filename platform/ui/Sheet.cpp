/*
 * Attaches a dialog to a top-level window as its sheet and releases it again. The connection is
 * recorded on both sides: a link object under the window names the sheet, and a property on the
 * sheet names the window. beginSheet sets both and endSheet clears both. Any widget inside a
 * window may be passed, as the functions go up to its top-level window first.
 */
#include "Sheet.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace platform {

namespace {

// Kept as a child of the window: which widget is its sheet now.
class SheetLink : public QObject
{
public:
    explicit SheetLink(QWidget *window)
        : QObject(window)
    {
        setObjectName(QStringLiteral("tw_sheet_link"));
    }
    // Becomes null by itself when the sheet is deleted, which frees the window.
    QPointer<QWidget> sheet;
};

SheetLink *linkOf(const QWidget *window, bool create)
{
    if (!window)
        return nullptr;
    auto *link = window->findChild<SheetLink *>(QStringLiteral("tw_sheet_link"), Qt::FindDirectChildrenOnly);
    if (!link && create)
        link = new SheetLink(const_cast<QWidget *>(window)); // owned by the window
    return link;
}

} // namespace

QWidget *Sheet::attachedSheet(const QWidget *window)
{
    SheetLink *link = linkOf(window ? window->window() : nullptr, false);
    // A sheet that was hidden without endSheet no longer counts, so the window can take another.
    if (!link || !link->sheet || !link->sheet->isVisible())
        return nullptr;
    return link->sheet;
}

bool Sheet::beginSheet(QWidget *sheet, QWidget *window)
{
    if (!sheet || !window)
        return false;
    QWidget *top = window->window();
    // A sheet needs a window on the screen that does not carry one already.
    if (!top->isVisible() || hasAttachedSheet(top))
        return false;
    SheetLink *link = linkOf(top, true);
    link->sheet = sheet;
    // Changing the parent hides the widget and resets its position, so the move and show have to
    // come afterwards.
    sheet->setParent(top, Qt::Dialog | Qt::Sheet);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setProperty("tw_sheet_parent", QVariant::fromValue<QObject *>(top));
    // The size must be settled before the centring below uses it.
    sheet->adjustSize();
    // Centred horizontally, hanging from the window's top edge.
    const QRect frame = top->geometry();
    // A window at x 100 and 800 wide puts a sheet 400 wide at x 300.
    QPoint origin(frame.x() + (frame.width() - sheet->width()) / 2, frame.y());
    if (QScreen *screen = top->screen()) {
        const QRect avail = screen->availableGeometry();
        // The inner qMax keeps the upper bound from falling below the lower one when the sheet is
        // wider than the screen. Such a sheet starts at the screen's left edge.
        origin.setX(qBound(avail.left(), origin.x(), qMax(avail.left(), avail.right() - sheet->width())));
        origin.setY(qBound(avail.top(), origin.y(), qMax(avail.top(), avail.bottom() - sheet->height())));
    }
    sheet->move(origin);
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
    return true;
}

void Sheet::endSheet(QWidget *sheet)
{
    if (!sheet)
        return;
    // Read before the property is cleared below, which would lose the window.
    QWidget *top = sheetParent(sheet);
    sheet->hide();
    if (SheetLink *link = linkOf(top, false)) {
        // The window may have taken another sheet since this one was hidden, and that link must
        // stay.
        if (link->sheet == sheet)
            link->sheet = nullptr;
    }
    sheet->setProperty("tw_sheet_parent", QVariant());
    if (top && top->isVisible())
        top->activateWindow();
}

QWidget *Sheet::sheetParent(const QWidget *sheet)
{
    if (!sheet)
        return nullptr;
    return qobject_cast<QWidget *>(sheet->property("tw_sheet_parent").value<QObject *>());
}

} // namespace platform
