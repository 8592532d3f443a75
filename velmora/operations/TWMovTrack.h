#pragma once

#include "Movie.h"
#include "SampleDescriptions.h"

#include <QRectF>

#include <memory>
#include <mutex>
#include <optional>

// One track of an open movie as the editor and the movie operations see it: the live platform track
// and a few values read once when the model was built (a snapshot).
//
// Track kinds: 1 video, 2 sound, 3 timecode, 4 text, 5 sprite, 6 closed captions; no kind for any other
// media type. Kind 0 is not a track kind: the editor's track list holds the movie itself in its first row.
//
// The properties are read and written under a lock, so a model may be shared between threads; the
// platform track it holds follows the movie's own thread rule (see Movie.h).
class TWMovTrack
{
public:
    TWMovTrack() = default;
    TWMovTrack(const TWMovTrack &) = delete;
    TWMovTrack &operator=(const TWMovTrack &) = delete;

    // A new model of the track. Never null for a track; null only for a null track.
    static std::shared_ptr<TWMovTrack> trackWithQTTrack(const std::shared_ptr<platform::Track> &track);
    // The model of the movie's track with that ID (a track known by its reference, as a new track is to
    // the code that made it). When the movie has no such track, "Error adding track: %@" is logged with
    // the reason and the result is null.
    static std::shared_ptr<TWMovTrack> trackWithQuickTimeTrack(const platform::Movie &movie, uint32_t trackID);
    // The first track in the movie's own track order of the kind's media type, for kinds 1 to 5 only;
    // null for any other kind and when the movie has no track of that type.
    static std::shared_ptr<TWMovTrack> firstTrackOfType(int type, const platform::Movie &movie);

    // The media type of a track kind (1 to 6), or 0.
    static platform::FourCC mediaTypeForKind(int kind);

    int trackID() const;
    void setTrackID(int trackID);
    std::optional<int> trackType() const;
    void setTrackType(std::optional<int> trackType);
    // The enabled state when the model was built, or the last value stored. Changes only the model:
    // the caller enables or disables the movie's track itself.
    bool enabled() const;
    void setEnabled(bool enabled);
    std::shared_ptr<platform::Track> track() const;
    void setTrack(const std::shared_ptr<platform::Track> &track);
    quint32 channels() const;
    void setChannels(quint32 channels);
    platform::AudioChannelDescription audioChannelDescription() const;
    void setAudioChannelDescription(const platform::AudioChannelDescription &description);

    // The track's range (start and duration in the movie's time scale), time scale and bounds.
    platform::MovieTimeRange timeRange() const;
    int timescale() const;
    QRectF trackBounds() const;
    platform::MovieTime inPoint() const;
    platform::MovieTime duration() const;

private:
    mutable std::mutex m_mutex;
    int m_trackID = 0;
    std::optional<int> m_trackType;
    bool m_enabled = false;
    std::shared_ptr<platform::Track> m_track;
    quint32 m_channels = 0;
    platform::AudioChannelDescription m_audioChannelDescription;
};
