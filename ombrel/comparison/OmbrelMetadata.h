#pragma once

#include "Movie.h"
#include "OmbrelGammaCheck.h"
#include "SampleDescriptions.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace ombrel {

// The gamma, colour and colour-space metadata of a movie's first video track, read from sample description 1:
// 'gama' (16.16), the colour record ('colr' of type 'nclc' or 'nclx') and the ICC profile ('colr' of type 'prof'
// or 'rICC'). Each counts as not set when it is zero or empty.
struct VideoMetadata
{
    size_t descriptionCount = 0;
    uint32_t gamma = 0;
    platform::ColorParameters color; // only the type, primaries, transfer function and matrix count
    QByteArray profile;
    platform::FourCC profileType = 0; // 'prof' or 'rICC'

    bool hasGamma() const { return gamma != 0; }
    bool hasColor() const;
    bool hasProfile() const { return !profile.isEmpty(); }
};

// The property changes of a neutralisation or a sync. Tests replace them to make one refuse.
struct MetadataEdits
{
    std::function<bool(platform::Track &, double gamma, QString *errorText)> setGamma;
    std::function<bool(platform::Track &, const platform::ColorParameters &, QString *errorText)> setColorParameters;

    // The movie model's own changes.
    static MetadataEdits standard();
};

// What a sync did.
enum class SyncResult { Invalid = 0, Synced, NoVideoTrack, GammaFailed, ColorFailed, ColorSpaceFailed };

// Reading, comparing, neutralising and copying the metadata that tells players how to show a movie's pictures.
// Class operations; each runs on the thread that holds the movies. Every change is made inside the movie's
// editable scope.
class TWVideoMetadata
{
public:
    TWVideoMetadata() = delete;

    // None when the movie has no video track (or its first video track no image description).
    static std::optional<VideoMetadata> metadataOf(const platform::Movie &movie);

    // 0 when the colour records agree in type, matrix, primaries and transfer function, otherwise -1; logs the
    // eight fields.
    static int colorInfoCompare(const platform::ColorParameters &source, const platform::ColorParameters &dest);

    // The report's metadata lines for two movies with video: gamma, colour and colour space, each with its
    // verdict; metadataDiffers tells whether any of the three differs.
    static std::vector<ReportBlock> metadataReport(const VideoMetadata &source,
                                                   const VideoMetadata &dest,
                                                   bool *metadataDiffers);

    // The sRGB profile that neutral metadata carries (empty when it cannot be found).
    static QByteArray neutralProfile();

    // Gives both movies the same neutral metadata (gamma 1.0, colour record 'nclc' 1/1/1, the sRGB profile) when
    // both have a video track. A refused change is logged and the rest goes on.
    static void matchMetadata(platform::Movie &source,
                              platform::Movie &dest,
                              const MetadataEdits &edits = MetadataEdits::standard());

    // Copies the source's gamma, colour record and profile onto the destination (what the source lacks is taken
    // away from the destination) when both have a video track. When a change is refused, the destination keeps
    // its old metadata whole and the result names the property.
    static SyncResult syncMetadata(platform::Movie &source,
                                   platform::Movie &dest,
                                   const MetadataEdits &edits = MetadataEdits::standard());
};

} // namespace ombrel
