#pragma once

// Checks of a built command-line tool as a file: the information property list it carries, the shared
// libraries it needs and the symbols it defines (binutils' readelf, objcopy and nm). Where the program loads
// the suite's own libraries as shared libraries (the test build), the libraries and symbols are those of the
// program and of those libraries together, as a program that carries their code would have them.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace toolchecks {

// The property list in the program's ".info_plist" section; empty when it has none or it does not parse.
QVariantMap embeddedInformationList(const QString &program);

// The sonames the program needs from outside the suite ("libQt6Core.so.6" ...).
QStringList neededLibraries(const QString &program);

// The libraries among those that make a program slow to start or tie it to a desktop session: Qt Widgets,
// Qt Gui, Qt D-Bus and libdbus. Empty for a command-line tool.
QStringList windowOrBusLibraries(const QString &program);

// Whether the program defines any symbol whose demangled name starts with prefix ("TWLog::").
bool definesSymbolsStartingWith(const QString &program, const QString &prefix);

// True when readelf, objcopy, nm and ldd are on the PATH.
bool haveBinutils();

} // namespace toolchecks
