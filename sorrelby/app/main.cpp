// Sorrelby: bins of clips made from ranges of names and from rules, for editing projects.
#include "SorrelbyAppController.h"
#include "TWServicesInterface.h"

int main(int argc, char **argv)
{
    return TWServicesInterface::applicationMain(argc, argv, [] { return std::make_unique<sorrelby::AppController>(); });
}
