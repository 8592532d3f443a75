#pragma once

// The QuickTime movie model: a movie read from its file's atoms, its tracks, their media and sample
// tables, sample descriptions, user data and metadata, timecode and chapters.
//
// Threads: a Movie (with its tracks) is used by one thread at a time and holds no locks. To hand it
// to another thread, the thread that has it calls detachFromCurrentThread(), passes the shared
// pointer through something that synchronises (a queue, a signal across threads, a future), and the
// receiving thread calls attachToCurrentThread() before using it. attachToCurrentThread() refuses
// while another thread still holds the movie. Two threads that need the same movie at once each take
// their own copy() (for example a display copy and a measuring copy).
//
// Lifetime: tracks are handed out as shared pointers that share ownership of their movie, so a track
// keeps its movie alive for as long as it is held.

#include "MovieAtom.h"
#include "MovieAtoms.h"
#include "MovieMetadata.h"
#include "MovieTime.h"
#include "SampleDescriptions.h"
#include "TimecodeMedia.h"

#include <QByteArray>
#include <QDateTime>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QIODevice;

namespace platform {

class Movie;

// Media types as the handler names them.
namespace MediaType {
constexpr FourCC video = fourCC("vide");
constexpr FourCC sound = fourCC("soun");
constexpr FourCC timecode = fourCC("tmcd");
constexpr FourCC text = fourCC("text");
constexpr FourCC sprite = fourCC("sprt");
constexpr FourCC closedCaption = fourCC("clcp");
} // namespace MediaType

// The media of a track as stored: its header, handler, data references and sample tables.
struct MediaData
{
    bool present = false;
    MediaHeaderAtom header;
    HandlerAtom handler;
    DataReferenceAtom dataReferences;
    SampleDescriptionAtom sampleDescriptions;
    TimeToSampleAtom timeToSample;
    std::optional<CompositionOffsetAtom> compositionOffsets;
    SampleToChunkAtom sampleToChunk;
    SampleSizeAtom sampleSizes;
    ChunkOffsetAtom chunkOffsets;
    std::optional<SyncSampleAtom> syncSamples;
    // Samples added by an edit and not yet written: the chunk offsets of descriptions whose data
    // reference is a handle ('hndl') count into these bytes.
    QByteArray memoryData;
};

// A track as stored: the typed atoms the model understands and the 'trak' atom as read, whose other
// children (and anything unknown) a writer keeps.
struct TrackData
{
    TrackHeaderAtom header;
    std::optional<EditListAtom> editList;
    std::optional<TrackReferenceAtom> references;
    std::optional<ApertureDimensionsAtom> aperture;
    MediaData media;
    Atom trakAtom;
};

struct Chapter
{
    QString name;
    MovieTime startTime; // in the time scale of the chapter track's media
};

class Track
{
public:
    // Identity and track attributes.
    uint32_t trackID() const { return m_data.header.trackID; }
    FourCC mediaType() const { return m_data.media.handler.componentSubtype; }
    bool isEnabled() const { return m_data.header.flags & TrackHeaderAtom::Enabled; }
    // Start (the leading empty edits) and duration (the rest of the edit list) in the movie's scale.
    MovieTimeRange range() const;
    MovieTime duration() const; // the track header's duration, movie scale
    int32_t timeScale() const { return mediaTimeScale(); }
    QSizeF dimensions() const; // the track header's width and height
    QRectF bounds() const;     // the dimensions through the track's matrix
    MovieMatrix matrix() const { return m_data.header.matrix; }
    double volume() const { return m_data.header.volume / 256.0; }
    int16_t layer() const { return m_data.header.layer; }
    // The 'name' user data item, the QuickTime display name item, or "<Kind> Track".
    QString displayName() const;
    // "codec, width x height, depth" for video; "codec, N channels, R Hz" for sound; the codec name otherwise.
    QString formatSummary() const;
    std::vector<uint32_t> trackReferences(FourCC referenceType) const;
    std::optional<ApertureDimensionsAtom> apertureDimensions() const { return m_data.aperture; }
    const Movie &movie() const { return *m_movie; }

