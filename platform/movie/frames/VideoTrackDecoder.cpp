/*
 * Decodes one video track of a movie with FFmpeg and hands out its frames as images or packed
 * pixels. Opening picks the stream, sets up the decoder and builds a table of frame times, whose
 * indexes are the frame numbers. Decoding then keeps two frames, the current one and a lookahead
 * whose time tells when the current one stops being shown; a seek empties both. Conversions read
 * only the current frame, so a successful decode must come before them. They share cached scalers
 * and buffers held in Impl. Times are int64 values in the track scale, the denominator of the
 * stream's time base.
 */
#include "VideoTrackDecoder.h"

#include "MovieInput.h"
#include "V210.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Deleters that let unique_ptr own FFmpeg objects. The FFmpeg functions here take the address of a
// pointer and null it, so each deleter passes the address of its own by-value parameter.
struct CodecFreer
{
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameFreer
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFreer
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
// sws_freeContext takes the pointer itself and does not null it, unlike the free functions used
// above.
struct ScalerFreer
{
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};

using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;

// The frame has no pixel buffers yet: a decoder fills it, or the caller sets size and format and
// then calls av_frame_get_buffer.
FramePtr makeFrame()
{
    return FramePtr(av_frame_alloc());
}

// Turns a negative FFmpeg result into text for the bracketed part of the messages.
QString errorString(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return QString::fromUtf8(text);
}

// A frame that lies at most this many frames ahead of the current one is reached by decoding on.
constexpr int64_t kDecodeAheadFrames = 25;

// The full-range formats of the JPEG family name their range in the format; the scaler wants the plain
// format with the range given apart.
AVPixelFormat plainFormat(AVPixelFormat format, bool &fullRange)
{
    // `fullRange` is only ever raised, never cleared, so the caller must set it beforehand from
    // the frame's own range tag. A format without a range in its name leaves that value standing.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        fullRange = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        fullRange = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        fullRange = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        fullRange = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        fullRange = true;
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

// Decides whether a target is written in full range (RGB) or video range (the planar YUV targets).
// A format without a descriptor counts as not RGB.
bool isRgbFormat(AVPixelFormat format)
{
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_RGB);
}

} // namespace

// All state of one open movie. Each open() replaces the whole object, so nothing of an earlier
// movie, such as a cached scaler or a leftover frame, can reach the next one.
struct VideoTrackDecoder::Impl
{
    // Declared first and therefore destroyed last, after the codec and the frames. `format` and
    // `stream` are plain pointers borrowed from it and must not outlive it.
    std::unique_ptr<MovieInput> input;
    AVFormatContext *format = nullptr; // the input's demuxer
    CodecPtr codec;
    AVStream *stream = nullptr;
    int streamIndex = -1;
    // Stream times × timeBaseNumerator = times in the track scale (the time base's denominator).
    int64_t timeBaseNumerator = 1;
    // Units per second of the times below. With a time base of 1001/30000 the scale is 30000 and
    // stream time 3 becomes 3 × 1001 = 3003. It stays 0 until a movie is open.
    int32_t trackScale = 0;
    // The track shows frames in the half-open range from startTime up to, but not including,
    // endTime; fetchFrame drops decoded frames outside it.
    int64_t startTime = 0;
    int64_t endTime = 0;
    int64_t firstSampleTime = 0;     // decode time of the first sample, in the stream's time base
    // Must stay sorted in ascending order, since numberAt() searches it by bisection.
    std::vector<int64_t> frameTimes; // display order, track scale

    PacketPtr packet;
    // Set when `packet` holds data that was read but not yet given to the decoder. seekTo() leaves
    // its first packet this way and fetchFrame() sends it before reading another.
    bool packetPending = false;
    // The file has no more packets and the decoder was told to drain; frames may still come out of
    // it.
    bool demuxEnded = false;
    // The decoder has given its last frame. Only resetDecoding() clears this, so until then
    // fetchFrame() reports the end at once.
    bool decoderEnded = false;

    // Null until a frame was decoded and again after each seek. currentTime is not cleared along
    // with it, so that value means something only while this is set.
    FramePtr current;
    int64_t currentTime = 0;
    int64_t currentNumber = -1;
    // The frame after the current one, decoded early because the current frame's end is known only
    // from the next frame's time. Its time field is valid only while this is set.
    FramePtr lookahead;
    int64_t lookaheadTime = 0;

    // Everything that a cached scaler was set up for. A setting added to scalerFor() that depends
    // on anything else must be added here too, or a stale scaler would be reused.
    struct ScalerKey
    {
        int sourceWidth = 0;
        int sourceHeight = 0;
        AVPixelFormat source = AV_PIX_FMT_NONE;
        bool sourceFullRange = false;
        int width = 0;
        int height = 0;
        AVPixelFormat target = AV_PIX_FMT_NONE;
        bool operator==(const ScalerKey &) const = default;
    };
    // One slot shared by convert() and the drawing in convertCurrentFrame(). Calls that alternate
    // between different sizes or formats set the scaler up anew each time.
    ScalerPtr scaler;
    ScalerKey scalerKey;
    // Buffer of the last convert() call, reused while size and format stay the same; the next
    // conversion overwrites it.
    FramePtr converted;
    // A quarter turn goes through full-resolution chroma: the frame there, and turned.
    ScalerPtr fullChromaScaler;
    ScalerKey fullChromaKey;
    FramePtr fullChroma;
    FramePtr turned;

    // Finds the last frame whose time is not after `time`. With frame times 0, 100 and 200, time
    // 150 gives upper_bound index 2 and so frame 1, and time 100 also gives frame 1. A time before
    // the first frame, or an empty table, gives -1; a time past the end gives the last frame.
    int64_t numberAt(int64_t time) const
    {
        const auto it = std::upper_bound(frameTimes.begin(), frameTimes.end(), time);
        return int64_t(it - frameTimes.begin()) - 1;
    }

