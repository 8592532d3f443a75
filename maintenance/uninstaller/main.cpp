// Corvina Uninstaller: removes the suite from this computer.
#include "TWServicesInterface.h"
#include "UninstallerAppController.h"

int main(int argc, char **argv)
{
    return TWServicesInterface::applicationMain(
        argc, argv, [] { return std::make_unique<uninstaller::AppController>(); });
}
