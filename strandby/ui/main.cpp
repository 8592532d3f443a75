// Strandby: project folder structures made from templates and named parameters.
#include "StrandbyAppDelegate.h"
#include "TWServicesInterface.h"

int main(int argc, char **argv)
{
    return TWServicesInterface::applicationMain(
        argc, argv, [] { return std::make_unique<strandby::StrandbyAppDelegate>(); });
}
