/*
 * Saves a movie into its own file, as a self-contained flattened file, or as a cut range that may
 * refer to samples where they lie. Each save works on a copy, so the caller's movie keeps its
 * state when one fails. updateInPlace orders its writes and syncs so that a complete 'moov' is
 * live after each step. Flattening runs through layOut, which computes the header and the pieces
 * to copy, and writeSelfContained, which copies them. New files are opened again and their sample
 * counts compared before the save succeeds.
 */
#include "MovieWriter.h"

#include "FileTypes.h"
#include "MovieEdit.h"
#include "MovieSamples.h"
#include "TWFinderInfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

void setWriteError(QString *errorText, const QString &text)
{
    // Callers may pass null when they do not want the message.
    if (errorText)
        *errorText = text;
}

QString systemError(const QString &what)
{
    // Reads errno, so it has to run before another system call can replace the reason.
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

// A file opened for writing with POSIX calls (positioned writes and fsync).
class WriteFile
{
public:
    explicit WriteFile(const QString &path, int flags)
        : m_fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0666)) // less the umask, as any save
    {}
    // A file someone else opened (and closes).
    explicit WriteFile(int borrowed)
        : m_fd(borrowed)
        , m_owned(false)
    {}
    ~WriteFile()
    {
        // A borrowed descriptor stays open for whoever opened it.
        if (m_fd >= 0 && m_owned)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    WriteFile(const WriteFile &) = delete;
    WriteFile &operator=(const WriteFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool writeAt(uint64_t offset, const char *data, size_t sizeBytes)
    {
        // pwrite may store less than asked: with 60 of 100 bytes written, the next round writes
        // the remaining 40 at offset + 60. An interrupted call wrote nothing and is repeated as it
        // was.
        while (sizeBytes > 0) {
            const ssize_t written = ::pwrite(m_fd, data, sizeBytes, off_t(offset));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            data += written;
            offset += uint64_t(written);
            sizeBytes -= size_t(written);
        }
        return true;
    }
    bool writeAt(uint64_t offset, const QByteArray &bytes)
    {
        return writeAt(offset, bytes.constData(), size_t(bytes.size()));
    }
    bool readAt(uint64_t offset, char *data, size_t sizeBytes)
    {
        const ssize_t got = ::pread(m_fd, data, sizeBytes, off_t(offset));
        return got == ssize_t(sizeBytes);
    }
    // updateInPlace uses this as a barrier: what was written before it has to be on disk before
    // the next write makes it count.
    bool sync() { return ::fsync(m_fd) == 0; }
    uint64_t size()
    {
        struct stat info
        {
        };
        // A failed query gives 0, which updateInPlace then takes for a file whose size has
        // changed.
        return ::fstat(m_fd, &info) == 0 ? uint64_t(info.st_size) : 0;
    }

private:
    int m_fd = -1;
    bool m_owned = true;
};

QByteArray u32Bytes(uint32_t value)
{
    ByteWriter writer;
    writer.u32(value);
    return writer.take();
}

uint64_t macNow()
{
    // Times in the movie header count seconds from the start of 1904 in UTC.
    static const QDateTime epoch(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC);
    return uint64_t(epoch.secsTo(QDateTime::currentDateTimeUtc()));
}

// Where a track's samples live, by description index: the movie's own file, another file, or memory.
struct SampleSource
{
    enum Kind { OwnFile, OtherFile, Memory, Unknown } kind = Unknown;
    QString path;
};

std::vector<SampleSource> sampleSources(const Track &track)
{
    // Description indexes start at 1, so one more entry than there are descriptions is needed.
    // Entry 0 stays Unknown, which makes a sample with index 0 fail in layOut like one whose media
    // cannot be found.
    std::vector<SampleSource> sources(track.sampleDescriptionCount() + 1);
    const auto &references = track.dataReferences();
    for (size_t i = 1; i <= track.sampleDescriptionCount(); ++i) {
        const size_t referenceIndex = track.sampleDescription(i)->dataReferenceIndex;
        SampleSource &source = sources[i];
        if (referenceIndex < 1 || referenceIndex > references.size()) {
            // Files written without data references keep their samples in the movie's file.
            source.kind = references.empty() ? SampleSource::OwnFile : SampleSource::Unknown;
        } else {
            const DataReference &reference = references[referenceIndex - 1];
            if (reference.type == fourCC("hndl")) {
                source.kind = SampleSource::Memory;
            } else if (reference.selfContained()) {
                source.kind = SampleSource::OwnFile;
            } else {
                // A reference that yields no path leaves the source Unknown. A relative path is
                // taken from the movie's folder and not from the working directory.
                const QString path = reference.path();
                if (!path.isEmpty()) {
                    source.kind = SampleSource::OtherFile;
                    source.path = QFileInfo(path).isAbsolute()
                                      ? path
                                      : QFileInfo(track.movie().filePath()).dir().filePath(path);
                }
            }
        }
        if (source.kind == SampleSource::OwnFile)
            source.path = track.movie().filePath();
    }
    return sources;
}

DataReferenceAtom selfContainedReferences()
{
    // The list has a single entry, so the descriptions that use it must have data reference index
    // 1; layOut sets that.
    DataReferenceAtom references;
    DataReference own;
    own.type = fourCC("alis");
    own.versionFlags = 1;
    references.references.push_back(own);
    return references;
}

// The movie's own file type (its brands tell readers how to read it), or QuickTime's.
QByteArray ftypAtom(const Movie &movie)
{
    ByteWriter writer;
    const size_t start = writer.beginAtom(fourCC("ftyp"));
    const QByteArray own = movie.fileTypePayload();
    if (!own.isEmpty()) {
        writer.bytes(own);
    } else {
        writer.u32(fourCC("qt  "));
        writer.u32(0x20050300);
        writer.u32(fourCC("qt  "));
    }
    writer.endAtom(start);
    return writer.take();
}

// A written file is read back: it must hold every sample of every track of the movie it was written
// from. A file that does not is removed, so that it never takes the place of one that held them.
std::vector<uint32_t> sampleCounts(const Movie &movie)
{
    std::vector<uint32_t> counts;
    for (const auto &track : movie.tracks())
        counts.push_back(track->sampleCount());
    return counts;
}

bool verifyWritten(const std::vector<uint32_t> &expected, const QString &path, QString *errorText)
{
    // The file is read by its path, even when it was written through a descriptor the caller
    // passed in, so both must name the same file.
    const Movie::OpenResult reread = Movie::open(path);
    QString problem;
    if (!reread.movie) {
        problem = reread.errorText;
    } else {
        const std::vector<uint32_t> found = sampleCounts(*reread.movie);
        if (expected.size() != found.size())
            problem = QStringLiteral("it holds %1 tracks instead of %2").arg(found.size()).arg(expected.size());
        // Stops at the first short track. More samples than expected are accepted; a different
        // number of tracks is not.
        for (size_t i = 0; problem.isEmpty() && i < expected.size(); ++i)
            if (found[i] < expected[i])
                problem = QStringLiteral("track %1 of the file holds %2 samples instead of %3")
                              .arg(i + 1)
                              .arg(found[i])
                              .arg(expected[i]);
    }
    if (problem.isEmpty())
        return true;
    QFile::remove(path);
    setWriteError(errorText, QStringLiteral("The movie written to %1 is incomplete (%2)").arg(path, problem));
    return false;
}

// One run of samples copied as a whole.
struct CopyChunk
{
    size_t track = 0;
    size_t firstSample = 0;
    size_t sampleCount = 0;
    // Counted from the start of the source file or, for memory, from the start of the track's own
    // memory data.
    uint64_t sourceOffset = 0;
    uint64_t sizeBytes = 0;
    // In seconds rather than media units, so that chunks of tracks with different time scales can
    // be ordered against each other.
    double startSeconds = 0;
    int file = -1; // index into the layout's files; -1: memory
};

// Removes edits past the range and shifts the rest so that the range starts at 0.
void cutEditList(Track &track, const MovieTimeRange &range, int32_t movieScale)
{
    const TrackData &data = track.data();
    // A track without edits plays its media from the beginning, so it is treated as one edit over
    // its whole duration. That gives the loop below something to cut.
    std::vector<EditListAtom::Entry> entries;
    if (data.editList && !data.editList->entries.empty())
        entries = data.editList->entries;
    else if (data.header.duration)
        entries.push_back({int64_t(data.header.duration), 0, 0x10000});
    // Edit durations are in the movie's time scale, so the range is converted to it before the two
    // are compared.
    const int64_t start = range.time.convertedTo(movieScale).timeValue;
    const int64_t end = start + MovieTime(range.duration).convertedTo(movieScale).timeValue;
    const int32_t mediaScale = std::max(track.mediaTimeScale(), 1);
    std::vector<EditListAtom::Entry> cut;
    int64_t position = 0;
    for (const EditListAtom::Entry &entry : entries) {
        // position is where the edit starts in the movie, and the part inside the range is the
        // overlap of two intervals. With a range of 600 to 1800 and one edit of 0 to 3000, from is
        // 600, to is 1800 and the part lasts 1200.
        const int64_t entryEnd = position + entry.segmentDuration;
        const int64_t from = std::max(position, start);
        const int64_t to = std::min(entryEnd, end);
        if (from < to) {
            EditListAtom::Entry part = entry;
            part.segmentDuration = to - from;
            // An edit that lost its beginning must start later in the media by the same time,
            // converted to the media's scale: 600 units cut at movie scale 600 move a 30000-scale
            // media time by 30000. Empty edits and edits of rate 0 do not advance through the
            // media, so theirs stays.
            if (part.mediaTime >= 0 && part.mediaRate != 0)
                part.mediaTime += MovieTime(from - position, movieScale).convertedTo(mediaScale).timeValue;
            cut.push_back(part);
        }
        position = entryEnd;
    }
    EditListAtom list;
    list.entries = cut;
    // A track that shows nothing in the range gets one empty edit of the range's length, at least
    // 1 unit, instead of an empty list, which would read as having no edits at all.
    if (cut.empty())
        list.entries.push_back({std::max<int64_t>(end - start, 1), -1, 0x10000});
    MovieSamples::setEditList(track, list);
}

// Keeps only the samples the edit list shows (from the sync sample before each shown stretch).
void trimMedia(Track &track)
{
    if (!track.hasMedia() || !track.data().editList)
        return;
    EditListAtom list = *track.data().editList;
    int64_t first = -1, last = -1;
    const int32_t movieScale = track.movie().timeScale();
    // Finds the media span from the earliest to the latest time that an edit shows; samples in
    // gaps between edits are kept as well. Empty edits have a negative media time and point at no
    // media.
    for (const EditListAtom::Entry &entry : list.entries) {
        if (entry.mediaTime < 0)
            continue;
        const int64_t length
            = MovieTime(entry.segmentDuration, movieScale).convertedTo(track.mediaTimeScale()).timeValue;
        first = first < 0 ? entry.mediaTime : std::min(first, entry.mediaTime);
        // An edit whose length rounds to 0 media units still needs the sample at its start, so it
        // counts as 1 unit.
        last = std::max(last, entry.mediaTime + std::max<int64_t>(length, 1));
    }
    std::vector<SampleRecord> samples = MovieSamples::expand(track);
    // When no edit shows media, or there are no samples, the tables are rebuilt empty and the edit
    // list stays as it is.
    if (first < 0 || samples.empty()) {
        MovieSamples::compact(track, {});
        return;
    }
    std::optional<uint32_t> firstSample = track.sampleIndexAtMediaTime(first);
    // A sample that is not a sync sample needs the ones before it to decode, so the cut moves back
    // to a sync sample or to the first sample. If the first shown time falls in sample 25 and the
    // nearest sync sample before it is 20, from becomes 20.
    uint32_t from = firstSample ? *firstSample : 0;
    while (from > 0 && !samples[from].sync)
        --from;
    // Compressed sound decodes each packet with the one before it.
    if (from > 0 && track.mediaType() == MediaType::sound)
        --from;
    // last is exclusive, so the last sample needed is the one that holds the unit before it.
    const std::optional<uint32_t> lastSample = track.sampleIndexAtMediaTime(last - 1);
    const uint32_t to = lastSample ? *lastSample : uint32_t(samples.size() - 1);
    // Taken before compact replaces the tables, because it is the old decode time of the first
    // kept sample.
    const int64_t shift = track.sampleDecodeTime(from);
    std::vector<SampleRecord> kept(samples.begin() + from, samples.begin() + std::max(from, to) + 1);
    MovieSamples::compact(track, kept);
    // Media time now starts at the first kept sample. If samples last 100 units and 20 of them
    // were dropped, shift is 2000 and an edit at 2500 moves to 500. The 500 units of lead-in are
    // kept for decoding but not shown.
    for (EditListAtom::Entry &entry : list.entries)
        if (entry.mediaTime >= 0)
            entry.mediaTime -= shift;
    MovieSamples::setEditList(track, list);
}

} // namespace