    // Forgets everything decoded or read so far. It belongs after a successful seek and before the
    // first read there, because it also drops the packet and its pending flag.
    void resetDecoding()
    {
        // Drops the frames and references held inside the decoder and takes it out of draining, so
        // that it accepts packets again after the end was reached.
        avcodec_flush_buffers(codec.get());
        av_packet_unref(packet.get());
        packetPending = false;
        demuxEnded = false;
        decoderEnded = false;
        current.reset();
        currentNumber = -1;
        lookahead.reset();
    }

    // Reads the next packet of the video stream into `packet`. False at the end of the file (ended set)
    // or on an error.
    bool readPacket(bool &ended, QString &errorText)
    {
        ended = false;
        for (;;) {
            // Each read needs an empty packet; this releases the previous one, including packets
            // of other streams skipped below.
            av_packet_unref(packet.get());
            const int result = av_read_frame(format, packet.get());
            if (result == AVERROR_EOF) {
                ended = true;
                return false;
            }
            if (result < 0) {
                errorText = QStringLiteral("Unable to read the movie's video data (%1).").arg(errorString(result));
                return false;
            }
            // Other streams are marked as discarded on opening, but the decoder must get this
            // stream's packets alone, so the index is compared for each packet.
            if (packet->stream_index != streamIndex)
                continue;
            // A damaged packet stops the read with an error instead of giving the decoder data
            // that could yield a broken picture.
            if (packet->flags & AV_PKT_FLAG_CORRUPT) {
                errorText = QStringLiteral("The movie's video data is damaged or incomplete.");
                return false;
            }
            return true;
        }
    }

    // The next frame the track shows, in display order. False at the end (ended set) or on an error.
    bool fetchFrame(FramePtr &frame, int64_t &frameTime, bool &ended, QString &errorText)
    {
        // Receiving comes before sending: the decoder is emptied of finished frames first, and a
        // packet is sent only once it asks for input with EAGAIN. One packet may yield no frame,
        // or several, so the loop runs until a frame inside the track's range appears. On failure
        // `frame` is left untouched.
        ended = false;
        FramePtr decoded = makeFrame();
        for (;;) {
            if (decoderEnded) {
                ended = true;
                return false;
            }
            int result = avcodec_receive_frame(codec.get(), decoded.get());
            if (result == 0) {
                // The best-effort timestamp is FFmpeg's own estimate and also covers frames whose
                // packets lack a usable pts. A frame with neither time cannot be placed in the
                // track and is dropped.
                int64_t pts = decoded->best_effort_timestamp;
                if (pts == AV_NOPTS_VALUE)
                    pts = decoded->pts;
                // Frames decoded only as references for frames inside the edit are not shown.
                const bool shown = pts != AV_NOPTS_VALUE && !(decoded->flags & AV_FRAME_FLAG_DISCARD);
                const int64_t time = shown ? pts * timeBaseNumerator : 0;
                // After a seek the first frames may precede the track's start, and references may
                // lie past its end. They had to be decoded, yet are passed over here.
                if (shown && time >= startTime && time < endTime) {
                    frame = std::move(decoded);
                    frameTime = time;
                    return true;
                }
                av_frame_unref(decoded.get());
                continue;
            }
            if (result == AVERROR_EOF) {
                decoderEnded = true;
                continue;
            }
            if (result != AVERROR(EAGAIN)) {
                errorText = QStringLiteral("Unable to decode the movie's video (%1).").arg(errorString(result));
                return false;
            }
            if (demuxEnded) {
                // Drained and still asking for input: nothing more will come.
                decoderEnded = true;
                continue;
            }
            if (!packetPending) {
                bool fileEnded = false;
                if (!readPacket(fileEnded, errorText)) {
                    if (!fileEnded)
                        return false;
                    demuxEnded = true;
                    // A null packet starts draining: frames held back for reordering or by decoder
                    // threads now come out, until receiving returns AVERROR_EOF. Without it the
                    // last frames of the track would be missing.
                    avcodec_send_packet(codec.get(), nullptr);
                    continue;
                }
            }
            packetPending = false;
            // Sending comes before the unref, and the pending flag is cleared first, so a packet
            // goes to the decoder once even if sending fails.
            result = avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            if (result < 0 && result != AVERROR(EAGAIN)) {
                errorText = QStringLiteral("Unable to decode the movie's video (%1).").arg(errorString(result));
                return false;
            }
        }
    }

    // Does nothing if a lookahead is already there, so callers may ask freely without skipping a
    // frame. False with `ended` set means the track has no further frame; false without it means
    // an error.
    bool fillLookahead(bool &ended, QString &errorText)
    {
        ended = false;
        if (lookahead)
            return true;
        return fetchFrame(lookahead, lookaheadTime, ended, errorText);
    }

    // Steps one frame on. The lookahead must be set; the move leaves it empty, so the next
    // fillLookahead() decodes the following frame.
    void takeLookahead()
    {
        current = std::move(lookahead);
        currentTime = lookaheadTime;
        currentNumber = numberAt(currentTime);
    }

    // Decodes forward until the current frame is the one shown at `time`. `tooFar` is set when the first
    // frame decoded lies after `time` (the decoding started too late).
    bool advanceTo(int64_t time, bool &tooFar, QString &errorText)
    {
        // Expects the current frame, if there is one, to lie at or before `time`, as it only moves
        // forward. With frames at 0, 100 and 200 and time 150, it takes 0, then 100, then sees 200
        // ahead and stops with 100 current and 200 kept as lookahead.
        tooFar = false;
        for (;;) {
            if (current && currentTime <= time && lookahead && lookaheadTime > time)
                return true;
            bool ended = false;
            if (!fillLookahead(ended, errorText)) {
                if (!ended)
                    return false;
                // The last frame has no successor to prove that it is still shown, so its number
                // is compared with the table instead. A smaller number means that the stream
                // stopped before the wanted frame.
                if (current && currentNumber >= numberAt(time))
                    return true;
                errorText = QStringLiteral("The movie's video data ends before frame %1.").arg(numberAt(time));
                return false;
            }
            if (lookaheadTime > time) {
                // With a current frame, a later lookahead means the current one is shown at
                // `time`. Without one, decoding began behind the wanted frame, and only an earlier
                // seek can help.
                if (current)
                    return true;
                tooFar = true;
                return false;
            }
            takeLookahead();
        }
    }

