#pragma once

namespace kellicot {

// Plugs the preferences window (with the metadata fields editor), the checksum validator and the verification
// failure panel into the application's menus and engine (KellicotPanels). Call once in main, before the launch.
void installKellicotPanels();

} // namespace kellicot