// ---- In place -------------------------------------------------------------------------------------

bool MovieWriter::canUpdateInPlace(const Movie &movie, QString *reason)
{
    const QString path = movie.filePath();
    if (path.isEmpty()) {
        setWriteError(reason, QStringLiteral("The movie has no file"));
        return false;
    }
    const QFileInfo info(path);
    if (!info.exists() || !info.isWritable() || ::access(QFile::encodeName(path).constData(), W_OK) != 0) {
        setWriteError(reason, QStringLiteral("%1 cannot be written").arg(path));
        return false;
    }
    // The offsets held by the movie describe the file as it was read; a different size means they
    // may no longer apply.
    if (uint64_t(info.size()) != movie.fileSizeBytes()) {
        setWriteError(reason, QStringLiteral("%1 changed since the movie was read").arg(path));
        return false;
    }
    const auto &atoms = movie.topLevelAtoms();
    // New atoms are appended at the end of the file, and a reader walking the atoms reaches them
    // only if the last one ends exactly there.
    if (atoms.empty() || atoms.back().fileOffset + atoms.back().sizeBytes != movie.fileSizeBytes()) {
        setWriteError(reason, QStringLiteral("The file does not end with a complete atom"));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qint64(atoms.back().fileOffset))) {
        setWriteError(reason, QStringLiteral("Cannot read %1").arg(path));
        return false;
    }
    // An atom that runs "to the end of the file" would swallow anything appended.
    const QByteArray lastHeader = file.read(4);
    if (lastHeader.size() != 4 || lastHeader == QByteArray(4, '\0')) {
        setWriteError(reason, QStringLiteral("The file's last atom has no size of its own"));
        return false;
    }
    if (movie.isFragmented() || movie.moovAtom().child(fourCC("mvex"))) {
        setWriteError(reason, QStringLiteral("Fragmented movies are not updated in place"));
        return false;
    }
    // The movie's 'moov' must still be where it was read.
    const auto moov
        = std::find_if(atoms.begin(), atoms.end(), [](const TopLevelAtom &a) { return a.type == fourCC("moov"); });
    // Bytes 4 to 7 of an atom hold its type. updateInPlace overwrites them at this offset, so
    // finding something else there has to stop the update.
    if (moov == atoms.end() || !file.seek(qint64(moov->fileOffset)) || file.read(8).mid(4) != "moov") {
        setWriteError(reason, QStringLiteral("The movie's header is no longer where it was read"));
        return false;
    }
    return true;
}