    // Positions the demuxer on a key frame that lies at or before `time` and resets the decoder.
    bool seekTo(int64_t time, QString &errorText)
    {
        // Tries ever earlier targets until the demuxer lands on a packet displayed at or before
        // `time`. On success that packet waits in `packet`, marked as pending, and no frame is
        // current.
        const int64_t firstIndexTime = frameTimes.front();
        int64_t margin = 0;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const int64_t target = time - margin;
            // A target at or before the first shown frame goes to the first sample of the index
            // instead, which may be one that is decoded but not shown. No earlier start exists, so
            // that position is accepted whatever its time.
            const bool fromStart = target <= firstIndexTime;
            // Starting as a failure makes the second seek serve two cases: the start of the track,
            // where the first seek is skipped, and a first seek that failed.
            int result = -1;
            if (!fromStart)
                result = av_seek_frame(format, streamIndex, target / timeBaseNumerator, AVSEEK_FLAG_BACKWARD);
            if (result < 0)
                result = av_seek_frame(format, streamIndex, firstSampleTime, AVSEEK_FLAG_BACKWARD);
            if (result < 0) {
                errorText = QStringLiteral("Unable to seek in the movie (%1).").arg(errorString(result));
                return false;
            }
            resetDecoding();
            bool ended = false;
            // Where the demuxer really landed is known only from the packet it delivers next.
            if (!readPacket(ended, errorText)) {
                if (ended)
                    errorText = QStringLiteral("The movie's video data ends before frame %1.").arg(numberAt(time));
                return false;
            }
            // Without this flag fetchFrame() would read the following packet and the decoder would
            // never get the key frame.
            packetPending = true;
            const int64_t keyTime
                = packet->pts != AV_NOPTS_VALUE ? packet->pts * timeBaseNumerator : packet->dts * timeBaseNumerator;
            // Frames shown from the key frame on decode from it alone; an earlier frame may need the group
            // of pictures before it.
            if (keyTime <= time || fromStart)
                return true;
            // The step back is at least half a second and doubles on each retry. With a scale of
            // 600, time 1000 and a key frame shown at 1040, the step is max(40, 300) = 300, so the
            // next targets are 700, then 400, then -200.
            const int64_t step = std::max<int64_t>(keyTime - time, trackScale / 2);
            margin = margin == 0 ? step : margin * 2;
        }
        errorText = QStringLiteral("Unable to seek in the movie.");
        return false;
    }

    // Takes the cheapest way to the frame: keep the current one, decode a few frames on, or seek.
    // A time before the current frame always needs a seek.
    bool decodeAt(int64_t time, QString &errorText)
    {
        const int64_t wanted = numberAt(time);
        if (current && currentTime <= time) {
            // The wanted time falls within the current frame's own span, so repeated requests
            // during one frame cost no decoding.
            if (lookahead && lookaheadTime > time)
                return true;
            // Decoding on avoids returning to a key frame and decoding again from there. From
            // frame 10, frame 35 is still reached this way, while frame 36 takes a seek.
            if (wanted - currentNumber <= kDecodeAheadFrames) {
                bool tooFar = false;
                if (advanceTo(time, tooFar, errorText))
                    return true;
                if (!tooFar)
                    return false;
            }
        }
        // Only the starting point moves back between attempts; the wanted time stays. The four
        // attempts start at `time` and then 1, 3 and 6 seconds before it, as the steps of 1, 2 and
        // 3 seconds add up.
        int64_t seekTime = time;
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (!seekTo(seekTime, errorText))
                return false;
            bool tooFar = false;
            if (advanceTo(time, tooFar, errorText))
                return true;
            if (!tooFar)
                return false;
            // The key frame's own frames started after the time: start a good deal earlier.
            seekTime -= trackScale * (attempt + 1);
        }
        errorText = QStringLiteral("Unable to decode frame %1 of the movie.").arg(wanted);
        return false;
    }

    // Uses the shared scaler slot. The turn in convertCurrentFrame() passes its own slot to the
    // other overload, so its two conversions do not evict each other's scaler.
    SwsContext *scalerFor(const AVFrame *frame, int width, int height, AVPixelFormat target)
    {
        return scalerFor(frame, width, height, target, scaler, scalerKey);
    }

    // Returns the scaler cached in the given slot if its key matches, and otherwise builds a new
    // one there. The slot keeps ownership; the pointer is valid until the next call on the same
    // slot with another key. Null means that the setup failed and the slot is empty.
    SwsContext *scalerFor(
        const AVFrame *frame, int width, int height, AVPixelFormat target, ScalerPtr &scaler, ScalerKey &scalerKey)
    {
        // Set before plainFormat(), which raises it for formats that carry full range in their
        // name. An unspecified range counts as video range.
        bool sourceFullRange = frame->color_range == AVCOL_RANGE_JPEG;
        const AVPixelFormat source = plainFormat(AVPixelFormat(frame->format), sourceFullRange);
        const bool targetFullRange = isRgbFormat(target);
        const ScalerKey key{frame->width, frame->height, source, sourceFullRange, width, height, target};
        // The scaler itself is tested as well as the key, because after a failed setup the key
        // still describes an earlier scaler.
        if (scaler && key == scalerKey)
            return scaler.get();
        scaler.reset(sws_alloc_context());
        if (!scaler)
            return nullptr;
        // The ranges are set before the scaler is set up, so that it picks a path that honours them.
        SwsContext *context = scaler.get();
        av_opt_set_int(context, "srcw", frame->width, 0);
        av_opt_set_int(context, "srch", frame->height, 0);
        av_opt_set_int(context, "src_format", source, 0);
        av_opt_set_int(context, "src_range", sourceFullRange ? 1 : 0, 0);
        av_opt_set_int(context, "dstw", width, 0);
        av_opt_set_int(context, "dsth", height, 0);
        av_opt_set_int(context, "dst_format", target, 0);
        av_opt_set_int(context, "dst_range", targetFullRange ? 1 : 0, 0);
        av_opt_set_int(context, "sws_flags", SWS_BICUBIC, 0);
        // Pictures drawn by a player are not dithered, so that a frame and its mirror image hold the same
        // values (only the drawn layout, RGB32, is converted for drawing).
        if (target == AV_PIX_FMT_RGB32) {
            // An automatic choice could dither when converting to RGB, and dither patterns depend
            // on the position in the picture.
            av_opt_set(context, "sws_dither", "none", 0);
            // Drawing keeps up with playback by converting slices of big pictures side by side.
            const bool big = int64_t(frame->width) * frame->height >= 320 * 240;
            // Zero lets the scaler choose the number of threads. A picture of exactly 320 × 240,
            // 76800 pixels, already counts as big.
            av_opt_set_int(context, "threads", big ? 0 : 1, 0);
        }
        if (sws_init_context(context, nullptr, nullptr) < 0) {
            scaler.reset();
            return nullptr;
        }
        // BT.709 coefficients serve for both sides, whatever matrix the frame names. The last
        // three arguments are neutral: brightness 0, and contrast and saturation of 1.0 in 16.16
        // fixed point (1 << 16).
        const int *matrix = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(
            context, matrix, sourceFullRange ? 1 : 0, matrix, targetFullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
        // Stored only once the setup has succeeded, so a non-null scaler and its key belong
        // together.
        scalerKey = key;
        return context;
    }

    // Converts the current frame into `converted` (aligned buffers) at the given size and format.
    bool convert(int width, int height, AVPixelFormat target, QString &errorText)
    {
        // Needs a current frame, which the callers check. The buffer is replaced only when size or
        // format changes; after a failed allocation it is reset, so the next call tries again.
        if (!converted || converted->width != width || converted->height != height || converted->format != target) {
            converted = makeFrame();
            converted->width = width;
            converted->height = height;
            converted->format = target;
            // With rows aligned to 64 bytes, linesize can exceed the bytes of the visible pixels.
            // Readers must step by linesize, not by width.
            if (av_frame_get_buffer(converted.get(), 64) < 0) {
                converted.reset();
                errorText = QStringLiteral("Not enough memory for a frame of %1 × %2.").arg(width).arg(height);
                return false;
            }
        }
        SwsContext *context = scalerFor(current.get(), width, height, target);
        if (!context) {
            errorText = QStringLiteral("Unable to convert the movie's frames to %1 × %2.").arg(width).arg(height);
            return false;
        }
        sws_scale(context, current->data, current->linesize, 0, current->height, converted->data, converted->linesize);
        return true;
    }
};

