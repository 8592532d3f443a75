#include "TWConformController.h"

#include "MovieAtom.h"
#include "SystemLog.h"
#include "TWLog.h"
#include "UserDefaults.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

using platform::Atom;
using platform::ByteReader;
using platform::FourCC;
using platform::fourCC;

namespace {

// One field of an atom: where it lies in the file, its width and the value it holds now.
struct Field
{
    uint64_t fileOffset = 0;
    int widthBytes = 4;
    uint64_t value = 0;
};

// A field at a distance from the atom's first header byte as a version-0 atom with an 8-byte header
// counts it; atoms with a 64-bit size have their payload 8 bytes further on.
std::optional<Field> fieldOf(const Atom &atom, uint32_t offsetInPayload, int widthBytes)
{
    if (uint64_t(offsetInPayload) + uint64_t(widthBytes) > uint64_t(atom.payload.size()))
        return std::nullopt;
    ByteReader reader(atom.payload);
    reader.skip(offsetInPayload);
    Field field;
    field.fileOffset = atom.fileOffset + atom.headerSizeBytes + offsetInPayload;
    field.widthBytes = widthBytes;
    field.value = widthBytes == 2 ? reader.u16() : widthBytes == 4 ? reader.u32() : reader.u64();
    return field;
}

uint8_t versionOf(const Atom &atom)
{
    return atom.payload.isEmpty() ? 0 : uint8_t(atom.payload.at(0));
}

// Time scale and duration of an 'mvhd' or 'mdhd' of version 0 or 1.
struct HeaderFields
{
    Field timeScale;
    Field duration;
};

std::optional<HeaderFields> headerFields(const Atom &atom)
{
    const uint8_t version = versionOf(atom);
    std::optional<Field> timeScale = fieldOf(atom, version == 1 ? 20 : 12, 4);
    std::optional<Field> duration = fieldOf(atom, version == 1 ? 24 : 16, version == 1 ? 8 : 4);
    if (version > 1 || !timeScale || !duration)
        return std::nullopt;
    return HeaderFields{*timeScale, *duration};
}

bool containsType(const Atom &atom, FourCC type)
{
    for (const Atom &child : atom.children) {
        if (child.type == fourCC("udta"))
            continue; // user data holds no track structure
        if (child.type == type || containsType(child, type))
            return true;
    }
    return false;
}

enum class TrackKind { Video, Sound, Timecode };

TrackKind kindOf(const Atom &trak)
{
    if (containsType(trak, fourCC("smhd")))
        return TrackKind::Sound;
    // A video track's timecode reference is a 'tmcd' too, but only a timecode track has a 'gmhd' as well.
    if (containsType(trak, fourCC("tmcd")) && containsType(trak, fourCC("gmhd")))
        return TrackKind::Timecode;
    return TrackKind::Video;
}

class Plan
{
public:
    // Refuses the whole conform with a log line; nothing is written afterwards.
    bool refuse(const QString &line)
    {
        TWLog::appendLog(QStringLiteral("%@"), line);
        m_refused = true;
        return false;
    }
    bool refused() const { return m_refused; }

    // Stores a result when it fits the field.
    bool put(const Field &field, double value, const char *what)
    {
        const double rounded = std::round(value);
        const double limit = field.widthBytes == 2 ? 65535.0 : field.widthBytes == 4 ? 4294967295.0 : 9.2e18;
        if (!(rounded >= 0) || rounded > limit)
            return refuse(QStringLiteral("Error: new %1 %2 does not fit its field")
                              .arg(QLatin1String(what))
                              .arg(value, 0, 'f', 3));
        putExact(field, uint64_t(rounded));
        return true;
    }
    void putExact(const Field &field, uint64_t value)
    {
        ByteWriterBytes bytes;
        for (int i = field.widthBytes - 1; i >= 0; --i)
            bytes.append(char((value >> (8 * i)) & 0xFF));
        m_writes.push_back({field.fileOffset, bytes});
    }
    void putBytes(uint64_t offset, const QByteArray &bytes) { m_writes.push_back({offset, bytes}); }
    // A value times 100 when the precision applies; refused when it leaves 32 bits.
    std::optional<uint64_t> scaled(const Field &field, bool precision, const char *what)
    {
        if (!precision)
            return field.value;
        const uint64_t result = field.value * 100;
        if (field.widthBytes == 4 && result > 0xFFFFFFFFull) {
            refuse(QStringLiteral("Error: %1 %2 times 100 does not fit its field")
                       .arg(QLatin1String(what))
                       .arg(field.value));
            return std::nullopt;
        }
        return result;
    }

