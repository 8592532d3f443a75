/*
 * Serves a movie to libavformat, either straight from a file or as the bytes a flattened save
 * would hold. make() lays the movie out as a header followed by pieces and opens the files those
 * pieces point into; read() then turns an offset into a copy from the header, from memory or from
 * one of the files. openSource() wraps such a source in a Reader, whose callbacks keep one
 * demuxer's own position, so several inputs can share a source. Teardown has an order: the demuxer
 * goes first, then the Reader with its I/O context.
 */
#include "MovieInput.h"

#include "Movie.h"
#include "MovieWriter.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

QString errorString(int code)
{
    // av_strerror writes a generic text for a code it does not know, so its result needs no check.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return QString::fromUtf8(text);
}

// Big enough that a demuxer's sample reads mostly go straight into its packets.
constexpr int kReadBufferBytes = 256 * 1024;

} // namespace

// The source files, opened once for positioned reads (pread needs no shared position, so any number of
// readers on any threads use the same descriptors).
struct MovieInputSource::Files
{
    // Indexed by Piece::file, in the order of the layout's file list. A file that could not be
    // opened keeps its place as -1.
    std::vector<int> descriptors;
    ~Files()
    {
        for (int fd : descriptors)
            if (fd >= 0)
                ::close(fd);
    }
};

// Constructor and destructor are defined here because the header only declares Files and
// FlattenedLayout, and unique_ptr needs the complete types to delete them.
MovieInputSource::MovieInputSource() = default;
MovieInputSource::~MovieInputSource() = default;

