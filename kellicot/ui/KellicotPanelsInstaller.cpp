#include "KellicotPanelsInstaller.h"

#include "AppController.h"
#include "KellicotPanels.h"
#include "MetadataFieldsView.h"
#include "TWChecksumValidatorController.h"
#include "TWVerificationFailureController.h"
#include "TransferWindow.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace kellicot {

namespace {

// The panels live as long as the main window, which owns this holder.
class PanelsHolder : public QObject
{
public:
    explicit PanelsHolder(QObject *parent)
        : QObject(parent)
    {}
    ~PanelsHolder() override { delete editor; }

    std::unique_ptr<TWVerificationFailureController> failure;
    std::unique_ptr<TWChecksumValidatorController> validator;
    QPointer<MetadataFieldsView> editor;
};

} // namespace

void installKellicotPanels()
{
    setPanelInstaller([](KellicotPanels &panels, AppController &controller, TransferWindow &window) {
        auto *holder = new PanelsHolder(&window);
        holder->failure = std::make_unique<TWVerificationFailureController>(&controller.transferController());
        holder->validator = std::make_unique<TWChecksumValidatorController>();
        holder->editor = new MetadataFieldsView(controller.preferences(), &window, panels.metadataFieldsChanged);
        holder->editor->setWindowTitle(QStringLiteral("Metadata Fields"));
        holder->editor->resize(820, 320);
        const QPointer<PanelsHolder> panelsHolder = holder;
        panels.showVerificationFailure = [panelsHolder](const std::shared_ptr<TWVolume> &volume) {
            if (panelsHolder)
                panelsHolder->failure->showVerificationFailureForVolume(volume);
        };
        panels.showChecksumValidator = [panelsHolder] {
            if (panelsHolder)
                panelsHolder->validator->showWindow();
        };
        panels.showMetadataEditor = [panelsHolder] {
            if (!panelsHolder || !panelsHolder->editor)
                return;
            panelsHolder->editor->updatePathPreview();
            panelsHolder->editor->show();
            panelsHolder->editor->raise();
            panelsHolder->editor->activateWindow();
        };
    });
}

} // namespace kellicot
