#pragma once

#include <QVariantList>

#include <functional>

class QAction;
class QDialog;
class QLineEdit;
class QMenu;
class QWidget;

namespace velmora {

// The parts the editor's and the batch's metadata panels share.

// The custom-key sheet: "Key:" and "Value:" fields with Cancel and Add. Cancel and closing the sheet call
// cancel, Add calls add.
struct MetadataAddSheet
{
    QDialog *sheet = nullptr;
    QLineEdit *keyText = nullptr;
    QLineEdit *valueText = nullptr;
};
MetadataAddSheet makeMetadataAddSheet(QWidget *parent, std::function<void()> cancel, std::function<void()> add);

// Empties the menu, then one submenu per group of "metadata.plist" ({"name", "keys": [{"key", "name"}]}) with
// an item per key carrying the key as its data and calling preset with it, a separator and "Custom...",
// which calls custom.
void fillMetadataMenu(QMenu *menu,
                      const QVariantList &groups,
                      std::function<void(QAction *item)> preset,
                      std::function<void()> custom);

} // namespace velmora
