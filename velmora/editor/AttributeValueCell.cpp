/*
 * Chooses by which key the row carries, testing "combovalues" first, so a row with both keys gets
 * the combo box.
 */
#include "AttributeValueCell.h"

#include "ChoiceCells.h"
#include "VelmoraRules.h"

namespace velmora {

platform::TableCell *attributeValueCell(QPointer<platform::TableCell> &cell, const QVariantMap &row, QWidget *parent)
{
    const QString comboValues = QStringLiteral("combovalues");
    const QString popUpValues = QStringLiteral("popupvalues");
    if (row.contains(comboValues)) {
        // The cast gives null both for an empty pointer and for a cell of the other kind, so
        // either case leads to a new cell.
        auto *combo = qobject_cast<platform::ComboBoxCell *>(cell.data());
        if (!combo) {
            // Deletion waits for the event loop, since the table may still be in the middle of
            // using the old cell.
            if (cell)
                cell->deleteLater();
            combo = new platform::ComboBoxCell(parent);
            combo->setControlSize(platform::ControlSize::Small);
            combo->setButtonBordered(false);
            combo->setBordered(false);
            combo->setEditable(true);
            cell = combo;
        }
        // Items are set on a reused cell too, as the row's values can differ from the last call's.
        combo->setItems(row.value(comboValues).toStringList());
        return combo;
    }
    if (row.contains(popUpValues)) {
        auto *popUp = qobject_cast<platform::PopUpButtonCell *>(cell.data());
        if (!popUp) {
            if (cell)
                cell->deleteLater();
            popUp = new platform::PopUpButtonCell(parent);
            popUp->setPullsDown(false);
            popUp->setControlSize(platform::ControlSize::Small);
            popUp->setBordered(false);
            cell = popUp;
        }
        popUp->setItems(popUpTitles(row.value(popUpValues)));
        popUp->removeItemActions();
        return popUp;
    }
    return nullptr;
}

} // namespace velmora
