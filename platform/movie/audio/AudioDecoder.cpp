/*
 * Turns one or more sound streams into a single run of 48 kHz stereo 16-bit PCM that a caller
 * pulls with read(). Both open() forms build a SoundStream per stream to be played, and store them
 * in a State once the whole opening has succeeded. read() pumps packets through the streams until
 * their float buffers reach past the wanted end, sums those buffers, clips the sum and moves the
 * shared position on. Buffers are counted in absolute output frames, which is how streams with
 * different starts line up. seek() therefore has to reset the position and the streams together.
 */
#include "AudioDecoder.h"

#include "Movie.h"
#include "MovieInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/common.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace platform {

namespace {

// One sound track: its own demuxer (every other stream discarded) and decoder, resampled to the output
// rate and channels as floats scaled by the track's volume, placed on the output's time line by its
// presentation times.
struct SoundStream
{
    std::unique_ptr<MovieInput> input;
    int index = -1;
    float gain = 1.0f;
    AVCodecContext *codec = nullptr;
    SwrContext *resampler = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    // Output frames held, from `start` on (interleaved channels).
    std::vector<float> samples;
    int64_t start = 0;
    // Where the next converted frame goes; unknown (-1) until the first frame after an open or a seek.
    int64_t next = -1;
    // demuxEnded means that no packets are left to read. ended means that the decoder has been
    // emptied too, so `samples` does not grow again until a seek.
    bool demuxEnded = false;
    bool ended = false;

    // The FFmpeg objects go before the demuxer. The free functions accept null pointers, so a
    // stream that openStream() gave up on half way is released here as well.
    ~SoundStream()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        avcodec_free_context(&codec);
        input.reset();
    }
    // One past the last held output frame. `samples` counts single floats, so 9600 of them in
    // stereo are 4800 frames.
    int64_t end() const { return start + int64_t(samples.size() / AudioDecoder::kChannels); }

    // Converts a decoded frame (none: what the resampler still holds) into floats at the place its time
    // says; what lies before the output position is dropped.
    void place(const AVFrame *decoded, int64_t position)
    {
        // An upper bound that includes what the resampler kept back from earlier calls; it sizes
        // the buffer before the real count is known.
        const int capacity = swr_get_out_samples(resampler, decoded ? decoded->nb_samples : 0);
        if (capacity <= 0)
            return;
        std::vector<float> out(size_t(capacity) * AudioDecoder::kChannels);
        // One plane is enough because the resampler was set up for interleaved floats.
        uint8_t *planes[1] = {reinterpret_cast<uint8_t *>(out.data())};
        const int converted = swr_convert(resampler,
                                          planes,
                                          capacity,
                                          decoded ? const_cast<const uint8_t **>(decoded->extended_data) : nullptr,
                                          decoded ? decoded->nb_samples : 0);
        if (converted <= 0)
            return;
        int64_t at = next;
        // The tolerance is 480 frames, a hundredth of a second. With `next` at 10000, a frame
        // timed 10400 is appended at 10000, while one timed 12000 is placed at 12000 and leaves a
        // gap of 2000 frames. A time earlier than `next` does not move the frame back.
        if (decoded && decoded->best_effort_timestamp != AV_NOPTS_VALUE) {
            const AVStream *stream = input->format()->streams[index];
            const int64_t timed = av_rescale_q(
                decoded->best_effort_timestamp, stream->time_base, AVRational{1, AudioDecoder::kSampleRate});
            // The stream's own times win at its start and across gaps (empty edits); small jitter does not.
            if (at < 0 || timed > at + AudioDecoder::kSampleRate / 100)
                at = timed;
        }
        // A first frame without a time is taken to belong at the output position.
        if (at < 0)
            at = position;
        next = at + converted;
        if (samples.empty())
            start = std::max(start, position);
        // Silence up to the frame's place (an empty edit), then the frame past what is already held.
        if (at > end())
            samples.insert(samples.end(), size_t(at - end()) * AudioDecoder::kChannels, 0.0f);
        // The part of the frame that lies before the end of the buffer. Example: after a seek to
        // 60000 the buffer is empty and starts there; a frame of 1024 placed at 59500 skips 500
        // and adds the other 524, so the buffer ends at 60524, which is also `next`.
        const int64_t skip = std::max<int64_t>(end() - at, 0);
        for (int64_t i = skip * AudioDecoder::kChannels; i < int64_t(converted) * AudioDecoder::kChannels; ++i)
            samples.push_back(out[size_t(i)] * gain);
        drop(position);
    }

