/*
 * Builds track models from live platform tracks and serves their values. The factories all end in
 * trackWithQTTrack, which copies the ID, kind, enabled state and, for sound, the channel data
 * once. After that the stored properties are read and written under one mutex, while range, time
 * scale and bounds are asked of the platform track on each call. A stored value can therefore
 * differ from the track after an edit, but the range cannot.
 */
#include "TWMovTrack.h"

#include "TWLog.h"

namespace {

// The position is the kind number less one, so reordering entries renumbers the kinds. The limit
// of 6 in mediaTypeForKind and in the loop of trackWithQTTrack has to follow the length of this
// table.
constexpr platform::FourCC kindMediaTypes[] = {
    platform::MediaType::video,
    platform::MediaType::sound,
    platform::MediaType::timecode,
    platform::MediaType::text,
    platform::MediaType::sprite,
    platform::MediaType::closedCaption,
};

} // namespace

platform::FourCC TWMovTrack::mediaTypeForKind(int kind)
{
    // The range check keeps the index inside the table: kind 3 reads entry 2 (timecode), kind 0 or
    // 7 gives 0.
    return kind >= 1 && kind <= 6 ? kindMediaTypes[kind - 1] : 0;
}

std::shared_ptr<TWMovTrack> TWMovTrack::trackWithQTTrack(const std::shared_ptr<platform::Track> &track)
{
    if (!track)
        return nullptr;
    // The fields are written without the lock because no other thread can know the model before it
    // is returned.
    auto model = std::make_shared<TWMovTrack>();
    model->m_track = track;
    model->m_trackID = int(track->trackID());
    // A media type that matches none of the six kinds leaves m_trackType empty rather than 0.
    for (int kind = 1; kind <= 6; ++kind) {
        if (track->mediaType() == mediaTypeForKind(kind)) {
            model->m_trackType = kind;
            break;
        }
    }
    model->m_enabled = track->isEnabled();
    if (model->m_trackType == 2) {
        // A description that cannot be read leaves 0 channels and an all-zero channel description.
        if (const std::optional<platform::SoundDescription> sound = track->soundDescription(1)) {
            model->m_channels = sound->channelsPerFrame();
            // The layout is optional on its own: without one the channel count is still kept. Of a
            // layout with several channels only the first description is stored.
            if (const std::optional<platform::ChannelLayout> layout = sound->channelLayout())
                if (!layout->descriptions.empty())
                    model->m_audioChannelDescription = layout->descriptions.front();
        }
    }
    return model;
}

std::shared_ptr<TWMovTrack> TWMovTrack::trackWithQuickTimeTrack(const platform::Movie &movie, uint32_t trackID)
{
    const std::shared_ptr<platform::Track> track = movie.trackWithID(trackID);
    if (!track) {
        TWLog::appendLog(QStringLiteral("Error adding track: %@"),
                         QStringLiteral("The movie has no track with ID %1.").arg(trackID));
        return nullptr;
    }
    return trackWithQTTrack(track);
}

std::shared_ptr<TWMovTrack> TWMovTrack::firstTrackOfType(int type, const platform::Movie &movie)
{
    if (type < 1 || type > 5)
        return nullptr;
    const std::vector<std::shared_ptr<platform::Track>> tracks = movie.tracksOfMediaType(mediaTypeForKind(type));
    if (tracks.empty())
        return nullptr;
    return trackWithQTTrack(tracks.front());
}

int TWMovTrack::trackID() const
{
    // The lock covers this one call. Two properties read one after the other can straddle a change
    // by another thread.
    std::lock_guard lock(m_mutex);
    return m_trackID;
}

void TWMovTrack::setTrackID(int trackID)
{
    std::lock_guard lock(m_mutex);
    m_trackID = trackID;
}

std::optional<int> TWMovTrack::trackType() const
{
    std::lock_guard lock(m_mutex);
    return m_trackType;
}

void TWMovTrack::setTrackType(std::optional<int> trackType)
{
    std::lock_guard lock(m_mutex);
    m_trackType = trackType;
}

bool TWMovTrack::enabled() const
{
    std::lock_guard lock(m_mutex);
    return m_enabled;
}

void TWMovTrack::setEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_enabled = enabled;
}

std::shared_ptr<platform::Track> TWMovTrack::track() const
{
    // The returned pointer is a copy that shares ownership, so the track stays alive for the
    // caller even if setTrack replaces it meanwhile.
    std::lock_guard lock(m_mutex);
    return m_track;
}

void TWMovTrack::setTrack(const std::shared_ptr<platform::Track> &track)
{
    // Only the pointer changes; ID, kind, enabled state and channel data keep the values of the
    // earlier track until they are set too.
    std::lock_guard lock(m_mutex);
    m_track = track;
}

quint32 TWMovTrack::channels() const
{
    std::lock_guard lock(m_mutex);
    return m_channels;
}

void TWMovTrack::setChannels(quint32 channels)
{
    std::lock_guard lock(m_mutex);
    m_channels = channels;
}

platform::AudioChannelDescription TWMovTrack::audioChannelDescription() const
{
    std::lock_guard lock(m_mutex);
    return m_audioChannelDescription;
}

void TWMovTrack::setAudioChannelDescription(const platform::AudioChannelDescription &description)
{
    std::lock_guard lock(m_mutex);
    m_audioChannelDescription = description;
}

platform::MovieTimeRange TWMovTrack::timeRange() const
{
    // Goes through track(), which locks and releases the mutex itself. Holding m_mutex here as
    // well would deadlock, since std::mutex is not recursive.
    const std::shared_ptr<platform::Track> platformTrack = track();
    return platformTrack ? platformTrack->range() : platform::MovieTimeRange();
}

int TWMovTrack::timescale() const
{
    // A result of 0 stands for a model without a track, so check it before dividing by it.
    const std::shared_ptr<platform::Track> platformTrack = track();
    return platformTrack ? platformTrack->timeScale() : 0;
}

QRectF TWMovTrack::trackBounds() const
{
    const std::shared_ptr<platform::Track> platformTrack = track();
    return platformTrack ? platformTrack->bounds() : QRectF();
}

platform::MovieTime TWMovTrack::inPoint() const
{
    // Start and duration are fetched by separate calls; use timeRange() once when the two must
    // belong together.
    return timeRange().time;
}

platform::MovieTime TWMovTrack::duration() const
{
    return timeRange().duration;
}