// An empty Impl exists from the start, so the getters work with no movie open and then return
// zeros, an empty size or frame number -1.
VideoTrackDecoder::VideoTrackDecoder()
    : d(std::make_unique<Impl>())
{}

VideoTrackDecoder::~VideoTrackDecoder() = default;

bool VideoTrackDecoder::open(const QString &moviePath, QString &errorText)
{
    // The previous movie is let go first, so a failed open leaves the decoder closed rather than
    // on the old movie.
    d = std::make_unique<Impl>();
    MovieInput::Failure failure;
    std::unique_ptr<MovieInput> input = MovieInput::openFile(moviePath, failure);
    if (!input) {
        errorText = failure.readingStreams
                        ? QStringLiteral("Unable to read the movie \"%1\" (%2).").arg(moviePath, failure.text)
                        : QStringLiteral("Unable to open the movie \"%1\" (%2).").arg(moviePath, failure.text);
        return false;
    }
    // Track ID 0 asks for the first video track.
    return openInput(std::move(input), 0, errorText);
}

bool VideoTrackDecoder::open(std::shared_ptr<const MovieInputSource> source, uint32_t trackID, QString &errorText)
{
    d = std::make_unique<Impl>();
    // The name is taken before the source is moved into openSource(), as `source` is empty
    // afterwards and the message below still needs it.
    const QString name = source ? source->name() : QString();
    MovieInput::Failure failure;
    std::unique_ptr<MovieInput> input = MovieInput::openSource(std::move(source), failure);
    if (!input) {
        // A failure without an FFmpeg code brings a complete message of its own; one with a code
        // is wrapped together with the movie's name.
        errorText = failure.code == 0 ? failure.text
                                      : QStringLiteral("Unable to read the movie \"%1\" (%2).").arg(name, failure.text);
        return false;
    }
    return openInput(std::move(input), trackID, errorText);
}

