/*
 * Encodes one QImage into the bytes of a still image file with libavcodec. The extension selects a
 * table row, which names the encoder and the pixel format it is fed. The image then passes through
 * RGB888, a libswscale conversion into a frame, and the encoder, whose packets are joined into the
 * result. Each failure returns an empty array and sets the error text.
 */
#include "FrameImageWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace platform {

namespace {

struct Format
{
    const char *extension;
    const char *encoder;
    AVPixelFormat pixelFormat;
};
constexpr Format kFormats[] = {
    {"png", "png", AV_PIX_FMT_RGB24},
    {"tif", "tiff", AV_PIX_FMT_RGB24},
    {"bmp", "bmp", AV_PIX_FMT_BGR24},
    {"jpg", "mjpeg", AV_PIX_FMT_YUVJ420P},
};

// Compares the whole extension, ignoring case and expecting no dot: "PNG" finds the first row,
// while "jpeg" finds nothing and gives null.
const Format *formatFor(const QString &extension)
{
    for (const Format &format : kFormats)
        if (extension.compare(QLatin1String(format.extension), Qt::CaseInsensitive) == 0)
            return &format;
    return nullptr;
}

} // namespace

bool FrameImageWriter::canEncode(const QString &extension)
{
    return formatFor(extension) && avcodec_find_encoder_by_name(formatFor(extension)->encoder);
}

QByteArray FrameImageWriter::encode(const QImage &image, const QString &extension, QString &errorText)
{
    const Format *format = formatFor(extension);
    const AVCodec *codec = format ? avcodec_find_encoder_by_name(format->encoder) : nullptr;
    if (!codec || image.isNull()) {
        errorText = QStringLiteral("Could not find a correct file type.");
        return QByteArray();
    }
    // RGB888 has the byte order of AV_PIX_FMT_RGB24, the source format given to the scaler below.
    // Any alpha channel is lost here.
    const QImage source = image.convertToFormat(QImage::Format_RGB888);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext *)> context(
        avcodec_alloc_context3(codec), [](AVCodecContext *c) { avcodec_free_context(&c); });
    context->width = source.width();
    context->height = source.height();
    context->pix_fmt = format->pixelFormat;
    context->time_base = AVRational{1, 25};
    if (format->pixelFormat == AV_PIX_FMT_YUVJ420P) {
        // Asks for a fixed quantiser instead of a bit rate. The quality is in lambda units, so
        // scale 2 is 118 * 2 = 236.
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = FF_QP2LAMBDA * 2;
        context->color_range = AVCOL_RANGE_JPEG;
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        errorText = QStringLiteral("The image could not be encoded.");
        return QByteArray();
    }
    std::unique_ptr<AVFrame, void (*)(AVFrame *)> frame(av_frame_alloc(), [](AVFrame *f) { av_frame_free(&f); });
    // Format, width and height must be set before av_frame_get_buffer, which sizes the planes from
    // them.
    frame->format = format->pixelFormat;
    frame->width = source.width();
    frame->height = source.height();
    frame->color_range = context->color_range;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        errorText = QStringLiteral("Out of memory.");
        return QByteArray();
    }
    // Source and target sizes are equal, so only the pixel format changes; for JPEG this includes
    // halving the chroma planes in both directions.
    SwsContext *sws = sws_getContext(source.width(),
                                     source.height(),
                                     AV_PIX_FMT_RGB24,
                                     source.width(),
                                     source.height(),
                                     format->pixelFormat,
                                     SWS_BICUBIC,
                                     nullptr,
                                     nullptr,
                                     nullptr);
    if (!sws) {
        errorText = QStringLiteral("The image could not be converted.");
        return QByteArray();
    }
    const uint8_t *planes[1] = {source.constBits()};
    // Rows may be padded, so the stride comes from the image: 5 pixels take 15 bytes but normally
    // occupy 16.
    const int strides[1] = {int(source.bytesPerLine())};
    sws_scale(sws, planes, strides, 0, source.height(), frame->data, frame->linesize);
    sws_freeContext(sws);

    QByteArray bytes;
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> packet(av_packet_alloc(), [](AVPacket *p) { av_packet_free(&p); });
    // The null frame tells the encoder that no more input follows. The loop can then read until
    // AVERROR_EOF, and any other negative code is a real failure.
    bool failed = avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_send_frame(context.get(), nullptr) < 0;
    while (!failed) {
        const int code = avcodec_receive_packet(context.get(), packet.get());
        if (code == AVERROR_EOF)
            break;
        if (code < 0) {
            failed = true;
            break;
        }
        bytes.append(reinterpret_cast<const char *>(packet->data), packet->size);
        av_packet_unref(packet.get());
    }
    // No output counts as failure too, since an empty array is how callers recognise one.
    if (failed || bytes.isEmpty()) {
        errorText = QStringLiteral("The image could not be encoded.");
        return QByteArray();
    }
    return bytes;
}

} // namespace platform