    // Media.
    bool hasMedia() const { return m_data.media.present; }
    int32_t mediaTimeScale() const { return int32_t(m_data.media.header.timeScale); }
    MovieTime mediaDuration() const;
    uint32_t sampleCount() const { return m_data.media.sampleSizes.sampleCount; }
    uint32_t sampleSize(uint32_t index) const { return m_data.media.sampleSizes.sizeOf(index); }
    std::optional<uint64_t> sampleFileOffset(uint32_t index) const;
    uint32_t sampleDuration(uint32_t index) const;
    int64_t sampleDecodeTime(uint32_t index) const; // media time scale
    int32_t sampleCompositionOffset(uint32_t index) const;
    bool isSyncSample(uint32_t index) const;
    uint32_t sampleDescriptionIndex(uint32_t index) const; // 1-based
    // The sample whose decode span holds the media time; empty past the end.
    std::optional<uint32_t> sampleIndexAtMediaTime(int64_t mediaTime) const;
    MovieTime firstSampleDuration() const;
    uint64_t dataSizeBytes() const;
    const std::vector<DataReference> &dataReferences() const { return m_data.media.dataReferences.references; }
    // The bytes of one sample, from the movie's file or a referenced file.
    std::optional<QByteArray> readSample(uint32_t index, QString *errorText = nullptr) const;

    // Edit list mapping: the media time shown at a movie time (empty in an empty edit or past the end),
    // and the first movie time that shows a media time.
    std::optional<int64_t> mediaTimeAtMovieTime(const MovieTime &movieTime) const;
    std::optional<MovieTime> movieTimeAtMediaTime(int64_t mediaTime) const;

    // Sample descriptions (index 1-based, as QuickTime counts them).
    size_t sampleDescriptionCount() const { return m_data.media.sampleDescriptions.descriptions.size(); }
    std::optional<SampleDescription> sampleDescription(size_t index = 1) const;
    std::optional<ImageDescription> imageDescription(size_t index = 1) const;
    std::optional<SoundDescription> soundDescription(size_t index = 1) const;
    std::optional<TimecodeDescription> timecodeDescription(size_t index = 1) const;
    std::optional<TextDescription> textDescription(size_t index = 1) const;

    // Timecode media.
    std::optional<int64_t> timecodeFrameNumberOfSample(uint32_t index) const;
    std::optional<TimecodeRecord> timecodeRecordAtTime(const MovieTime &movieTime) const;
    QString timecodeTextAtTime(const MovieTime &movieTime) const;

    // User data and metadata.
    std::vector<MetadataItem> metadataItems() const;
    std::optional<QByteArray> userDataItem(FourCC type, int index = 1) const;

    // The stored form, for writers.
    const TrackData &data() const { return m_data; }

private:
    friend class Movie;
    friend class MovieEdit;
    friend class MovieWriter;
    friend class MovieSamples;
    friend class MovieFragments;
    bool build(QString *errorText);
    void indexTables();

    Movie *m_movie = nullptr;
    TrackData m_data;
    // Derived from the sample tables when the track is built.
    std::vector<uint64_t> m_timeToSampleFirstSample; // per 'stts' entry
    std::vector<int64_t> m_timeToSampleFirstTime;
    std::vector<uint64_t> m_sampleToChunkFirstSample; // per 'stsc' entry
    std::vector<uint64_t> m_compositionFirstSample;   // per 'ctts' entry
};

class Movie : public std::enable_shared_from_this<Movie>
{
    struct Private
    {
    };

public:
    struct OpenResult
    {
        std::shared_ptr<Movie> movie;
        QString errorText;
    };

    explicit Movie(Private);
    Movie(const Movie &) = delete;
    Movie &operator=(const Movie &) = delete;

    // True when the file starts like a QuickTime or MPEG-4 movie (a known top-level atom).
    static bool canOpen(const QString &path);
    static OpenResult open(const QString &path);
    // Reads a movie from an open device (a file or a buffer); path names its file for sample reads.
    static OpenResult open(QIODevice &device, const QString &path);
    // A new movie without a file and without tracks (an untitled document's movie).
    static std::shared_ptr<Movie> makeEmpty(int32_t timeScale = 600);
    // An independent copy: its own current time, tracks and thread ownership.
    std::shared_ptr<Movie> copy() const;