    void drop(int64_t position)
    {
        // The clamp keeps the count within what is held: a position before `start` drops nothing,
        // and one past end() empties the buffer and leaves `start` at the old end.
        const int64_t count = std::clamp<int64_t>(position - start, 0, end() - start);
        samples.erase(samples.begin(), samples.begin() + count * AudioDecoder::kChannels);
        start += count;
    }

    // Takes all frames the decoder has ready. Any error other than the end of the stream,
    // including the plain request for more input, just ends this round.
    void receive(int64_t position)
    {
        for (;;) {
            const int result = avcodec_receive_frame(codec, frame);
            if (result == AVERROR_EOF) {
                // The resampler's tail follows the last decoded frame, so it is fetched after the
                // decoder has reported its end.
                place(nullptr, position);
                ended = true;
                return;
            }
            if (result < 0)
                return;
            place(frame, position);
            av_frame_unref(frame);
        }
    }

    // Reads and decodes one packet of the stream.
    void pump(int64_t position)
    {
        if (demuxEnded) {
            ended = true;
            return;
        }
        for (;;) {
            const int result = av_read_frame(input->format(), packet);
            if (result < 0) {
                demuxEnded = true;
                // A null packet switches the decoder to draining, and receive() then gets the
                // frames it had held back. Any read error is handled as the end of the stream.
                avcodec_send_packet(codec, nullptr);
                receive(position);
                // Set here as well, in case draining stopped on an error before the end was
                // reported; otherwise the loop in read() would pump this stream once more.
                ended = true;
                return;
            }
            // Remembered now, because unreferencing the packet resets its stream index.
            const bool ours = packet->stream_index == index;
            if (ours)
                avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            if (ours) {
                receive(position);
                return;
            }
        }
    }