    bool apply(QFile &file)
    {
        for (const auto &[offset, bytes] : m_writes)
            if (!file.seek(qint64(offset)) || file.write(bytes) != bytes.size())
                return false;
        return file.flush();
    }

private:
    using ByteWriterBytes = QByteArray;
    bool m_refused = false;
    std::vector<std::pair<uint64_t, QByteArray>> m_writes;
};

} // namespace

double TWConformController::normalisedRate(double rate)
{
    if (rate > 23.9 && rate < 24.0)
        return 23.976;
    if (rate > 29.9 && rate < 30.0)
        return 29.97;
    if (rate > 59.9 && rate < 60.0)
        return 59.94;
    return rate;
}

bool TWConformController::conformFile(const QString &path, double fromFrameRate, double toFrameRate)
{
    TWLog::appendLog(QStringLiteral("Conforming file from %f to %f..."), fromFrameRate, toFrameRate);
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.size() == 0) {
        TWLog::appendLog(QStringLiteral("Error: unable to conform file - couldn't generate offsets."));
        return false;
    }
    if (!(fromFrameRate > 0) || !(toFrameRate > 0)) {
        TWLog::appendLog(QStringLiteral("Error: unable to conform file - frame rates must be above 0."));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        TWLog::appendLog(QStringLiteral("Error: unable to conform file - cannot open it for writing."));
        return false;
    }
    const uint64_t fileSizeBytes = uint64_t(file.size());
    QString walkError;
    const std::vector<platform::TopLevelAtom> topLevel = platform::readTopLevelAtoms(file, fileSizeBytes, &walkError);
    std::vector<Atom> movies;
    for (const platform::TopLevelAtom &header : topLevel)
        if (header.type == fourCC("moov")) {
            std::optional<Atom> moov = platform::readAtomTree(file, header, &walkError);
            if (!moov)
                break;
            movies.push_back(std::move(*moov));
        }
    if (!walkError.isEmpty() || movies.empty()) {
        TWLog::appendLog(QStringLiteral("Error: unable to conform file - couldn't generate offsets."));
        if (!walkError.isEmpty())
            TWLog::appendLog(QStringLiteral("%@"), walkError);
        return false;
    }

    // The pair and its factors.
    const double F = normalisedRate(fromFrameRate);
    const double T = normalisedRate(toFrameRate);
    const bool fixedPair = (F == 59.94 && (T == 29.97 || T == 23.976)) || (F == 23.976 && T == 29.97);
    const bool slowMotion = F == 59.94;
    const double a = F / T;
    double s = 1.0;
    double d = 1.0;
    if (fixedPair) {
        d = F / T;
    } else if (F == 59.94) {
        s = 29.97 / T;
        d = 2.0;
    } else if (F == 25.0 && T == 23.976) {
        s = 25.0 / 29.97;
        d = 29.97 / 23.976;
    } else {
        s = F / T;
    }
    TWLog::appendLog(QStringLiteral("Ratio: %f"), d);

    Plan plan;
    // Probe: media-scale mode when no movie time scale is below 100 and some media time scale is.
    bool mediaScaleMode = false;
    if (!fixedPair) {
        bool movieBelow = false;
        bool mediaBelow = false;
        for (const Atom &moov : movies) {
            if (const Atom *mvhd = moov.child(fourCC("mvhd")))
                if (std::optional<HeaderFields> fields = headerFields(*mvhd))
                    movieBelow = movieBelow || fields->timeScale.value < 100;
            for (const Atom *trak : moov.childrenOf(fourCC("trak")))
                if (const Atom *mdhd = trak->find({fourCC("mdia"), fourCC("mdhd")}))
                    if (std::optional<HeaderFields> fields = headerFields(*mdhd))
                        mediaBelow = mediaBelow || fields->timeScale.value < 100;
        }
        mediaScaleMode = !movieBelow && mediaBelow;
    }

    const bool stripEditLists
        = platform::UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("conformStripEDTS"));
    for (const Atom &moov : movies) {
        // Movie header. Movie-scale durations (movie, tracks, edits) are counted ×100 when the movie
        // time scale is.
        const Atom *mvhd = moov.child(fourCC("mvhd"));
        if (!mvhd)
            return plan.refuse(QStringLiteral("Error: the movie has no mvhd atom"));
        std::optional<HeaderFields> movieFields = headerFields(*mvhd);
        if (!movieFields)
            return plan.refuse(QStringLiteral("Error: mvhd version %1 is not handled").arg(versionOf(*mvhd)));
        bool moviePrecision = false;
        if (!fixedPair && !mediaScaleMode) {
            moviePrecision = movieFields->timeScale.value < 100;
            const std::optional<uint64_t> timeScale
                = plan.scaled(movieFields->timeScale, moviePrecision, "movie time scale");
            if (!timeScale || !plan.put(movieFields->timeScale, double(*timeScale) / s, "movie time scale"))
                return false;
        }
        const auto movieDuration = [&](const Field &field, bool applyFactor, const char *what) {
            const std::optional<uint64_t> value = plan.scaled(field, moviePrecision, what);
            return value && plan.put(field, applyFactor ? double(*value) * d : double(*value), what);
        };
        if (!movieDuration(movieFields->duration, !mediaScaleMode, "movie duration"))
            return false;

        for (const Atom *trak : moov.childrenOf(fourCC("trak"))) {
            const TrackKind kind = kindOf(*trak);
            if (const Atom *tkhd = trak->child(fourCC("tkhd"))) {
                const uint8_t version = versionOf(*tkhd);
                const std::optional<Field> duration = fieldOf(*tkhd, version == 1 ? 28 : 20, version == 1 ? 8 : 4);
                if (version > 1 || !duration)
                    return plan.refuse(QStringLiteral("Error: tkhd version %1 is not handled").arg(version));
                TWLog::appendLog(QStringLiteral("Old track duration: %u"), unsigned(duration->value));
                if (!movieDuration(*duration, !mediaScaleMode, "track duration"))
                    return false;
            }
            if (const Atom *edts = trak->child(fourCC("edts"))) {
                if (stripEditLists)
                    plan.putBytes(edts->fileOffset + 4, QByteArrayLiteral("skip"));
                if (const Atom *elst = edts->child(fourCC("elst"))) {
                    const uint8_t version = versionOf(*elst);
                    const std::optional<Field> count = fieldOf(*elst, 4, 4);
                    if (version > 1 || !count)
                        return plan.refuse(QStringLiteral("Error: elst version %1 is not handled").arg(version));
                    if (count->value > 0) {
                        const std::optional<Field> first = fieldOf(*elst, 8, version == 1 ? 8 : 4);
                        if (!first)
                            return plan.refuse(QStringLiteral("Error: elst runs past its atom"));
                        // Edit durations take the factor in media-scale mode too.
                        if (!movieDuration(*first, true, "edit duration"))
                            return false;
                    }
                }
            }
            const Atom *mdhd = trak->find({fourCC("mdia"), fourCC("mdhd")});
            if (!mdhd)
                continue;
            std::optional<HeaderFields> mediaFields = headerFields(*mdhd);
            if (!mediaFields)
                return plan.refuse(QStringLiteral("Error: mdhd version %1 is not handled").arg(versionOf(*mdhd)));
            const Atom *stbl = trak->find({fourCC("mdia"), fourCC("minf"), fourCC("stbl")});
            if (kind == TrackKind::Sound) {
                // Sound keeps its samples; its time scale and rate follow the pictures.
                if (!plan.put(mediaFields->timeScale, double(mediaFields->timeScale.value) / a, "sound time scale"))
                    return false;
                const Atom *stsd = stbl ? stbl->child(fourCC("stsd")) : nullptr;
                const std::optional<Field> count = stsd ? fieldOf(*stsd, 4, 4) : std::nullopt;
                if (count && count->value > 0) {
                    const std::optional<Field> version = fieldOf(*stsd, 24, 2);
                    if (!version)
                        return plan.refuse(QStringLiteral("Error: sound description runs past its atom"));
                    if (version->value == 2) {
                        // The real rate is a 64-bit float further on; the 16.16 field holds 1.0.
                        const std::optional<Field> rate = fieldOf(*stsd, 48, 8);
                        if (!rate)
                            return plan.refuse(QStringLiteral("Error: sound description runs past its atom"));
                        double oldRate = 0;
                        std::memcpy(&oldRate, &rate->value, sizeof oldRate);
                        const double newRate = oldRate / a;
                        if (!(newRate > 0) || !std::isfinite(newRate))
                            return plan.refuse(QStringLiteral("Error: sound rate %1 cannot be conformed").arg(oldRate));
                        uint64_t bits = 0;
                        std::memcpy(&bits, &newRate, sizeof bits);
                        plan.putExact(*rate, bits);
                    } else if (version->value <= 1) {
                        const std::optional<Field> rate = fieldOf(*stsd, 40, 2);
                        if (!rate || !plan.put(*rate, double(rate->value) / a, "sound sample rate"))
                            return rate ? false
                                        : plan.refuse(QStringLiteral("Error: sound description runs past its atom"));
                    } else {
                        return plan.refuse(
                            QStringLiteral("Error: sound description version %1 is not handled").arg(version->value));
                    }
                }
                continue;
            }
            // Pictures, timecode and the rest: the media's own scale decides its ×100 precision.
            bool mediaPrecision = false;
            if (!fixedPair) {
                mediaPrecision = mediaFields->timeScale.value < 100;
                const std::optional<uint64_t> timeScale
                    = plan.scaled(mediaFields->timeScale, mediaPrecision, "media time scale");
                if (!timeScale || !plan.put(mediaFields->timeScale, double(*timeScale) / s, "media time scale"))
                    return false;
            }
            TWLog::appendLog(QStringLiteral("old mdhd duration: %u"), unsigned(mediaFields->duration.value));
            const std::optional<uint64_t> mediaDuration
                = plan.scaled(mediaFields->duration, mediaPrecision, "media duration");
            if (!mediaDuration || !plan.put(mediaFields->duration, double(*mediaDuration) * d, "media duration"))
                return false;
            if (const Atom *stts = stbl ? stbl->child(fourCC("stts")) : nullptr) {
                const std::optional<Field> count = fieldOf(*stts, 4, 4);
                if (!count)
                    return plan.refuse(QStringLiteral("Error: stts runs past its atom"));
                if (count->value > 9999)
                    return plan.refuse(
                        QStringLiteral("Error: a sample table of %1 entries is not conformed").arg(count->value));
                for (uint32_t i = 0; i < count->value; ++i) {
                    const std::optional<Field> duration = fieldOf(*stts, 12 + 8 * i, 4);
                    if (!duration)
                        return plan.refuse(QStringLiteral("Error: stts runs past its atom"));
                    const std::optional<uint64_t> value = plan.scaled(*duration, mediaPrecision, "sample duration");
                    if (!value)
                        return false;
                    // Slow motion doubles the frames exactly; everything else takes d, so that the
                    // durations stay in step with the time scale they are counted in.
                    const double result = slowMotion && T != 23.976 ? 2.0 * double(*value) : double(*value) * d;
                    if (!plan.put(*duration, result, "sample duration"))
                        return false;
                }
            }
            if (kind == TrackKind::Timecode) {
                const Atom *stsd = stbl ? stbl->child(fourCC("stsd")) : nullptr;
                const std::optional<Field> count = stsd ? fieldOf(*stsd, 4, 4) : std::nullopt;
                if (count && count->value > 0) {
                    TWLog::appendLog(QStringLiteral("Has timecode track"));
                    const std::optional<Field> frameDuration = fieldOf(*stsd, 36, 4);
                    if (!frameDuration)
                        return plan.refuse(QStringLiteral("Error: timecode description runs past its atom"));
                    if (slowMotion)
                        TWLog::appendLog(QStringLiteral("isslowmo"));
                    if (!plan.put(*frameDuration,
                                  double(frameDuration->value) * (slowMotion ? a : d),
                                  "timecode frame duration"))
                        return false;
                }
            }
        }
    }
    if (plan.refused())
        return false;
    if (!plan.apply(file)) {
        TWLog::appendLog(QStringLiteral("Error: unable to write the conformed file."));
        return false;
    }
    file.close();
    TWLog::appendLog(QStringLiteral("Conform complete"));
    return true;
}

