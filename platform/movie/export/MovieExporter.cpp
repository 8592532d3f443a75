/*
 * Holds the catalogue of exporters and the rules for their settings. An exporter's name selects
 * its list of options, built afresh on each call, and that list drives both the defaults and the
 * checking of given settings. Settings travel as a plain map, which can be turned into
 * property-list data and back. Data read back is not checked against the options, so it should go
 * through completedSettings before use.
 */
#include "MovieExporter.h"

#include "MovieBytes.h"

#include "PropertyList.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>

namespace platform {

namespace {

// These two codes are the same for each exporter in the table; the subtype tells them apart.
constexpr uint32_t kExporterType = fourCC("spit");
constexpr uint32_t kManufacturer = fourCC("twcv");

// These names are both the display text and the lookup key. exporterNamed and optionsForExporter
// match them exactly, case included.
const QString kQuickTimeMovie = QStringLiteral("QuickTime Movie");
const QString kMPEG4 = QStringLiteral("MPEG-4");
const QString kWave = QStringLiteral("Wave");
const QString kAIFF = QStringLiteral("AIFF");
const QString kImageSequence = QStringLiteral("Image Sequence");

// Asks the linked libavcodec at run time, so the answer can differ between builds of that library.
bool haveEncoder(const char *name)
{
    return avcodec_find_encoder_by_name(name) != nullptr;
}

// The default should equal one of the choices: completedSettings falls back to it without looking
// it up in the list.
ExportOption choice(const QString &key,
                    const QString &title,
                    std::vector<std::pair<QString, QVariant>> choices,
                    const QVariant &defaultValue)
{
    ExportOption option;
    option.key = key;
    option.title = title;
    option.kind = ExportOption::Kind::Choice;
    option.choices = std::move(choices);
    option.defaultValue = defaultValue;
    return option;
}

// Both bounds are inclusive. The default is not checked against them.
ExportOption integer(const QString &key, const QString &title, int minimum, int maximum, int defaultValue)
{
    ExportOption option;
    option.key = key;
    option.title = title;
    option.kind = ExportOption::Kind::Integer;
    option.minimum = minimum;
    option.maximum = maximum;
    option.defaultValue = defaultValue;
    return option;
}

std::vector<std::pair<QString, QVariant>> frameRateChoices()
{
    // Zero stands for keeping the movie's own rate, as it does for the sample rate, channels,
    // width and height.
    std::vector<std::pair<QString, QVariant>> choices = {{QStringLiteral("Current"), 0.0}};
    for (const double rate : {10.0, 12.0, 15.0, 23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0})
        choices.emplace_back(QString::number(rate), rate);
    return choices;
}

std::vector<std::pair<QString, QVariant>> sampleRateChoices()
{
    std::vector<std::pair<QString, QVariant>> choices = {{QStringLiteral("Current"), 0}};
    for (const int rate : {22050, 32000, 44100, 48000, 96000})
        choices.emplace_back(QStringLiteral("%1 kHz").arg(rate / 1000.0), rate);
    return choices;
}

std::vector<std::pair<QString, QVariant>> channelChoices()
{
    return {{QStringLiteral("Current"), 0}, {QStringLiteral("Mono"), 1}, {QStringLiteral("Stereo"), 2}};
}

// Shared by the exporters that write pictures, so the keys and limits stay the same among them.
// The order of the calls is the order of the rows in the dialog.
void addPictureOptions(std::vector<ExportOption> &options)
{
    options.push_back(integer(QStringLiteral("width"), QStringLiteral("Width (0 = current):"), 0, 16384, 0));
    options.push_back(integer(QStringLiteral("height"), QStringLiteral("Height (0 = current):"), 0, 16384, 0));
    options.push_back(choice(QStringLiteral("frameRate"), QStringLiteral("Frame rate:"), frameRateChoices(), 0.0));
}

void addSoundOptions(std::vector<ExportOption> &options)
{
    options.push_back(choice(QStringLiteral("sampleRate"), QStringLiteral("Sample rate:"), sampleRateChoices(), 0));
    options.push_back(choice(QStringLiteral("channels"), QStringLiteral("Channels:"), channelChoices(), 0));
}

// Compares loosely because stored settings may come back with another type. If either side is a
// string, both are compared as text, so "44100" matches the integer 44100. Otherwise both must
// convert to numbers, so an integer 24 matches the frame rate 24.0; the small tolerance absorbs
// rounding.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)
        return a.toString() == b.toString();
    bool okA = false;
    bool okB = false;
    const double x = a.toDouble(&okA);
    const double y = b.toDouble(&okB);
    return okA && okB && std::fabs(x - y) < 1e-9;
}

} // namespace

