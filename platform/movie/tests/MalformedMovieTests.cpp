/*
 * Builds tiny movies out of atoms, damages them in one way at a time, and checks that
 * Movie::open() gives either a movie or an error text naming the trouble. makeMovie() assembles
 * the good base and lets a callback change its 'moov' tree before it is written; openBytes() opens
 * the result from memory. Movies that open go on to exercise(), which calls the reading methods so
 * that trouble there shows as well. The last tests read a sample from disk, run a probe program
 * under a memory limit, and damage real fixtures with a seeded random generator.
 */
#include "Movie.h"
#include "MovieFixtures.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace platform;

namespace {

// Makes an atom that carries bytes and no children. The size is not given here; it comes from the
// payload when the atom is written.
Atom leafAtom(FourCC type, const QByteArray &payload)
{
    Atom atom;
    atom.type = type;
    atom.payload = payload;
    return atom;
}

// Makes an atom whose content is its children. The container flag is set explicitly, so an empty
// list still gives a container.
Atom container(FourCC type, std::vector<Atom> children)
{
    Atom atom;
    atom.type = type;
    atom.container = true;
    atom.children = std::move(children);
    return atom;
}

// Writes the words one after another as a table atom's payload. In the tables below the leading 0
// is the version and flags word; an entry count follows, or in 'stsz' the uniform sample size and
// then the sample count.
QByteArray table(std::initializer_list<uint32_t> words)
{
    ByteWriter writer;
    for (uint32_t word : words)
        writer.u32(word);
    return writer.take();
}

// A small well-formed movie: one video track of three 4-byte samples in one chunk, in a 'mdat' after
// the 'moov'. edit changes the 'moov' before it is written; the chunk offset is fixed up afterwards.
QByteArray makeMovie(const std::function<void(Atom &)> &edit = {})
{
    // The time scales differ but the durations agree: 60 units at 600 per second and 3 units at 30
    // per second are both a tenth of a second.
    MovieHeaderAtom mvhd;
    mvhd.timeScale = 600;
    mvhd.duration = 60;
    mvhd.nextTrackID = 2;
    TrackHeaderAtom tkhd;
    tkhd.trackID = 1;
    tkhd.duration = 60;
    // Track dimensions are 16.16 fixed point, so 16 << 16 stands for 16.0 pixels.
    tkhd.width = 16 << 16;
    tkhd.height = 16 << 16;
    MediaHeaderAtom mdhd;
    mdhd.timeScale = 30;
    mdhd.duration = 3;
    HandlerAtom hdlr;
    hdlr.componentType = fourCC("mhlr");
    hdlr.componentSubtype = fourCC("vide");
    hdlr.nameBytes = QByteArray(1, '\0');
    ImageDescription image;
    image.codecType = fourCC("raw ");
    image.width = 16;
    image.height = 16;
    SampleDescriptionAtom stsd;
    stsd.descriptions.push_back(image.toSampleDescription());
    DataReferenceAtom dref;
    // Flag 1 marks the media as lying in the same file as the movie, so the reference needs no
    // data of its own.
    dref.references.push_back({fourCC("alis"), 1, {}});
    // The tables must agree with one another: 'stts' has one run of 3 samples lasting 1 unit each,
    // 'stsc' puts 3 samples in each chunk from chunk 1 on, 'stsz' gives 3 samples of 4 bytes, and
    // 'stco' has one chunk with a place-holder offset of 0.
    Atom stbl = container(fourCC("stbl"),
                          {leafAtom(fourCC("stsd"), stsd.payload()),
                           leafAtom(fourCC("stts"), table({0, 1, 3, 1})),
                           leafAtom(fourCC("stsc"), table({0, 1, 1, 3, 1})),
                           leafAtom(fourCC("stsz"), table({0, 4, 3})),
                           leafAtom(fourCC("stco"), table({0, 1, 0}))});
    Atom minf
        = container(fourCC("minf"), {container(fourCC("dinf"), {leafAtom(fourCC("dref"), dref.payload())}), stbl});
    Atom mdia = container(fourCC("mdia"),
                          {leafAtom(fourCC("mdhd"), mdhd.payload()), leafAtom(fourCC("hdlr"), hdlr.payload()), minf});
    Atom trak = container(fourCC("trak"), {leafAtom(fourCC("tkhd"), tkhd.payload()), mdia});
    Atom moov = container(fourCC("moov"), {leafAtom(fourCC("mvhd"), mvhd.payload()), trak});
    // The edit runs before the offset is worked out, so that a 'moov' it makes larger or smaller
    // still gives the right place for the media.
    if (edit)
        edit(moov);
    QByteArray bytes = leafAtom(fourCC("ftyp"), "qt  \0\0\0\0qt  ").serialize();
    // The 'mdat' starts after the 'ftyp' and the 'moov'; the 8 added below skips its size and type
    // fields. Writing the offset into 'stco' swaps one word for another, so the size of the 'moov'
    // used here stays true.
    const uint32_t mdatOffset = uint32_t(bytes.size() + moov.sizeBytes());
    // Point the first chunk at the media data when the table still has its place-holder.
    if (Atom *co = const_cast<Atom *>(
            moov.find({fourCC("trak"), fourCC("mdia"), fourCC("minf"), fourCC("stbl"), fourCC("stco")})))
        if (co->payload == table({0, 1, 0}))
            co->payload = table({0, 1, mdatOffset + 8});
    bytes += moov.serialize();
    bytes += leafAtom(fourCC("mdat"), "AAAABBBBCCCC").serialize();
    return bytes;
}

// find() gives a const pointer; casting that away is allowed because the tree passed in is itself
// not const. The callers use the result without a test, so the sample table must still be in
// place.
Atom *stblOf(Atom &moov)
{
    return const_cast<Atom *>(moov.find({fourCC("trak"), fourCC("mdia"), fourCC("minf"), fourCC("stbl")}));
}

// Replaces the payload of a table that is already there and does not add a missing one. The array
// type of the parameter accepts only literals of four characters plus the terminator.
void setStbl(Atom &moov, const char (&type)[5], const QByteArray &payload)
{
    stblOf(moov)->child(fourCC(type))->payload = payload;
}

// The buffer is local and ends with this call, so a movie returned from here has to work without
// the device it was opened from.
Movie::OpenResult openBytes(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return Movie::open(buffer, QString());
}

// The base movie with its media in another file (a 'url ' data reference): one chunk of samplesPerChunk samples,
// and a sample-size table of one size for sampleCount samples.
QByteArray withMediaElsewhere(const QString &url, uint32_t samplesPerChunk, uint32_t sizeBytes, uint32_t sampleCount)
{
    return makeMovie([&](Atom &moov) {
        DataReferenceAtom outside;
        // Flag 0 says the media is not in this file. The address is stored as a zero-terminated
        // string, and toUtf8() does not count a terminator, so one is added.
        outside.references.push_back({fourCC("url "), 0, url.toUtf8() + QByteArray(1, '\0')});
        const_cast<Atom *>(moov.find({fourCC("trak"), fourCC("mdia"), fourCC("minf"), fourCC("dinf"), fourCC("dref")}))
            ->payload
            = outside.payload();
        // The time table and the size table get the same count, while the samples per chunk are
        // passed separately. A case can thus let the chunks hold as many samples as are claimed
        // and leave only the size of the other file to refuse them.
        setStbl(moov, "stts", table({0, 1, sampleCount, 1}));
        setStbl(moov, "stsc", table({0, 1, 1, samplesPerChunk, 1}));
        setStbl(moov, "stsz", table({0, sizeBytes, sampleCount}));
        setStbl(moov, "stco", table({0, 1, 0}));
    });
}

// Reads everything a program would read from an opened movie.
void exercise(const Movie &movie)
{
    (void)movie.naturalSize();
    (void)movie.displayName();
    (void)movie.metadataItems();
    (void)movie.chapters();
    (void)movie.dataSizeBytes();
    for (const auto &track : movie.tracks()) {
        (void)track->range();
        (void)track->formatSummary();
        (void)track->displayName();
        (void)track->imageDescription();
        (void)track->soundDescription();
        if (const auto sound = track->soundDescription())
            (void)sound->channelLayout();
        // A track gives an image, sound or timecode description only where it has one, so each is
        // tested before its details are read.
        if (const auto image = track->imageDescription()) {
            (void)image->colorParameters();
            (void)image->pixelAspectRatio();
            (void)image->cleanAperture();
        }
        if (const auto timecode = track->timecodeDescription())
            (void)timecode->reelName();
        (void)track->textDescription();
        (void)track->timecodeTextAtTime(MovieTime(0, 1));
        const uint32_t count = track->sampleCount();
        // The last index, equal to the count, lies outside the table, so the sample methods must
        // also cope with an index out of range. On an empty track even index 0 does.
        for (uint32_t i : {0u, count / 2, count ? count - 1 : 0u, count}) {
            (void)track->sampleFileOffset(i);
            (void)track->sampleDuration(i);
            (void)track->sampleDecodeTime(i);
            (void)track->sampleCompositionOffset(i);
            (void)track->isSyncSample(i);
        }
        (void)track->sampleIndexAtMediaTime(track->mediaDuration().timeValue / 2);
        (void)track->mediaTimeAtMovieTime(MovieTime(1, 2));
    }
}

} // namespace