// Does the work of both open() calls on an Impl that was just created. The codec, stream and input
// go into `d` only after the last step that can fail, so isOpen() stays false after any error.
bool VideoTrackDecoder::openInput(std::unique_ptr<MovieInput> input, uint32_t trackID, QString &errorText)
{
    const QString moviePath = input->name();
    AVFormatContext *format = input->format();
    // The first video track in the movie's track order; cover pictures are not tracks.
    // A track asked for by its ID (the stream's id) is that track alone.
    AVStream *stream = nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream *candidate = format->streams[i];
        // The first match wins. Everything else, later video tracks included, is discarded so that
        // the demuxer need not deliver its packets.
        if (!stream && candidate->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
            && !(candidate->disposition & AV_DISPOSITION_ATTACHED_PIC)
            && (trackID == 0 || uint32_t(candidate->id) == trackID)) {
            stream = candidate;
        } else {
            candidate->discard = AVDISCARD_ALL;
        }
    }
    if (!stream) {
        errorText = trackID == 0
                        ? QStringLiteral("The movie \"%1\" has no video track.").arg(moviePath)
                        : QStringLiteral("The movie \"%1\" has no video track %2.").arg(moviePath).arg(trackID);
        return false;
    }
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        errorText = QStringLiteral("The movie's video format (%1) cannot be decoded.")
                        .arg(QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id)));
        return false;
    }
    CodecPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) {
        errorText = QStringLiteral("Unable to set up the video decoder.");
        return false;
    }
    // Colour tags of the container ('colr') do not enter the conversion: only what the coded samples say.
    codec->color_range = AVCOL_RANGE_UNSPECIFIED;
    codec->colorspace = AVCOL_SPC_UNSPECIFIED;
    codec->color_primaries = AVCOL_PRI_UNSPECIFIED;
    codec->color_trc = AVCOL_TRC_UNSPECIFIED;
    // Tells the decoder the unit of the packet times, which it can need to work out frame times.
    codec->pkt_timebase = stream->time_base;
    // Threads pay off from about standard definition on; thumbnails-sized movies decode fastest alone.
    const bool small = int64_t(stream->codecpar->width) * stream->codecpar->height < 320 * 240;
    // Zero lets FFmpeg choose the thread count. Frame threads hold back several frames, which is
    // one reason why fetchFrame() drains the decoder at the end.
    codec->thread_count = small ? 1 : 0;
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    const int result = avcodec_open2(codec.get(), decoder, nullptr);
    if (result < 0) {
        errorText = QStringLiteral("Unable to open the video decoder (%1).").arg(errorString(result));
        return false;
    }

    // The frame table: the display times of the samples the track shows. The demuxer's index holds the
    // decode times of the samples after the edit list; the first shown frame fixes the offset between
    // decode and display times.
    std::vector<int64_t> decodeTimes;
    const int entries = avformat_index_get_entries_count(stream);
    // Taken from the first index entry even if that sample is not shown, so that a seek to the
    // start also reaches samples needed only as references.
    if (entries > 0)
        d->firstSampleTime = avformat_index_get_entry(stream, 0)->timestamp;
    decodeTimes.reserve(size_t(std::max(entries, 0)));
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry *entry = avformat_index_get_entry(stream, i);
        if (entry && !(entry->flags & AVINDEX_DISCARD_FRAME))
            decodeTimes.push_back(entry->timestamp);
    }
    // The numerator is used below as a factor and in seekTo() as a divisor, so a time base that is
    // not positive cannot be worked with.
    if (decodeTimes.empty() || stream->time_base.num <= 0 || stream->time_base.den <= 0) {
        errorText = QStringLiteral("The movie's video track has no samples.");
        return false;
    }
    std::sort(decodeTimes.begin(), decodeTimes.end());
    const int64_t numerator = stream->time_base.num;
    const int64_t firstShown = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : decodeTimes.front();
    // One offset moves the whole table. With decode times 0, 20 and 40 and a first shown frame at
    // 40, the offset is 40 and the display times are 40, 60 and 80, each then multiplied by the
    // numerator.
    const int64_t offset = firstShown - decodeTimes.front();
    d->frameTimes.reserve(decodeTimes.size());
    for (int64_t decodeTime : decodeTimes)
        d->frameTimes.push_back((decodeTime + offset) * numerator);
    d->timeBaseNumerator = numerator;
    d->trackScale = stream->time_base.den;
    d->startTime = d->frameTimes.front();
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        // A known duration counts from the first shown frame: 40 + 60 gives an end at 100 for a
        // numerator of 1.
        d->endTime = (firstShown + stream->duration) * numerator;
    } else {
        const int64_t last = d->frameTimes.back();
        // Without a duration the last frame is taken to last as long as the one before it: with
        // times 40, 60 and 80 the end is 80 + 20 = 100. A single frame gets one unit, which keeps
        // its span from being empty.
        const int64_t step = d->frameTimes.size() > 1 ? last - d->frameTimes[d->frameTimes.size() - 2] : 1;
        d->endTime = last + std::max<int64_t>(step, 1);
    }
    // Samples past the end of the edit are decoded only as references.
    while (d->frameTimes.size() > 1 && d->frameTimes.back() >= d->endTime)
        d->frameTimes.pop_back();
    // From here on each time in the table lies before endTime, so timeOfFrame() of a valid number
    // is a time that decodeFrameAtTime() accepts.
    d->endTime = std::max(d->endTime, d->frameTimes.back() + 1);

    d->packet.reset(av_packet_alloc());
    if (!d->packet) {
        errorText = QStringLiteral("Not enough memory to read the movie.");
        return false;
    }
    d->input = std::move(input);
    d->format = format;
    d->codec = std::move(codec);
    d->stream = stream;
    d->streamIndex = stream->index;
    return true;
}

bool VideoTrackDecoder::isOpen() const
{
    return d->codec != nullptr;
}

// Comes from the stream's parameters rather than from a decoded frame, so it is known right after
// opening. With no movie open the size is invalid.
QSize VideoTrackDecoder::pixelSize() const
{
    if (!d->stream)
        return {};
    return QSize(d->stream->codecpar->width, d->stream->codecpar->height);
}

// Stretches the width by the pixel aspect and leaves the height alone. The stream's aspect comes
// first and the codec parameters' second; a missing or square one gives the plain pixel size.
QSize VideoTrackDecoder::pixelAspectSize() const
{
    const QSize size = pixelSize();
    if (!d->stream)
        return size;
    AVRational aspect = d->stream->sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0)
        aspect = d->stream->codecpar->sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0 || aspect.num == aspect.den)
        return size;
    // Adding half the divisor rounds to the nearest pixel: 720 wide at 10:11 gives (7200 + 5) / 11
    // = 655, where plain division would give 654. The product is formed in 64 bits so that it
    // cannot overflow.
    const int64_t width = (int64_t(size.width()) * aspect.num + aspect.den / 2) / aspect.den;
    return QSize(int(std::max<int64_t>(width, 1)), size.height());
}

int32_t VideoTrackDecoder::timeScale() const
{
    return d->trackScale;
}

int64_t VideoTrackDecoder::frameCount() const
{
    return int64_t(d->frameTimes.size());
}

int64_t VideoTrackDecoder::trackStartTime() const
{
    return d->startTime;
}