QVariantMap ExporterDescription::toMap() const
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("type"), qint64(type)},
            {QStringLiteral("subtype"), qint64(subtype)},
            {QStringLiteral("manufacturer"), qint64(manufacturer)},
            {QStringLiteral("extension"), extension}};
}

std::vector<ExporterDescription> MovieExporters::availableExporters()
{
    // The initialisers follow the field order of ExporterDescription, so reordering that struct
    // means reordering these rows.
    return {
        {kQuickTimeMovie, kExporterType, fourCC("MooV"), kManufacturer, QStringLiteral("mov"), false},
        {kMPEG4, kExporterType, fourCC("mpg4"), kManufacturer, QStringLiteral("mp4"), false},
        {kWave, kExporterType, fourCC("WAVE"), kManufacturer, QStringLiteral("wav"), false},
        {kAIFF, kExporterType, fourCC("AIFF"), kManufacturer, QStringLiteral("aif"), false},
        {kImageSequence, kExporterType, fourCC("grex"), kManufacturer, QString(), true},
    };
}

std::optional<ExporterDescription> MovieExporters::exporterNamed(const QString &name)
{
    for (const ExporterDescription &description : availableExporters())
        if (description.name == name)
            return description;
    return std::nullopt;
}

// An unknown name gives an empty list, which makes completedSettings return an empty map rather
// than report an error.
std::vector<ExportOption> MovieExporters::optionsForExporter(const QString &name)
{
    std::vector<ExportOption> options;
    const bool h264 = haveEncoder("libx264");
    if (name == kQuickTimeMovie) {
        // The first string of each pair is shown and the second is what settings store. Changing a
        // stored string makes settings saved with the old one fall back to the default.
        std::vector<std::pair<QString, QVariant>> codecs = {
            {QStringLiteral("ProRes 422 Proxy"), QStringLiteral("prores_proxy")},
            {QStringLiteral("ProRes 422 LT"), QStringLiteral("prores_lt")},
            {QStringLiteral("ProRes 422"), QStringLiteral("prores")},
            {QStringLiteral("ProRes 422 HQ"), QStringLiteral("prores_hq")},
            {QStringLiteral("ProRes 4444"), QStringLiteral("prores_4444")},
            {QStringLiteral("DNxHR LB"), QStringLiteral("dnxhr_lb")},
            {QStringLiteral("DNxHR SQ"), QStringLiteral("dnxhr_sq")},
            {QStringLiteral("DNxHR HQ"), QStringLiteral("dnxhr_hq")},
        };
        // Offered only when libx264 is present. Without it, a stored "h264" is no longer among the
        // choices and completedSettings turns it into "prores".
        if (h264)
            codecs.emplace_back(QStringLiteral("H.264"), QStringLiteral("h264"));
        codecs.emplace_back(QStringLiteral("MPEG-4 Video"), QStringLiteral("mpeg4"));
        codecs.emplace_back(QStringLiteral("Photo - JPEG"), QStringLiteral("mjpeg"));
        codecs.emplace_back(QStringLiteral("Uncompressed 8-bit 4:2:2"), QStringLiteral("2vuy"));
        codecs.emplace_back(QStringLiteral("Uncompressed 10-bit 4:2:2"), QStringLiteral("v210"));
        options.push_back(choice(
            QStringLiteral("videoCodec"), QStringLiteral("Compression type:"), codecs, QStringLiteral("prores")));
        options.push_back(integer(
            QStringLiteral("videoBitRate"), QStringLiteral("Data rate (kbit/s, 0 = automatic):"), 0, 1000000, 0));
        addPictureOptions(options);
        options.push_back(choice(QStringLiteral("soundFormat"),
                                 QStringLiteral("Sound format:"),
                                 {{QStringLiteral("Linear PCM 16-bit"), QStringLiteral("pcm_s16")},
                                  {QStringLiteral("Linear PCM 24-bit"), QStringLiteral("pcm_s24")},
                                  {QStringLiteral("AAC"), QStringLiteral("aac")},
                                  {QStringLiteral("None"), QStringLiteral("none")}},
                                 QStringLiteral("pcm_s16")));
        addSoundOptions(options);
    } else if (name == kMPEG4) {
        std::vector<std::pair<QString, QVariant>> codecs;
        if (h264)
            codecs.emplace_back(QStringLiteral("H.264"), QStringLiteral("h264"));
        codecs.emplace_back(QStringLiteral("MPEG-4 Video"), QStringLiteral("mpeg4"));
        // The default follows the same test as the list, so it is always one of the items; "mpeg4"
        // is there in either case.
        options.push_back(choice(QStringLiteral("videoCodec"),
                                 QStringLiteral("Video format:"),
                                 codecs,
                                 h264 ? QStringLiteral("h264") : QStringLiteral("mpeg4")));
        options.push_back(integer(
            QStringLiteral("videoBitRate"), QStringLiteral("Data rate (kbit/s, 0 = automatic):"), 0, 1000000, 0));
        addPictureOptions(options);
        options.push_back(
            choice(QStringLiteral("soundFormat"),
                   QStringLiteral("Audio format:"),
                   {{QStringLiteral("AAC"), QStringLiteral("aac")}, {QStringLiteral("None"), QStringLiteral("none")}},
                   QStringLiteral("aac")));
        std::vector<std::pair<QString, QVariant>> bitRates;
        // The stored value is in kbit/s, like videoBitRate, not in bit/s.
        for (const int rate : {64, 96, 128, 192, 256, 320})
            bitRates.emplace_back(QStringLiteral("%1 kbit/s").arg(rate), rate);
        options.push_back(choice(QStringLiteral("soundBitRate"), QStringLiteral("Audio data rate:"), bitRates, 128));
        addSoundOptions(options);
    } else if (name == kWave || name == kAIFF) {
        options.push_back(choice(QStringLiteral("sampleSize"),
                                 QStringLiteral("Sample size:"),
                                 {{QStringLiteral("16-bit"), 16}, {QStringLiteral("24-bit"), 24}},
                                 16));
        addSoundOptions(options);
    } else if (name == kImageSequence) {
        // These values are not the extensions FrameImageWriter matches: it knows "jpg" and "tif",
        // so "jpeg" and "tiff" need translating before being passed to it.
        options.push_back(choice(QStringLiteral("imageFormat"),
                                 QStringLiteral("Format:"),
                                 {{QStringLiteral("PNG"), QStringLiteral("png")},
                                  {QStringLiteral("JPEG"), QStringLiteral("jpeg")},
                                  {QStringLiteral("TIFF"), QStringLiteral("tiff")}},
                                 QStringLiteral("png")));
        addPictureOptions(options);
    }
    return options;
}

