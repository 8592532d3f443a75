#pragma once

// The demuxer behind every decoder of the movie model (frame images, frame reading, sound, exports).
//
// A movie is read either from its file by path, or as it is in memory: then the demuxer reads the bytes
// a flattened save would write (MovieWriter::layOutFlattened), served by our own reader from the source
// files and from samples held in memory, so unsaved edits (edit lists, tracks enabled or removed,
// matrices, media inserted from other files, samples added in memory) are what every decoder sees, and
// nothing is written to disk.
//
// Threads: MovieInputSource::make() reads the movie, so it runs on the thread that holds the movie; it
// works from its own copy, and the source it gives is immutable and may be shared by any number of inputs
// on any threads. One MovieInput (one demuxer) is used by one thread at a time.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

struct AVFormatContext;

namespace platform {

class Movie;
struct FlattenedLayout;

// A movie's flattened bytes, ready to be opened by any number of demuxers.
class MovieInputSource
{
public:
    // Lays the movie out as it is now; tracks whose media cannot be read are left out and named in
    // problems() (whichever tracks were asked for). A reader that needs some tracks only names them in
    // onlyTrackIDs, which keeps the layout and the demuxer's work small. Empty with an error text when
    // even that fails.
    static std::shared_ptr<const MovieInputSource> make(const Movie &movie,
                                                        QString &errorText,
                                                        const std::vector<uint32_t> &onlyTrackIDs = {});

    ~MovieInputSource();
    // A name for messages: the movie's file, or "Untitled".
    QString name() const { return m_name; }
    QStringList problems() const;
    // The track was left out because its media cannot be read.
    bool leftOut(uint32_t trackID) const;
    uint64_t sizeBytes() const;
    // Copies up to sizeBytes from offset; the count copied (0 at the end), or -1 when a source file cannot be read.
    int64_t read(uint64_t offset, uint8_t *buffer, int64_t sizeBytes) const;

private:
    MovieInputSource();
    struct Files;
    std::unique_ptr<FlattenedLayout> m_layout;
    std::unique_ptr<Files> m_files;
    QString m_name;
};

class MovieInput
{
public:
    // Why an open failed: the step, the demuxer's error code (0 when the movie could not be laid out) and
    // a text for it. Callers word their own messages.
    struct Failure
    {
        bool readingStreams = false; // false: the input could not be opened at all
        int code = 0;
        QString text;
    };

    // The demuxer over a file.
    static std::unique_ptr<MovieInput> openFile(const QString &path, Failure &failure);
    // The demuxer over a movie as it is in memory (a source made from it, or one made now).
    static std::unique_ptr<MovieInput> openSource(std::shared_ptr<const MovieInputSource> source, Failure &failure);
    static std::unique_ptr<MovieInput> openMovie(const Movie &movie,
                                                 Failure &failure,
                                                 const std::vector<uint32_t> &onlyTrackIDs = {});

    ~MovieInput();
    MovieInput(const MovieInput &) = delete;
    MovieInput &operator=(const MovieInput &) = delete;

    // The demuxer, with its stream information read. Streams carry their track IDs as their ids, and the
    // default disposition exactly when their track is enabled.
    AVFormatContext *format() const { return m_format; }
    // The file's path, or the movie's name for messages.
    QString name() const { return m_name; }
    bool isFile() const { return !m_source; }
    // Tracks that could not be read and were left out (a movie only).
    QStringList problems() const;

private:
    MovieInput() = default;
    struct Reader;
    AVFormatContext *m_format = nullptr;
    std::unique_ptr<Reader> m_reader;
    std::shared_ptr<const MovieInputSource> m_source;
    QString m_name;
};

} // namespace platform