bool MovieWriter::updateInPlace(Movie &movie, QString *errorText, const StepHook &hook)
{
    QString reason;
    if (!canUpdateInPlace(movie, &reason)) {
        setWriteError(errorText, reason);
        return false;
    }
    // Runs the caller's hook, if there is one, after a stage has been written and synced, so that
    // the hook finds the file in that stage's state.
    const auto step = [&hook](const char *name) {
        if (hook)
            hook(name);
    };
    const QString path = movie.filePath();
    WriteFile file(path, O_RDWR);
    if (!file.isOpen()) {
        setWriteError(errorText, systemError(QStringLiteral("Cannot open %1 for writing").arg(path)));
        return false;
    }
    uint64_t end = file.size();
    // canUpdateInPlace looked at the path; this looks at the opened descriptor, which catches a
    // file that changed size in between.
    if (end != movie.fileSizeBytes()) {
        setWriteError(errorText, QStringLiteral("%1 changed since the movie was read").arg(path));
        return false;
    }

    // Work on a copy; the movie takes its state only when everything is written.
    std::shared_ptr<Movie> work = movie.copy();
    work->m_header.modificationTime = macNow();

    // Samples in memory go into a new 'mdat' at the end of the file.
    QByteArray memory;
    // The memory data of the tracks is joined into one block, and memoryBase holds where each
    // track's part begins in it. Tracks with 100 and 50 bytes get bases 0 and 100.
    std::vector<uint64_t> memoryBase(work->m_tracks.size(), 0);
    for (size_t t = 0; t < work->m_tracks.size(); ++t) {
        memoryBase[t] = uint64_t(memory.size());
        memory.append(work->m_tracks[t]->m_data.media.memoryData);
    }
    if (!memory.isEmpty()) {
        // The media bytes follow the 8-byte atom header. With a file end of 5000 and a base of
        // 100, a sample at memory offset 10 lands at 5008 + 100 + 10 = 5118.
        const uint64_t dataStart = end + 8;
        for (size_t t = 0; t < work->m_tracks.size(); ++t) {
            Track &track = *work->m_tracks[t];
            MediaData &media = track.m_data.media;
            // Must be read before the references are rewritten below, since that is what tells
            // memory samples from those already in a file. A track can hold both, and only its
            // memory samples move.
            const std::vector<SampleSource> sources = sampleSources(track);
            bool hasMemory = false;
            for (const SampleSource &s : sources)
                hasMemory = hasMemory || s.kind == SampleSource::Memory;
            if (!hasMemory)
                continue;
            std::vector<SampleRecord> samples = MovieSamples::expand(track);
            for (SampleRecord &record : samples)
                if (record.descriptionIndex < sources.size()
                    && sources[record.descriptionIndex].kind == SampleSource::Memory)
                    record.offset += dataStart + memoryBase[t];
            MovieSamples::compact(track, samples);
            // The references that meant memory now mean this file. Descriptions keep their
            // reference index, because the entry is changed where it stands.
            for (DataReference &reference : media.dataReferences.references)
                if (reference.type == fourCC("hndl")) {
                    reference.type = fourCC("alis");
                    reference.versionFlags = 1;
                    reference.data.clear();
                }
            media.memoryData.clear();
        }
        ByteWriter mdat;
        const size_t start = mdat.beginAtom(fourCC("mdat"));
        mdat.bytes(memory);
        mdat.endAtom(start);
        // The sample offsets above assume an 8-byte header. Any other header length would shift
        // the samples away from them, so the update stops before it writes anything.
        if (mdat.result().size() != memory.size() + 8) {
            setWriteError(errorText, QStringLiteral("The new media data is too large"));
            return false;
        }
        // The samples must be on disk before a 'moov' that points at them is written. Until then
        // the file's live 'moov' does not refer to the new atom.
        if (!file.writeAt(end, mdat.result()) || !file.sync()) {
            // The message is built first because ftruncate can change errno. Cutting back to the
            // former end drops a partly written atom, which would otherwise leave the file without
            // a complete last atom.
            const QString error = systemError(QStringLiteral("Cannot write %1").arg(path));
            if (::ftruncate(file.fd(), off_t(end)) == 0)
                file.sync();
            setWriteError(errorText, error);
            return false;
        }
        end += uint64_t(mdat.result().size());
        step("media");
    }

    // The atom tree is brought in line with the changed header and tracks before it is serialized;
    // the size of the result decides whether the slot can be used.
    MovieEdit::synchronise(*work);
    const QByteArray moovBytes = work->m_moov.serialize();
    const uint64_t newSize = uint64_t(moovBytes.size());
    const auto &atoms = movie.topLevelAtoms();
    const auto moovIt
        = std::find_if(atoms.begin(), atoms.end(), [](const TopLevelAtom &a) { return a.type == fourCC("moov"); });
    const uint64_t oldOffset = moovIt->fileOffset;
    // The slot: the old 'moov' and the free space right after it.
    uint64_t slotSize = moovIt->sizeBytes;
    for (auto it = moovIt + 1; it != atoms.end() && (it->type == fourCC("free") || it->type == fourCC("skip")); ++it)
        slotSize += it->sizeBytes;
    // The new atom must fill the slot exactly or leave at least 8 bytes, the size of the header of
    // the free atom that covers the rest. In a slot of 1000 bytes, sizes of 1000 and up to 992
    // fit, while 996 would leave 4 bytes that no atom can describe.
    const bool fits
        = moovIt->headerSizeBytes == 8 && slotSize <= 0xFFFFFFFFull && (newSize == slotSize || newSize + 8 <= slotSize);

    const auto fail = [&](const QString &what) {
        setWriteError(errorText, systemError(what));
        return false;
    };
    // 1. The new 'moov' at the end as free space: the file is still the old movie.
    const uint64_t journal = end;
    // The complete atom is written with a type that readers skip. An interruption at this stage
    // leaves the former 'moov' as the only live one.
    QByteArray pending = moovBytes;
    pending.replace(4, 4, "free");
    if (!file.writeAt(journal, pending) || !file.sync()) {
        if (::ftruncate(file.fd(), off_t(journal)) == 0)
            file.sync();
        return fail(QStringLiteral("Cannot write %1").arg(path));
    }
    step("journal");
    // 2. Live, behind the old one, which readers still take first.
    if (!file.writeAt(journal + 4, "moov", 4) || !file.sync())
        return fail(QStringLiteral("Cannot write %1").arg(path));
    // Just the four type bytes changed, after the body was already synced, so a live 'moov' at the
    // end is a complete one.
    step("journal-live");
    // 3. The old one becomes free space: the file is the new movie.
    if (!file.writeAt(oldOffset + 4, "free", 4) || !file.sync())
        return fail(QStringLiteral("Cannot write %1").arg(path));
    step("old-freed");
    // If the slot cannot hold the new 'moov', the work ends here: the new one stays at the end of
    // the file and the former one remains behind as free space.
    uint64_t finalSize = journal + newSize;
    if (fits) {
        // 4. One free atom over the whole slot, then the new 'moov' copied in under a free header.
        if (slotSize != moovIt->sizeBytes) {
            // The former 'moov' is already marked free, so enlarging its size field makes one free
            // atom out of several. Readers then step over the whole slot while its contents are
            // being replaced.
            if (!file.writeAt(oldOffset, u32Bytes(uint32_t(slotSize))) || !file.sync())
                return fail(QStringLiteral("Cannot write %1").arg(path));
            step("slot-joined");
        }
        // Bytes 0 to 7 are left alone, so the slot keeps its free header and its full size while
        // the body is copied. The live 'moov' is still the one at the end.
        if (!file.writeAt(oldOffset + 8, moovBytes.constData() + 8, size_t(newSize - 8)))
            return fail(QStringLiteral("Cannot write %1").arg(path));
        // A new atom of 700 bytes in a slot of 1000 leaves a free atom of 300 bytes behind it. Its
        // header is written while the outer free atom still covers it.
        if (newSize < slotSize) {
            ByteWriter rest;
            rest.u32(uint32_t(slotSize - newSize));
            rest.u32(fourCC("free"));
            if (!file.writeAt(oldOffset + newSize, rest.result()))
                return fail(QStringLiteral("Cannot write %1").arg(path));
        }
        // The first sync puts the body and the header of the remaining free atom on disk before
        // the size field shrinks. In the other order, a reader stepping over the smaller atom
        // could land on leftover bytes instead of a header.
        if (!file.sync() || !file.writeAt(oldOffset, u32Bytes(uint32_t(newSize))) || !file.sync())
            return fail(QStringLiteral("Cannot write %1").arg(path));
        step("slot-written");
        // 5. Live in its slot (the copy at the end is the same movie), 6. the copy cut off.
        if (!file.writeAt(oldOffset + 4, "moov", 4) || !file.sync())
            return fail(QStringLiteral("Cannot write %1").arg(path));
        step("slot-live");
        // The copy at the end may go only now that the one in the slot is live and synced; cut off
        // earlier, the file would have no live 'moov'. New media written before the journal stays.
        if (::ftruncate(file.fd(), off_t(journal)) != 0 || !file.sync())
            return fail(QStringLiteral("Cannot shorten %1").arg(path));
        step("journal-removed");
        finalSize = journal;
    }

    // The movie follows its file.
    QFile reread(path);
    if (reread.open(QIODevice::ReadOnly)) {
        QString walkError;
        // The atom positions changed, so they are read again from the file. The next update in
        // place takes its slot and its end-of-file checks from them.
        movie.m_topLevel = readTopLevelAtoms(reread, finalSize, &walkError);
        const auto live = std::find_if(movie.m_topLevel.begin(), movie.m_topLevel.end(), [](const TopLevelAtom &a) {
            return a.type == fourCC("moov");
        });
        if (live != movie.m_topLevel.end())
            if (std::optional<Atom> tree = readAtomTree(reread, *live, &walkError))
                work->m_moov = std::move(*tree);
    }
    movie.m_fileSizeBytes = finalSize;
    movie.m_moov = work->m_moov;
    movie.m_header = work->m_header;
    // The contents are replaced inside the existing Track objects, so pointers to them stay valid.
    // Their lookup tables depend on the data and have to be rebuilt afterwards.
    for (size_t t = 0; t < movie.m_tracks.size(); ++t) {
        movie.m_tracks[t]->m_data = work->m_tracks[t]->m_data;
        movie.m_tracks[t]->indexTables();
    }
    return true;
}

