// TolvaneHelper: the render watching agent that Tolvane's launch agent keeps running while anything is watched. A
// background program: no window of its own until it asks whether to sleep, log out or shut down after a render.
#include "TWServicesInterface.h"
#include "TolvaneHelperAppDelegate.h"

int main(int argc, char **argv)
{
    TWServicesInterface::install();
    return TWServicesInterface::applicationMain(
        argc, argv, [] { return std::make_unique<tolvanehelper::TolvaneHelperAppDelegate>(); });
}
