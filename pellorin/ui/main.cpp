// Pellorin: finds the edit points of a flattened movie.
#include "PellorinAppController.h"
#include "TWServicesInterface.h"

int main(int argc, char **argv)
{
    return TWServicesInterface::applicationMain(argc, argv, [] { return std::make_unique<pellorin::AppController>(); });
}
