#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class TWVolume;

namespace kellicot {

class AppController;
class TransferWindow;

// Where Kellicot's smaller windows plug into the application: the preferences with the destination, project and
// archive settings, the checksum validator, the metadata fields editor and the verification failure panel. Each is
// set once the window that opens it exists; a menu item whose entry is unset stays disabled. Main thread.
struct KellicotPanels
{
    std::function<void()> showPreferences;       // "Preferences..." of the application menu
    std::function<void()> showChecksumValidator; // "Checksum Validator" of the Window menu
    std::function<void()> showMetadataEditor;    // "Metadata Fields..." of the Window menu
    // A copy of the volume failed verification (called once per failure, waiting).
    std::function<void(const std::shared_ptr<TWVolume> &)> showVerificationFailure;
    // The metadata fields changed: the volume table rebuilds its columns (set by the application).
    std::function<void()> metadataFieldsChanged;
    // The metadata editor lays out its path preview again (after the columns changed, or the window's size).
    std::function<void()> updatePathPreview;
};

// Called once the main window and controller exist; fills the entries of the panels that are built. Set before the
// launch (the program's main, or the panels' library at its start); without one, no panel entry is set.
using PanelInstaller = std::function<void(KellicotPanels &panels, AppController &controller, TransferWindow &window)>;
void setPanelInstaller(PanelInstaller installer);
PanelInstaller panelInstaller();

} // namespace kellicot
