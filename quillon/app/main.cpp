// Quillon: renames batches of files, above all numbered image sequences.
#include "QuillonAppController.h"
#include "TWServicesInterface.h"

int main(int argc, char **argv)
{
    return TWServicesInterface::applicationMain(argc, argv, [] { return std::make_unique<quillon::AppController>(); });
}