QVariantMap MovieExporters::defaultSettings(const QString &name)
{
    return completedSettings(name, {});
}

// Walks the exporter's options rather than the given map, so the result has exactly one entry per
// option and foreign keys are dropped. Completing a map twice gives the same result as once, which
// lets the settings dialog do it both before and after editing.
QVariantMap MovieExporters::completedSettings(const QString &name, const QVariantMap &settings)
{
    QVariantMap completed;
    for (const ExportOption &option : optionsForExporter(name)) {
        QVariant value = option.defaultValue;
        const QVariant given = settings.value(option.key);
        if (given.isValid()) {
            if (option.kind == ExportOption::Kind::Choice) {
                for (const auto &[title, choiceValue] : option.choices)
                    if (sameValue(given, choiceValue))
                        value = choiceValue;
            } else {
                bool ok = false;
                // Read as 64 bits and checked before narrowing, since 4294968216 cut to 32 bits
                // would pass as 920. A number out of range is replaced by the default, not
                // clamped: a width of 20000 exceeds 16384 and becomes 0.
                const qint64 number = given.toLongLong(&ok);
                if (ok && number >= option.minimum && number <= option.maximum)
                    value = int(number);
            }
        }
        completed.insert(option.key, value);
    }
    return completed;
}

QByteArray MovieExporters::settingsData(const QVariantMap &settings)
{
    // A map that cannot be written as a property list gives an empty array, with no other sign of
    // failure.
    return PropertyList::toXml(QVariant(settings)).value_or(QByteArray());
}

std::optional<QVariantMap> MovieExporters::settingsFromData(const QByteArray &data)
{
    const std::optional<QVariant> value = PropertyList::fromData(data);
    // Only the outermost type is checked. Keys and values inside the dictionary are returned as
    // they were read.
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

} // namespace platform
