// Haverly: cleans up the sequences of editing projects.
#include "HaverlyAppController.h"
#include "TWServicesInterface.h"

int main(int argc, char **argv)
{
    return TWServicesInterface::applicationMain(argc, argv, [] { return std::make_unique<haverly::AppController>(); });
}
