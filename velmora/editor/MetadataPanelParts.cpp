/*
 * Builds the two pieces of user interface that adding metadata needs, a sheet for typing a key and
 * value, and a menu of preset keys. Neither piece holds logic of its own: clicks go straight to
 * the callbacks passed in, and a preset's key travels as the data of its menu item.
 */
#include "MetadataPanelParts.h"

#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

// Neither button closes the sheet, so hiding it and reading the two fields is left to the
// callbacks. The sheet belongs to the parent and its fields to the sheet.
MetadataAddSheet makeMetadataAddSheet(QWidget *parent, std::function<void()> cancel, std::function<void()> add)
{
    MetadataAddSheet parts;
    parts.sheet = new QDialog(parent);
    parts.sheet->setObjectName(QStringLiteral("windowMetadataAdd"));
    parts.sheet->setWindowTitle(QStringLiteral("Add Metadata"));
    auto *layout = new QVBoxLayout(parts.sheet);
    auto *form = new QFormLayout;
    parts.keyText = new QLineEdit(parts.sheet);
    parts.keyText->setObjectName(QStringLiteral("metadataAddKeyText"));
    parts.keyText->setMinimumWidth(280);
    parts.valueText = new QLineEdit(parts.sheet);
    parts.valueText->setObjectName(QStringLiteral("metadataAddValueText"));
    form->addRow(QStringLiteral("Key:"), parts.keyText);
    form->addRow(QStringLiteral("Value:"), parts.valueText);
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    auto *cancelButton = new QPushButton(QStringLiteral("Cancel"), parts.sheet);
    auto *addButton = new QPushButton(QStringLiteral("Add"), parts.sheet);
    addButton->setObjectName(QStringLiteral("metadataAddButton"));
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(addButton);
    layout->addLayout(buttons);
    // This connection copies cancel because the one for rejected, which also covers Escape and the
    // window's close button, needs it again and may move it away only at the end.
    QObject::connect(cancelButton, &QPushButton::clicked, parts.sheet, cancel);
    QObject::connect(addButton, &QPushButton::clicked, parts.sheet, std::move(add));
    QObject::connect(parts.sheet, &QDialog::rejected, parts.sheet, std::move(cancel));
    return parts;
}

// Groups and keys keep the order of the list. With no groups the menu still offers the custom
// item.
void fillMetadataMenu(QMenu *menu,
                      const QVariantList &groups,
                      std::function<void(QAction *item)> preset,
                      std::function<void()> custom)
{
    if (!menu)
        return;
    menu->clear();
    for (const QVariant &groupValue : groups) {
        const QVariantMap group = groupValue.toMap();
        QMenu *submenu = menu->addMenu(group.value(QStringLiteral("name")).toString());
        for (const QVariant &keyValue : group.value(QStringLiteral("keys")).toList()) {
            const QVariantMap key = keyValue.toMap();
            QAction *item = submenu->addAction(key.value(QStringLiteral("name")).toString());
            item->setData(key.value(QStringLiteral("key")).toString());
            // The triggered signal carries just a checked flag, so the lambda captures the item to
            // let preset read its key.
            QObject::connect(item, &QAction::triggered, submenu, [preset, item] { preset(item); });
        }
    }
    menu->addSeparator();
    QAction *customItem = menu->addAction(QStringLiteral("Custom..."));
    QObject::connect(customItem, &QAction::triggered, menu, std::move(custom));
}

} // namespace velmora