// ---- Flattened ------------------------------------------------------------------------------------

namespace {

// Lays out the flattened form of the work copy: its samples in play order after 'moov'. With leaveOut,
// a track whose samples cannot be read is taken out of the copy (and named in the layout's problems)
// instead of failing the whole layout. With onlyTrackIDs (not empty) the other tracks are left out too.
bool layOut(Movie &work,
            bool leaveOut,
            FlattenedLayout &layout,
            QString *errorText,
            const std::vector<uint32_t> &onlyTrackIDs = {})
{
    // The check covers each sample description's source, even one that no sample uses, and one
    // unreadable source rules out the whole track. Tracks without samples need no source and stay.
    if (leaveOut) {
        std::vector<uint32_t> unreadable;
        for (const auto &track : work.tracks()) {
            if (!track->hasMedia() || track->sampleCount() == 0)
                continue;
            const std::vector<SampleSource> sources = sampleSources(*track);
            for (size_t i = 1; i < sources.size(); ++i) {
                const SampleSource &source = sources[i];
                QString problem;
                if (source.kind == SampleSource::Unknown)
                    problem = QStringLiteral("Track %1 refers to media that cannot be located.").arg(track->trackID());
                else if (source.kind != SampleSource::Memory && !QFileInfo(source.path).isReadable())
                    problem
                        = source.path.isEmpty()
                              ? QStringLiteral("Track %1 refers to media that cannot be located.").arg(track->trackID())
                              : QStringLiteral("Track %1 refers to \"%2\", which cannot be read.")
                                    .arg(track->trackID())
                                    .arg(source.path);
                if (!problem.isEmpty()) {
                    layout.problems << problem;
                    unreadable.push_back(track->trackID());
                    break;
                }
            }
        }
        // Removal waits until the loop is over, because leaveOutTrack destroys the Track objects
        // that the loop walks through.
        for (uint32_t trackID : unreadable)
            MovieWriter::leaveOutTrack(work, trackID);
        layout.leftOutTrackIDs = unreadable;
    }
    if (!onlyTrackIDs.empty()) {
        std::vector<uint32_t> others;
        for (const auto &track : work.tracks())
            if (std::find(onlyTrackIDs.begin(), onlyTrackIDs.end(), track->trackID()) == onlyTrackIDs.end())
                others.push_back(track->trackID());
        for (uint32_t trackID : others)
            MovieWriter::leaveOutTrack(work, trackID);
    }
    // The runs of samples to copy, per track, in the order their samples play.
    const auto tracks = work.tracks();
    // Sized for the tracks that remain, and indexed by position in that list. The removals above
    // must come first, since a Track that is taken out later would leave a dangling pointer in it.
    std::vector<std::vector<CopyChunk>> chunksOfTrack(tracks.size());
    std::vector<std::vector<SampleRecord>> samplesOfTrack(tracks.size());
    std::vector<QByteArray> memoryOf;
    for (const auto &track : tracks)
        memoryOf.push_back(track->data().media.memoryData);
    layout.files.clear();
    std::map<QString, int> fileIndex;
    for (size_t t = 0; t < tracks.size(); ++t) {
        Track &track = *tracks[t];
        if (!track.hasMedia())
            continue;
        const std::vector<SampleSource> sources = sampleSources(track);
        // The file of each description, as an index into the layout's files (-1: memory).
        std::vector<int> fileOfDescription(sources.size(), -1);
        for (size_t i = 1; i < sources.size(); ++i) {
            // An Unknown source keeps -1 just as memory does. The two are not confused, because
            // the sample loop refuses a sample with an Unknown source before it looks up the file.
            if (sources[i].kind == SampleSource::Memory || sources[i].kind == SampleSource::Unknown)
                continue;
            // Descriptions and tracks that share a path share one entry, so each source file is
            // listed once.
            auto [it, added] = fileIndex.emplace(sources[i].path, int(layout.files.size()));
            if (added)
                layout.files.push_back(sources[i].path);
            fileOfDescription[i] = it->second;
        }
        std::vector<SampleRecord> &samples = samplesOfTrack[t];
        samples = MovieSamples::expand(track);
        std::vector<CopyChunk> &chunks = chunksOfTrack[t];
        int64_t decodeTime = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const SampleRecord &record = samples[i];
            // An index past the table is checked here; index 0 is caught by the Unknown entry at
            // the front of sources. Copying goes on only if the origin of the sample's bytes is
            // known.
            const bool known = record.descriptionIndex < sources.size();
            if (!known || sources[record.descriptionIndex].kind == SampleSource::Unknown) {
                setWriteError(errorText,
                              QStringLiteral("Track %1 refers to media that cannot be located").arg(track.trackID()));
                return false;
            }
            const int file = fileOfDescription[record.descriptionIndex];
            CopyChunk *last = chunks.empty() ? nullptr : &chunks.back();
            // A sample joins the chunk before it when it follows directly in the same source. The
            // size limit is tested before the sample is added, so a chunk can pass 8 MiB by its
            // last sample. Without the limit, a track stored in one stretch would become a single
            // chunk that the other tracks could not be interleaved with, and writeSelfContained
            // reads each chunk into memory whole.
            if (last && last->file == file && last->sourceOffset + last->sizeBytes == record.offset
                && last->sizeBytes < (8u << 20)) {
                ++last->sampleCount;
                last->sizeBytes += record.sizeBytes;
            } else {
                CopyChunk chunk;
                chunk.track = t;
                chunk.firstSample = i;
                chunk.sampleCount = 1;
                chunk.sourceOffset = record.offset;
                chunk.sizeBytes = record.sizeBytes;
                // The chunk starts when its first sample decodes, which is the sum of the
                // durations before it.
                chunk.startSeconds = double(decodeTime) / track.mediaTimeScale();
                chunk.file = file;
                chunks.push_back(chunk);
            }
            decodeTime += record.duration;
        }
    }
    // Interleaved by start time; of equal starts, timecode first (as other writers put it, and ffmpeg reads a
    // timecode sample behind the pictures as lasting to the movie's end), then the earlier track.
    std::vector<CopyChunk> chunks;
    {
        size_t total = 0;
        for (const auto &list : chunksOfTrack)
            total += list.size();
        chunks.reserve(total);
        std::vector<size_t> next(tracks.size(), 0);
        // True only if t must come before the best track so far. On a tie between tracks of the
        // same kind it is false, and since tracks are tried in order, the earlier one keeps its
        // place.
        const auto before = [&](size_t t, size_t best) {
            const double start = chunksOfTrack[t][next[t]].startSeconds;
            const double bestStart = chunksOfTrack[best][next[best]].startSeconds;
            return start < bestStart
                   || (start == bestStart && tracks[t]->mediaType() == MediaType::timecode
                       && tracks[best]->mediaType() != MediaType::timecode);
        };
        // Merges the lists of the tracks, taking the earliest chunk at the front of a list in each
        // round; a track's own chunks keep their order. Video chunks at 0 and 2.5 seconds and
        // sound chunks at 0 and 1 come out as video 0, sound 0, sound 1, video 2.5 when the video
        // track is first. best equal to the number of tracks means that none was picked yet.
        for (size_t n = 0; n < total; ++n) {
            size_t best = tracks.size();
            for (size_t t = 0; t < tracks.size(); ++t)
                if (next[t] < chunksOfTrack[t].size() && (best == tracks.size() || before(t, best)))
                    best = t;
            chunks.push_back(chunksOfTrack[best][next[best]++]);
        }
    }
    uint64_t dataSize = 0;
    for (const CopyChunk &chunk : chunks)
        dataSize += chunk.sizeBytes;
    // A 32-bit size field must hold the data and its own 8-byte header. 4294967287 bytes of data
    // still fit; one more needs the 16-byte header with a 64-bit size.
    const uint64_t mdatHeader = dataSize + 8 > 0xFFFFFFFFull ? 16 : 8;
    const QByteArray ftyp = ftypAtom(work);

