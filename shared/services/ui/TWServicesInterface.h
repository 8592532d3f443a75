#pragma once

#include "Application.h"

// Connects the application services to the interface: their alerts become alert sheets and modal alerts,
// and web pages and files open through the desktop. Each application with windows calls install() once at
// launch; programs without windows leave it out, and their services then show nothing.
class TWServicesInterface
{
public:
    static void install();

    // The suite's own steps of the application shell: a new generation of the program's log at launch and
    // its closing line at the end.
    static void installApplicationHooks();
    // The main routine of every application of the suite: the hooks above, then the shell's main routine.
    static int applicationMain(int &argc, char **argv, const platform::Application::DelegateFactory &makeDelegate);
    // Opens a file as a document of the shared document controller; a failure is logged ("Error opening file:
    // %@") and shown in the document error alert. False when it could not be opened.
    static bool openDocument(const QString &path);
    // The Open panel of the document programs: files only, several at once, with the program's message and file
    // types. The files chosen, or none when the person cancels.
    static QStringList chooseDocumentsToOpen(const QString &message, const QStringList &fileTypes);
};
