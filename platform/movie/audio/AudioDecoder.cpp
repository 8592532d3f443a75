#include "AudioDecoder.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platform {

struct AudioDecoder::State
{
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *resampler = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    int stream = -1;
    int64_t skipFrames = 0; // output frames before the asked time, dropped after a seek
    QByteArray pending;
    bool ended = false;

    ~State()
    {
        swr_free(&resampler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

AudioDecoder::AudioDecoder() = default;
AudioDecoder::~AudioDecoder() = default;

bool AudioDecoder::isOpen() const
{
    return m_state != nullptr;
}

bool AudioDecoder::open(const QString &moviePath, QString &errorText)
{
    m_state.reset();
    auto state = std::make_unique<State>();
    const QByteArray path = QFile::encodeName(moviePath);
    if (avformat_open_input(&state->format, path.constData(), nullptr, nullptr) < 0) {
        errorText = QStringLiteral("The file could not be opened.");
        return false;
    }
    if (avformat_find_stream_info(state->format, nullptr) < 0) {
        errorText = QStringLiteral("The file could not be read.");
        return false;
    }
    const AVCodec *decoder = nullptr;
    state->stream = av_find_best_stream(state->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (state->stream < 0 || !decoder) {
        errorText = QStringLiteral("The movie has no sound that can be decoded.");
        return false;
    }
    state->codec = avcodec_alloc_context3(decoder);
    if (!state->codec
        || avcodec_parameters_to_context(state->codec, state->format->streams[state->stream]->codecpar) < 0
        || avcodec_open2(state->codec, decoder, nullptr) < 0) {
        errorText = QStringLiteral("The sound decoder could not be opened.");
        return false;
    }
    AVChannelLayout outLayout = {};
    av_channel_layout_default(&outLayout, kChannels);
    AVChannelLayout inLayout = {};
    if (state->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || state->codec->ch_layout.nb_channels == 0)
        av_channel_layout_default(&inLayout,
                                  state->codec->ch_layout.nb_channels > 0 ? state->codec->ch_layout.nb_channels : 1);
    else
        av_channel_layout_copy(&inLayout, &state->codec->ch_layout);
    const int made = swr_alloc_set_opts2(&state->resampler,
                                         &outLayout,
                                         AV_SAMPLE_FMT_S16,
                                         kSampleRate,
                                         &inLayout,
                                         state->codec->sample_fmt,
                                         state->codec->sample_rate,
                                         0,
                                         nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (made < 0 || swr_init(state->resampler) < 0) {
        errorText = QStringLiteral("The sound could not be converted.");
        return false;
    }
    state->packet = av_packet_alloc();
    state->frame = av_frame_alloc();
    if (!state->packet || !state->frame) {
        errorText = QStringLiteral("Out of memory.");
        return false;
    }
    m_state = std::move(state);
    return true;
}

bool AudioDecoder::seek(double seconds)
{
    if (!m_state)
        return false;
    State &s = *m_state;
    const AVStream *stream = s.format->streams[s.stream];
    const int64_t target = av_rescale_q(int64_t(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, stream->time_base);
    if (av_seek_frame(s.format, s.stream, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(s.format, s.stream, 0, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(s.codec);
    swr_init(s.resampler);
    s.pending.clear();
    s.ended = false;
    // Negative until the first decoded frame tells where decoding resumed: -(asked frame) - 1.
    s.skipFrames = -int64_t(seconds * kSampleRate) - 1;
    return true;
}

QByteArray AudioDecoder::read(int maxBytes)
{
    if (!m_state || maxBytes < kBytesPerFrame)
        return QByteArray();
    State &s = *m_state;
    maxBytes -= maxBytes % kBytesPerFrame;
    while (s.pending.size() < maxBytes && !s.ended) {
        const int received = avcodec_receive_frame(s.codec, s.frame);
        if (received == 0) {
            const AVStream *stream = s.format->streams[s.stream];
            if (s.skipFrames < 0) {
                // First frame after a seek: drop what lies before the asked time.
                const int64_t wanted = -(s.skipFrames + 1);
                const int64_t pts
                    = s.frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : s.frame->best_effort_timestamp;
                const int64_t at = av_rescale_q(pts, stream->time_base, AVRational{1, kSampleRate});
                s.skipFrames = wanted > at ? wanted - at : 0;
            }
            const int capacity = swr_get_out_samples(s.resampler, s.frame->nb_samples);
            QByteArray out(capacity * kBytesPerFrame, Qt::Uninitialized);
            uint8_t *planes[1] = {reinterpret_cast<uint8_t *>(out.data())};
            const int converted = swr_convert(s.resampler,
                                              planes,
                                              capacity,
                                              const_cast<const uint8_t **>(s.frame->extended_data),
                                              s.frame->nb_samples);
            av_frame_unref(s.frame);
            if (converted <= 0)
                continue;
            out.truncate(converted * kBytesPerFrame);
            if (s.skipFrames > 0) {
                const int64_t drop = std::min<int64_t>(s.skipFrames, converted);
                out.remove(0, int(drop * kBytesPerFrame));
                s.skipFrames -= drop;
            }
            s.pending.append(out);
            continue;
        }
        if (received == AVERROR_EOF) {
            s.ended = true;
            break;
        }
        // The decoder wants more input.
        const int readResult = av_read_frame(s.format, s.packet);
        if (readResult < 0) {
            avcodec_send_packet(s.codec, nullptr); // drain
            if (readResult != AVERROR_EOF && readResult != AVERROR(EAGAIN))
                s.ended = true;
            continue;
        }
        if (s.packet->stream_index == s.stream)
            avcodec_send_packet(s.codec, s.packet);
        av_packet_unref(s.packet);
    }
    const QByteArray chunk = s.pending.left(maxBytes);
    s.pending.remove(0, chunk.size());
    return chunk;
}

} // namespace platform