int64_t VideoTrackDecoder::trackEndTime() const
{
    return d->endTime;
}

// Numbers outside the table are clamped: negative ones give the track's start, others its end. So
// timeOfFrame(n + 1) is the end of frame n even for the last frame.
int64_t VideoTrackDecoder::timeOfFrame(int64_t frameNumber) const
{
    if (frameNumber < 0 || frameNumber >= frameCount())
        return frameNumber < 0 ? d->startTime : d->endTime;
    return d->frameTimes[size_t(frameNumber)];
}

// Not clamped: -1 before the first frame or with no movie open, and the last frame's number for
// times at or past the track's end.
int64_t VideoTrackDecoder::frameNumberAtTime(int64_t time) const
{
    return d->numberAt(time);
}

// Converts a time in another scale to the track scale, rounding down or up as asked. Without a
// usable scale on either side the result is 0.
int64_t VideoTrackDecoder::toTrackTime(int64_t timeValue, int32_t timeScale, bool roundUp) const
{
    if (timeScale <= 0 || d->trackScale <= 0)
        return 0;
    // A 64-bit time multiplied by a 32-bit scale can need more than 64 bits; in 128 bits the
    // product is exact.
    const __int128 product = __int128(timeValue) * d->trackScale;
    __int128 quotient = product / timeScale;
    const __int128 remainder = product % timeScale;
    // For value 1 in scale 7 and a track scale of 10, 10 / 7 truncates to 1, and rounding up gives
    // 2. For value -1, -10 / 7 truncates to -1, which is already the upper result, and rounding
    // down gives -2.
    if (remainder != 0) {
        // C++ division truncates toward zero; step to the floor or the ceiling.
        if (product < 0 && !roundUp)
            quotient -= 1;
        else if (product > 0 && roundUp)
            quotient += 1;
    }
    // A result beyond 64 bits is held at the limit instead of wrapping round to the other sign.
    if (quotient > INT64_MAX)
        return INT64_MAX;
    if (quotient < INT64_MIN)
        return INT64_MIN;
    return int64_t(quotient);
}

// Accepts times from the start up to, but not including, the end. After a failure in decoding the
// earlier frame may be gone, so ask hasCurrentFrame() before using one.
bool VideoTrackDecoder::decodeFrameAtTime(int64_t time, QString &errorText)
{
    if (!isOpen()) {
        errorText = QStringLiteral("No movie is open.");
        return false;
    }
    if (time < d->startTime || time >= d->endTime) {
        errorText = QStringLiteral("The movie shows no video frame at this time.");
        return false;
    }
    return d->decodeAt(time, errorText);
}

// Steps to the frame after the current one, or to the first frame when none is current. False with
// `ended` set is the normal end and leaves the last frame current; false without it is an error
// with a text.
bool VideoTrackDecoder::decodeNextFrame(bool &ended, QString &errorText)
{
    ended = false;
    if (!isOpen()) {
        errorText = QStringLiteral("No movie is open.");
        return false;
    }
    if (!d->current)
        return decodeFrameAtTime(d->startTime, errorText);
    if (!d->fillLookahead(ended, errorText)) {
        if (!ended)
            return false;
        // The decoder ran dry while the table still lists frames, so the data is cut short. That
        // is reported as an error, not as the normal end.
        if (d->currentNumber < frameCount() - 1) {
            ended = false;
            errorText = QStringLiteral("The movie's video data ends before frame %1.").arg(d->currentNumber + 1);
        }
        return false;
    }
    d->takeLookahead();
    return true;
}

bool VideoTrackDecoder::hasCurrentFrame() const
{
    return d->current != nullptr;
}

// Keeps its last value after a seek has dropped the frame, whereas currentFrameNumber() goes back
// to -1; check hasCurrentFrame() first.
int64_t VideoTrackDecoder::currentTime() const
{
    return d->currentTime;
}

int64_t VideoTrackDecoder::currentFrameNumber() const
{
    return d->currentNumber;
}

// The pixel aspect matters only when `size` is empty or invalid and a natural size must be chosen;
// a given size is filled exactly. An empty image means failure.
QImage VideoTrackDecoder::currentImage(const QSize &size, bool applyPixelAspect, QString &errorText)
{
    if (!d->current) {
        errorText = QStringLiteral("No frame has been decoded.");
        return {};
    }
    QSize target = size;
    if (!target.isValid() || target.isEmpty())
        target = applyPixelAspect ? pixelAspectSize() : QSize(d->current->width, d->current->height);
    // Through A R G B bytes, the conversion of the ARGB32 layout: the scaler's accurate path (its fast
    // path to native-endian RGB32 is off by up to 3).
    if (!d->convert(target.width(), target.height(), AV_PIX_FMT_ARGB, errorText))
        return {};
    QImage image(target, QImage::Format_RGB32);
    if (image.isNull()) {
        errorText
            = QStringLiteral("Not enough memory for an image of %1 × %2.").arg(target.width()).arg(target.height());
        return {};
    }
    for (int row = 0; row < target.height(); ++row) {
        // The scaler's rows may be padded, so each starts at a multiple of linesize.
        const uint8_t *in = d->converted->data[0] + size_t(row) * size_t(d->converted->linesize[0]);
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(row));
        // Byte 0 of each pixel is alpha and is skipped; qRgb() makes the pixel opaque.
        for (int x = 0; x < target.width(); ++x, in += 4)
            out[x] = qRgb(in[1], in[2], in[3]);
    }
    return image;
}

