#pragma once

// Edits of an open movie: tracks, media and samples, sample descriptions, user data and metadata,
// chapters. Every edit changes the model only; MovieWriter puts the result into a file.
//
// An edit is refused (false, with an error text) while the movie is not editable. Structural edits
// (tracks added or removed, media and segments changed) post movieEditedNotification() through the
// default notification centre, with the movie as sender and under "movie" in the user info; a window
// that must react on the main thread observes it with NotificationCenter::Delivery::MainThread.

#include "Movie.h"

#include <QMetaType>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace platform {

class MovieEdit
{
public:
    static QString movieEditedNotification() { return QStringLiteral("MovieEditedNotification"); }

    static void setEditable(Movie &movie, bool editable) { movie.m_editable = editable; }
    static bool isEditable(const Movie &movie) { return movie.m_editable; }

    // ---- Tracks --------------------------------------------------------------------------------
    // A track without media, with the movie's next track ID.
    static std::shared_ptr<Track> newTrack(
        Movie &movie, double width, double height, double volume, QString *errorText = nullptr);
    // Removes the track and every reference to it.
    static bool removeTrack(Movie &movie, uint32_t trackID, QString *errorText = nullptr);
    static bool setEnabled(Track &track, bool enabled, QString *errorText = nullptr);
    // The track starts at start (an empty edit) and shows its media from the first shown media time for
    // duration; the edit list is rewritten.
    static bool setRange(Track &track, const MovieTime &start, const MovieTime &duration, QString *errorText = nullptr);
    static bool setDimensions(Track &track, const QSizeF &size, QString *errorText = nullptr);
    static bool setVolume(Track &track, double volume, QString *errorText = nullptr);
    static bool setMatrix(Track &track, const MovieMatrix &matrix, QString *errorText = nullptr);
    enum class MatrixTransform { RotateLeft, RotateRight, Rotate180, Flop, Flip };
    // Composes the transform onto the track's matrix (about the origin). Flip mirrors top to bottom.
    static bool transformMatrix(Track &track, MatrixTransform transform, QString *errorText = nullptr);
    static bool setTrackReferences(Track &track,
                                   FourCC referenceType,
                                   const std::vector<uint32_t> &trackIDs,
                                   QString *errorText = nullptr);
    // Clean, production and encoded dimensions of every video track from its first description.
    static bool generateApertureDimensions(Movie &movie, QString *errorText = nullptr);
    static bool removeApertureDimensions(Movie &movie, QString *errorText = nullptr);
    static bool setApertureDimensions(Track &track,
                                      const ApertureDimensionsAtom &aperture,
                                      QString *errorText = nullptr);
    // 'clas', 'clea', 'prod' or 'enco' in the movie's 'apmd' user data item.
    static bool setApertureMode(Movie &movie, FourCC mode, QString *errorText = nullptr);

    // ---- Media ---------------------------------------------------------------------------------
    // New, empty media; its samples stay in memory until the movie is written.
    static bool newMedia(Track &track, FourCC mediaType, int32_t timeScale, QString *errorText = nullptr);
    // Appends a sample to the media (not yet to the track's edit list); the description is added when
    // the media has no equal one. Answers the sample's media time.
    static std::optional<int64_t> addSample(Track &track,
                                            const QByteArray &bytes,
                                            uint32_t durationInMediaScale,
                                            const SampleDescription &description,
                                            bool syncSample = true,
                                            QString *errorText = nullptr);
    // Shows media time [mediaTime, mediaTime + mediaDuration) at trackTime; later edits move on.
    static bool insertMedia(Track &track,
                            const MovieTime &trackTime,
                            int64_t mediaTime,
                            int64_t mediaDuration,
                            QString *errorText = nullptr);
    static bool insertEmptySegment(Track &track,
                                   const MovieTime &trackTime,
                                   const MovieTime &duration,
                                   QString *errorText = nullptr);
    // Inserts what source shows in sourceRange (source movie time) at trackTime. The samples stay in the
    // source's file, reached through a data reference, until the movie is written flattened.
    static bool insertSegment(Track &track,
                              const Track &source,
                              const MovieTimeRange &sourceRange,
                              const MovieTime &trackTime,
                              QString *errorText = nullptr);
    static bool deleteSegment(Track &track, const MovieTimeRange &range, QString *errorText = nullptr);

    // ---- Sample descriptions -------------------------------------------------------------------
    static bool setSampleDescription(Track &track,
                                     const SampleDescription &description,
                                     size_t index = 1,
                                     QString *errorText = nullptr);
    // Video description extensions of description 1.
    static bool setPixelAspectRatio(Track &track,
                                    uint32_t horizontalSpacing,
                                    uint32_t verticalSpacing,
                                    QString *errorText = nullptr);
    static bool setGamma(Track &track, double gamma, QString *errorText = nullptr);
    // Replaces the 'colr' extension of the colour's kind (parameters or profile), or adds one: a description
    // keeps its colour parameters when it is given a profile, and the other way round.
    static bool setColorParameters(Track &track, const ColorParameters &color, QString *errorText = nullptr);
    // Takes the 'colr' extension of that kind away (nothing to take away is no error).
    static bool removeColorParameters(Track &track, ColorParameters::Kind kind, QString *errorText = nullptr);
    static bool setFieldInfo(Track &track, const FieldInfo &fields, QString *errorText = nullptr);
    static bool removeImageExtension(Track &track, FourCC extensionType, QString *errorText = nullptr);
    static bool setEncodedSize(Track &track, uint16_t width, uint16_t height, QString *errorText = nullptr);

