// KellicotHelper: the card mount agent that Kellicot's launch agents start ("-setup" at login, nothing on a mount).
// A command-line program: it keeps no event loop and shows nothing; it does its one job and exits with 0.
#include "CardMountAgent.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    // The application object names the program for the shared services; its event loop never runs.
    QCoreApplication application(argc, argv);
    return kellicothelper::CardMountAgent::run(application.arguments().mid(1));
}
