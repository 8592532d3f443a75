#pragma once

// Movie exporters: writing a movie file anew in another format (a QuickTime movie with a choice of video
// codecs, an MPEG-4 movie, a sound file, an image sequence). Each exporter has a name, a file extension, a
// description in the shape the movie editor keeps ("name", "type", "subtype", "manufacturer",
// "extension"), and settings: a QVariantMap of plain values that round-trips through a property list.
// The encoding library is reached only from the .cpp files here.

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform {

class Movie;

// One setting of an exporter as its settings dialog shows it: a pop-up of choices, or a whole number.
struct ExportOption
{
    enum class Kind { Choice, Integer };
    QString key;
    QString title;
    Kind kind = Kind::Choice;
    // Choice: the items' titles and the values they stand for.
    std::vector<std::pair<QString, QVariant>> choices;
    // Integer: the range.
    int minimum = 0;
    int maximum = 0;
    QVariant defaultValue;
};

struct ExporterDescription
{
    QString name;
    uint32_t type = 0;    // 'spit' for every exporter
    uint32_t subtype = 0; // the file format
    uint32_t manufacturer = 0;
    QString extension; // empty for an image sequence, which writes a folder
    bool writesFolder = false;

    QVariantMap toMap() const;
};

// What an export ends with.
struct ExportResult
{
    enum class Status { Succeeded, Cancelled, Failed };
    Status status = Status::Failed;
    QString errorText;
    int64_t videoFramesWritten = 0;
    int64_t soundSamplesWritten = 0;

    bool succeeded() const { return status == Status::Succeeded; }
};

class MovieExporters
{
public:
    // Every exporter, in a fixed order. "QuickTime Movie" is among them.
    static std::vector<ExporterDescription> availableExporters();
    static std::optional<ExporterDescription> exporterNamed(const QString &name);

    // The settings an exporter's dialog shows, in order, and their defaults.
    static std::vector<ExportOption> optionsForExporter(const QString &name);
    static QVariantMap defaultSettings(const QString &name);
    // The settings with every missing or unknown value replaced by its default.
    static QVariantMap completedSettings(const QString &name, const QVariantMap &settings);

    // Settings as property-list data and back; none for data that is not a property-list dictionary.
    static QByteArray settingsData(const QVariantMap &settings);
    static std::optional<QVariantMap> settingsFromData(const QByteArray &data);

    // Called with the fraction done (0…1) as the export goes on; answering false stops it.
    using ShouldContinue = std::function<bool(double fraction)>;

    // Writes the movie file at sourcePath anew at destinationPath with the exporter and settings. The file
    // is written under a temporary name in the destination's folder and renamed into place only when it is
    // complete; a cancelled or failed export leaves nothing behind (an existing destination stays as it
    // was). An image sequence writes a folder at destinationPath holding "<name>_00001.<ext>", ….
    static ExportResult exportMovie(const QString &sourcePath,
                                    const QString &destinationPath,
                                    const QString &exporterName,
                                    const QVariantMap &settings,
                                    const ShouldContinue &shouldContinue = {});
    // The same for a movie as it is in memory, unsaved edits included, read through its flattened layout
    // (nothing of the movie is written out first). What the player shows is exported: a single video track
    // as its frames are, several (or one turned, moved or scaled by a matrix) composed by layer through their
    // matrices, disabled tracks left out; the enabled sound tracks mixed, each at its volume. The movie is
    // read during this call only, on the calling thread, which must hold it.
    static ExportResult exportMovie(const Movie &movie,
                                    const QString &destinationPath,
                                    const QString &exporterName,
                                    const QVariantMap &settings,
                                    const ShouldContinue &shouldContinue = {});
};

} // namespace platform