    // ---- User data and metadata ----------------------------------------------------------------
    // Replaces the value of an item as the reading side lists it (storage, key, index), keeping its
    // data type; a text value is stored in the item's text encoding.
    static bool setMetadataValue(Movie &movie,
                                 const MetadataItem &item,
                                 const QString &value,
                                 QString *errorText = nullptr);
    static bool setMetadataValue(Track &track,
                                 const MetadataItem &item,
                                 const QString &value,
                                 QString *errorText = nullptr);
    // A QuickTime metadata item: storage and key format 'mdta', UTF-8 key and value, data type 1.
    static bool addMetadataItem(Movie &movie, const QString &key, const QString &value, QString *errorText = nullptr);
    static bool addMetadataItem(Track &track, const QString &key, const QString &value, QString *errorText = nullptr);
    static bool removeMetadataItem(Movie &movie, const MetadataItem &item, QString *errorText = nullptr);
    static bool removeMetadataItem(Track &track, const MetadataItem &item, QString *errorText = nullptr);
    // Appends a user data text item of an international code ('\xA9nam', '\xA9cpy' ...): UTF-8 text under
    // the undetermined language, as current writers store it.
    static bool addUserDataText(Movie &movie, FourCC code, const QString &text, QString *errorText = nullptr);
    // Appends an iTunes text item ('\xA9nam', 'cprt' ...) of data type UTF-8 to the movie's item list (one
    // with handler 'mdir' in its user data is made when the movie has none). Refused when the movie keeps
    // other metadata where the list would go.
    static bool addiTunesTextItem(Movie &movie, FourCC code, const QString &text, QString *errorText = nullptr);
    // User data items: set replaces the first item of the type (or appends one); remove takes them all.
    static bool setUserDataItem(Movie &movie, FourCC type, const QByteArray &value, QString *errorText = nullptr);
    static bool removeUserDataItem(Movie &movie, FourCC type, QString *errorText = nullptr);
    static bool addUserDataItem(Track &track, FourCC type, const QByteArray &value, QString *errorText = nullptr);
    static bool removeUserDataItem(Track &track, FourCC type, QString *errorText = nullptr);
    // 'play', 'aclo', 'aqui': on stores the one byte 1, off removes the item. 'ctyp': a four-character code.
    static bool setUserDataFlag(Movie &movie, FourCC type, bool on, QString *errorText = nullptr);
    static bool setControllerType(Movie &movie, FourCC controller, QString *errorText = nullptr);

    // ---- Chapters ------------------------------------------------------------------------------
    // Removes every chapter track and the 'chap' references to them.
    static bool removeChapters(Movie &movie, QString *errorText = nullptr);
    // A disabled text track with one sample per chapter (each lasting to the next chapter's start, the
    // last to the end of the movie), referenced with 'chap' from the target track. Start times are
    // movie times; the list is sorted by them.
    static std::shared_ptr<Track> addChapters(Movie &movie,
                                              Track &target,
                                              const std::vector<std::pair<QString, MovieTime>> &chapters,
                                              QString *errorText = nullptr);

    // ---- Header atoms --------------------------------------------------------------------------
    // Gives the movie header atoms with changed fields (the same tracks, by ID and in the same order,
    // such as the timing a frame-rate conform rewrites): the movie and its tracks are read again from
    // them, keeping the samples held in memory. Refused, with the movie as it was, when they do not read.
    static bool setMovieAtom(Movie &movie, const Atom &moov, QString *errorText = nullptr);

    // ---- For the writer ------------------------------------------------------------------------
    // Takes every other track's references to a track away (a track removed or left out of a layout).
    static void removeReferencesTo(Movie &movie, uint32_t trackID);
    // Puts the typed parts of every track and the movie header back into the atom trees.
    static void synchronise(Movie &movie);
    static void synchronise(Track &track);

private:
    static bool checkEditable(const Movie &movie, QString *errorText);
    static void posted(Movie &movie);
    // Replaces the track's edit list.
    static void setEditEntries(Track &track, std::vector<EditListAtom::Entry> entries);
    // Puts one edit into the track's edit list at the track time, splitting the edit that spans it.
    static void insertEdit(Track &track, const MovieTime &trackTime, int64_t segmentDuration, int64_t mediaTime);
};

} // namespace platform

Q_DECLARE_METATYPE(std::shared_ptr<platform::Movie>)
