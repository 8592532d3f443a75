#pragma once

#include <QString>

namespace platform {

enum class Folder {
    Invalid = 0,
    Applications,
    AdminApplications,
    Library,
    Documentation,
    Documents,
    Desktop,
    Caches,
    ApplicationSupport,
    Movies,
    Preferences,
    Logs,
    Trash,
    Shared,
    Temporary,
};

enum class Domain { Invalid = 0, User, Local, System };

// The one mapping of the suite's standard folders onto a Linux machine. User-domain roots follow HOME and
// the XDG_* variables at every call (so tests move them with the environment); the local and system
// domains live under Machine::localRoot().
//
//   user   Preferences        $XDG_CONFIG_HOME/tarnwell
//          Caches             $XDG_CACHE_HOME
//          ApplicationSupport $XDG_DATA_HOME
//          Logs               $XDG_STATE_HOME/Logs
//          Library            $XDG_DATA_HOME/tarnwell
//          Applications       $XDG_DATA_HOME/tarnwell/Applications (Utilities inside it)
//          Documentation      $XDG_DATA_HOME/tarnwell/Documentation
//          Desktop, Documents, Movies   the XDG user folders (DESKTOP, DOCUMENTS, VIDEOS)
//          Trash              $XDG_DATA_HOME/Trash (the freedesktop trash)
//          Temporary          $TMPDIR/tarnwell-<uid>, created with mode 0700; when that name is taken by
//                             someone else, a fresh "tarnwell-<uid>-XXXXXX" of this process (never $TMPDIR itself)
//   local  <root>/Applications, <root>/Applications/Utilities, <root>/Library and inside it Documentation,
//          Caches, Application Support, Preferences, Logs; Shared and Documents are <root>/Shared
//   system <root>/System/Library
// A kind a domain does not have gives an empty path.
class StandardFolders
{
public:
    static QString path(Folder folder, Domain domain);

    // One of the XDG user folders ("DESKTOP", "DOCUMENTS", "VIDEOS", ...) from user-dirs.dirs.
    static QString xdgUserDir(const QString &kind, const QString &fallbackName);

    static QString configHome();
    static QString dataHome();
    static QString cacheHome();
    static QString stateHome();

    // The roots under which removable volumes are mounted (each user's folders in /media and /run/media).
    static QStringList volumeRoots();
};

} // namespace platform
