#pragma once

#include <QString>
#include <QStringList>

namespace shortcutkeys {

// A stand-in for the shortcut-key manager, for the tests of the pane and of the programs that show it: a small
// program at the manager's place ("Tarnwell/Shared Resources/TWShortcutKeyManager" of the local domain's
// Application Support folder, which the test main moves into the test's own root) that records the arguments of
// each run, one line per run.
class ManagerStandIn
{
public:
    // Installs it, replacing an earlier one and forgetting its runs. False when it cannot be written.
    static bool install();
    // Removes it, so that the pane finds no manager.
    static void remove();
    // The arguments of each run so far, in order ("-setup" for each run the pane made).
    static QStringList runs();
};

} // namespace shortcutkeys