    // Sample offsets relative to the media data; the 'moov' size fixes the base. The tables are built
    // once; a changed base only moves the chunk offsets (until their width settles).
    std::vector<std::vector<uint64_t>> relative(tracks.size());
    for (size_t t = 0; t < tracks.size(); ++t)
        relative[t].resize(samplesOfTrack[t].size());
    uint64_t position = 0;
    for (const CopyChunk &chunk : chunks) {
        // Samples of a chunk are copied without gaps, so each one's place is the chunk's position
        // plus the sizes of the samples before it.
        uint64_t within = 0;
        for (size_t i = 0; i < chunk.sampleCount; ++i) {
            relative[chunk.track][chunk.firstSample + i] = position + within;
            within += samplesOfTrack[chunk.track][chunk.firstSample + i].sizeBytes;
        }
        position += chunk.sizeBytes;
    }
    // A provisional base that leaves out the size of 'moov', which is not known until the tables
    // exist.
    uint64_t base = uint64_t(ftyp.size()) + mdatHeader;
    for (size_t t = 0; t < tracks.size(); ++t) {
        Track &track = *tracks[t];
        if (!track.hasMedia())
            continue;
        std::vector<SampleRecord> &samples = samplesOfTrack[t];
        // compact needs the new offsets to see which samples lie together. Where another track's
        // chunk was placed in between, the offsets jump and a new chunk begins in the table.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i].offset = base + relative[t][i];
        MediaData &media = MovieSamples::media(track);
        // The sources were read from the former references further up; from here on they can no
        // longer be recovered from the track.
        media.dataReferences = selfContainedReferences();
        for (SampleDescription &description : media.sampleDescriptions.descriptions)
            description.dataReferenceIndex = 1;
        MovieSamples::compact(track, samples);
    }
    QByteArray moovBytes;
    // The offsets depend on the size of 'moov', and that size depends on how wide the offsets are.
    // With 20 bytes of 'ftyp', 5000 of 'moov' and a header of 8, the base moves from 28 to 5028
    // and the second round agrees. If the move takes an offset past 32 bits, the table grows and a
    // further round moves it again.
    for (int round = 0; round < 4; ++round) {
        MovieEdit::synchronise(work);
        moovBytes = work.moovAtom().serialize();
        const uint64_t newBase = uint64_t(ftyp.size()) + uint64_t(moovBytes.size()) + mdatHeader;
        if (newBase == base)
            break;
        for (const auto &track : tracks) {
            if (!track->hasMedia())
                continue;
            ChunkOffsetAtom &offsets = MovieSamples::media(*track).chunkOffsets;
            offsets.wide = false;
            for (uint64_t &offset : offsets.offsets) {
                offset = offset - base + newBase;
                offsets.wide = offsets.wide || offset > 0xFFFFFFFFull;
            }
        }
        base = newBase;
    }

