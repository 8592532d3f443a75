#pragma once

// Connects the application services to the interface: their alerts become alert sheets and modal alerts,
// and web pages and files open through the desktop. Each application with windows calls install() once at
// launch; programs without windows leave it out, and their services then show nothing.
class TWServicesInterface
{
public:
    static void install();
};