// Copies the current frame at its own size into the layout asked for. The description fields are
// set before the conversion, so after a failure they are filled in while the bytes are still those
// from before.
bool VideoTrackDecoder::currentPixels(FramePixelLayout layout, FramePixels &pixels, QString &errorText)
{
    if (!d->current) {
        errorText = QStringLiteral("No frame has been decoded.");
        return false;
    }
    const AVFrame *frame = d->current.get();
    const int width = frame->width;
    const int height = frame->height;
    pixels.layout = layout;
    pixels.width = width;
    pixels.height = height;
    pixels.timeValue = d->currentTime;
    pixels.timeScale = d->trackScale;
    pixels.frameNumber = d->currentNumber;

    if (layout == FramePixelLayout::ARGB32) {
        if (!d->convert(width, height, AV_PIX_FMT_ARGB, errorText))
            return false;
        pixels.bytesPerRow = width * 4;
        pixels.bytes.resize(qsizetype(pixels.bytesPerRow) * height);
        // Copying row by row removes the scaler's padding, as the result is packed at four bytes
        // per pixel.
        for (int row = 0; row < height; ++row)
            std::memcpy(pixels.bytes.data() + qsizetype(row) * pixels.bytesPerRow,
                        d->converted->data[0] + size_t(row) * size_t(d->converted->linesize[0]),
                        size_t(pixels.bytesPerRow));
        return true;
    }
    if (layout == FramePixelLayout::YUV422_2vuy) {
        // Through planar 4:2:2 (the scaler's fast path), interleaved here.
        const AVFrame *source = frame;
        // A video-range frame that is already planar 4:2:2 is read in place. Full range needs the
        // scaler even in the same layout, because its values must be brought to video range.
        if (frame->format != AV_PIX_FMT_YUV422P || frame->color_range == AVCOL_RANGE_JPEG) {
            if (!d->convert(width, height, AV_PIX_FMT_YUV422P, errorText))
                return false;
            source = d->converted.get();
        }
        pixels.bytesPerRow = width * 2;
        pixels.bytes.resize(qsizetype(pixels.bytesPerRow) * height);
        for (int row = 0; row < height; ++row) {
            uint8_t *out = reinterpret_cast<uint8_t *>(pixels.bytes.data()) + qsizetype(row) * pixels.bytesPerRow;
            const uint8_t *y = source->data[0] + size_t(row) * size_t(source->linesize[0]);
            const uint8_t *cb = source->data[1] + size_t(row) * size_t(source->linesize[1]);
            const uint8_t *cr = source->data[2] + size_t(row) * size_t(source->linesize[2]);
            int x = 0;
            // Two pixels share one Cb and one Cr sample and become four bytes. For x = 2 these are
            // cb[1], y[2], cr[1] and y[3].
            for (; x + 1 < width; x += 2, out += 4) {
                out[0] = cb[x / 2];
                out[1] = y[x];
                out[2] = cr[x / 2];
                out[3] = y[x + 1];
            }
            if (x < width) {
                out[0] = cb[x / 2];
                out[1] = y[x];
                out[2] = cr[x / 2];
                out[3] = y[x];
            }
        }
        return true;
    }
    // v210 from planar 4:2:2: 8-bit sources stay 8-bit until the packing shifts them up.
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // The depth of the first component stands for the whole format. More than 8 bits takes the
    // 10-bit path, so a 12-bit source is first converted to 10 bits.
    const bool deep = descriptor && descriptor->comp[0].depth > 8;
    const AVPixelFormat planar = deep ? AV_PIX_FMT_YUV422P10 : AV_PIX_FMT_YUV422P;
    const AVFrame *source = frame;
    if (frame->format != planar || frame->color_range == AVCOL_RANGE_JPEG) {
        if (!d->convert(width, height, planar, errorText))
            return false;
        source = d->converted.get();
    }
    // A v210 row is longer than its pixels need: 1280 pixels start 27 groups of 48 and take 27 ×
    // 128 = 3456 bytes.
    pixels.bytesPerRow = v210::bytesPerRow(width);
    pixels.bytes.resize(qsizetype(pixels.bytesPerRow) * height);
    for (int row = 0; row < height; ++row) {
        uint8_t *out = reinterpret_cast<uint8_t *>(pixels.bytes.data()) + qsizetype(row) * pixels.bytesPerRow;
        // Linesize counts bytes for 16-bit samples too, so row addresses are computed on byte
        // pointers and cast only afterwards.
        const uint8_t *y = source->data[0] + size_t(row) * size_t(source->linesize[0]);
        const uint8_t *cb = source->data[1] + size_t(row) * size_t(source->linesize[1]);
        const uint8_t *cr = source->data[2] + size_t(row) * size_t(source->linesize[2]);
        if (deep)
            v210::packRow(reinterpret_cast<const uint16_t *>(y),
                          reinterpret_cast<const uint16_t *>(cb),
                          reinterpret_cast<const uint16_t *>(cr),
                          width,
                          out);
        else
            v210::packRow(y, cb, cr, width, out);
    }
    return true;
}

// Zero with no movie open, which open() in turn reads as "the first video track".
uint32_t VideoTrackDecoder::trackID() const
{
    return d->stream ? uint32_t(d->stream->id) : 0;
}

bool VideoTrackDecoder::convertCurrentFrame(uint8_t *bits, int bytesPerLine, const QSize &size, QString &errorText)
{
    // Both overloads share one drawing path; this one passes a default-constructed turn.
    return convertCurrentFrame(bits, bytesPerLine, size, PictureTurn(), errorText);
}

namespace {

// Copies plane samples so that out(x', y') = in(x, y) with x from y' and y from x' (a quarter turn with
// its mirrors); samples of `bytes` bytes.
void turnPlane(const uint8_t *in,
               int inStride,
               int inWidth,
               int inHeight,
               uint8_t *out,
               int outStride,
               int bytes,
               bool reverseX,
               bool reverseY)
{
    // The turned plane is inHeight wide and inWidth high.
    for (int yOut = 0; yOut < inWidth; ++yOut) {
        // The output row fixes the input column and the output column fixes the input row. With
        // rows "a b c" and "d e f" and only reverseY set, the output rows are "d a", "e b" and "f
        // c", a clockwise quarter turn.
        const int x = reverseX ? inWidth - 1 - yOut : yOut;
        uint8_t *row = out + ptrdiff_t(yOut) * outStride;
        for (int xOut = 0; xOut < inHeight; ++xOut) {
            const int y = reverseY ? inHeight - 1 - xOut : xOut;
            std::memcpy(
                row + ptrdiff_t(xOut) * bytes, in + ptrdiff_t(y) * inStride + ptrdiff_t(x) * bytes, size_t(bytes));
        }
    }
}

} // namespace