TEST(MalformedMovie, TheWellFormedBaseOpens)
{
    Movie::OpenResult opened = openBytes(makeMovie());
    ASSERT_TRUE(opened.movie) << opened.errorText.toStdString();
    const auto track = opened.movie->tracks().front();
    EXPECT_EQ(track->sampleCount(), 3u);
    EXPECT_EQ(track->sampleDecodeTime(2), 2);
    // The offset is that of the media plus two samples of 4 bytes, which lands on the third group
    // of letters. Calling makeMovie() again is fine because the same call builds the same bytes.
    const auto offset = track->sampleFileOffset(2);
    ASSERT_TRUE(offset);
    EXPECT_EQ(makeMovie().mid(qsizetype(*offset), 4), "CCCC");
}

TEST(MalformedMovie, CasesGiveAnErrorTextOrAMovie)
{
    // The bytes come from a function, so each movie is built inside the loop, where SCOPED_TRACE
    // already names the case. errorPart is not looked at when opens is true.
    struct Case
    {
        const char *name;
        std::function<QByteArray()> bytes;
        bool opens;
        const char *errorPart; // part of the error text, when it fails
    };
    const QByteArray base = makeMovie();
    // An atom's size field comes before its type, so the atom starts 4 bytes ahead of the name
    // that was found.
    const qsizetype moovAt = base.indexOf("moov") - 4;
    const QString media = testsupport::makeTempDir(QStringLiteral("media")) + QStringLiteral("/media.raw");
    ASSERT_TRUE(testsupport::writeFile(media, "AAAABBBBCCCC"));
    const Case cases[] = {
        {"empty file", [] { return QByteArray(); }, false, "empty"},
        {"seven bytes", [] { return QByteArray("\0\0\0\x10moo", 7); }, false, "Truncated atom header"},
        {"no moov", [] { return leafAtom(fourCC("mdat"), "xx").serialize(); }, false, "no movie"},
        {"moov cut in half", [&] { return base.left(moovAt + 200); }, false, "runs past the end"},
        {"top-level size below the header",
         [&] {
             QByteArray b = base;
             // The lower three bytes of the size now read 4, and the top byte is already 0 in a
             // movie this small. An atom cannot be smaller than its own 8-byte header.
             b[moovAt + 3] = 4;
             b[moovAt + 2] = 0;
             b[moovAt + 1] = 0;
             return b;
         },
         false,
         "impossible size"},
        {"64-bit size cut short",
         [] { return QByteArray("\0\0\0\x01mdat\0\0\0", 11); },
         false,
         "Truncated 64-bit size"},
        {"64-bit mdat size",
         [&] {
             QByteArray b = base;
             const qsizetype at = b.indexOf("mdat") - 4;
             // A size of 1 says that the real size follows the type as 64 bits. Here that is 0x1C,
             // or 28: a header of 16 bytes and 12 bytes of media.
             b.replace(at, 8, QByteArray("\0\0\0\x01mdat\0\0\0\0\0\0\0\x1C", 16));
             return b;
         },
         true,
         ""},
        {"moov of size 0 runs to the end",
         [&] {
             QByteArray b = leafAtom(fourCC("ftyp"), "qt  \0\0\0\0").serialize();
             // Only the 'moov' is cut out, up to the start of the 'mdat', so that it is the last
             // atom. A size of 0 means that an atom runs to the end of the file.
             QByteArray moov = base.mid(moovAt, base.indexOf("mdat") - 4 - moovAt);
             moov[0] = moov[1] = moov[2] = moov[3] = 0;
             return b + moov;
         },
         true,
         ""},
        {"child past its parent",
         [] {
             return makeMovie([](Atom &moov) {
                 setStbl(moov, "stsz", table({0, 4, 3}));
                 // Two bytes remain, fewer than the first word of the table needs. The cut is made
                 // before the movie is written, so the surrounding sizes fit the shorter atom and
                 // the table itself is what gets refused.
                 stblOf(moov)->child(fourCC("stsz"))->payload.truncate(2);
             });
         },
         false,
         "malformed 'stsz'"},
        {"absurd sample count",
         [] { return makeMovie([](Atom &moov) {
                  // A uniform size of 0 means that a list of sizes follows, one for each sample.
                  // The count claims 0x7FFFFFFF of them, but only one is present.
                  setStbl(moov, "stsz", table({0, 0, 0x7FFFFFFF, 4}));
              }); },
         false,
         "malformed 'stsz'"},
        {"uniform sizes counting more samples than the file holds",
         [] {
             return makeMovie([](Atom &moov) {
                 // The chunk is made to hold even more samples than 'stsz' counts, so the two
                 // tables do not contradict each other there. What cannot be true is the amount of
                 // data: 0xFFFFFFF0 samples of 4 bytes are about 17 GB.
                 setStbl(moov, "stsc", table({0, 1, 1, 0xFFFFFFFF, 1}));
                 setStbl(moov, "stsz", table({0, 4, 0xFFFFFFF0}));
             });
         },
         false,
         "malformed 'stsz'"},
        {"uniform sizes counting more samples than the chunks hold",
         [] { return makeMovie([](Atom &moov) {
                  // Four samples of 1 byte would fit in the 12 bytes of media, so the refusal has
                  // to come from the chunk table, which holds only 3 samples.
                  setStbl(moov, "stsz", table({0, 1, 4}));
              }); },
         false,
         "malformed 'stsz'"},
        {"uniform sizes counting fewer samples than the chunks hold",
         [] { return makeMovie([](Atom &moov) {
                  // The other way round is accepted: the chunk has room for 3 samples and only 2
                  // are counted.
                  setStbl(moov, "stsz", table({0, 4, 2}));
              }); },
         true,
         ""},
        {"uniform sizes of media in another file that cannot be found",
         [] { return withMediaElsewhere(QStringLiteral("file:///elsewhere.mov"), 3, 0x100000, 3); },
         true,
         ""},
        {"uniform sizes counting 2^32-1 samples of media in another file that cannot be found",
         [] { return withMediaElsewhere(QStringLiteral("file:///elsewhere.mov"), 0xFFFFFFFF, 1, 0xFFFFFFFF); },
         false,
         "malformed 'stsz'"},
        {"uniform sizes of media in another file that holds them",
         [&] { return withMediaElsewhere(QUrl::fromLocalFile(media).toString(), 3, 4, 3); },
         true,
         ""},
        {"uniform sizes counting more samples than another file holds",
         [&] { return withMediaElsewhere(QUrl::fromLocalFile(media).toString(), 4, 4, 4); },
         false,
         "malformed 'stsz'"},
        {"uniform sizes counting 2^32-1 samples of media in another file",
         [&] { return withMediaElsewhere(QUrl::fromLocalFile(media).toString(), 0xFFFFFFFF, 1, 0xFFFFFFFF); },
         false,
         "malformed 'stsz'"},
        {"absurd time-to-sample count",
         [] { return makeMovie([](Atom &moov) {
                  // The table claims 0xFFFFFFFF runs and holds a single one, so the count has to
                  // be checked against the payload before it is used.
                  setStbl(moov, "stts", table({0, 0xFFFFFFFF, 1, 1}));
              }); },
         false,
         "malformed 'stts'"},
        {"absurd description count",
         [] { return makeMovie([](Atom &moov) {
                  // The count promises descriptions, but the payload ends right after it.
                  setStbl(moov, "stsd", table({0, 0x10000000}));
              }); },
         false,
         "malformed 'stsd'"},
        {"chunk run starting at chunk 0",
         [] { return makeMovie([](Atom &moov) {
                  // Chunks are numbered from 1, so a run whose first chunk is 0 matches no chunk.
                  setStbl(moov, "stsc", table({0, 1, 0, 3, 1}));
              }); },
         false,
         "malformed 'stsc'"},
        {"empty chunk run",
         [] { return makeMovie([](Atom &moov) {
                  // The run is placed correctly but puts 0 samples in each chunk.
                  setStbl(moov, "stsc", table({0, 1, 1, 0, 1}));
              }); },
         false,
         "malformed 'stsc'"},
        {"media time scale 0",
         [] {
             return makeMovie([](Atom &moov) {
                 Atom *mdhd = const_cast<Atom *>(moov.find({fourCC("trak"), fourCC("mdia"), fourCC("mdhd")}));
                 // The header is parsed and written back with only the time scale changed, so no
                 // other field can be the cause of the refusal. The result is dereferenced
                 // unchecked because the base movie's header is known to parse.
                 MediaHeaderAtom header = *MediaHeaderAtom::parse(mdhd->payload);
                 header.timeScale = 0;
                 mdhd->payload = header.payload();
             });
         },
         false,
         "invalid media time scale"},
        {"no movie header",
         [] { return makeMovie([](Atom &moov) { moov.children.erase(moov.children.begin()); }); },
         false,
         "no 'mvhd'"},
        {"compressed header",
         [] { return makeMovie([](Atom &moov) { moov.children.push_back(leafAtom(fourCC("cmov"), "zz")); }); },
         false,
         "Compressed"},
        {"missing sample table",
         [] { return makeMovie([](Atom &moov) { stblOf(moov)->children.erase(stblOf(moov)->children.begin() + 3); }); },
         false,
         "missing 'stsz'"},
        {"track without media",
         [] { return makeMovie([](Atom &moov) { moov.child(fourCC("trak"))->children.pop_back(); }); },
         true,
         ""},
        {"nesting bomb",
         [] {
             return makeMovie([](Atom &moov) {
                 Atom inner = container(fourCC("udta"), {});
                 // Each turn wraps what has been built so far in one more container. With the
                 // innermost one that makes 65 levels below the 'moov'.
                 for (int i = 0; i < 64; ++i)
                     inner = container(fourCC("udta"), {inner});
                 moov.children.push_back(inner);
             });
         },
         false,
         "nested deeper"},
        {"damaged user data is kept as bytes",
         [] {
             return makeMovie([](Atom &moov) {
                 moov.children.push_back(container(fourCC("udta"), {leafAtom(fourCC("\xA9nam"), "\0\x05\0\0Title")}));
                 // Read as an atom header, these 8 bytes claim a size of 0x100, or 256, with
                 // nothing behind them. The movie must open all the same.
                 moov.children.back().trailing = QByteArray("\0\0\x01\0junk", 8);
             });
         },
         true,
         ""},
        {"unknown atoms are kept",
         [] { return makeMovie([](Atom &moov) { moov.children.push_back(leafAtom(fourCC("zzzz"), "abc")); }); },
         true,
         ""},
        {"chunk past the end of the file",
         [] { return makeMovie([](Atom &moov) {
                  // Opening does not depend on the chunk offset lying inside the file. The error
                  // comes when a sample is read, as SamplesOutsideTheFileGiveAnError shows.
                  setStbl(moov, "stco", table({0, 1, 0x7FFFFFF0}));
              }); },
         true,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Movie::OpenResult opened = openBytes(c.bytes());
        // Reports a wrong outcome and goes on, so one failing case does not hide those after it.
        EXPECT_EQ(bool(opened.movie), c.opens) << opened.errorText.toStdString();
        if (!c.opens) {
            EXPECT_TRUE(opened.errorText.contains(QLatin1String(c.errorPart))) << opened.errorText.toStdString();
        }
        // Looks at the result and not at what the case expected, so a movie that opened against
        // expectation is still read through.
        if (opened.movie)
            exercise(*opened.movie);
    }
}

// A small movie whose media lies in another file and which counts 2^32-1 samples of one byte in one chunk: a save
// or a movie view listing them would need more than 100 GB. It is refused when it opens, which the probe shows by
// answering within a memory limit of 1 GB.
// GCC names an AddressSanitizer build with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TW_MALFORMED_MOVIE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_MALFORMED_MOVIE_ASAN 1
#endif
#endif

TEST(MalformedMovie, ACountOfSamplesElsewhereIsRefusedWithoutALargeAllocation)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("hostile"));
    const QString hostile = folder + QStringLiteral("/hostile.mov");
    const QString plain = folder + QStringLiteral("/plain.mov");
    ASSERT_TRUE(testsupport::writeFile(
        hostile, withMediaElsewhere(QStringLiteral("file:///no/such/media.mov"), 0xFFFFFFFF, 1, 0xFFFFFFFF)));
    // The well-formed movie is the control: it shows that the probe can run within the limit, so
    // that a refusal of the other file is not just the limit at work.
    ASSERT_TRUE(testsupport::writeFile(plain, makeMovie()));
    // The probe is a separate program, so the limit binds that process and leaves the test itself
    // alone.
    const auto probe = [](const QString &movie) {
#if defined(TW_MALFORMED_MOVIE_ASAN)
        // The sanitizer reserves far more address space than any limit allows; it enforces one of its own.
        const QString options = QString::fromLocal8Bit(qgetenv("ASAN_OPTIONS"))
                                + QStringLiteral(":hard_rss_limit_mb=1024:max_allocation_size_mb=1024");
        // The variable is set through env for the probe alone, with the options already in force
        // kept in front of the added limits.
        return testsupport::run(
            QStringLiteral("/usr/bin/env"),
            {QStringLiteral("ASAN_OPTIONS=") + options, QStringLiteral(TW_MOVIE_SAMPLES_PROBE), movie});
#else
        // 1073741824 bytes is 1024 * 1024 * 1024. The limit is on address space, so even a large
        // block that is reserved and not touched would count.
        return testsupport::run(QStringLiteral("prlimit"),
                                {QStringLiteral("--as=1073741824"), QStringLiteral(TW_MOVIE_SAMPLES_PROBE), movie});
#endif
    };
    const testsupport::ProcessResult refused = probe(hostile);
    // A refusal is a normal result for the probe, so exit code 0 is expected here too. The output
    // then has to name the table, which running out of memory would not do.
    EXPECT_EQ(refused.exitCode, 0) << refused.standardError.right(2000).toStdString();
    EXPECT_FALSE(refused.crashed);
    EXPECT_TRUE(refused.standardOutput.startsWith("refused: ") && refused.standardOutput.contains("malformed 'stsz'"))
        << refused.standardOutput.toStdString();
    const testsupport::ProcessResult opened = probe(plain);
    EXPECT_EQ(opened.standardOutput.trimmed(), QByteArray("samples 3")) << opened.standardError.toStdString();
}

