// Velmora: the movie editor.
#include "AppController.h"
#include "Application.h"

// The controller is built only when the application calls this factory.
int main(int argc, char **argv)
{
    return platform::Application::main(argc, argv, [] { return std::make_unique<velmora::AppController>(); });
}
