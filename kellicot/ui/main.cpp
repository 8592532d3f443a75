// Kellicot: copies camera cards to several destinations and verifies every copy.
#include "KellicotAppDelegate.h"
#include "KellicotPanelsInstaller.h"
#include "TWServicesInterface.h"

int main(int argc, char **argv)
{
    kellicot::installKellicotPanels();
    platform::Application::setHandOverArguments(&kellicot::KellicotAppDelegate::handOverArguments);
    return TWServicesInterface::applicationMain(
        argc, argv, [] { return std::make_unique<kellicot::KellicotAppDelegate>(); });
}
