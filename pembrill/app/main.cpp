// Pembrill: reports on editing projects.
#include "AppController.h"
#include "TWServicesInterface.h"

int main(int argc, char **argv)
{
    return TWServicesInterface::applicationMain(argc, argv, [] { return std::make_unique<pembrill::AppController>(); });
}
