// libFuzzer entry: any bytes as a movie file. Opening gives a movie or an error text; a movie is read
// the way programs read it. The sanitisers report anything else.

#include "Movie.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

// A refused input returns 0 just as a fully read one does, because a refusal is an ordinary
// outcome here and libFuzzer gives other return values a special meaning.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // QBuffer works on the array it is pointed at and does not copy it, so bytes has to be
    // declared before buffer and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    platform::Movie::OpenResult opened = platform::Movie::open(buffer, QString());
    if (!opened.movie)
        return 0;
    const platform::Movie &movie = *opened.movie;
    // The atom is looked up in the tree and its payload handed to parse() directly, so the parser
    // meets the input's own bytes. The 'cslg' atom of each track is treated the same way further
    // down.
    if (const platform::Atom *chpl = movie.moovAtom().find({platform::fourCC("udta"), platform::fourCC("chpl")}))
        (void)platform::ChapterListAtom::parse(chpl->payload);
    (void)movie.naturalSize();
    (void)movie.displayName();
    (void)movie.copyright();
    (void)movie.metadataItems();
    (void)movie.userDataFlag(platform::fourCC("play"));
    (void)movie.dataSizeBytes();
    for (const auto &track : movie.tracks()) {
        (void)track->range();
        (void)track->formatSummary();
        (void)track->displayName();
        (void)track->metadataItems();
        if (const auto image = track->imageDescription()) {
            (void)image->colorParameters();
            (void)image->pixelAspectRatio();
            (void)image->fieldInfo();
            (void)image->cleanAperture();
            (void)image->gamma();
        }
        if (const auto sound = track->soundDescription()) {
            (void)sound->channelLayout();
            (void)sound->channelsPerFrame();
            (void)sound->sampleRate();
        }
        if (const auto timecode = track->timecodeDescription())
            (void)timecode->reelName();
        (void)track->textDescription();
        const platform::MediaData &media = track->data().media;
        // The offsets table is optional, so it is tested before it is dereferenced. forTables()
        // derives the shift from the two tables, while the 'cslg' below is parsed as stored.
        if (media.compositionOffsets)
            (void)platform::CompositionShiftAtom::forTables(media.timeToSample, *media.compositionOffsets);
        if (const platform::Atom *cslg = track->data().trakAtom.find({platform::fourCC("mdia"),
                                                                      platform::fourCC("minf"),
                                                                      platform::fourCC("stbl"),
                                                                      platform::fourCC("cslg")}))
            (void)platform::CompositionShiftAtom::parse(cslg->payload);
        const uint32_t count = track->sampleCount();
        // First, middle, last and one past the last: 3 samples give 0, 1, 2 and 3. With no samples
        // all four are 0, and the test on count keeps count - 1 from wrapping to 0xFFFFFFFF.
        for (uint32_t i : {0u, count / 2, count ? count - 1 : 0u, count}) {
            (void)track->sampleFileOffset(i);
            (void)track->sampleDuration(i);
            (void)track->sampleDecodeTime(i);
            (void)track->sampleCompositionOffset(i);
            (void)track->isSyncSample(i);
            (void)track->sampleDescriptionIndex(i);
        }
        (void)track->sampleIndexAtMediaTime(track->mediaDuration().timeValue / 2);
        (void)track->mediaTimeAtMovieTime(platform::MovieTime(1, 2));
        (void)track->movieTimeAtMediaTime(1);
    }
    // The movie is held through a const reference, so the stepping is done on a copy.
    auto copy = movie.copy();
    copy->stepForward();
    copy->stepBackward();
    return 0;
}
