#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>

namespace strandby {

// The steps of a template sync with the program's cloud storage area that do not talk to the service: which
// templates go up or come down (by dates only: no bundle is opened), the archive that goes up, and the
// installation of one that came down.
class StrandbyTemplateSync
{
public:
    // The storage area's folder of the templates.
    static inline const QString kFolder = QStringLiteral("/Templates");
    // The largest bundle that is uploaded: the sum of its contents' sizes.
    static constexpr std::uint64_t kMaximumUploadBytes = 52428800;

    enum class Action { Download, Upload };
    struct Step
    {
        Action action = Action::Download;
        QString title;
        long fileID = 0; // downloads
        bool operator==(const Step &) const = default;
    };

    // What the comparison needs of the library.
    struct Library
    {
        QStringList names;                                // the local templates, in the library's order
        std::function<qint64(const QString &)> localDate; // a local template's date, seconds since 1970
        std::function<bool(const QString &)> isBuiltIn;   // a template that comes with the program
    };

    // The transfers that bring both sides in step: each listing entry in order (entries without "title"
    // skipped), then the local templates without an entry that are not built in. A template changed on both
    // sides since the last sync goes up; one missing on either side is copied from the other, never deleted.
    static QList<Step> plan(const QVariantList &listing, const Library &library, std::optional<qint64> lastSync);

    // Seconds since 1970 of a listing entry's or reply's "date" (a number or its text); empty without one.
    static std::optional<qint64> dateValue(const QVariant &value);
    // The bundle's modification date in whole seconds (the bundle folder itself; nothing inside is read).
    static qint64 bundleDate(const QString &bundlePath);
    // Whether the program's default template folder holds "<name>.zip" or "<name>.sbt".
    static bool isBuiltInTemplate(const QString &resourceTemplates, const QString &name);

    // The upload archive "<name>.zip" in the temporary folder, holding the bundle folder itself; empty (with the
    // reason) when the bundle is too large or the archive could not be made (tooLarge tells which).
    static QString makeUploadArchive(const QString &bundlePath,
                                     const QString &name,
                                     bool *tooLarge,
                                     QString *errorText);

    enum class Install { Installed, NoTemplate, Failed };
    // Unpacks a downloaded archive into "Strandby Temp" of the temporary folder and moves its first bundle
    // (".sbt", any case) into the template location, replacing the bundle of that name safely (the old one is
    // set aside and only trashed once the new one is in; put back when the move fails), then dates it.
    static Install installArchive(const QByteArray &archive,
                                  const QString &templateLocation,
                                  std::optional<qint64> date,
                                  QString *installedName,
                                  QString *errorText);
};

} // namespace strandby
