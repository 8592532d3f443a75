#pragma once

// The suite's channel to Final Cut Pro 7: lists the projects open there, exports a project, one of its items or its
// table of contents as xmeml, imports an xmeml document into a project, opens an item, saves and closes a project,
// and tells which xmeml version the installed editor reads. Class operations only, no state; every operation may be
// called from any thread and blocks it until the editor has answered (the events travel over
// platform::AppleEventChannel, which on this system finds no running editor).
//
// Failures go to the system log and give nil (a null text, no data, no list) or false; the callers tell the user.

#include "XMLTree.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TWAppleEvents
{
public:
    static inline const QString kBundleIdentifier = QStringLiteral("com.apple.FinalCutPro");

    static bool isFCPRunning();
    // The paths of the projects open in the editor, in its order; none when it does not run, an empty list when it
    // did not answer.
    static std::optional<QStringList> listOfOpenFCPProjects();

    // Imports an xmeml document into the project (or the editor's front project for a null path): true once the
    // event was delivered; the editor's reply is not examined.
    static bool sendXMLToFCP(const QString &xml, const QString &projectPath);

    // The project's xmeml. launchFCP allows starting the editor and opening the project; closeProject closes,
    // saving, a project that this call had to open.
    static std::optional<QByteArray> getProjectXMLData(const QString &path, bool launchFCP, bool closeProject);
    static std::optional<QByteArray> getProjectXMLData(const QString &path, bool launchFCP);
    // The same as text (null when there is none).
    static QString getProjectXML(const QString &path, bool launchFCP, bool closeProject);
    static QString getProjectXML(const QString &path, bool launchFCP);
    static QString getProjectXML(const QString &path);

    // One item's xmeml (a sequence, clip or bin by its uuid).
    static std::optional<QByteArray> getItemXMLData(const QString &uuid,
                                                    const QString &forProject,
                                                    bool launchFCP,
                                                    bool closeProject);
    static std::optional<QByteArray> getItemXMLData(const QString &uuid, const QString &forProject, bool launchFCP);
    static QString getItemXML(const QString &uuid, const QString &forProject, bool launchFCP, bool closeProject);
    static QString getItemXML(const QString &uuid, const QString &forProject, bool launchFCP);
    static QString getItemXML(const QString &uuid, const QString &forProject);

    // The project's table of contents. A project this opens stays open.
    static std::optional<QByteArray> getTOCData(const QString &path, bool launchFCP);
    static QString getTOC(const QString &path, bool launchFCP);
    static QString getTOC(const QString &path);

    // The sequence elements (those with a name) of the project, read from the table of contents from version 7 on
    // and from the whole project before; none on failure.
    static std::optional<QList<platform::XMLNode>> sequencesInProject(const QString &path);

    static void openItem(const QString &uuid, const QString &forProject, bool launchFCP);
    static bool saveProject(const QString &path);
    static void closeProject(const QString &path, bool saveChanges);

    // A new UUID: 36 characters, upper-case hexadecimal digits in groups of 8, 4, 4, 4 and 12.
    static QString generateUUID();

    // The installed editor's CFBundleShortVersionString ("7.0" when none is installed; null when its Info.plist
    // lacks the key), its major version (7 when it cannot be told) and the xmeml version it reads (1 to 5).
    static QString finalCutProVersionString();
    static int finalCutProMajorVersion();
    static int maximumXMEMLVersion();

    // Every character from U+00A0 up becomes one decimal reference ("&#233;", "&#128512;") and a carriage return
    // "&#13;"; everything else, markup included, stays as it is.
    static QString escapeCharactersInXMLString(const QString &text);
    // The data without one trailing NUL byte.
    static QByteArray formatData(const QByteArray &data);
};