    ByteWriter mdat;
    // A size field of 1 announces that the real size follows the type as a 64-bit number, which
    // counts the 16 header bytes too.
    if (mdatHeader == 16) {
        mdat.u32(1);
        mdat.u32(fourCC("mdat"));
        mdat.u64(dataSize + 16);
    } else {
        mdat.u32(uint32_t(dataSize + 8));
        mdat.u32(fourCC("mdat"));
    }
    layout.header = ftyp + moovBytes + mdat.result();
    layout.pieces.clear();
    layout.pieces.reserve(chunks.size());
    layout.memory.clear();
    std::map<size_t, int> memoryIndex;
    // The pieces begin right behind the header, whose length is the base used for the sample
    // offsets. They must follow in the order in which the relative offsets were assigned, or the
    // tables would point at other samples.
    uint64_t at = uint64_t(layout.header.size());
    for (const CopyChunk &chunk : chunks) {
        FlattenedLayout::Piece piece;
        piece.offset = at;
        piece.sizeBytes = chunk.sizeBytes;
        piece.sourceOffset = chunk.sourceOffset;
        piece.trackID = tracks[chunk.track]->trackID();
        piece.file = chunk.file;
        if (chunk.file < 0) {
            // A track's memory block is stored once, however many pieces are taken from it.
            auto [it, added] = memoryIndex.emplace(chunk.track, int(layout.memory.size()));
            if (added)
                layout.memory.push_back(memoryOf[chunk.track]);
            piece.memory = it->second;
        }
        layout.pieces.push_back(piece);
        at += chunk.sizeBytes;
    }
    layout.sizeBytes = at;
    return true;
}