std::shared_ptr<const MovieInputSource> MovieInputSource::make(const Movie &movie,
                                                               QString &errorText,
                                                               const std::vector<uint32_t> &onlyTrackIDs)
{
    std::optional<FlattenedLayout> layout = MovieWriter::layOutFlattened(movie, true, &errorText, onlyTrackIDs);
    if (!layout)
        return nullptr;
    // The constructor is private, so make_shared could not reach it.
    std::shared_ptr<MovieInputSource> source(new MovieInputSource());
    source->m_files = std::make_unique<Files>();
    // A failed open does not stop the loop: its -1 is stored so that later indexes still match,
    // and read() reports the failure when it reaches a piece of that file. O_CLOEXEC keeps the
    // descriptors out of programs started later.
    for (const QString &path : layout->files)
        source->m_files->descriptors.push_back(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    // The layout is moved only now, after the loop above has read its file list.
    source->m_layout = std::make_unique<FlattenedLayout>(std::move(*layout));
    source->m_name = movie.filePath().isEmpty() ? QStringLiteral("Untitled") : movie.filePath();
    return source;
}

QStringList MovieInputSource::problems() const
{
    return m_layout->problems;
}

bool MovieInputSource::leftOut(uint32_t trackID) const
{
    const auto &ids = m_layout->leftOutTrackIDs;
    return std::find(ids.begin(), ids.end(), trackID) != ids.end();
}

uint64_t MovieInputSource::sizeBytes() const
{
    return m_layout->sizeBytes;
}

// Each turn of the loop copies from one place only, the header or a single piece, so a request
// that crosses a boundary takes several turns. A failure in any turn gives -1 even when earlier
// turns have already filled part of the buffer. A count below sizeBytes therefore means the end of
// the layout was reached.
int64_t MovieInputSource::read(uint64_t offset, uint8_t *buffer, int64_t sizeBytes) const
{
    const FlattenedLayout &layout = *m_layout;
    int64_t done = 0;
    while (done < sizeBytes && offset < layout.sizeBytes) {
        const int64_t wanted = std::min<int64_t>(sizeBytes - done, int64_t(layout.sizeBytes - offset));
        const uint64_t headerSize = uint64_t(layout.header.size());
        if (offset < headerSize) {
            const int64_t count = std::min<int64_t>(wanted, int64_t(headerSize - offset));
            std::memcpy(buffer + done, layout.header.constData() + offset, size_t(count));
            done += count;
            offset += uint64_t(count);
            continue;
        }
        // The piece holding the offset: the last one that starts at or before it.
        const auto next = std::upper_bound(layout.pieces.begin(),
                                           layout.pieces.end(),
                                           offset,
                                           [](uint64_t at, const FlattenedLayout::Piece &p) { return at < p.offset; });
        // No piece starts at or before the offset, so there is no element before next to step back
        // to.
        if (next == layout.pieces.begin())
            return -1;
        const FlattenedLayout::Piece &piece = *(next - 1);
        const uint64_t within = offset - piece.offset;
        const int64_t count = std::min<int64_t>(wanted, int64_t(piece.sizeBytes - within));
        // A negative file index marks a piece held in memory; piece.memory then says which block,
        // and sourceOffset counts from the start of that block.
        if (piece.file < 0) {
            const QByteArray &memory = layout.memory[size_t(piece.memory)];
            const uint64_t from = piece.sourceOffset + within;
            if (from + uint64_t(count) > uint64_t(memory.size()))
                return -1;
            std::memcpy(buffer + done, memory.constData() + from, size_t(count));
        } else {
            const int fd = m_files->descriptors[size_t(piece.file)];
            if (fd < 0)
                return -1;
            int64_t got = 0;
            // pread may give fewer bytes than asked for, so it is repeated from where it stopped,
            // and a call interrupted by a signal is simply tried again.
            while (got < count) {
                const ssize_t n = ::pread(
                    fd, buffer + done + got, size_t(count - got), off_t(piece.sourceOffset + within + uint64_t(got)));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return -1; // the file is shorter than its samples say, or unreadable
                got += n;
            }
        }
        done += count;
        offset += uint64_t(count);
    }
    return done;
}

// The demuxer's view of a source: a position and the read and seek callbacks.
struct MovieInput::Reader
{
    std::shared_ptr<const MovieInputSource> source;
    uint64_t position = 0;
    AVIOContext *io = nullptr;

    ~Reader()
    {
        if (io) {
            // The buffer is freed through the context, because libavformat may have replaced the
            // one it was given, and avio_context_free does not free it.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Translates the results of read() for libavformat: -1 becomes an I/O error and 0 the
    // end-of-file code. The position moves only after a successful read.
    static int readPacket(void *opaque, uint8_t *buffer, int sizeBytes)
    {
        auto *reader = static_cast<Reader *>(opaque);
        const int64_t got = reader->source->read(reader->position, buffer, sizeBytes);
        if (got < 0)
            return AVERROR(EIO);
        if (got == 0)
            return AVERROR_EOF;
        reader->position += uint64_t(got);
        return int(got);
    }

    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *reader = static_cast<Reader *>(opaque);
        const int64_t size = int64_t(reader->source->sizeBytes());
        // AVSEEK_FORCE is a flag added to whence, so it is masked off first. AVSEEK_SIZE asks for
        // the total size and leaves the position alone.
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += int64_t(reader->position);
            break;
        case SEEK_END:
            offset += size;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (offset < 0)
            return AVERROR(EINVAL);
        // A position past the end is accepted; the next read there copies nothing and reports the
        // end of the file.
        reader->position = uint64_t(offset);
        return offset;
    }
};

MovieInput::~MovieInput()
{
    // AVFMT_FLAG_CUSTOM_IO makes avformat_close_input leave the I/O context alone, so freeing that
    // stays with the Reader.
    if (m_format)
        avformat_close_input(&m_format);
    // The reader's context goes after the demuxer that used it.
    m_reader.reset();
}

QStringList MovieInput::problems() const
{
    return m_source ? m_source->problems() : QStringList();
}

std::unique_ptr<MovieInput> MovieInput::openFile(const QString &path, Failure &failure)
{
    std::unique_ptr<MovieInput> input(new MovieInput());
    input->m_name = path;
    const QByteArray name = path.toLocal8Bit();
    int result = avformat_open_input(&input->m_format, name.constData(), nullptr, nullptr);
    if (result < 0) {
        // avformat_open_input frees the context when it fails, so the destructor must find nothing
        // to close.
        input->m_format = nullptr;
        failure = {false, result, errorString(result)};
        return nullptr;
    }
    result = avformat_find_stream_info(input->m_format, nullptr);
    if (result < 0) {
        // The demuxer is open by now, and the destructor closes it when input goes out of scope on
        // return.
        failure = {true, result, errorString(result)};
        return nullptr;
    }
    return input;
}

std::unique_ptr<MovieInput> MovieInput::openSource(std::shared_ptr<const MovieInputSource> source, Failure &failure)
{
    if (!source) {
        failure = {false, 0, QStringLiteral("No movie was given.")};
        return nullptr;
    }
    std::unique_ptr<MovieInput> input(new MovieInput());
    input->m_name = source->name();
    input->m_source = source;
    input->m_reader = std::make_unique<Reader>();
    input->m_reader->source = source;
    // The buffer has to come from av_malloc, since libavformat may free or reallocate it with its
    // own functions.
    auto *buffer = static_cast<uint8_t *>(av_malloc(kReadBufferBytes));
    if (buffer)
        input->m_reader->io = avio_alloc_context(
            buffer, kReadBufferBytes, 0, input->m_reader.get(), &Reader::readPacket, nullptr, &Reader::seek);
    // io is also null when the buffer could not be allocated, and av_free accepts a null pointer.
    // Without a context the Reader's destructor frees nothing, so the buffer is released here.
    if (!input->m_reader->io) {
        av_free(buffer);
        failure = {false, AVERROR(ENOMEM), QStringLiteral("Not enough memory to read the movie.")};
        return nullptr;
    }
    // The context is allocated by hand because pb and the custom I/O flag must be set before
    // avformat_open_input runs.
    AVFormatContext *format = avformat_alloc_context();
    if (!format) {
        failure = {false, AVERROR(ENOMEM), QStringLiteral("Not enough memory to read the movie.")};
        return nullptr;
    }
    format->pb = input->m_reader->io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The demuxer is named outright, so libavformat does not have to probe for the format.
    int result = avformat_open_input(&format, "", av_find_input_format("mov"), nullptr);
    if (result < 0) {
        failure = {false, result, errorString(result)};
        return nullptr; // avformat_open_input freed the context
    }
    // Only from here does the destructor close the context. Setting it earlier would leave
    // m_format dangling after a failed open.
    input->m_format = format;
    result = avformat_find_stream_info(format, nullptr);
    if (result < 0) {
        failure = {true, result, errorString(result)};
        return nullptr;
    }
    return input;
}

std::unique_ptr<MovieInput> MovieInput::openMovie(const Movie &movie,
                                                  Failure &failure,
                                                  const std::vector<uint32_t> &onlyTrackIDs)
{
    QString errorText;
    std::shared_ptr<const MovieInputSource> source = MovieInputSource::make(movie, errorText, onlyTrackIDs);
    // Failing to lay the movie out is told apart by code 0, since no demuxer has run yet.
    if (!source) {
        failure = {false, 0, errorText};
        return nullptr;
    }
    return openSource(std::move(source), failure);
}

} // namespace platform
