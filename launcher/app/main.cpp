// Tarnwell App Launcher: lists the suite's applications and starts them.
#include "LauncherAppController.h"
#include "TWServicesInterface.h"

int main(int argc, char **argv)
{
    return TWServicesInterface::applicationMain(argc, argv, [] { return std::make_unique<launcher::AppController>(); });
}