bool writeSelfContained(Movie &work, const QString &path, QString *errorText, int fd = -1)
{
    // Counted before layOut rebuilds the tables, so that the finished file is compared with the
    // movie as it was handed in.
    const std::vector<uint32_t> expectedSamples = sampleCounts(work);
    FlattenedLayout layout;
    // Laid out before the output is opened, so that a movie that cannot be flattened does not cost
    // the existing file its contents.
    if (!layOut(work, false, layout, errorText))
        return false;
    // A descriptor passed in is written from offset 0 and is not truncated here, so it should
    // belong to an empty file. Both branches construct the object in place, which is why this
    // works without a copy constructor.
    WriteFile out = fd >= 0 ? WriteFile(fd) : WriteFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!out.isOpen()) {
        setWriteError(errorText, systemError(QStringLiteral("Cannot create %1").arg(path)));
        return false;
    }
    uint64_t at = 0;
    const auto put = [&](const QByteArray &bytes) {
        const bool ok = out.writeAt(at, bytes);
        at += uint64_t(bytes.size());
        return ok;
    };
    if (!put(layout.header)) {
        setWriteError(errorText, systemError(QStringLiteral("Cannot write %1").arg(path)));
        return false;
    }
    std::vector<std::unique_ptr<QFile>> inputs(layout.files.size());
    for (const FlattenedLayout::Piece &piece : layout.pieces) {
        QByteArray bytes;
        if (piece.file < 0) {
            bytes = layout.memory[size_t(piece.memory)].mid(qsizetype(piece.sourceOffset), qsizetype(piece.sizeBytes));
        } else {
            std::unique_ptr<QFile> &input = inputs[size_t(piece.file)];
            // Source files are opened at their first piece and stay open, because interleaving
            // switches between them again and again.
            if (!input) {
                input = std::make_unique<QFile>(layout.files[size_t(piece.file)]);
                if (!input->open(QIODevice::ReadOnly)) {
                    setWriteError(errorText, QStringLiteral("Cannot open %1").arg(layout.files[size_t(piece.file)]));
                    return false;
                }
            }
            // A failed seek leaves bytes empty and a short read leaves them too few; the size
            // comparison below catches both.
            if (input->seek(qint64(piece.sourceOffset)))
                bytes = input->read(qint64(piece.sizeBytes));
        }
        if (bytes.size() != qsizetype(piece.sizeBytes)) {
            setWriteError(errorText, QStringLiteral("Cannot read the samples of track %1").arg(piece.trackID));
            return false;
        }
        if (!put(bytes)) {
            setWriteError(errorText, systemError(QStringLiteral("Cannot write %1").arg(path)));
            return false;
        }
    }
    // Synced before the file is read back, so that a late write error is reported here.
    if (!out.sync()) {
        setWriteError(errorText, systemError(QStringLiteral("Cannot write %1").arg(path)));
        return false;
    }
    if (!verifyWritten(expectedSamples, path, errorText))
        return false;
    MovieWriter::setTypeAndCreator(path);
    return true;
}

} // namespace

bool MovieWriter::readsFromFile(const Movie &movie, const QString &path)
{
    const QString target = QFileInfo(path).absoluteFilePath();
    const QFileInfo targetInfo(target);
    const auto same = [&](const QString &other) {
        const QFileInfo info(other);
        // Comparing canonical paths finds the same file behind a symbolic link. They are compared
        // only if both files exist, because a missing file has an empty canonical path and two
        // missing ones would look the same.
        return info.absoluteFilePath() == target
               || (info.exists() && targetInfo.exists() && info.canonicalFilePath() == targetInfo.canonicalFilePath());
    };
    for (const auto &track : movie.tracks())
        for (const SampleSource &source : sampleSources(*track))
            if (!source.path.isEmpty() && same(source.path))
                return true;
    // The movie's own file counts even if no track keeps samples in it.
    return !movie.filePath().isEmpty() && same(movie.filePath());
}