uint64_t TWConformController::positionOfAtom(const QStringList &atomPath, QIODevice &file)
{
    if (atomPath.isEmpty() || !file.seek(0))
        return 0;
    const uint64_t fileSizeBytes = uint64_t(file.size());
    uint64_t position = 0;
    // Every step moves forward, so the walk ends at the end of the file.
    while (position + 8 <= fileSizeBytes) {
        if (!file.seek(qint64(position)))
            return 0;
        const QByteArray header = file.read(8);
        if (header.size() < 8)
            return 0;
        ByteReader reader(header);
        uint64_t sizeBytes = reader.u32();
        const QString type = QString::fromLatin1(header.mid(4, 4));
        uint64_t headerBytes = 8;
        if (sizeBytes == 1) {
            const QByteArray wide = file.read(8);
            if (wide.size() < 8)
                return 0;
            ByteReader wideReader(wide);
            sizeBytes = wideReader.u64();
            headerBytes = 16;
        } else if (sizeBytes == 0) {
            sizeBytes = fileSizeBytes - position;
        }
        if (sizeBytes < headerBytes)
            return 0;
        if (type == atomPath.last())
            return position;
        position += atomPath.contains(type) ? headerBytes : sizeBytes;
    }
    return 0;
}

bool TWConformController::retimeVideoTrackSamplesForMovieFile(const QString &path, uint32_t newSampleDuration)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return false;
    const uint64_t position = positionOfAtom({"moov", "trak", "mdia", "minf", "stbl", "stts"}, file);
    platform::SystemLog::write(QStringLiteral("position: %1").arg(position));
    if (position == 0 || !file.seek(qint64(position)))
        return false;
    const QByteArray header = file.read(16);
    ByteReader reader(header);
    const uint64_t sizeBytes = reader.u32();
    reader.skip(8);
    const uint64_t count = reader.u32();
    if (!reader.ok() || sizeBytes < 16 || count > (sizeBytes - 16) / 8)
        return false;
    QByteArray duration(4, '\0');
    for (int i = 0; i < 4; ++i)
        duration[i] = char((newSampleDuration >> (24 - 8 * i)) & 0xFF);
    for (uint64_t i = 0; i < count; ++i)
        if (!file.seek(qint64(position + 20 + 8 * i)) || file.write(duration) != 4)
            return false;
    return file.flush();
}
