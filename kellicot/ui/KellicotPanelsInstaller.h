#pragma once

namespace kellicot {

// Plugs the checksum validator, the metadata fields editor and the verification failure panel into the
// application's menus and engine (KellicotPanels). Call once in main, before the launch.
void installKellicotPanels();

} // namespace kellicot
