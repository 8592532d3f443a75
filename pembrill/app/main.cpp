// Pembrill: reports on editing projects.
#include "AppController.h"
#include "Application.h"

int main(int argc, char **argv)
{
    return platform::Application::main(argc, argv, [] { return std::make_unique<pembrill::AppController>(); });
}