bool MovieWriter::writeFlattened(const Movie &movie, const QString &path, QString *errorText, int fd)
{
    // Opening the target truncates it, which would destroy samples that are still to be copied.
    if (readsFromFile(movie, path)) {
        setWriteError(errorText,
                      QStringLiteral("%1 holds media of the movie and cannot be written over directly").arg(path));
        return false;
    }
    // Laying out rewrites offsets and data references, so it is done on a copy and the caller's
    // movie goes on pointing at its own sources.
    std::shared_ptr<Movie> work = movie.copy();
    return writeSelfContained(*work, path, errorText, fd);
}

std::optional<FlattenedLayout> MovieWriter::layOutFlattened(const Movie &movie,
                                                            bool leaveOutUnreadable,
                                                            QString *errorText,
                                                            const std::vector<uint32_t> &onlyTrackIDs)
{
    // The layout keeps the header, the source paths and the memory bytes itself, so it outlives
    // this copy. The source files are still needed when the pieces are read.
    std::shared_ptr<Movie> work = movie.copy();
    FlattenedLayout layout;
    if (!layOut(*work, leaveOutUnreadable, layout, errorText, onlyTrackIDs))
        return std::nullopt;
    return layout;
}

void MovieWriter::leaveOutTrack(Movie &work, uint32_t trackID)
{
    // Destroys the Track, so pointers to it held by the caller become invalid. References from
    // other tracks are removed next, as they would name a track that is gone.
    std::erase_if(work.m_tracks,
                  [trackID](const std::unique_ptr<Track> &track) { return track->trackID() == trackID; });
    MovieEdit::removeReferencesTo(work, trackID);
}

bool MovieWriter::writeRangeCut(
    const Movie &movie, const MovieTimeRange &range, const QString &path, bool selfContained, QString *errorText)
{
    if (MovieTime(range.duration).timeValue <= 0) {
        setWriteError(errorText, QStringLiteral("The range is empty"));
        return false;
    }
    if (readsFromFile(movie, path)) {
        setWriteError(errorText,
                      QStringLiteral("%1 holds media of the movie and cannot be written over directly").arg(path));
        return false;
    }
    std::shared_ptr<Movie> work = movie.copy();
    const int32_t movieScale = work->timeScale();
    for (const auto &track : work->tracks()) {
        // The edit list is cut first, because trimMedia decides from it which samples to keep. A
        // reference movie skips the trimming and keeps its full sample tables.
        cutEditList(*track, range, movieScale);
        if (selfContained)
            trimMedia(*track);
    }
    if (selfContained)
        return writeSelfContained(*work, path, errorText);

    // A reference movie: every sample stays where it is, reached through a data reference.
    for (const auto &track : work->tracks()) {
        if (!track->hasMedia())
            continue;
        const std::vector<SampleSource> sources = sampleSources(*track);
        MediaData &media = MovieSamples::media(*track);
        for (size_t i = 1; i < sources.size(); ++i) {
            // A reference needs a file to point at. Samples in memory have none, and an Unknown
            // source cannot be named.
            if (sources[i].kind == SampleSource::Memory || sources[i].kind == SampleSource::Unknown) {
                setWriteError(
                    errorText,
                    QStringLiteral("Track %1 holds media that only a flattened movie can keep").arg(track->trackID()));
                return false;
            }
        }
        std::vector<DataReference> references;
        for (size_t i = 1; i < sources.size(); ++i) {
            DataReference reference;
            reference.type = fourCC("url ");
            // sampleSources has already resolved relative paths against the movie's folder and
            // filled in the movie's own path. The URL is therefore absolute and works from
            // wherever the new file is placed.
            reference.data = QUrl::fromLocalFile(QFileInfo(sources[i].path).absoluteFilePath()).toEncoded() + '\0';
            // found is a 1-based reference index, with 0 for none. If descriptions 1 and 3 use one
            // file and description 2 another, there are two references and the indexes become 1, 2
            // and 1.
            size_t found = 0;
            for (size_t j = 0; j < references.size(); ++j)
                if (references[j].data == reference.data)
                    found = j + 1;
            if (!found) {
                references.push_back(reference);
                found = references.size();
            }
            media.sampleDescriptions.descriptions[i - 1].dataReferenceIndex = uint16_t(found);
        }
        media.dataReferences.references = references;
    }
    MovieEdit::synchronise(*work);
    WriteFile out(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!out.isOpen()) {
        setWriteError(errorText, systemError(QStringLiteral("Cannot create %1").arg(path)));
        return false;
    }
    // The file consists of these two atoms alone; the media stays in the files the references
    // name.
    const QByteArray bytes = ftypAtom(*work) + work->moovAtom().serialize();
    if (!out.writeAt(0, bytes) || !out.sync()) {
        setWriteError(errorText, systemError(QStringLiteral("Cannot write %1").arg(path)));
        return false;
    }
    if (!verifyWritten(sampleCounts(*work), path, errorText))
        return false;
    setTypeAndCreator(path);
    return true;
}

// ---- Finder information ---------------------------------------------------------------------------

bool MovieWriter::setTypeAndCreator(const QString &path, FourCC type, FourCC creator, QString *errorText)
{
    return TWFinderInfo::setTypeAndCreator(path, fourCCBytes(type), fourCCBytes(creator), errorText);
}

FourCC MovieWriter::fileType(const QString &path)
{
    const QString type = FileTypes::hfsTypeOfFile(path);
    // 0 stands for a file without a type.
    return type.isEmpty() ? 0 : fourCCFromBytes(type.toLatin1());
}

} // namespace platform
