#pragma once

#include "FilePanels.h"

namespace strandby {

// A save panel that never asks whether an existing item of the chosen name should be replaced: the project's
// destination panel, where an existing project has questions of its own.
class TWSavePanel : public platform::SavePanel
{
protected:
    void configureDialog(QFileDialog &dialog) override;
};

} // namespace strandby
