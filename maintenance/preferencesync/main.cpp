// Nimbara Preference Sync: backs up or restores an application's preference file through the cloud service.
#include "TWAppDelegate.h"
#include "TWServicesInterface.h"

int main(int argc, char **argv)
{
    return TWServicesInterface::applicationMain(argc, argv, [] { return std::make_unique<prefsync::TWAppDelegate>(); });
}