// Draws the current frame as RGB32 into the caller's memory, which must hold bytesPerLine × height
// bytes, with at least four bytes per pixel in each line. Quarter turns are made on the planes
// before scaling; without one, the vertical flip happens while reading and the horizontal one
// after drawing.
bool VideoTrackDecoder::convertCurrentFrame(
    uint8_t *bits, int bytesPerLine, const QSize &size, const PictureTurn &turn, QString &errorText)
{
    if (!d->current) {
        errorText = QStringLiteral("No frame has been decoded.");
        return false;
    }
    const AVFrame *source = d->current.get();
    if (turn.swapsAxes) {
        // As a filter graph turns a picture: to full-resolution chroma first, the planes turned, then drawn.
        const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(source->format));
        const bool deep = descriptor && descriptor->comp[0].depth > 8;
        const AVPixelFormat full = deep ? AV_PIX_FMT_YUV444P16 : AV_PIX_FMT_YUV444P;
        FramePtr &fullChroma = d->fullChroma;
        // fullChroma and `turned` are always created together, so checking the first covers both.
        // `turned` has width and height exchanged.
        if (!fullChroma || fullChroma->width != source->width || fullChroma->height != source->height
            || fullChroma->format != full) {
            fullChroma = makeFrame();
            fullChroma->width = source->width;
            fullChroma->height = source->height;
            fullChroma->format = full;
            d->turned = makeFrame();
            d->turned->width = source->height;
            d->turned->height = source->width;
            d->turned->format = full;
            if (av_frame_get_buffer(fullChroma.get(), 64) < 0 || av_frame_get_buffer(d->turned.get(), 64) < 0) {
                // Resetting this one buffer makes the next call allocate both again.
                fullChroma.reset();
                errorText = QStringLiteral("Not enough memory for a frame of %1 × %2.")
                                .arg(source->width)
                                .arg(source->height);
                return false;
            }
        }
        SwsContext *toFull
            = d->scalerFor(source, source->width, source->height, full, d->fullChromaScaler, d->fullChromaKey);
        if (!toFull) {
            errorText = QStringLiteral("Unable to convert the movie's frames.");
            return false;
        }
        sws_scale(toFull, source->data, source->linesize, 0, source->height, fullChroma->data, fullChroma->linesize);
        // The conversion to the planar form brings every source to video range.
        d->turned->color_range = AVCOL_RANGE_MPEG;
        // All three planes have the full picture size in 4:4:4, so the same width and height serve
        // for each.
        for (int plane = 0; plane < 3; ++plane)
            turnPlane(fullChroma->data[plane],
                      fullChroma->linesize[plane],
                      source->width,
                      source->height,
                      d->turned->data[plane],
                      d->turned->linesize[plane],
                      deep ? 2 : 1,
                      turn.reverseX,
                      turn.reverseY);
        // The later steps see an upright picture: its size is already exchanged and both mirrors
        // were applied, which is why they test swapsAxes.
        source = d->turned.get();
    }
    SwsContext *context = d->scalerFor(source, size.width(), size.height(), AV_PIX_FMT_RGB32);
    if (!context) {
        errorText
            = QStringLiteral("Unable to convert the movie's frames to %1 × %2.").arg(size.width()).arg(size.height());
        return false;
    }
    // Upside down: the planes are read from their last row up, as a filter graph flips a picture.
    FramePtr input(av_frame_clone(source));
    FramePtr output(av_frame_alloc());
    if (!input || !output) {
        errorText = QStringLiteral("Not enough memory to convert the movie's frames.");
        return false;
    }
    if (!turn.swapsAxes && turn.reverseY) {
        const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(input->format));
        for (int plane = 0; plane < 4 && input->data[plane]; ++plane) {
            const bool chroma = plane == 1 || plane == 2;
            // Subsampled chroma planes have fewer rows, rounded up: 1081 luma rows in 4:2:0 come
            // with 541 chroma rows, so chroma reading starts at row 540. A plain shift would give
            // 540 rows and miss the last one.
            const int rows
                = chroma && descriptor ? AV_CEIL_RSHIFT(input->height, descriptor->log2_chroma_h) : input->height;
            // The pointer moves to the last row and the negative linesize walks upwards from
            // there, so no pixels are copied for the flip.
            input->data[plane] += ptrdiff_t(rows - 1) * input->linesize[plane];
            input->linesize[plane] = -input->linesize[plane];
        }
    }
    // The picture's own memory, lent to the scaler for this call.
    output->format = AV_PIX_FMT_RGB32;
    output->width = size.width();
    output->height = size.height();
    output->data[0] = bits;
    output->linesize[0] = bytesPerLine;
    // Wraps the memory in a reference-counted buffer, as frames expect. The free callback does
    // nothing because the caller owns the memory and keeps it when `output` goes away.
    output->buf[0] = av_buffer_create(
        bits, size_t(bytesPerLine) * size_t(size.height()), [](void *, uint8_t *) {}, nullptr, 0);
    if (!output->buf[0]) {
        errorText = QStringLiteral("Not enough memory to convert the movie's frames.");
        return false;
    }
    const int result = sws_scale_frame(context, output.get(), input.get());
    if (result < 0) {
        errorText = QStringLiteral("Unable to convert the movie's frames (%1).").arg(errorString(result));
        return false;
    }
    // Mirrored left to right once drawn.
    if (!turn.swapsAxes && turn.reverseX)
        for (int row = 0; row < size.height(); ++row) {
            // Swaps whole 32-bit pixels within the row, the first with the last and so on; padding
            // after the last pixel stays in place.
            auto *pixels = reinterpret_cast<uint32_t *>(bits + ptrdiff_t(row) * bytesPerLine);
            std::reverse(pixels, pixels + size.width());
        }
    return true;
}

} // namespace platform