    void seek(double seconds, int64_t position)
    {
        AVFormatContext *format = input->format();
        const AVStream *stream = format->streams[index];
        // Seconds become microseconds and then stream units: 1.25 s is 1250000 and, in a time base
        // of 1/48000, 60000.
        const int64_t target = av_rescale_q(int64_t(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, stream->time_base);
        // Landing before the target is wanted: place() can cut frames that come too early but
        // cannot supply missing ones. If no such point is found, decoding restarts from the
        // beginning.
        if (av_seek_frame(format, index, target, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(format, index, 0, AVSEEK_FLAG_BACKWARD);
        // Flushing also ends the draining state, so a stream that was played to its end can decode
        // again.
        avcodec_flush_buffers(codec);
        // Initialising again discards the samples buffered from before the seek, which would
        // otherwise sound at the new place.
        swr_init(resampler);
        samples.clear();
        start = position;
        next = -1;
        demuxEnded = false;
        ended = false;
    }
};

// Takes over the input even when it fails. `out` is set on success alone; after a failure the
// half-built stream is freed on return.
bool openStream(
    std::unique_ptr<MovieInput> input, int index, float gain, std::unique_ptr<SoundStream> &out, QString &errorText)
{
    AVFormatContext *format = input->format();
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (int(i) != index)
            format->streams[i]->discard = AVDISCARD_ALL;
    const AVStream *stream = format->streams[index];
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        errorText = QStringLiteral("The movie has no sound that can be decoded.");
        return false;
    }
    auto s = std::make_unique<SoundStream>();
    s->input = std::move(input);
    s->index = index;
    s->gain = gain;
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (!s->packet || !s->frame) {
        errorText = QStringLiteral("Out of memory.");
        return false;
    }
    s->codec = avcodec_alloc_context3(decoder);
    if (!s->codec || avcodec_parameters_to_context(s->codec, stream->codecpar) < 0) {
        errorText = QStringLiteral("The sound decoder could not be opened.");
        return false;
    }
    // The decoder needs the unit of the packet times to correct them when it trims samples.
    s->codec->pkt_timebase = stream->time_base;
    if (avcodec_open2(s->codec, decoder, nullptr) < 0) {
        errorText = QStringLiteral("The sound decoder could not be opened.");
        return false;
    }
    AVChannelLayout outLayout = {};
    av_channel_layout_default(&outLayout, AudioDecoder::kChannels);
    AVChannelLayout inLayout = {};
    // The resampler needs a definite layout. A stream that states just a channel count gets the
    // usual layout for it (two become stereo), and one that states none is taken as mono.
    if (s->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || s->codec->ch_layout.nb_channels == 0)
        av_channel_layout_default(&inLayout, s->codec->ch_layout.nb_channels > 0 ? s->codec->ch_layout.nb_channels : 1);
    else
        av_channel_layout_copy(&inLayout, &s->codec->ch_layout);
    const int made = swr_alloc_set_opts2(&s->resampler,
                                         &outLayout,
                                         AV_SAMPLE_FMT_FLT,
                                         AudioDecoder::kSampleRate,
                                         &inLayout,
                                         s->codec->sample_fmt,
                                         s->codec->sample_rate,
                                         0,
                                         nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (made < 0 || swr_init(s->resampler) < 0) {
        errorText = QStringLiteral("The sound could not be converted.");
        return false;
    }
    out = std::move(s);
    return true;
}

} // namespace

struct AudioDecoder::State
{
    std::vector<std::unique_ptr<SoundStream>> streams;
    int64_t position = 0; // the next output frame
    QStringList problems;
};

AudioDecoder::AudioDecoder() = default;
AudioDecoder::~AudioDecoder() = default;

bool AudioDecoder::isOpen() const
{
    return m_state != nullptr;
}

QStringList AudioDecoder::problems() const
{
    return m_state ? m_state->problems : QStringList();
}

bool AudioDecoder::open(const QString &moviePath, QString &errorText)
{
    // The old state goes first, so a failed open leaves the decoder closed and not on the previous
    // movie.
    m_state.reset();
    MovieInput::Failure failure;
    std::unique_ptr<MovieInput> input = MovieInput::openFile(moviePath, failure);
    if (!input) {
        errorText = failure.readingStreams ? QStringLiteral("The file could not be read.")
                                           : QStringLiteral("The file could not be opened.");
        return false;
    }
    // FFmpeg ranks the sound streams by its own rules; the chosen one is played alone at gain 1.
    const int index = av_find_best_stream(input->format(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        errorText = QStringLiteral("The movie has no sound that can be decoded.");
        return false;
    }
    std::unique_ptr<SoundStream> stream;
    if (!openStream(std::move(input), index, 1.0f, stream, errorText))
        return false;
    auto state = std::make_unique<State>();
    state->streams.push_back(std::move(stream));
    m_state = std::move(state);
    return true;
}

bool AudioDecoder::open(const Movie &movie, QString &errorText)
{
    m_state.reset();
    // The volume of each enabled sound track, read now on the movie's thread.
    std::map<uint32_t, float> gains;
    for (const std::shared_ptr<Track> &track : movie.tracksOfMediaType(MediaType::sound))
        if (track->isEnabled())
            gains[track->trackID()] = float(track->volume());
    if (gains.empty()) {
        errorText = QStringLiteral("The movie has no enabled sound track.");
        return false;
    }
    std::vector<uint32_t> played;
    for (const auto &[trackID, gain] : gains)
        played.push_back(trackID);
    // The layout holds just the tracks to be played and is shared by all inputs opened below.
    std::shared_ptr<const MovieInputSource> source = MovieInputSource::make(movie, errorText, played);
    if (!source)
        return false;
    auto state = std::make_unique<State>();
    state->problems = source->problems();
    for (const auto &[trackID, gain] : gains) {
        MovieInput::Failure failure;
        // One input per track lets each demuxer read at its own pace, even where the tracks' data
        // lies far apart.
        std::unique_ptr<MovieInput> input = MovieInput::openSource(source, failure);
        if (!input) {
            errorText = failure.code == 0 ? failure.text
                                          : QStringLiteral("The movie could not be read (%1).").arg(failure.text);
            return false;
        }
        int index = -1;
        // Streams are matched by track ID and not by order, since a track can be missing from the
        // layout.
        for (unsigned i = 0; i < input->format()->nb_streams; ++i)
            if (input->format()->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO
                && uint32_t(input->format()->streams[i]->id) == trackID)
                index = int(i);
        if (index < 0)
            continue; // left out of the layout: its problem is listed already
        std::unique_ptr<SoundStream> stream;
        QString streamError;
        if (!openStream(std::move(input), index, gain, stream, streamError)) {
            // A track that cannot be decoded is noted and passed over; opening fails when no track
            // at all is left.
            state->problems << QStringLiteral("Sound track %1: %2").arg(trackID).arg(streamError);
            continue;
        }
        state->streams.push_back(std::move(stream));
    }
    if (state->streams.empty()) {
        errorText = state->problems.isEmpty() ? QStringLiteral("The movie has no sound that can be decoded.")
                                              : state->problems.join(QLatin1Char('\n'));
        return false;
    }
    m_state = std::move(state);
    return true;
}

bool AudioDecoder::seek(double seconds)
{
    if (!m_state)
        return false;
    // Times before the start count as zero. The position is rounded to a whole frame, so 1.25 s
    // gives 60000.
    seconds = std::max(0.0, seconds);
    m_state->position = int64_t(std::llround(seconds * kSampleRate));
    for (const auto &stream : m_state->streams)
        stream->seek(seconds, m_state->position);
    return true;
}

QByteArray AudioDecoder::read(int maxBytes)
{
    if (!m_state || maxBytes < kBytesPerFrame)
        return QByteArray();
    State &s = *m_state;
    // A rest smaller than a frame is left unused: 4099 bytes give 1024 frames.
    const int64_t wanted = maxBytes / kBytesPerFrame;
    // Every stream decodes until it holds the wanted frames or ends; one that ended is silent from then on.
    bool allEnded = true;
    int64_t held = 0;
    for (const auto &stream : s.streams) {
        while (!stream->ended && stream->end() < s.position + wanted)
            stream->pump(s.position);
        allEnded = allEnded && stream->ended;
        // The furthest any stream reaches past the position; it stays at zero when the streams
        // ended before it.
        held = std::max(held, stream->end() - s.position);
    }
    // While any stream still runs, the full amount is delivered and the missing parts stay zero.
    // At the end the read shrinks: with 4096 wanted and 1000 held it gives 1000, and the next read
    // is empty.
    const int64_t count = allEnded ? std::min(wanted, held) : wanted;
    if (count <= 0)
        return QByteArray();
    std::vector<float> mix(size_t(count) * kChannels, 0.0f);
    for (const auto &stream : s.streams) {
        // The overlap of this stream's buffer with the requested range; a track that starts later
        // leaves the beginning of the mix alone.
        const int64_t from = std::max(stream->start, s.position);
        const int64_t to = std::min(stream->end(), s.position + count);
        if (to <= from)
            continue;
        const float *in = stream->samples.data() + (from - stream->start) * kChannels;
        float *out = mix.data() + (from - s.position) * kChannels;
        for (int64_t i = 0; i < (to - from) * kChannels; ++i)
            out[i] += in[i];
    }
    QByteArray out(int(count * kBytesPerFrame), Qt::Uninitialized);
    auto *pcm = reinterpret_cast<int16_t *>(out.data());
    // Clipping waits until after the sum, so loud tracks can still cancel each other. A sum of 0.5
    // becomes 16384, and one of 1.5 becomes 49152 and is cut to 32767.
    for (size_t i = 0; i < mix.size(); ++i)
        pcm[i] = int16_t(av_clip_int16(int(lrintf(mix[i] * float(1 << 15)))));
    // The position moves first, so that drop() discards exactly the frames just delivered.
    s.position += count;
    for (const auto &stream : s.streams)
        stream->drop(s.position);
    return out;
}

} // namespace platform
