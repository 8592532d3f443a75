// Vantry: checks a movie for luma, flash-frame, matte and other problems.
#include "TWServicesInterface.h"
#include "VantryAppController.h"

int main(int argc, char **argv)
{
    return TWServicesInterface::applicationMain(argc, argv, [] { return std::make_unique<vantry::AppController>(); });
}
