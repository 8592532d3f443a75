/*
 * Registers a callback that builds the panels once the window and controller exist and fills the
 * KellicotPanels entries with closures. A menu action calls its entry, which opens a panel through
 * one shared holder. The closures watch that holder without owning it, so they do nothing once it
 * has been destroyed with the window.
 */
#include "KellicotPanelsInstaller.h"

#include "AppController.h"
#include "KellicotPanels.h"
#include "KellicotPreferencesWindow.h"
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
    // If the preferences window was already destroyed elsewhere, the QPointer is null and the
    // delete does nothing, so it is never deleted twice.
    ~PanelsHolder() override { delete preferences; }

    std::unique_ptr<TWVerificationFailureController> failure;
    std::unique_ptr<TWChecksumValidatorController> validator;
    QPointer<KellicotPreferencesWindow> preferences; // holds the metadata fields editor as its third tab
};

} // namespace

void installKellicotPanels()
{
    setPanelInstaller([](KellicotPanels &panels, AppController &controller, TransferWindow &window) {
        // Having the window as parent is what frees the holder; nothing here deletes it.
        auto *holder = new PanelsHolder(&window);
        holder->failure = std::make_unique<TWVerificationFailureController>(&controller.transferController());
        holder->validator = std::make_unique<TWChecksumValidatorController>();
        // A plain pointer, captured by value below; it is valid only as long as the controller
        // lives.
        AppController *appController = &controller;
        holder->preferences = new KellicotPreferencesWindow(controller.preferences(),
                                                            &window,
                                                            panels.metadataFieldsChanged,
                                                            [appController] { appController->resetIgnoredVolumes(); });
        // The entries are stored outside the window and can outlive it. The guarded pointer turns
        // null when the holder is destroyed, where a plain one would dangle.
        const QPointer<PanelsHolder> panelsHolder = holder;
        panels.showVerificationFailure = [panelsHolder](const std::shared_ptr<TWVolume> &volume) {
            if (panelsHolder)
                panelsHolder->failure->showVerificationFailureForVolume(volume);
        };
        panels.showChecksumValidator = [panelsHolder] {
            if (panelsHolder)
                panelsHolder->validator->showWindow();
        };
        panels.showPreferences = [panelsHolder] {
            // The preferences window can go before its holder, so each is tested on its own.
            if (panelsHolder && panelsHolder->preferences)
                panelsHolder->preferences->showWindow();
        };
        panels.updatePathPreview = [panelsHolder] {
            if (panelsHolder && panelsHolder->preferences)
                panelsHolder->preferences->metadataFieldsView()->updatePathPreview();
        };
        // The metadata editor is a tab and not a window, so this opens the same preferences window
        // as showPreferences, at that tab.
        panels.showMetadataEditor = [panelsHolder] {
            if (panelsHolder && panelsHolder->preferences)
                panelsHolder->preferences->showWindow(KellicotPreferencesWindow::kMetadataTab);
        };
    });
}

} // namespace kellicot
