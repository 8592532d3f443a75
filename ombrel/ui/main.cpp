// Ombrel: compares a source and a destination movie for gamma and colour shifts and matches their metadata.
#include "OmbrelAppDelegate.h"
#include "TWServicesInterface.h"

int main(int argc, char **argv)
{
    return TWServicesInterface::applicationMain(
        argc, argv, [] { return std::make_unique<ombrel::OmbrelAppDelegate>(); });
}
