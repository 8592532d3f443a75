// The encoding side of the exporters: decodes the source movie's first video and sound streams (or, for a
// movie in memory that shows more than that, draws its composed picture and mixes its sound tracks),
// converts pictures (size, pixel format) and sound (rate, channels, sample format), re-times the pictures
// to the chosen frame rate and encodes them into a temporary file that is renamed into place when complete.
#include "MovieExporter.h"

#include "AudioDecoder.h"
#include "FileModes.h"
#include "Movie.h"
#include "MovieInput.h"
#include "MovieRenderer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace platform {

namespace {

// The buffer starts zeroed and has the size FFmpeg asks for; a code without a text of its own gets
// a generic one.
QString averror(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Deleters for unique_ptr. The FFmpeg calls want the pointer's address so that they can null it;
// here they null the by-value parameter, which does no harm because the unique_ptr gives up its
// own copy.
struct CodecContext
{
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct Frame
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct Packet
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct Swr
{
    void operator()(SwrContext *context) const { swr_free(&context); }
};
// This free function takes the plain pointer, unlike the ones above.
struct Fifo
{
    void operator()(AVAudioFifo *fifo) const { av_audio_fifo_free(fifo); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecContext>;
using FramePtr = std::unique_ptr<AVFrame, Frame>;
using PacketPtr = std::unique_ptr<AVPacket, Packet>;

// How the pictures are encoded.
struct VideoPlan
{
    const char *encoder = nullptr;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    const char *profile = nullptr; // the encoder's "profile" option
    bool qscale = false;           // quality-based when no data rate is given
    int qscaleValue = 0;
};

// Maps a settings key to an encoder setup. Movie codecs and image formats share the table: "mjpeg"
// and "jpeg" use the same encoder, but the still pictures get the lower scale value 2, which means
// finer quality than 3. An unknown key gives no plan, and openVideoEncoder() reports it.
std::optional<VideoPlan> videoPlan(const QString &codec)
{
    struct Entry
    {
        const char *key;
        VideoPlan plan;
    };
    static const Entry entries[] = {
        {"prores_proxy", {"prores_ks", AV_PIX_FMT_YUV422P10LE, "proxy", false, 0}},
        {"prores_lt", {"prores_ks", AV_PIX_FMT_YUV422P10LE, "lt", false, 0}},
        {"prores", {"prores_ks", AV_PIX_FMT_YUV422P10LE, "standard", false, 0}},
        {"prores_hq", {"prores_ks", AV_PIX_FMT_YUV422P10LE, "hq", false, 0}},
        {"prores_4444", {"prores_ks", AV_PIX_FMT_YUV444P10LE, "4444", false, 0}},
        {"dnxhr_lb", {"dnxhd", AV_PIX_FMT_YUV422P, "dnxhr_lb", false, 0}},
        {"dnxhr_sq", {"dnxhd", AV_PIX_FMT_YUV422P, "dnxhr_sq", false, 0}},
        {"dnxhr_hq", {"dnxhd", AV_PIX_FMT_YUV422P, "dnxhr_hq", false, 0}},
        {"h264", {"libx264", AV_PIX_FMT_YUV420P, nullptr, false, 0}},
        {"mpeg4", {"mpeg4", AV_PIX_FMT_YUV420P, nullptr, true, 3}},
        {"mjpeg", {"mjpeg", AV_PIX_FMT_YUVJ420P, nullptr, true, 3}},
        {"2vuy", {"rawvideo", AV_PIX_FMT_UYVY422, nullptr, false, 0}},
        {"v210", {"v210", AV_PIX_FMT_YUV422P10LE, nullptr, false, 0}},
        {"png", {"png", AV_PIX_FMT_RGB24, nullptr, false, 0}},
        {"jpeg", {"mjpeg", AV_PIX_FMT_YUVJ420P, nullptr, true, 2}},
        {"tiff", {"tiff", AV_PIX_FMT_RGB24, nullptr, false, 0}},
    };
    for (const Entry &entry : entries)
        if (codec == QLatin1String(entry.key))
            return entry.plan;
    return std::nullopt;
}

// AIFF stores its samples big-endian, the other containers used here little-endian. A null result
// means that no sound is wanted, which openSoundEncoder() does not treat as an error.
const char *soundEncoder(const QString &format, bool bigEndian)
{
    if (format == QLatin1String("pcm_s16"))
        return bigEndian ? "pcm_s16be" : "pcm_s16le";
    if (format == QLatin1String("pcm_s24"))
        return bigEndian ? "pcm_s24be" : "pcm_s24le";
    if (format == QLatin1String("aac"))
        return "aac";
    return nullptr;
}

// A chosen rate as an exact fraction: 29.97 and its kin are the NTSC rates (n × 1000/1001).
AVRational rateFraction(double rate)
{
    // 29.97 × 1.001 is 29.99997, close enough to 30 to become 30000/1001. 25 is whole and is kept
    // as 25/1; 12.5 gives 12.5125, which is near no whole number, and becomes 25/2. Taking 29.97
    // literally would drift slowly from the NTSC rate.
    const double ntsc = rate * 1.001;
    if (std::fabs(rate - std::round(rate)) > 1e-6 && std::fabs(ntsc - std::round(ntsc)) < 0.01)
        return AVRational{int(std::lround(ntsc)) * 1000, 1001};
    return av_d2q(rate, 1000000);
}

int swsColorspace(AVColorSpace space)
{
    switch (space) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    // Untagged pictures land here and get the library's default, the standard-definition matrix.
    default:
        return SWS_CS_DEFAULT;
    }
}

// The YUVJ formats are full range by definition, whatever the frame's tag says; for the other
// formats the tag decides.
bool isFullRange(const AVFrame &frame)
{
    switch (AVPixelFormat(frame.format)) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
        return true;
    default:
        return frame.color_range == AVCOL_RANGE_JPEG;
    }
}

// What an export of a movie in memory shows when it is more than one track's frames as they are: the
// picture composed as the player draws it (every enabled video track through its matrix, by layer), the
// enabled sound tracks mixed, each by its volume. Opened on the thread that holds the movie.
struct Composition
{
    std::unique_ptr<MovieRenderer> picture; // null: the movie has no picture
    std::unique_ptr<AudioDecoder> sound;    // null: the movie has no sound
    double durationSeconds = 0.0;
};

class Exporter
{
public:
    Exporter(const ExporterDescription &description,
             const QVariantMap &settings,
             const MovieExporters::ShouldContinue &go,
             std::unique_ptr<Composition> composition)
        : m_description(description)
        , m_settings(settings)
        , m_shouldContinue(go)
        , m_composition(std::move(composition))
    {}

    // The sound of a single track, scaled by its volume.
    void setSoundVolume(double volume) { m_soundVolume = volume; }

    // Cleans up after an export that stopped early as well. run() closes the file through
    // avio_closep, which nulls the pointer, so the file is not closed twice. Formats flagged
    // AVFMT_NOFILE manage their own files and have none to close here.
    ~Exporter()
    {
        if (m_output) {
            if (m_output->pb && !(m_output->oformat->flags & AVFMT_NOFILE))
                avio_closep(&m_output->pb);
            avformat_free_context(m_output);
        }
        if (m_sws)
            sws_freeContext(m_sws);
    }

    // Exports what the input shows. A movie's input uses its first enabled video and sound tracks.
    ExportResult run(std::unique_ptr<MovieInput> input, const QString &destinationPath);

private:
    // Keeps the first message, which lies nearest the cause, when callers further up fail in turn.
    // It returns false so that a step can report and leave in one statement.
    bool fail(const QString &text)
    {
        if (m_errorText.isEmpty())
            m_errorText = text;
        return false;
    }
    bool openInput(std::unique_ptr<MovieInput> input);
    bool openVideoEncoder();
    bool openSoundEncoder();
    bool openOutput(const QString &outputPath);
    bool report(double seconds);
    bool handleVideoFrame(AVFrame *frame);
    SwsContext *scalerFor(const AVFrame &source);
    bool emitHeldFrame();
    bool handleSoundFrame(AVFrame *frame);
    bool encodeSound(bool flush);
    bool drain(AVCodecContext *encoder, AVStream *stream);
    bool decodePacket(AVCodecContext *decoder, const AVPacket *packet, bool video);
    bool finishVideo();
    // For a composed export the composition decides. m_videoIndex may still be set then, because
    // the rate and the colour tags are read from that stream.
    bool hasVideo() const { return m_composition ? m_composition->picture != nullptr : m_videoIndex >= 0; }
    bool hasSound() const { return m_composition ? m_composition->sound != nullptr : m_soundIndex >= 0; }
    bool runComposition();
    bool mixSoundUntil(double seconds);

    ExporterDescription m_description;
    QVariantMap m_settings;
    MovieExporters::ShouldContinue m_shouldContinue;
    std::unique_ptr<Composition> m_composition;
    // Counted at the mixer's 48 kHz, whereas m_samplesWritten counts at the encoder's rate.
    int64_t m_samplesMixed = 0;
    double m_soundVolume = 1.0;
    QString m_errorText;
    // Kept apart from the error text: a cancelled export also makes the steps return false, but it
    // is reported with its own status.
    bool m_cancelled = false;

    std::unique_ptr<MovieInput> m_source;
    AVFormatContext *m_inputFormat = nullptr;
    int m_videoIndex = -1;
    int m_soundIndex = -1;
    CodecPtr m_videoDecoder;
    CodecPtr m_soundDecoder;
    // The input's own start time, taken off the frame times so that the output begins at zero.
    double m_originSeconds = 0.0;
    double m_durationSeconds = 0.0;

    AVFormatContext *m_output = nullptr;
    CodecPtr m_videoEncoder;
    CodecPtr m_soundEncoder;
    AVStream *m_videoStream = nullptr;
    AVStream *m_soundStream = nullptr;

    // Pictures: the frame shown now, the next output frame's number, the output rate.
    FramePtr m_held;
    double m_heldSeconds = -1.0;
    // How long one source picture lasts; it stands in for a missing time and gives the last
    // picture its length.
    double m_sourceFrameSeconds = 0.0;
    int64_t m_nextFrame = 0;
    AVRational m_frameRate{0, 1};
    SwsContext *m_sws = nullptr;
    // What the present scaler was built for. A change in any of these values means building a new
    // one.
    struct ScalerKey
    {
        int width = 0;
        int height = 0;
        int format = -1;
        int colorKey = -1;
        bool operator==(const ScalerKey &) const = default;
    } m_swsKey;
    FramePtr m_scaled;
    int64_t m_framesWritten = 0;

    // Sound.
    std::unique_ptr<SwrContext, Swr> m_swr;
    std::unique_ptr<AVAudioFifo, Fifo> m_fifo;
    int64_t m_samplesWritten = 0;
    // Frames handed to the sound encoder have this size, apart from a shorter last one.
    int m_soundFrameSize = 1024;

    QElapsedTimer m_reportTimer;
    double m_reportedFraction = -1.0;
};

bool Exporter::openInput(std::unique_ptr<MovieInput> source)
{
    m_source = std::move(source);
    AVFormatContext *input = m_source->format();
    m_inputFormat = input;
    if (m_source->isFile()) {
        // A file has no enabled tracks to go by here, so FFmpeg picks the best stream of each
        // kind.
        m_videoIndex = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        m_soundIndex = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    } else {
        // What the movie plays: its first enabled video and sound tracks.
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream *stream = input->streams[i];
            // The default flag marks the streams to be considered; the first of each kind wins.
            if (!(stream->disposition & AV_DISPOSITION_DEFAULT))
                continue;
            if (m_videoIndex < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
                && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
                m_videoIndex = int(i);
            if (m_soundIndex < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                m_soundIndex = int(i);
        }
    }
    // Cover art is a single still stored as a video stream. The choice for a file can fall on it,
    // and a sound file with a cover would then be exported as a movie of one picture.
    if (m_videoIndex >= 0 && (input->streams[m_videoIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        m_videoIndex = -1;
    // Both values are in microseconds: a start time of 1500000 is 1.5 s. An unknown duration
    // becomes 0, and report() then shows no progress.
    m_originSeconds = input->start_time == AV_NOPTS_VALUE ? 0.0 : double(input->start_time) / AV_TIME_BASE;
    m_durationSeconds = input->duration > 0 ? double(input->duration) / AV_TIME_BASE : 0.0;

    const auto openDecoder = [this, input](int index, CodecPtr &decoder) {
        const AVCodecParameters *parameters = input->streams[index]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec)
            return fail(QStringLiteral("The movie's %1 cannot be decoded.")
                            .arg(parameters->codec_type == AVMEDIA_TYPE_VIDEO ? QStringLiteral("video")
                                                                              : QStringLiteral("sound")));
        decoder.reset(avcodec_alloc_context3(codec));
        avcodec_parameters_to_context(decoder.get(), parameters);
        decoder->pkt_timebase = input->streams[index]->time_base;
        // Zero lets FFmpeg choose the number of threads.
        decoder->thread_count = 0;
        const int opened = avcodec_open2(decoder.get(), codec, nullptr);
        if (opened < 0)
            return fail(QStringLiteral("The movie could not be decoded: %1").arg(averror(opened)));
        return true;
    };
    // No decoders are opened in this case, so the composed path must not touch m_videoDecoder or
    // m_soundDecoder. The stream indexes found above are kept for the rate and the colour tags.
    if (m_composition) {
        // The composed picture and the mixed sound are drawn and decoded by the composition.
        if (m_composition->durationSeconds > 0)
            m_durationSeconds = m_composition->durationSeconds;
        return true;
    }
    if (m_videoIndex >= 0 && !openDecoder(m_videoIndex, m_videoDecoder))
        return false;
    if (m_soundIndex >= 0 && !openDecoder(m_soundIndex, m_soundDecoder))
        return false;
    return true;
}

bool Exporter::openVideoEncoder()
{
    const bool sequence = m_description.writesFolder;
    // Image sequences and movies keep their format under different settings keys, but both are
    // looked up in the same table.
    const QString codecKey
        = m_settings.value(sequence ? QStringLiteral("imageFormat") : QStringLiteral("videoCodec")).toString();
    const std::optional<VideoPlan> plan = videoPlan(codecKey);
    if (!plan)
        return fail(QStringLiteral("Unknown video format \"%1\".").arg(codecKey));
    const AVCodec *codec = avcodec_find_encoder_by_name(plan->encoder);
    if (!codec)
        return fail(QStringLiteral("The video format \"%1\" is not available.").arg(codecKey));
    // The composed picture keeps the rate of the first enabled video track.
    AVStream *source = m_videoIndex >= 0 ? m_inputFormat->streams[m_videoIndex] : nullptr;
    const AVRational sourceRate = source ? av_guess_frame_rate(m_inputFormat, source, nullptr) : AVRational{0, 1};
    const double rate = m_settings.value(QStringLiteral("frameRate")).toDouble();
    // The chosen rate comes first, then the source's own, then 30 when neither is usable.
    m_frameRate = rate > 0 ? rateFraction(rate) : sourceRate;
    if (m_frameRate.num <= 0 || m_frameRate.den <= 0)
        m_frameRate = AVRational{30, 1};
    // Taken from the source's rate and not from the chosen one: at 24 pictures per second the last
    // picture lasts 1/24 s, even when the export runs at 30.
    m_sourceFrameSeconds = sourceRate.num > 0 ? av_q2d(av_inv_q(sourceRate)) : av_q2d(av_inv_q(m_frameRate));

    // What the pictures come as: the decoder's frames, or the composition's RGB pictures (converted from
    // the tracks with the HD matrix) at the movie's size, made even for the 4:2:x encoders.
    int sourceWidth = 0;
    int sourceHeight = 0;
    AVRational sourceAspect{1, 1};
    AVPixelFormat sourceFormat = AV_PIX_FMT_RGB32;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    if (m_composition) {
        const QSize natural = m_composition->picture->naturalSize();
        // Rounds up to an even number: 719 becomes 720, and 720 stays. runComposition() draws at
        // the same rounded size.
        sourceWidth = (natural.width() + 1) & ~1;
        sourceHeight = (natural.height() + 1) & ~1;
        // Tagged as the first track is: its pictures come back to the values they were decoded from.
        if (source) {
            primaries = source->codecpar->color_primaries;
            transfer = source->codecpar->color_trc;
            space = source->codecpar->color_space;
        }
    } else {
        sourceWidth = m_videoDecoder->width;
        sourceHeight = m_videoDecoder->height;
        sourceAspect = m_videoDecoder->sample_aspect_ratio;
        sourceFormat = m_videoDecoder->pix_fmt;
        primaries = m_videoDecoder->color_primaries;
        transfer = m_videoDecoder->color_trc;
        space = m_videoDecoder->colorspace;
    }

    const int width = m_settings.value(QStringLiteral("width")).toInt();
    const int height = m_settings.value(QStringLiteral("height")).toInt();
    m_videoEncoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext *encoder = m_videoEncoder.get();
    // Width and height fall back separately, so a settings map with a width alone keeps the
    // source's height.
    encoder->width = width > 0 ? width : sourceWidth;
    encoder->height = height > 0 ? height : sourceHeight;
    encoder->pix_fmt = plan->pixelFormat;
    // Uncompressed 10-bit takes 8-bit pictures as they are: each code value moves up two bits exactly
    // (16 to 64, 235 to 940), where a 10-bit conversion first would stretch them and cost a pass.
    if (codecKey == QLatin1String("v210")) {
        const AVPixFmtDescriptor *format = av_pix_fmt_desc_get(sourceFormat);
        if (format && !(format->flags & AV_PIX_FMT_FLAG_RGB) && format->comp[0].depth <= 8)
            encoder->pix_fmt = AV_PIX_FMT_YUV422P;
    }
    // One tick is one output picture, so emitHeldFrame() can use the picture's number as its time.
    encoder->time_base = av_inv_q(m_frameRate);
    encoder->framerate = m_frameRate;
    // A chosen size is meant in square pixels. Without one the pixels are not reshaped, and the
    // source's aspect has to go with them.
    encoder->sample_aspect_ratio = width > 0 || height > 0 ? AVRational{1, 1} : sourceAspect;
    encoder->thread_count = 0;
    // RGB stills have no YUV matrix to describe, so the source's colour tags are not passed on to
    // them.
    if (plan->pixelFormat != AV_PIX_FMT_RGB24) {
        encoder->color_primaries = primaries;
        encoder->color_trc = transfer;
        encoder->colorspace = space;
    }
    if (plan->pixelFormat == AV_PIX_FMT_YUVJ420P)
        encoder->color_range = AVCOL_RANGE_JPEG;
    const int bitRateKbps = m_settings.value(QStringLiteral("videoBitRate")).toInt();
    // A data rate given for a movie beats the fixed quality. Sequences ignore it, since their
    // pictures stand alone.
    if (bitRateKbps > 0 && !sequence) {
        encoder->bit_rate = int64_t(bitRateKbps) * 1000;
    } else if (plan->qscale) {
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        // FFmpeg expects the quality in lambda units of 118 per step, so a scale value of 3
        // becomes 354.
        encoder->global_quality = FF_QP2LAMBDA * plan->qscaleValue;
    }
    if (codecKey == QLatin1String("2vuy"))
        encoder->codec_tag = MKTAG('2', 'v', 'u', 'y');
    // The flag has to be set before the encoder is opened: containers of this kind keep the
    // codec's setup data in the file header, and not in the packets.
    if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (plan->profile)
        av_opt_set(encoder->priv_data, "profile", plan->profile, 0);
    const int code = avcodec_open2(encoder, codec, nullptr);
    if (code < 0)
        return fail(QStringLiteral("The video encoder could not be set up for %1×%2: %3")
                        .arg(encoder->width)
                        .arg(encoder->height)
                        .arg(averror(code)));
    // The stream comes after the opening because the encoder's setup data, which is copied into
    // it, exists from then on.
    m_videoStream = avformat_new_stream(m_output, nullptr);
    avcodec_parameters_from_context(m_videoStream->codecpar, encoder);
    // This is just a request; the muxer may pick another unit when it writes the header, which is
    // why drain() converts the packet times.
    m_videoStream->time_base = encoder->time_base;
    m_videoStream->avg_frame_rate = m_frameRate;
    m_videoStream->r_frame_rate = m_frameRate;
    // An empty shell; emitHeldFrame() gives it a picture buffer on first use.
    m_scaled.reset(av_frame_alloc());
    return true;
}

bool Exporter::openSoundEncoder()
{
    const bool aiff = m_description.extension == QLatin1String("aif");
    QString format = m_settings.value(QStringLiteral("soundFormat")).toString();
    // WAV and AIFF offer a sample size in place of a codec, so any sound format in the settings is
    // overridden: 24 gives 24-bit PCM, and any other value gives 16-bit.
    if (m_description.extension == QLatin1String("wav") || aiff)
        format = m_settings.value(QStringLiteral("sampleSize")).toInt() == 24 ? QStringLiteral("pcm_s24")
                                                                              : QStringLiteral("pcm_s16");
    const char *name = soundEncoder(format, aiff);
    // m_soundEncoder stays null here, and openOutput() goes by that to leave the sound out.
    if (!name)
        return true; // no sound wanted
    const AVCodec *codec = avcodec_find_encoder_by_name(name);
    if (!codec)
        return fail(QStringLiteral("The sound format \"%1\" is not available.").arg(format));
    m_soundEncoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext *encoder = m_soundEncoder.get();
    const int rate = m_settings.value(QStringLiteral("sampleRate")).toInt();
    const int channels = m_settings.value(QStringLiteral("channels")).toInt();
    // What the sound comes as: the decoder's, or the mix's interleaved 16-bit samples.
    AVChannelLayout sourceLayout{};
    AVSampleFormat sourceFormat = AV_SAMPLE_FMT_S16;
    int sourceRate = AudioDecoder::kSampleRate;
    // A composition has no sound decoder to ask; its format is fixed by AudioDecoder.
    if (m_composition) {
        av_channel_layout_default(&sourceLayout, AudioDecoder::kChannels);
    } else {
        av_channel_layout_copy(&sourceLayout, &m_soundDecoder->ch_layout);
        sourceFormat = m_soundDecoder->sample_fmt;
        sourceRate = m_soundDecoder->sample_rate;
    }
    encoder->sample_rate = rate > 0 ? rate : sourceRate;
    // A chosen channel count gets its usual layout. Otherwise the source's layout is kept, unless
    // that states a mere count, which an encoder cannot use as a layout.
    if (channels > 0)
        av_channel_layout_default(&encoder->ch_layout, channels);
    else if (sourceLayout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&encoder->ch_layout, sourceLayout.nb_channels);
    else
        av_channel_layout_copy(&encoder->ch_layout, &sourceLayout);
    // The first format the encoder lists is used, and the resampler below converts to it.
    encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    encoder->time_base = AVRational{1, encoder->sample_rate};
    // The setting is in kilobits, so the default of 128 becomes 128000 bits per second.
    if (format == QLatin1String("aac"))
        encoder->bit_rate = int64_t(m_settings.value(QStringLiteral("soundBitRate"), 128).toInt()) * 1000;
    if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int code = avcodec_open2(encoder, codec, nullptr);
    if (code < 0) {
        av_channel_layout_uninit(&sourceLayout);
        return fail(QStringLiteral("The sound encoder could not be set up: %1").arg(averror(code)));
    }
    m_soundStream = avformat_new_stream(m_output, nullptr);
    avcodec_parameters_from_context(m_soundStream->codecpar, encoder);
    m_soundStream->time_base = encoder->time_base;
    // PCM encoders report a frame size of 0 because they take any number of samples; 1024 then
    // serves as the block size.
    m_soundFrameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;

    SwrContext *swr = nullptr;
    code = swr_alloc_set_opts2(&swr,
                               &encoder->ch_layout,
                               encoder->sample_fmt,
                               encoder->sample_rate,
                               &sourceLayout,
                               sourceFormat,
                               sourceRate,
                               0,
                               nullptr);
    av_channel_layout_uninit(&sourceLayout);
    m_swr.reset(swr);
    // The option takes effect at swr_init(), so it must be set before that call. A composed export
    // leaves the volume at 1, because its mixer has scaled the tracks already.
    if (code >= 0 && m_soundVolume != 1.0)
        code = av_opt_set_double(swr, "rematrix_volume", m_soundVolume, 0);
    if (code < 0 || swr_init(swr) < 0)
        return fail(QStringLiteral("The sound could not be converted."));
    // Decoded frames and encoder frames differ in length, and this queue evens them out. It grows
    // when more is written than it was made for.
    m_fifo.reset(av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels, m_soundFrameSize));
    return true;
}

// Sets up the encoders before the header is written, since the header describes their streams.
// openInput() must have run: the choices here depend on the stream indexes or the composition.
bool Exporter::openOutput(const QString &outputPath)
{
    // The format is named outright because the output path can be a temporary name with a random
    // ending, from which FFmpeg could not tell it.
    const char *formatName = "mov";
    const QString extension = m_description.extension;
    if (m_description.writesFolder)
        formatName = "image2";
    else if (extension == QLatin1String("mp4"))
        formatName = "mp4";
    else if (extension == QLatin1String("wav"))
        formatName = "wav";
    else if (extension == QLatin1String("aif"))
        formatName = "aiff";
    const int code
        = avformat_alloc_output_context2(&m_output, nullptr, formatName, QFile::encodeName(outputPath).constData());
    if (code < 0 || !m_output)
        return fail(QStringLiteral("The file could not be created: %1").arg(averror(code)));
    const bool wantsVideo = extension != QLatin1String("wav") && extension != QLatin1String("aif");
    const bool wantsSound = !m_description.writesFolder;
    if (wantsVideo) {
        if (!hasVideo())
            return fail(QStringLiteral("The movie has no video to export."));
        if (!openVideoEncoder())
            return false;
    } else {
        // With no index, run() passes over the video packets, and handleSoundFrame() knows that it
        // has to report the progress.
        m_videoIndex = -1;
    }
    if (wantsSound && hasSound()) {
        if (!openSoundEncoder())
            return false;
    }
    // A sound-only export without an encoder would write an empty file; for a movie, missing sound
    // is acceptable.
    if (!wantsVideo && !m_soundEncoder)
        return fail(QStringLiteral("The movie has no sound to export."));
    // Sound that is not wanted must not reach handleSoundFrame(), which needs the encoder.
    if (!m_soundEncoder)
        m_soundIndex = -1;
    // The image sequence format opens a file per picture by itself.
    if (!(m_output->oformat->flags & AVFMT_NOFILE)) {
        const int opened = avio_open(&m_output->pb, QFile::encodeName(outputPath).constData(), AVIO_FLAG_WRITE);
        if (opened < 0)
            return fail(QStringLiteral("The file could not be created: %1").arg(averror(opened)));
    }
    const int written = avformat_write_header(m_output, nullptr);
    if (written < 0)
        return fail(QStringLiteral("The file could not be written: %1").arg(averror(written)));
    return true;
}

bool Exporter::report(double seconds)
{
    if (!m_shouldContinue)
        return true;
    const double fraction = m_durationSeconds > 0 ? std::clamp(seconds / m_durationSeconds, 0.0, 1.0) : 0.0;
    // Skips the callback while progress has grown by less than half a percent and less than 100 ms
    // have passed. From 0.500 to 0.503 after 40 ms nothing is reported; after 120 ms it is. A
    // skipped call returns true, so a wish to stop is noticed at the next real report. The first
    // call always goes through because the timer has not started.
    if (m_reportTimer.isValid() && fraction - m_reportedFraction < 0.005 && m_reportTimer.elapsed() < 100)
        return true;
    m_reportTimer.restart();
    m_reportedFraction = fraction;
    if (!m_shouldContinue(fraction)) {
        // No message is set here: false together with this flag tells run() that the user stopped
        // the export.
        m_cancelled = true;
        return false;
    }
    return true;
}

// Writes out all packets the encoder has ready. Called after each frame sent, so finished packets
// do not pile up until the encoder refuses input. After a null frame it runs to the encoder's end.
bool Exporter::drain(AVCodecContext *encoder, AVStream *stream)
{
    PacketPtr packet(av_packet_alloc());
    for (;;) {
        const int code = avcodec_receive_packet(encoder, packet.get());
        // Both mean that there is nothing more to fetch now: the encoder waits for another frame,
        // or it has been emptied.
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return true;
        if (code < 0)
            return fail(QStringLiteral("Encoding failed: %1").arg(averror(code)));
        // Example: picture 10 at 25 per second has time 10 in units of 1/25, and becomes 6000 if
        // the muxer settled on 1/15000.
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, so the loop can use
        // it again.
        const int written = av_interleaved_write_frame(m_output, packet.get());
        if (written < 0)
            return fail(QStringLiteral("The file could not be written: %1").arg(averror(written)));
    }
}

// The converter from the source's pictures to the encoder's, set up again when the pictures change. Big
// pictures are converted in slices side by side, so that converting keeps up with the encoders' threads.
SwsContext *Exporter::scalerFor(const AVFrame &source)
{
    const AVCodecContext *encoder = m_videoEncoder.get();
    const bool fullRange = isFullRange(source);
    // The last field packs matrix and range into one number: full-range BT.709, matrix 1, gives 3,
    // and the limited form gives 2. Two sources that differ in range alone thus get different
    // scalers.
    const ScalerKey key{
        source.width, source.height, source.format, swsColorspace(source.colorspace) * 2 + (fullRange ? 1 : 0)};
    if (m_sws && key == m_swsKey)
        return m_sws;
    // If building the new scaler fails, m_sws ends up null, so an old key cannot match by mistake
    // on the next call.
    if (m_sws)
        sws_freeContext(m_sws);
    m_sws = sws_alloc_context();
    if (!m_sws)
        return nullptr;
    av_opt_set_int(m_sws, "srcw", source.width, 0);
    av_opt_set_int(m_sws, "srch", source.height, 0);
    av_opt_set_int(m_sws, "src_format", source.format, 0);
    av_opt_set_int(m_sws, "dstw", encoder->width, 0);
    av_opt_set_int(m_sws, "dsth", encoder->height, 0);
    av_opt_set_int(m_sws, "dst_format", encoder->pix_fmt, 0);
    av_opt_set_int(m_sws, "sws_flags", SWS_BICUBIC, 0);
    // The limit is 76800 pixels. From there on the library picks its number of threads (0);
    // smaller pictures stay on one, where splitting would gain little.
    const bool big = int64_t(source.width) * source.height >= 320 * 240;
    av_opt_set_int(m_sws, "threads", big ? 0 : 1, 0);
    if (sws_init_context(m_sws, nullptr, nullptr) < 0) {
        sws_freeContext(m_sws);
        m_sws = nullptr;
        return nullptr;
    }
    // Composed pictures were made RGB with the HD matrix, whatever the tracks' tags: they go back by it.
    const int targetSpace = m_composition ? SWS_CS_ITU709 : swsColorspace(encoder->colorspace);
    // Source matrix and range come first, then those of the target. The last three values leave
    // brightness, contrast and saturation unchanged; 1 << 16 stands for 1.0.
    sws_setColorspaceDetails(m_sws,
                             sws_getCoefficients(swsColorspace(source.colorspace)),
                             fullRange ? 1 : 0,
                             sws_getCoefficients(targetSpace),
                             encoder->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                             0,
                             1 << 16,
                             1 << 16);
    m_swsKey = key;
    return m_sws;
}

// Converts the held picture and encodes it as the next output picture. The picture stays held, so
// calling this again repeats it, which is how a slow source fills a faster output rate.
bool Exporter::emitHeldFrame()
{
    AVCodecContext *encoder = m_videoEncoder.get();
    const AVFrame &source = *m_held;
    if (!scalerFor(source))
        return fail(QStringLiteral("The pictures could not be converted."));
    // A buffer the encoder still holds is left to it; a free one is used again.
    AVFrame *frame = m_scaled.get();
    if (!frame->buf[0] || !av_frame_is_writable(frame)) {
        av_frame_unref(frame);
        frame->format = encoder->pix_fmt;
        frame->width = encoder->width;
        frame->height = encoder->height;
        if (av_frame_get_buffer(frame, 0) < 0)
            return fail(QStringLiteral("Out of memory."));
    }
    // Through the frame interface: only it converts in slices side by side.
    const int scaled = sws_scale_frame(m_sws, frame, &source);
    if (scaled < 0)
        return fail(QStringLiteral("The pictures could not be converted: %1").arg(averror(scaled)));
    // Counting up here keeps the output times evenly spaced, whatever the source's times were.
    frame->pts = m_nextFrame++;
    frame->color_range = encoder->color_range;
    const int code = avcodec_send_frame(encoder, frame);
    if (code < 0)
        return fail(QStringLiteral("Encoding failed: %1").arg(averror(code)));
    ++m_framesWritten;
    return drain(encoder, m_videoStream);
}

// Re-times by holding one picture back until the next one's time is known. From 24 to 30 per
// second: when the picture at 0.0417 s arrives, outputs 0 (0 s) and 1 (0.0333 s) show the first
// one. From 60 to 30: the picture at 0.0167 s is replaced before output 1 is due at 0.0333 s, and
// is never shown.
bool Exporter::handleVideoFrame(AVFrame *frame)
{
    const AVRational timeBase = m_inputFormat->streams[m_videoIndex]->time_base;
    const int64_t pts = frame->best_effort_timestamp;
    // A picture without a time is taken to follow the held one by one source picture.
    const double seconds = pts == AV_NOPTS_VALUE ? m_heldSeconds + m_sourceFrameSeconds
                                                 : double(pts) * av_q2d(timeBase) - m_originSeconds;
    // Every output frame before this frame's time shows the frame held until now.
    const double outputFrameSeconds = av_q2d(av_inv_q(m_frameRate));
    // The small margin keeps rounding from emitting an output picture that falls on the new
    // picture's own time. Output starts at number 0, so a first picture that comes late also fills
    // the time before it.
    while (m_held && double(m_nextFrame) * outputFrameSeconds < seconds - 1e-6) {
        if (!emitHeldFrame())
            return false;
    }
    if (!m_held)
        m_held.reset(av_frame_alloc());
    av_frame_unref(m_held.get());
    // This shares the pixels and does not copy them; the reference stays valid after
    // decodePacket() releases its own.
    av_frame_ref(m_held.get(), frame);
    m_heldSeconds = seconds;
    return report(seconds);
}

// Shows the last picture for its length, then empties the encoder. It has to run after the decoder
// is drained, because draining can still deliver pictures.
bool Exporter::finishVideo()
{
    // Nothing held means that not one picture was decoded, so there is nothing to repeat either.
    if (!m_held)
        return fail(QStringLiteral("The movie's video could not be decoded."));
    const double endSeconds = m_heldSeconds + m_sourceFrameSeconds;
    const double outputFrameSeconds = av_q2d(av_inv_q(m_frameRate));
    // With the last picture at 1.96 s and 25 per second the end is 2.0 s: output 49 is still
    // written, output 50 is not. The second condition makes sure that even a very short movie
    // gives one picture.
    while (double(m_nextFrame) * outputFrameSeconds < endSeconds - 1e-6 || m_framesWritten == 0) {
        if (!emitHeldFrame())
            return false;
    }
    const int code = avcodec_send_frame(m_videoEncoder.get(), nullptr);
    if (code < 0)
        return fail(QStringLiteral("Encoding failed: %1").arg(averror(code)));
    return drain(m_videoEncoder.get(), m_videoStream);
}

// Encodes the queued sound in blocks of the encoder's size. With 5000 samples queued and blocks of
// 1024, four go out and 904 wait for more. A flush sends the rest as a shorter last block, so it
// has to come once, at the very end.
bool Exporter::encodeSound(bool flush)
{
    AVCodecContext *encoder = m_soundEncoder.get();
    while (av_audio_fifo_size(m_fifo.get()) >= m_soundFrameSize || (flush && av_audio_fifo_size(m_fifo.get()) > 0)) {
        const int count = std::min(av_audio_fifo_size(m_fifo.get()), m_soundFrameSize);
        FramePtr frame(av_frame_alloc());
        frame->nb_samples = count;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            return fail(QStringLiteral("Out of memory."));
        av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void **>(frame->data), count);
        // The encoder's time base is one sample, so the running count is the block's time.
        frame->pts = m_samplesWritten;
        m_samplesWritten += count;
        const int code = avcodec_send_frame(encoder, frame.get());
        if (code < 0)
            return fail(QStringLiteral("Encoding failed: %1").arg(averror(code)));
        if (!drain(encoder, m_soundStream))
            return false;
    }
    if (flush) {
        // The null frame ends the encoder's input, and drain() then collects what it had held
        // back.
        const int code = avcodec_send_frame(encoder, nullptr);
        if (code < 0)
            return fail(QStringLiteral("Encoding failed: %1").arg(averror(code)));
        return drain(encoder, m_soundStream);
    }
    return true;
}

// Converts decoded or mixed sound into the encoder's format and queues it. A null frame marks the
// end: it fetches the resampler's remainder and makes encodeSound() flush.
bool Exporter::handleSoundFrame(AVFrame *frame)
{
    AVCodecContext *encoder = m_soundEncoder.get();
    const int capacity = swr_get_out_samples(m_swr.get(), frame ? frame->nb_samples : 0);
    if (capacity > 0) {
        uint8_t **samples = nullptr;
        // Allocates as many planes as the format needs, since an encoder's format can keep the
        // channels apart.
        if (av_samples_alloc_array_and_samples(
                &samples, nullptr, encoder->ch_layout.nb_channels, capacity, encoder->sample_fmt, 0)
            < 0)
            return fail(QStringLiteral("Out of memory."));
        const int converted = swr_convert(m_swr.get(),
                                          samples,
                                          capacity,
                                          frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr,
                                          frame ? frame->nb_samples : 0);
        if (converted > 0)
            av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void **>(samples), converted);
        // The samples of all planes lie in one block, freed first; then goes the array of pointers
        // to them. Both happen before the error check, so a failed conversion leaks nothing.
        av_freep(&samples[0]);
        av_freep(&samples);
        if (converted < 0)
            return fail(QStringLiteral("The sound could not be converted."));
    }
    if (!encodeSound(frame == nullptr))
        return false;
    // Progress comes from the sound only when there are no pictures to give it; runComposition()
    // reports by itself.
    if (m_videoIndex < 0 && frame && !m_composition) {
        const int64_t pts = frame->best_effort_timestamp;
        const AVRational timeBase = m_inputFormat->streams[m_soundIndex]->time_base;
        return report(pts == AV_NOPTS_VALUE ? double(m_samplesWritten) / encoder->sample_rate
                                            : double(pts) * av_q2d(timeBase) - m_originSeconds);
    }
    return true;
}

// Sends one packet and hands on all frames that come of it. A null packet drains the decoder and
// must be the last one. As the decoder is emptied each time, it has room for the next packet.
bool Exporter::decodePacket(AVCodecContext *decoder, const AVPacket *packet, bool video)
{
    int code = avcodec_send_packet(decoder, packet);
    // Being told that the decoder has already ended is no failure; any other refusal stops the
    // export.
    if (code < 0 && code != AVERROR_EOF)
        return fail(QStringLiteral("The movie could not be decoded: %1").arg(averror(code)));
    FramePtr frame(av_frame_alloc());
    for (;;) {
        code = avcodec_receive_frame(decoder, frame.get());
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return true;
        if (code < 0)
            return fail(QStringLiteral("The movie could not be decoded: %1").arg(averror(code)));
        // The result is looked at after the frame has been released, so both ways out leave the
        // frame clean.
        const bool handled = video ? handleVideoFrame(frame.get()) : handleSoundFrame(frame.get());
        av_frame_unref(frame.get());
        if (!handled)
            return false;
    }
}

// Sound of the mix up to a time (seconds from the movie's start), handed to the encoder as it comes.
bool Exporter::mixSoundUntil(double seconds)
{
    constexpr int kChunk = 4096;
    AudioDecoder &sound = *m_composition->sound;
    // The target is counted from the start and not added up per call, so rounding does not build
    // up. At 30000/1001 pictures per second the first ends at 1601.6 samples, rounded to 1602, and
    // the second at 3203.2, rounded to 3203: steps of 1602 and 1601.
    const int64_t until = int64_t(std::llround(seconds * AudioDecoder::kSampleRate));
    while (m_samplesMixed < until) {
        const int wanted = int(std::min<int64_t>(until - m_samplesMixed, kChunk));
        QByteArray pcm = sound.read(wanted * AudioDecoder::kBytesPerFrame);
        const int count = int(pcm.size() / AudioDecoder::kBytesPerFrame);
        // An early end of the sound is normal where the pictures run longer; the loop would never
        // finish if it waited for more.
        if (count == 0)
            return true; // the sound has ended
        FramePtr frame(av_frame_alloc());
        frame->nb_samples = count;
        frame->format = AV_SAMPLE_FMT_S16;
        frame->sample_rate = AudioDecoder::kSampleRate;
        av_channel_layout_default(&frame->ch_layout, AudioDecoder::kChannels);
        // The frame borrows the bytes of `pcm` and does not own them. That is enough because
        // handleSoundFrame() converts them before it returns, while `pcm` is still alive.
        frame->data[0] = reinterpret_cast<uint8_t *>(pcm.data());
        frame->linesize[0] = int(pcm.size());
        frame->extended_data = frame->data;
        m_samplesMixed += count;
        if (!handleSoundFrame(frame.get()))
            return false;
    }
    return true;
}

// A composed export: each output frame drawn at its time, the mixed sound up to the end of that frame.
bool Exporter::runComposition()
{
    const double duration = m_durationSeconds;
    if (m_videoEncoder) {
        const double frameSeconds = av_q2d(av_inv_q(m_frameRate));
        // Rounded up, so that a part of a picture at the end is still shown: 2.01 s at 25 per
        // second gives 51. The margin keeps an exact 2 s at 50 in spite of rounding, and a movie
        // of no length gives one picture.
        const int64_t frames = std::max<int64_t>(1, int64_t(std::ceil(duration / frameSeconds - 1e-6)));
        MovieRenderer &picture = *m_composition->picture;
        QSize drawn = picture.naturalSize();
        // Must round as openVideoEncoder() does, so that an export without a chosen size is
        // converted without scaling.
        drawn = QSize((drawn.width() + 1) & ~1, (drawn.height() + 1) & ~1);
        FramePtr frame(av_frame_alloc());
        QImage previous;
        for (int64_t n = 0; n < frames; ++n) {
            QString errorText;
            // The time is passed as a whole-number fraction: picture 10 at 30000/1001 is
            // 10010/30000 s, exact however long the movie is.
            QImage image = picture.imageAtTime(
                n * m_frameRate.den, m_frameRate.num, drawn, MovieRenderer::Conversion::Fast, errorText);
            // A frame that cannot be decoded (a track whose data ends before its last edit does) keeps the
            // picture before it, as a single track's export holds its last decoded frame.
            if (image.isNull() && !previous.isNull())
                image = previous;
            // Reached when there is no earlier picture to fall back on, so just for a failure at
            // the very start.
            if (image.isNull())
                return fail(QStringLiteral("The movie's video could not be decoded: %1").arg(errorText));
            previous = image;
            // The image is converted for the encoder at once: the frame only lends it its pixels.
            frame->format = AV_PIX_FMT_RGB32;
            frame->width = image.width();
            frame->height = image.height();
            frame->data[0] = const_cast<uint8_t *>(image.constBits());
            frame->linesize[0] = int(image.bytesPerLine());
            // Wraps the image's pixels as a counted buffer, the form FFmpeg expects of frames. Its
            // release function does nothing, because the image owns the memory.
            frame->buf[0] = av_buffer_create(
                frame->data[0], size_t(image.sizeInBytes()), [](void *, uint8_t *) {}, nullptr, 0);
            if (!frame->buf[0])
                return fail(QStringLiteral("Out of memory."));
            // These tags tell scalerFor() how to read the picture: full range, and the HD matrix.
            frame->color_range = AVCOL_RANGE_JPEG;
            frame->colorspace = AVCOL_SPC_BT709;
            // emitHeldFrame() reads from m_held, so the frame is lent to it and taken back
            // afterwards. The result is kept until the frame has let go of the pixels, which must
            // happen before the image goes.
            m_held.reset(frame.release());
            const bool emitted = emitHeldFrame();
            frame.reset(m_held.release());
            av_frame_unref(frame.get());
            if (!emitted)
                return false;
            // The last picture can reach past the movie's end; the sound and the progress stop at
            // the duration.
            const double end = std::min(double(n + 1) * frameSeconds, duration);
            // Mixing picture by picture keeps the two streams close together, so the muxer has
            // little to hold back for interleaving.
            if (m_soundEncoder && !mixSoundUntil(end))
                return false;
            if (!report(end))
                return false;
        }
        // finishVideo() is not used here: all pictures have been written by number, and the
        // encoder just needs emptying.
        const int code = avcodec_send_frame(m_videoEncoder.get(), nullptr);
        if (code < 0)
            return fail(QStringLiteral("Encoding failed: %1").arg(averror(code)));
        if (!drain(m_videoEncoder.get(), m_videoStream))
            return false;
    }
    if (m_soundEncoder) {
        // Sound alone is mixed in steps of a tenth of a second, so that progress shows.
        for (double at = 0.1; at < duration + 0.1; at += 0.1) {
            if (!mixSoundUntil(std::min(at, duration)) || (!m_videoEncoder && !report(std::min(at, duration))))
                return false;
        }
        // Fetches the remainders of the resampler, the queue and the encoder, which the loop above
        // leaves behind.
        if (!handleSoundFrame(nullptr))
            return false;
    }
    return true;
}

// Runs a whole export: opens both sides, moves the media through, finishes the file and turns the
// outcome into a result. One call per Exporter, since the counters and streams are not reset.
ExportResult Exporter::run(std::unique_ptr<MovieInput> input, const QString &outputPath)
{
    ExportResult result;
    // The order matters: openOutput() relies on what openInput() found, and is skipped when that
    // fails.
    const bool opened = openInput(std::move(input)) && openOutput(outputPath);
    bool ok = opened;
    if (ok && m_composition) {
        ok = runComposition();
    } else if (ok) {
        PacketPtr packet(av_packet_alloc());
        for (;;) {
            const int code = av_read_frame(m_inputFormat, packet.get());
            if (code == AVERROR_EOF)
                break;
            if (code < 0) {
                ok = fail(QStringLiteral("The movie could not be read: %1").arg(averror(code)));
                break;
            }
            // A stream that is not exported has index -1 here, so its packets match neither test
            // and are dropped.
            if (packet->stream_index == m_videoIndex)
                ok = decodePacket(m_videoDecoder.get(), packet.get(), true);
            else if (packet->stream_index == m_soundIndex)
                ok = decodePacket(m_soundDecoder.get(), packet.get(), false);
            av_packet_unref(packet.get());
            if (!ok)
                break;
        }
        // The decoder is drained first, since it may still hold pictures; finishVideo() then shows
        // the last of them for its length.
        if (ok && m_videoIndex >= 0)
            ok = decodePacket(m_videoDecoder.get(), nullptr, true) && finishVideo();
        // Sound ends in the same order: the decoder's last frames, then the resampler, the queue
        // and the encoder.
        if (ok && m_soundIndex >= 0)
            ok = decodePacket(m_soundDecoder.get(), nullptr, false) && handleSoundFrame(nullptr);
    }
    if (ok) {
        // The trailer completes the file, for a movie with its index, so it follows the last
        // packet of both streams.
        const int code = av_write_trailer(m_output);
        if (code < 0)
            ok = fail(QStringLiteral("The file could not be written: %1").arg(averror(code)));
    }
    if (opened) {
        if (m_output->pb && !(m_output->oformat->flags & AVFMT_NOFILE)) {
            // Closed after a failure too. Bytes still buffered are written at this point, so an
            // error here means an incomplete file and spoils an export that had gone well.
            const int closed = avio_closep(&m_output->pb);
            if (ok && closed < 0)
                ok = fail(QStringLiteral("The file could not be written: %1").arg(averror(closed)));
        }
    }
    result.videoFramesWritten = m_framesWritten;
    result.soundSamplesWritten = m_samplesWritten;
    // The full progress is reported before the file is moved into place, and the caller can still
    // stop the export here.
    if (ok && m_shouldContinue && !m_shouldContinue(1.0))
        m_cancelled = true;
    // Cancelling is tested first, because it also leaves `ok` false and would otherwise be
    // reported as a failure.
    if (m_cancelled)
        result.status = ExportResult::Status::Cancelled;
    else if (!ok)
        result.status = ExportResult::Status::Failed;
    else
        result.status = ExportResult::Status::Succeeded;
    result.errorText = m_cancelled ? QStringLiteral("The export was cancelled.") : m_errorText;
    return result;
}

// Tracks without samples do not count, so an empty second track does not force a composition.
std::vector<std::shared_ptr<Track>> enabledTracks(const Movie &movie, FourCC type)
{
    std::vector<std::shared_ptr<Track>> tracks;
    for (const std::shared_ptr<Track> &track : movie.tracksOfMediaType(type))
        if (track->isEnabled() && track->hasMedia() && track->sampleCount() > 0)
            tracks.push_back(track);
    return tracks;
}

// Whether the movie's picture or sound is more than one track's media as it is: several video tracks, a
// picture turned, moved or scaled by a matrix, or several sound tracks.
bool needsComposition(const Movie &movie)
{
    const std::vector<std::shared_ptr<Track>> video = enabledTracks(movie, MediaType::video);
    const std::vector<std::shared_ptr<Track>> sound = enabledTracks(movie, MediaType::sound);
    // Two tracks of a kind cannot be exported by taking one stream's frames.
    if (video.size() > 1 || sound.size() > 1)
        return true;
    // Either matrix, the track's or the movie's, changes what is seen. The volume of a single
    // sound track needs no composition; the resampler applies it.
    return !video.empty() && (!video.front()->matrix().isIdentity() || !movie.header().matrix.isIdentity());
}

// Replaces the destination (a file, or a folder and what it holds) by the finished export.
bool moveIntoPlace(const QString &finished, const QString &destination, bool folder, QString &errorText)
{
    const QFileInfo existing(destination);
    // A folder that holds files cannot be replaced by a rename, so it is removed first. A symbolic
    // link is removed itself, and the folder it points to is left alone. An existing file needs no
    // such step, because the rename replaces it.
    if (folder && existing.exists()) {
        if (existing.isDir() && !existing.isSymLink())
            QDir(destination).removeRecursively();
        else
            QFile::remove(destination);
    }
    // The private temporary file (0600) or folder (0700) gets the permissions of a plain save.
    FileModes::givePlainPermissions(finished);
    if (std::rename(QFile::encodeName(finished).constData(), QFile::encodeName(destination).constData()) != 0) {
        errorText
            = QStringLiteral("The file could not be moved into place: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

// The steps that all exports share: check the names, make a temporary file or folder, run the
// Exporter, then move the result into place or clear it away. The input is opened through a
// callback, so its errors come after those about the exporter and the destination.
ExportResult exportInput(const std::function<std::unique_ptr<MovieInput>(QString &)> &openInput,
                         const QString &destinationPath,
                         const QString &exporterName,
                         const QVariantMap &settings,
                         const MovieExporters::ShouldContinue &shouldContinue,
                         std::unique_ptr<Composition> composition = nullptr,
                         double soundVolume = 1.0)
{
    ExportResult result;
    const std::optional<ExporterDescription> description = MovieExporters::exporterNamed(exporterName);
    if (!description) {
        result.errorText = QStringLiteral("There is no exporter named \"%1\".").arg(exporterName);
        return result;
    }
    const QFileInfo destination(destinationPath);
    const QString folder = destination.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        result.errorText = QStringLiteral("The folder \"%1\" does not exist.").arg(folder);
        return result;
    }
    // The temporary item lies in the destination's own folder, because a rename works within one
    // file system only. The leading dot hides it while the export runs.
    const QString templateName = folder + QStringLiteral("/.") + destination.fileName() + QStringLiteral(".XXXXXX");
    QString temporaryPath;
    QString outputPath;
    if (description->writesFolder) {
        QTemporaryDir temporary(templateName);
        if (!temporary.isValid()) {
            result.errorText
                = QStringLiteral("The folder \"%1\" cannot be written to: %2").arg(folder, temporary.errorString());
            return result;
        }
        // The object goes out of scope at the end of this block, but the folder has to stay for
        // the export; the end of this function removes it if need be.
        temporary.setAutoRemove(false);
        temporaryPath = temporary.path();
        QString base = destination.completeBaseName();
        // The path is a pattern in which a percent sign starts a number field, so those in the
        // name are doubled: "50%" gives "50%%_%05d.png", and files such as "50%_00001.png".
        base.replace(QLatin1Char('%'), QStringLiteral("%%"));
        const QString format
            = MovieExporters::completedSettings(exporterName, settings).value(QStringLiteral("imageFormat")).toString();
        // The ending follows the completed settings, so a default image format counts as well;
        // formats other than JPEG and TIFF get "png".
        const QString extension = format == QLatin1String("jpeg")   ? QStringLiteral("jpg")
                                  : format == QLatin1String("tiff") ? QStringLiteral("tif")
                                                                    : QStringLiteral("png");
        outputPath = temporaryPath + QLatin1Char('/') + base + QStringLiteral("_%05d.") + extension;
    } else {
        QTemporaryFile temporary(templateName);
        if (!temporary.open()) {
            result.errorText
                = QStringLiteral("The folder \"%1\" cannot be written to: %2").arg(folder, temporary.errorString());
            return result;
        }
        // The handle closes with this block, and the empty file keeps the name reserved until the
        // Exporter opens it for writing.
        temporary.setAutoRemove(false);
        temporaryPath = temporary.fileName();
        outputPath = temporaryPath;
    }
    // Without an input the result keeps the text that the callback set, and goes straight to the
    // clean-up below.
    if (std::unique_ptr<MovieInput> input = openInput(result.errorText)) {
        Exporter exporter(*description,
                          MovieExporters::completedSettings(exporterName, settings),
                          shouldContinue,
                          std::move(composition));
        exporter.setSoundVolume(soundVolume);
        result = exporter.run(std::move(input), outputPath);
    }
    // The destination is not touched before this point, so a failed or cancelled export leaves
    // what was there.
    if (result.succeeded()
        && !moveIntoPlace(temporaryPath, destinationPath, description->writesFolder, result.errorText))
        result.status = ExportResult::Status::Failed;
    // Tested again and not as an else, so that a move that failed is cleaned up too.
    if (!result.succeeded()) {
        if (description->writesFolder)
            QDir(temporaryPath).removeRecursively();
        else
            QFile::remove(temporaryPath);
    }
    return result;
}

} // namespace

ExportResult MovieExporters::exportMovie(const QString &sourcePath,
                                         const QString &destinationPath,
                                         const QString &exporterName,
                                         const QVariantMap &settings,
                                         const ShouldContinue &shouldContinue)
{
    const auto open = [&sourcePath](QString &errorText) {
        MovieInput::Failure failure;
        std::unique_ptr<MovieInput> input = MovieInput::openFile(sourcePath, failure);
        if (!input)
            errorText = QStringLiteral("The movie could not be read: %1").arg(failure.text);
        return input;
    };
    // A file is exported stream by stream: no composition, and the sound at full volume.
    return exportInput(open, destinationPath, exporterName, settings, shouldContinue);
}

ExportResult MovieExporters::exportMovie(const Movie &movie,
                                         const QString &destinationPath,
                                         const QString &exporterName,
                                         const QVariantMap &settings,
                                         const ShouldContinue &shouldContinue)
{
    // A movie that shows more than its first video track's frames as they are, or plays more than one sound
    // track, is composed and mixed as the player does it; the renderer and the mixer take their copies now.
    std::unique_ptr<Composition> composition;
    if (needsComposition(movie)) {
        composition = std::make_unique<Composition>();
        // The movie's own duration sets the number of pictures in runComposition(); openInput()
        // puts it in place of the layout's.
        composition->durationSeconds = movie.duration().seconds();
        QString errorText;
        auto picture = std::make_unique<MovieRenderer>();
        if (!picture->open(movie, errorText)) {
            ExportResult failed;
            failed.errorText = QStringLiteral("The movie could not be read: %1").arg(errorText);
            return failed;
        }
        // Left empty when there is nothing to draw, and hasVideo() then says so: a movie export
        // stops with a message, while a sound export goes on.
        if (picture->hasPicture() && !picture->naturalSize().isEmpty())
            composition->picture = std::move(picture);
        // Asked first because AudioDecoder refuses a movie without enabled sound, which would fail
        // an export of silent pictures.
        if (!enabledTracks(movie, MediaType::sound).empty()) {
            auto sound = std::make_unique<AudioDecoder>();
            if (!sound->open(movie, errorText)) {
                ExportResult failed;
                failed.errorText = QStringLiteral("The movie's sound could not be read: %1").arg(errorText);
                return failed;
            }
            composition->sound = std::move(sound);
        }
    }
    // The movie is laid out now, on the calling thread; the export reads only that layout.
    QString layoutError;
    // A failed layout is not reported yet; the callback below does that when exportInput() asks
    // for the input.
    std::shared_ptr<const MovieInputSource> source = MovieInputSource::make(movie, layoutError);
    // Capturing by reference is enough, since the callback is used inside the exportInput() call
    // below and not kept.
    const auto open = [&source, &layoutError](QString &errorText) -> std::unique_ptr<MovieInput> {
        if (!source) {
            errorText = QStringLiteral("The movie could not be read: %1").arg(layoutError);
            return nullptr;
        }
        MovieInput::Failure failure;
        std::unique_ptr<MovieInput> input = MovieInput::openSource(source, failure);
        if (!input)
            errorText = QStringLiteral("The movie could not be read: %1").arg(failure.text);
        return input;
    };
    // A single sound track plays at its volume.
    double soundVolume = 1.0;
    // Left at 1 for a composition, where the mixer applies the volumes; applying one here as well
    // would count it twice.
    if (!composition)
        if (const auto sound = enabledTracks(movie, MediaType::sound); !sound.empty())
            soundVolume = sound.front()->volume();
    return exportInput(
        open, destinationPath, exporterName, settings, shouldContinue, std::move(composition), soundVolume);
}

} // namespace platform
