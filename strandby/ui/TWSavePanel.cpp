/*
 * Runs the base panel's setup, then turns off the dialog's overwrite question.
 */
#include "TWSavePanel.h"

#include <QFileDialog>

namespace strandby {

void TWSavePanel::configureDialog(QFileDialog &dialog)
{
    platform::SavePanel::configureDialog(dialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
}

} // namespace strandby
