// Perrimot: puts a downloaded update of one of the suite's applications in place.
#include "PerrimotAppController.h"
#include "TWServicesInterface.h"

int main(int argc, char **argv)
{
    return TWServicesInterface::applicationMain(argc, argv, [] { return std::make_unique<perrimot::AppController>(); });
}
