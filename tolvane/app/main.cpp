// Tolvane: chooses what TolvaneHelper watches and how it tells of finished renders, and keeps its agent running.
#include "TWServicesInterface.h"
#include "TolvaneAppDelegate.h"

int main(int argc, char **argv)
{
    return TWServicesInterface::applicationMain(
        argc, argv, [] { return std::make_unique<tolvane::TolvaneAppDelegate>(); });
}