TEST(MalformedMovie, SamplesOutsideTheFileGiveAnError)
{
    // This offset differs from the place-holder, so makeMovie() does not replace it with the real
    // one.
    const QByteArray bytes = makeMovie([](Atom &moov) { setStbl(moov, "stco", table({0, 1, 0x7FFFFFF0})); });
    const QString path = testsupport::makeTempDir("bad") + "/far.mov";
    ASSERT_TRUE(testsupport::writeFile(path, bytes));
    Movie::OpenResult opened = Movie::open(path);
    // The movie has to open first; the bad offset may show only when a sample is read.
    ASSERT_TRUE(opened.movie);
    QString error;
    EXPECT_FALSE(opened.movie->tracks().front()->readSample(0, &error));
    EXPECT_TRUE(error.contains("past the end")) << error.toStdString();
}

// Hundreds of damaged versions of real movies: each opens or gives an error text; none crashes
// (the sanitiser build catches bad reads) or allocates without bound.
TEST(MalformedMovie, MutatedFixturesNeverCrash)
{
    // The fixed seed makes a run repeatable with the same standard library, so a failing round can
    // be reached again.
    std::mt19937 random(20261217);
    int opened = 0;
    int refused = 0;
    for (const char *name : {"mjpeg_df", "h264_fast", "mdta", "prores_2398"}) {
        const QByteArray original = testsupport::readFile(moviefixtures::fixture(QString::fromLatin1(name)));
        ASSERT_FALSE(original.isEmpty());
        const qsizetype moovAt = original.lastIndexOf("moov") - 4;
        // This comes to moovAt, or to 0 when that is negative: with no match lastIndexOf gives -1,
        // and moovAt would be -5.
        const qsizetype headerAt
            = moovAt > 0 && original.indexOf("mdat") > moovAt ? moovAt : std::max<qsizetype>(moovAt, 0);
        for (int round = 0; round < 90; ++round) {
            QByteArray bytes = original;
            // The range runs from the 'moov' to the last byte of the file, so when media follows
            // the header some of the damage falls there.
            std::uniform_int_distribution<qsizetype> inHeader(headerAt, original.size() - 1);
            // The 90 rounds share out evenly over the five values: 18 each for truncation, flipped
            // bytes and removal, and 36 for the extreme words, which take two values.
            switch (round % 5) {
            case 0: // truncation
                bytes.truncate(inHeader(random));
                break;
            case 1: // flipped bytes in the movie header
                // The same place can be drawn twice, so up to 8 bytes change.
                for (int i = 0; i < 8; ++i)
                    bytes[inHeader(random)] = char(random());
                break;
            case 2: // an extreme value written over an aligned word (sizes and counts)
            case 3: {
                const uint32_t extremes[] = {0, 1, 7, 8, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000, uint32_t(random())};
                // Clearing the low two bits rounds down to a multiple of 4 from the start of the
                // file: 1027 becomes 1024. The word can therefore begin up to three bytes before
                // the chosen range.
                const qsizetype at = inHeader(random) & ~qsizetype(3);
                const uint32_t value = extremes[random() % 8];
                // Written with the highest byte first, the way atoms store their numbers: 0x10000
                // becomes 00 01 00 00. The test against the size stops the write when the last
                // word of the file is incomplete.
                for (int i = 0; i < 4 && at + i < bytes.size(); ++i)
                    bytes[at + i] = char(value >> (24 - 8 * i));
                break;
            }
            default: { // a run of bytes removed from inside the header
                const qsizetype at = inHeader(random);
                // Takes out 1 to 64 bytes, or fewer near the end. The sizes stored before the gap
                // stay as they were, so they no longer match what follows.
                bytes.remove(at, std::min<qsizetype>(bytes.size() - at, 1 + random() % 64));
                break;
            }
            }
            Movie::OpenResult result = openBytes(bytes);
            if (result.movie) {
                ++opened;
                exercise(*result.movie);
            } else {
                ++refused;
                // A refusal without a text counts as a failure, since the caller would have
                // nothing to show.
                EXPECT_FALSE(result.errorText.isEmpty());
            }
        }
    }
    // Both outcomes must occur among the 360 rounds. If all were refused, exercise() would not
    // have run at all; if none were, the damage would not be reaching the parser's checks.
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened, 0);
}