    // Thread hand-over (see the header comment).
    bool attachToCurrentThread();
    void detachFromCurrentThread();

    // Movie attributes.
    QString filePath() const { return m_path; }
    uint64_t fileSizeBytes() const { return m_fileSizeBytes; }
    // The file held its samples in movie fragments; the model holds them in its sample tables, and
    // the movie is written unfragmented (never updated in place).
    bool isFragmented() const { return m_fragmented; }
    // The payload of the file's 'ftyp' (major brand, minor version, compatible brands); empty when the
    // file has none. Files written from the movie keep it.
    QByteArray fileTypePayload() const { return m_fileTypePayload; }
    uint64_t dataSizeBytes() const; // all samples of all tracks
    QSize naturalSize() const;
    QSize currentSize() const { return naturalSize(); }
    int32_t timeScale() const { return int32_t(m_header.timeScale); }
    MovieTime duration() const { return MovieTime(int64_t(m_header.duration), timeScale()); }
    QDateTime creationTime() const;
    QDateTime modificationTime() const;
    double preferredRate() const { return m_header.preferredRate / 65536.0; }
    double preferredVolume() const { return m_header.preferredVolume / 256.0; }
    QString displayName() const;
    QString copyright() const;
    // Counts the edits made to the movie (every MovieEdit operation it accepts), so that a reader that took
    // a copy can tell whether the movie has changed since.
    uint64_t editCount() const { return m_editCount; }
    void setIdlingEnabled(bool enabled) { m_idlingEnabled = enabled; }
    bool idlingEnabled() const { return m_idlingEnabled; }

    // Current time.
    MovieTime currentTime() const { return MovieTime(m_currentTime, timeScale()); }
    void setCurrentTime(const MovieTime &time);
    void gotoBeginning() { m_currentTime = 0; }
    // One frame of the first video track forward or back.
    void stepForward();
    void stepBackward();

    // Movie user data: the first item of a type, and the settings stored there.
    std::optional<QByteArray> userDataItem(FourCC type, int index = 1) const;
    bool userDataFlag(FourCC type) const;         // 'play', 'aclo', 'aqui': first byte is 1
    std::optional<FourCC> controllerType() const; // 'ctyp'
    std::optional<FourCC> apertureMode() const;   // 'apmd'

    // Tracks in movie order, by media type and by ID.
    std::vector<std::shared_ptr<Track>> tracks() const;
    std::vector<std::shared_ptr<Track>> tracksOfMediaType(FourCC mediaType) const;
    std::shared_ptr<Track> trackWithID(uint32_t trackID) const;
    size_t trackCount() const { return m_tracks.size(); }

    std::vector<MetadataItem> metadataItems() const;
    std::vector<Chapter> chapters() const;
    size_t chapterCount() const { return chapters().size(); }

    // The stored form, for writers.
    const MovieHeaderAtom &header() const { return m_header; }
    const Atom &moovAtom() const { return m_moov; }
    const std::vector<TopLevelAtom> &topLevelAtoms() const { return m_topLevel; }

private:
    friend class Track;
    friend class MovieEdit;
    friend class MovieWriter;
    friend class MovieSamples;
    friend class MovieFragments;
    std::shared_ptr<Track> share(const Track *track) const;
    const Track *firstVideoTrack() const;

    QString m_path;
    uint64_t m_fileSizeBytes = 0;
    std::vector<TopLevelAtom> m_topLevel;
    bool m_fragmented = false;
    QByteArray m_fileTypePayload;
    Atom m_moov;
    MovieHeaderAtom m_header;
    std::vector<std::unique_ptr<Track>> m_tracks;
    // Tracks removed by an edit stay alive with the movie, since callers may still hold them.
    std::vector<std::unique_ptr<Track>> m_removedTracks;
    int64_t m_currentTime = 0;
    bool m_idlingEnabled = true;
    bool m_editable = false;
    mutable uint64_t m_editCount = 0;
    std::atomic<std::thread::id> m_owner{};
};

} // namespace platform
