/*
 * Reads the gamma, colour record and ICC profile of a movie's first video track, compares them for
 * the report, and writes them, either as neutral values on two movies or as a copy from source to
 * destination. metadataOf takes a snapshot, on which metadataReport and syncMetadata work; changes
 * then go to the track itself through MetadataEdits or MovieEdit. A property the source lacks is
 * held as zero or empty, which syncMetadata answers by removing it from the destination.
 * matchMetadata carries on after a refused change, while syncMetadata restores the old description
 * when a value cannot be set.
 */
#include "OmbrelMetadata.h"

#include "Format.h"
#include "MovieEdit.h"
#include "TWImageDescriptionController.h"
#include "TWLog.h"
#include "TWMovieEditableScope.h"
#include "TWQuickTimeEditing.h"

namespace ombrel {

using platform::ColorParameters;
using platform::fourCC;
using platform::Movie;
using platform::MovieEdit;
using platform::Track;

namespace {

// The index of sRGB among the named colour spaces.
constexpr int kSRGBColorSpace = 5;

// The number the log lines give for a change the movie refused.
constexpr int kRefused = TWQuickTimeEditing::editRefusedCode;

// The movie's first video track when it has media with an image description.
std::shared_ptr<Track> firstVideoTrack(const Movie &movie)
{
    // Only the front track is considered: when it lacks media or an image description the result
    // is null, even if a later video track has both.
    const auto tracks = movie.tracksOfMediaType(platform::MediaType::video);
    if (tracks.empty() || !tracks.front()->hasMedia() || !tracks.front()->imageDescription(1))
        return nullptr;
    return tracks.front();
}

ColorParameters neutralColor()
{
    ColorParameters color;
    color.colorParameterType = fourCC("nclc");
    color.primaries = 1;
    color.transferFunction = 1;
    color.matrix = 1;
    return color;
}

// Makes the changes one after another and logs each refusal by itself, so that one does not hold
// back the next. The side is used only to name the movie in the log.
void neutralise(Track &track, const MetadataEdits &edits, const QByteArray &profile, const char *side)
{
    const QString name = QString::fromLatin1(side);
    if (!edits.setGamma(track, 1.0, nullptr))
        TWLog::appendLog(QStringLiteral("Error setting %@ gamma: %d"), name, kRefused);
    if (!edits.setColorParameters(track, neutralColor(), nullptr))
        TWLog::appendLog(QStringLiteral("Error setting %@ color: %d"), name, kRefused);
    if (profile.isEmpty())
        return;
    // The profile goes in through the same call as the colour record, told apart by its type;
    // metadataOf reads the two back as separate kinds.
    ColorParameters space;
    space.colorParameterType = fourCC("prof");
    space.iccProfile = profile;
    if (!edits.setColorParameters(track, space, nullptr))
        TWLog::appendLog(QStringLiteral("Error setting %@ color space: %d"), name, kRefused);
}

} // namespace

bool VideoMetadata::hasColor() const
{
    // One non-zero field is enough, so a record with a type but only zero codes still counts as
    // set.
    return color.colorParameterType != 0 || color.primaries != 0 || color.transferFunction != 0 || color.matrix != 0;
}

MetadataEdits MetadataEdits::standard()
{
    MetadataEdits edits;
    edits.setGamma
        = [](Track &track, double gamma, QString *errorText) { return MovieEdit::setGamma(track, gamma, errorText); };
    edits.setColorParameters = [](Track &track, const ColorParameters &color, QString *errorText) {
        return MovieEdit::setColorParameters(track, color, errorText);
    };
    return edits;
}

std::optional<VideoMetadata> TWVideoMetadata::metadataOf(const Movie &movie)
{
    const std::shared_ptr<Track> track = firstVideoTrack(movie);
    if (!track)
        return std::nullopt;
    // Used below without a test, because firstVideoTrack returns only a track that has description
    // 1.
    const std::optional<platform::ImageDescription> image = track->imageDescription(1);
    VideoMetadata metadata;
    metadata.descriptionCount = track->sampleDescriptionCount();
    metadata.gamma = image->gamma().value_or(0);
    if (const auto color = image->colorParameters(ColorParameters::Kind::Parameters))
        metadata.color = *color;
    if (const auto profile = image->colorParameters(ColorParameters::Kind::Profile)) {
        metadata.profile = profile->iccProfile;
        // Kept so that syncMetadata can write the profile under the source's own type.
        metadata.profileType = profile->colorParameterType;
    }
    return metadata;
}

int TWVideoMetadata::colorInfoCompare(const ColorParameters &source, const ColorParameters &dest)
{
    // Logging comes before the comparison, so the values appear even when they agree; the report
    // and the sync each add their own set of lines.
    for (const auto &[side, color] : {std::pair{"source", &source}, std::pair{"dest", &dest}}) {
        const QString name = QString::fromLatin1(side);
        TWLog::appendLog(QStringLiteral("%@ colorparamtype: %i"), name, int64_t(color->colorParameterType));
        TWLog::appendLog(QStringLiteral("%@ matrix: %i"), name, int(color->matrix));
        TWLog::appendLog(QStringLiteral("%@ primaries: %i"), name, int(color->primaries));
        TWLog::appendLog(QStringLiteral("%@ transferfunction: %i"), name, int(color->transferFunction));
    }
    // The type counts as well: 'nclc' 1/1/1 against 'nclx' 1/1/1 gives -1.
    const bool equal = source.colorParameterType == dest.colorParameterType && source.matrix == dest.matrix
                       && source.primaries == dest.primaries && source.transferFunction == dest.transferFunction;
    return equal ? 0 : -1;
}

std::vector<ReportBlock> TWVideoMetadata::metadataReport(const VideoMetadata &source,
                                                         const VideoMetadata &dest,
                                                         bool *metadataDiffers)
{
    std::vector<ReportBlock> blocks;
    bool differs = false;
    // Adds the closing line of a property, marked as an error on a mismatch. The flag is only ever
    // raised, so a later match does not hide an earlier difference.
    const auto verdict = [&](bool match, const QString &what) {
        if (!match)
            differs = true;
        blocks.push_back({QStringLiteral("Source and destination %1 metadata %2.")
                              .arg(what, match ? QStringLiteral("match") : QStringLiteral("do not match")),
                          !match,
                          true});
    };

    // Gamma is stored as 16.16 fixed point: 144179 / 65536 prints as 2.20.
    blocks.push_back({source.hasGamma()
                          ? platform::format(QStringLiteral("Source gamma metadata: %0.2f"), source.gamma / 65536.0)
                          : QStringLiteral("Source file has no gamma metadata set.")});
    blocks.push_back({dest.hasGamma()
                          ? platform::format(QStringLiteral("Destination gamma metadata: %0.2f"), dest.gamma / 65536.0)
                          : QStringLiteral("Destination file has no gamma metadata set.")});
    // Compares the stored values, not the printed ones: 144179 and 144180 both print as 2.20 but
    // do not match.
    verdict(source.gamma == dest.gamma, QStringLiteral("gamma"));

    blocks.push_back({source.hasColor() ? QStringLiteral("Source color metadata is set.")
                                        : QStringLiteral("Source file has no color metadata set.")});
    blocks.push_back({dest.hasColor() ? QStringLiteral("Destination color metadata is set.")
                                      : QStringLiteral("Destination file has no color metadata set.")});
    verdict(colorInfoCompare(source.color, dest.color) == 0, QStringLiteral("color"));

    blocks.push_back({source.hasProfile() ? QStringLiteral("Source color space metadata is set.")
                                          : QStringLiteral("Source file has no color space metadata set.")});
    blocks.push_back({dest.hasProfile() ? QStringLiteral("Destination color space metadata is set.")
                                        : QStringLiteral("Destination file has no color space metadata set.")});
    // Two movies without a profile match, and a profile on one side alone does not. Otherwise the
    // bytes decide; the profile type is not compared.
    verdict(!(source.hasProfile() || dest.hasProfile()) || source.profile == dest.profile,
            QStringLiteral("color space"));

    if (metadataDiffers)
        *metadataDiffers = differs;
    return blocks;
}

QByteArray TWVideoMetadata::neutralProfile()
{
    return TWImageDescriptionController::colorSpaceProfile(kSRGBColorSpace);
}

void TWVideoMetadata::matchMetadata(Movie &source, Movie &dest, const MetadataEdits &edits)
{
    // Both tracks are looked up before any edit, so when one movie has no usable video the other
    // stays unchanged too.
    const std::shared_ptr<Track> sourceTrack = firstVideoTrack(source);
    const std::shared_ptr<Track> destTrack = firstVideoTrack(dest);
    if (!sourceTrack || !destTrack)
        return;
    const QByteArray profile = neutralProfile();
    {
        TWMovieEditableScope editable(source);
        neutralise(*sourceTrack, edits, profile, "source");
    }
    TWMovieEditableScope editable(dest);
    neutralise(*destTrack, edits, profile, "dest");
}

SyncResult TWVideoMetadata::syncMetadata(Movie &source, Movie &dest, const MetadataEdits &edits)
{
    // Both snapshots precede the first edit, so the comparisons below see the destination's old
    // values.
    const std::optional<VideoMetadata> from = metadataOf(source);
    const std::optional<VideoMetadata> to = metadataOf(dest);
    if (!from || !to)
        return SyncResult::NoVideoTrack;
    const std::shared_ptr<Track> track = firstVideoTrack(dest);
    // Every change goes straight into the description; a refused one puts the old description back whole.
    const platform::SampleDescription original = *track->sampleDescription(1);
    // Still alive when the lambda below runs, so putting the old description back also happens
    // inside the editable scope.
    TWMovieEditableScope editable(dest);
    const auto refused = [&](SyncResult result) {
        MovieEdit::setSampleDescription(*track, original, 1);
        return result;
    };

    // This comparison only feeds the log; the gamma is written even when both sides already agree.
    if (from->gamma != to->gamma)
        TWLog::appendLog(QStringLiteral("Gamma does not match"));
    if (from->gamma != 0) {
        if (!edits.setGamma(*track, from->gamma / 65536.0, nullptr)) {
            TWLog::appendLog(QStringLiteral("Error setting gamma: %d"), kRefused);
            return refused(SyncResult::GammaFailed);
        }
    } else if (!MovieEdit::removeImageExtension(*track, fourCC("gama"))) {
        // A refused removal is logged and the sync goes on; the old description is put back only
        // after a failed set.
        TWLog::appendLog(QStringLiteral("Error removing destination gamma atom: %d"), kRefused);
    }

    if (colorInfoCompare(from->color, to->color) != 0)
        TWLog::appendLog(QStringLiteral("Colors do not match"));
    // Primaries alone decide here, whereas hasColor accepts any non-zero field: when they are 0
    // the destination's record is removed, whatever the source's other fields hold.
    if (from->color.primaries != 0) {
        if (!edits.setColorParameters(*track, from->color, nullptr)) {
            TWLog::appendLog(QStringLiteral("Error setting color: %i"), kRefused);
            return refused(SyncResult::ColorFailed);
        }
    } else if (!MovieEdit::removeColorParameters(*track, ColorParameters::Kind::Parameters)) {
        TWLog::appendLog(QStringLiteral("Error removing destination color atom: %d"), kRefused);
    }

    if (!from->hasProfile() || from->profile != to->profile)
        TWLog::appendLog(QStringLiteral("Color spaces do not match"));
    if (from->hasProfile()) {
        ColorParameters space;
        space.colorParameterType = from->profileType;
        space.iccProfile = from->profile;
        // A refusal here also takes back the gamma and colour changes made above, since the saved
        // description predates them.
        if (!edits.setColorParameters(*track, space, nullptr)) {
            TWLog::appendLog(QStringLiteral("Error setting colorspace: %i"), kRefused);
            return refused(SyncResult::ColorSpaceFailed);
        }
    } else if (!MovieEdit::removeColorParameters(*track, ColorParameters::Kind::Profile)) {
        TWLog::appendLog(QStringLiteral("Error removing destination color space: %d"), kRefused);
    }
    return SyncResult::Synced;
}

} // namespace ombrel
