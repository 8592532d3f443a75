// Movie and frame export through the document: the exporter pop-up and its remembered choice and settings,
// the export thread with its progress sheet and cancel, failures, and frame images in four formats equal
// to ffmpeg's own frame at the same time.
#include "Alert.h"
#include "AppController.h"
#include "DocumentController.h"
#include "ExportSettingsDialog.h"
#include "FilePanels.h"
#include "MainThread.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MovieExporter.h"
#include "MyDocument.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>

using velmora::MyDocument;

namespace {

// Preference keys the tests read and seed directly. They have to be the same strings the document
// stores under, or the checks look at the wrong entries.
const QString kComponentName = QStringLiteral("selectedExportComponentName");
const QString kComponentSettings = QStringLiteral("selectedExportComponentSettings");
const QString kImageFormatName = QStringLiteral("selectedImageFormatName");

// A movie of 64×48 pictures tagged BT.709 at 25 fps, with stereo sound.
QString makeFixture(const QString &folder, int seconds, const QString &size = QStringLiteral("64x48"))
{
    // The file name is fixed: the tests rely on "clip" in the names the panels propose. A second
    // call for the same folder overwrites the first clip because of -y.
    const QString path = folder + QStringLiteral("/clip.mov");
    // The path is appended after the split at spaces, so a folder with a space in its name stays
    // one argument. Both %2 markers are filled by the one number, which gives picture and sound
    // the same length.
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("ffmpeg"),
        QStringLiteral("-hide_banner -loglevel error -y -f lavfi -i testsrc=size=%1:rate=25:duration=%2 -f lavfi -i "
                       "sine=frequency=440:duration=%2:sample_rate=48000 -ac 2 -c:v mpeg4 -q:v 2 -pix_fmt yuv420p "
                       "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:a pcm_s16le")
                .arg(size)
                .arg(seconds)
                .split(QLatin1Char(' '))
            << path);
    return result.exitCode == 0 ? path : QString();
}

// Returns ffprobe's entry for the first video stream. Without such a stream, or without readable
// JSON, the object is empty and its values read as "" and 0, so a caller's comparison fails in the
// normal way.
QJsonObject probeVideo(const QString &path)
{
    const testsupport::ProcessResult run
        = testsupport::run(QStringLiteral("ffprobe"),
                           {QStringLiteral("-v"),
                            QStringLiteral("error"),
                            QStringLiteral("-select_streams"),
                            QStringLiteral("v:0"),
                            QStringLiteral("-show_entries"),
                            QStringLiteral("stream=codec_name,width,height,r_frame_rate"),
                            QStringLiteral("-of"),
                            QStringLiteral("json"),
                            path});
    const QJsonArray streams
        = QJsonDocument::fromJson(run.standardOutput).object().value(QStringLiteral("streams")).toArray();
    return streams.isEmpty() ? QJsonObject() : streams.first().toObject();
}

// The average PSNR of two pictures as ffmpeg measures it (infinity for equal pictures), or -1.
double psnr(const QString &a, const QString &b)
{
    // The filter reports its average in ffmpeg's log on standard error. The log level is therefore
    // left alone here; limiting it to errors, as makeFixture does, would hide the line the
    // expression looks for.
    const testsupport::ProcessResult run = testsupport::run(QStringLiteral("ffmpeg"),
                                                            {QStringLiteral("-hide_banner"),
                                                             QStringLiteral("-i"),
                                                             a,
                                                             QStringLiteral("-i"),
                                                             b,
                                                             QStringLiteral("-lavfi"),
                                                             QStringLiteral("psnr"),
                                                             QStringLiteral("-f"),
                                                             QStringLiteral("null"),
                                                             QStringLiteral("-")});
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("average:(inf|[0-9.]+)")).match(QString::fromUtf8(run.standardError));
    // No average is printed when ffmpeg cannot read or compare the pictures. The -1 is below each
    // minimum the tests ask for, so this counts as a mismatch.
    if (!match.hasMatch())
        return -1.0;
    // Equal pictures come back as 1000, a finite number well above the minimums of 38 and 40.
    return match.captured(1) == QLatin1String("inf") ? 1000.0 : match.captured(1).toDouble();
}

// Hidden entries are listed too, so a test that expects an empty folder also notices a leftover
// file whose name starts with a dot.
QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Main-thread events have to keep running during the wait: the click that dismisses an alert comes
// from a timer and would not fire during a plain sleep. The default limit is two minutes.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 120000)
{
    return platform::MainThread::runUntil(done, 10, timeoutMs);
}

// Gives a test one folder for its movie and another for what the document writes, so the second
// can be checked for being empty. Panels, option dialogs and alerts are answered by callbacks
// instead of a user.
class ExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here ends SetUp and keeps the test body from running. TearDown still runs, so it
        // must cope with a fixture that was only partly set up.
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")) || !testsupport::haveTool(QStringLiteral("ffprobe")))
            GTEST_SKIP() << "ffmpeg and ffprobe are needed to make and read the fixtures";
        velmora::AppController::registerVelmoraDefaults();
        velmora::registerMovieDocumentType();
        m_folder = testsupport::makeTempDir(QStringLiteral("export"));
        m_output = testsupport::makeTempDir(QStringLiteral("exported"));
        // Logs each alert as "message / informative text" and presses its default button 10 ms
        // later. An unexpected alert thus shows up in m_alerts, which the tests compare, instead
        // of waiting for a user.
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            m_alerts << alert.messageText() + QStringLiteral(" / ") + alert.informativeText();
            QPointer<QAbstractButton> button = alert.buttonWithReturnCode(platform::Alert::kDefaultReturn);
            QTimer::singleShot(10, [button] {
                if (button)
                    button->click();
            });
        });
    }

    void TearDown() override
    {
        // These callbacks are set through the classes, not on one object, and they refer to this
        // fixture or to a test's local variables. They have to be removed before those go away.
        platform::SavePanel::setRunnerForTesting({});
        platform::ExportSettingsDialog::setRunnerForTesting({});
        platform::Alert::setPresentationObserverForTesting({});
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
    }

    // Gives null if the movie cannot be opened or the document is of another class; the error text
    // is dropped. Callers do not delete the result: TearDown closes the documents through the
    // controller.
    MyDocument *open(const QString &path)
    {
        QString error;
        return qobject_cast<MyDocument *>(
            platform::DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(path, true, &error));
    }

    // Answers the save panel with a destination after running a check on the open panel.
    void answerPanel(const QString &destination, std::function<void(platform::SavePanel &)> check = {})
    {
        // The check runs before the path is set, so it sees the panel as the document prepared it.
        // The runner stays installed until another replaces it, and whatever the check captures by
        // reference must live as long as the panel can still be run.
        platform::SavePanel::setRunnerForTesting([destination, check](platform::SavePanel &panel) {
            if (check)
                check(panel);
            panel.setChosenPathsForTesting({destination});
            return platform::SavePanel::kOKButton;
        });
    }

    // Runs one whole export, from the panel to the end of its thread. Call answerPanel first, as
    // the panel is run inside exportQTMovie.
    void exportAndWait(MyDocument *document)
    {
        document->exportQTMovie();
        // If no thread was started, the condition holds at once. On a time-out ASSERT leaves only
        // this helper, so the calling test still goes on to its next line.
        ASSERT_TRUE(waitFor([document] { return !document->isExportThreadExecuting(); }));
        document->waitForExportThread();
    }

    // Picks an item as a user would. Being static, it can be called from the panel checks without
    // the fixture; an unknown title is reported and leaves the pop-up unchanged.
    static void choose(QComboBox *popUp, const QString &title)
    {
        const int index = popUp->findText(title);
        ASSERT_GE(index, 0) << title.toStdString();
        popUp->setCurrentIndex(index);
        // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so it is
        // emitted by hand for the code connected to it.
        emit popUp->activated(index);
    }

    // Holds clip.mov and the reference pictures made by ffmpeg, kept apart from the exported
    // files.
    QString m_folder;
    QString m_output;
    // One entry per alert, in the order shown; a test that provokes an alert on purpose clears the
    // list before the next step.
    QStringList m_alerts;
};

} // namespace

TEST_F(ExportTest, ExporterChoiceAndSettingsAreRemembered)
{
    const QString movie = makeFixture(m_folder, 1);
    ASSERT_FALSE(movie.isEmpty());
    MyDocument *document = open(movie);
    ASSERT_NE(document, nullptr);
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    // The default MPEG-4 codec is asked for, not assumed. The third export below runs with the
    // defaults and expects h264 or mpeg4 according to this answer.
    const bool h264
        = platform::MovieExporters::defaultSettings(QStringLiteral("MPEG-4")).value(QStringLiteral("videoCodec"))
          == QStringLiteral("h264");

    // First export, nothing remembered: "QuickTime Movie" with its defaults; the items by name.
    QStringList titles;
    // Filled while the panel is up, inside exportQTMovie, and compared once the export is over.
    QString proposed;
    answerPanel(m_output + QStringLiteral("/first.mov"), [&](platform::SavePanel &panel) {
        proposed = panel.nameFieldStringValue();
        for (int i = 0; i < document->qtExportAccessoryPopup()->count(); ++i)
            titles << document->qtExportAccessoryPopup()->itemText(i);
        EXPECT_EQ(panel.accessoryView(), document->viewQTExportAccessory());
        EXPECT_EQ(document->qtExportAccessoryPopup()->currentText(), QStringLiteral("QuickTime Movie"));
    });
    exportAndWait(document);
    EXPECT_EQ(proposed, QStringLiteral("clip.mov"));
    // The comparison covers the order as well: the titles are expected alphabetically, not with
    // the default exporter first.
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("AIFF"),
                           QStringLiteral("Image Sequence"),
                           QStringLiteral("MPEG-4"),
                           QStringLiteral("QuickTime Movie"),
                           QStringLiteral("Wave")}));
    QJsonObject video = probeVideo(m_output + QStringLiteral("/first.mov"));
    EXPECT_EQ(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("prores"));
    EXPECT_EQ(video.value(QStringLiteral("width")).toInt(), 64);
    EXPECT_EQ(video.value(QStringLiteral("r_frame_rate")).toString(), QStringLiteral("25/1"));
    // Accepting the preselected exporter stores nothing. The name is written only when an item is
    // picked in the pop-up, as the next step shows.
    EXPECT_FALSE(defaults.objectForKey(kComponentName).isValid());
    EXPECT_TRUE(m_alerts.isEmpty()) << m_alerts.join(QLatin1Char('\n')).toStdString();

    // Choosing MPEG-4 drops stored settings; its options are then kept in the preferences.
    defaults.setObject(QByteArray("stale"), kComponentSettings);
    // Starts from the settings the dialog is given and replaces four of them. The clip is 64×48 at
    // 25 fps, so 96×72 at 15 fps in the exported file can only come from these values.
    platform::ExportSettingsDialog::setRunnerForTesting([](const QString &name, const QVariantMap &settings) {
        EXPECT_EQ(name, QStringLiteral("MPEG-4"));
        QVariantMap chosen = settings;
        chosen.insert(QStringLiteral("videoCodec"), QStringLiteral("mpeg4"));
        chosen.insert(QStringLiteral("frameRate"), 15.0);
        chosen.insert(QStringLiteral("width"), 96);
        chosen.insert(QStringLiteral("height"), 72);
        return std::optional<QVariantMap>(chosen);
    });
    // The order matters: the exporter is picked first, which clears the stored settings, and only
    // then are the options opened. The other way round, the new options would be dropped again.
    answerPanel(m_output + QStringLiteral("/second.mp4"), [&](platform::SavePanel &) {
        choose(document->qtExportAccessoryPopup(), QStringLiteral("MPEG-4"));
        EXPECT_EQ(defaults.stringForKey(kComponentName), QStringLiteral("MPEG-4"));
        EXPECT_FALSE(defaults.objectForKey(kComponentSettings).isValid());
        // Null data means that the exporter's own defaults apply.
        EXPECT_TRUE(document->qtExportComponentData().isNull());
        // The button is found by its object name, so the accessory view has to keep that name;
        // otherwise findChild returns null.
        document->viewQTExportAccessory()->findChild<QPushButton *>(QStringLiteral("qtExportOptionsButton"))->click();
        // The document and the preferences must hold the same bytes, because the next document
        // starts from the stored copy.
        EXPECT_EQ(defaults.objectForKey(kComponentSettings).toByteArray(), document->qtExportComponentData());
    });
    exportAndWait(document);
    video = probeVideo(m_output + QStringLiteral("/second.mp4"));
    EXPECT_EQ(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("mpeg4"));
    EXPECT_EQ(video.value(QStringLiteral("width")).toInt(), 96);
    EXPECT_EQ(video.value(QStringLiteral("height")).toInt(), 72);
    EXPECT_EQ(video.value(QStringLiteral("r_frame_rate")).toString(), QStringLiteral("15/1"));

    // A new document starts from the remembered exporter and settings; a cancelled options dialog clears
    // them, so the export uses the exporter's defaults.
    platform::DocumentController::sharedDocumentController().closeAllDocuments();
    // The panel checks capture this variable by reference, so those set from here on look at the
    // new document.
    document = open(movie);
    ASSERT_NE(document, nullptr);
    // An empty optional stands for Cancel, where the runner above returned a filled one for OK.
    platform::ExportSettingsDialog::setRunnerForTesting(
        [](const QString &, const QVariantMap &) { return std::optional<QVariantMap>(); });
    answerPanel(m_output + QStringLiteral("/third.mp4"), [&](platform::SavePanel &) {
        EXPECT_EQ(document->qtExportAccessoryPopup()->currentText(), QStringLiteral("MPEG-4"));
        const auto restored = platform::MovieExporters::settingsFromData(document->qtExportComponentData());
        // A failure here leaves only the check; the panel is still answered with the destination
        // and the export goes ahead.
        ASSERT_TRUE(restored.has_value());
        EXPECT_EQ(restored->value(QStringLiteral("videoCodec")), QStringLiteral("mpeg4"));
        document->qtExportShowCodecOptions();
        EXPECT_TRUE(document->qtExportComponentData().isNull());
        EXPECT_FALSE(defaults.objectForKey(kComponentSettings).isValid());
    });
    exportAndWait(document);
    video = probeVideo(m_output + QStringLiteral("/third.mp4"));
    EXPECT_EQ(video.value(QStringLiteral("codec_name")).toString(),
              h264 ? QStringLiteral("h264") : QStringLiteral("mpeg4"));
    // Width 64 and 25 fps are the clip's own values. The earlier 96 and 15 would show up here if
    // the cancelled dialog had left the old settings in force.
    EXPECT_EQ(video.value(QStringLiteral("width")).toInt(), 64);
    EXPECT_EQ(video.value(QStringLiteral("r_frame_rate")).toString(), QStringLiteral("25/1"));
    EXPECT_TRUE(m_alerts.isEmpty()) << m_alerts.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ExportTest, CancelledExportStopsWithoutAlertOrFile)
{
    // Eight seconds at 25 fps make 200 larger frames, which gives the export enough to do for the
    // cancel to arrive before its end.
    const QString movie = makeFixture(m_folder, 8, QStringLiteral("320x240"));
    ASSERT_FALSE(movie.isEmpty());
    MyDocument *document = open(movie);
    ASSERT_NE(document, nullptr);
    // Storing both keys takes the place of picking the exporter and its options, so the panel
    // needs no check here.
    platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("QuickTime Movie"), kComponentName);
    platform::UserDefaults::standardUserDefaults().setObject(
        platform::MovieExporters::settingsData({{QStringLiteral("videoCodec"), QStringLiteral("prores_4444")}}),
        kComponentSettings);
    const QString destination = m_output + QStringLiteral("/cancelled.mov");
    answerPanel(destination);
    document->exportQTMovie();
    // Cancel once the sheet shows progress.
    ASSERT_TRUE(waitFor([document] {
        // The wait also ends when the thread has finished. Otherwise an export that is over early
        // would use up the whole time limit; the assertion after the wait tells the two cases
        // apart.
        return !document->isExportThreadExecuting()
               || (document->progressSheet().isVisible() && document->progressSheet().value() > 0.0);
    }));
    ASSERT_TRUE(document->isExportThreadExecuting()) << "the export ended before it could be cancelled";
    EXPECT_EQ(document->progressSheet().label(), QStringLiteral("Exporting..."));
    // Progress is a fraction, so the test above for a value over 0 means that some part of the
    // work is done.
    EXPECT_EQ(document->progressSheet().maxValue(), 1.0);
    // The thread may still be running when this returns. The sheet, the folder and the alerts are
    // therefore checked only after the thread has ended.
    document->cancelProgress();
    ASSERT_TRUE(waitFor([document] { return !document->isExportThreadExecuting(); }));
    document->waitForExportThread();
    EXPECT_FALSE(document->progressSheet().isVisible());
    // Since hidden entries are listed as well, this rules out a partial file under another name,
    // not just the destination.
    EXPECT_TRUE(folderEntries(m_output).isEmpty()) << folderEntries(m_output).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(m_alerts.isEmpty()) << m_alerts.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ExportTest, FailedExportsAreReported)
{
    const QString movie = makeFixture(m_folder, 1);
    ASSERT_FALSE(movie.isEmpty());
    MyDocument *document = open(movie);
    ASSERT_NE(document, nullptr);
    // Nothing creates the folder "missing", so the destination cannot be written.
    answerPanel(m_output + QStringLiteral("/missing/out.mov"));
    exportAndWait(document);
    ASSERT_EQ(m_alerts.size(), 1);
    // Only the beginning is compared; the rest of the informative text is left open.
    EXPECT_TRUE(m_alerts.first().startsWith(QStringLiteral("Unable to export file / The folder")))
        << m_alerts.first().toStdString();

    // A frame that cannot be written.
    m_alerts.clear();
    answerPanel(m_output + QStringLiteral("/missing/frame.png"));
    document->exportFrame();
    // There is no wait, as the alert is already logged when exportFrame returns. Comparing the
    // whole list also proves that there was just one.
    EXPECT_EQ(m_alerts, QStringList{QStringLiteral("Unable to save file / Could not write to disk.")});
    EXPECT_TRUE(folderEntries(m_output).isEmpty());
}

TEST_F(ExportTest, FramesMatchFfmpegInEachFormat)
{
    const QString movie = makeFixture(m_folder, 1);
    ASSERT_FALSE(movie.isEmpty());
    MyDocument *document = open(movie);
    ASSERT_NE(document, nullptr);
    // Frame 13 starts at 0.52 s.
    const std::shared_ptr<platform::Movie> qtMov = document->qtMov();
    // A frame lasts 1/25 s, so 0.52 / 0.04 gives 13, counted from 0. The time is converted to the
    // movie's own scale: with 600 units a second, 520/1000 would become 312.
    qtMov->setCurrentTime(platform::MovieTime(520, 1000).convertedTo(qtMov->timeScale()));

    struct Case
    {
        const char *title;
        const char *extension;
        // The lowest average accepted, in dB. JPEG compression is lossy, and its limit is 38 where
        // the other formats have 40.
        double minimumPsnr;
    };
    const Case cases[] = {{"PNG", "png", 40.0}, {"JPEG", "jpg", 38.0}, {"TIFF", "tif", 40.0}, {"Bitmap", "bmp", 40.0}};
    // Nothing remembered yet: PNG.
    QString previousExtension = QStringLiteral("png");
    // Each round depends on the one before through the remembered format. The proposed names are
    // clip.png, clip.png, clip.jpg and clip.tif, while the renamed ones are clip.png, clip.jpg,
    // clip.tif and clip.bmp.
    for (const Case &c : cases) {
        const QString title = QString::fromLatin1(c.title);
        const QString extension = QString::fromLatin1(c.extension);
        const QString destination = m_output + QStringLiteral("/clip.") + extension;
        QString proposed;
        QString renamed;
        answerPanel(destination, [&](platform::SavePanel &panel) {
            proposed = panel.nameFieldStringValue();
            platform::FileTypePopUp &popUp = document->fileTypeAccessoryPopup();
            EXPECT_EQ(panel.accessoryView(), popUp.view());
            EXPECT_EQ(popUp.popUp()->count(), 4);
            // The item is selected first because the next call takes the file types of the
            // selected item and hands them to the panel. Only after both is the name read again.
            popUp.selectItemAtIndex(popUp.popUp()->findText(title));
            platform::FileTypePopUp::changePanelFileType(&panel, popUp.fileTypesOfSelectedItem());
            renamed = panel.nameFieldStringValue();
        });
        // The frame is written before this returns, unlike a movie export, so the file can be
        // looked at without waiting.
        document->exportFrame();
        // The name proposed follows the format chosen last time.
        EXPECT_EQ(proposed, QStringLiteral("clip.") + previousExtension);
        EXPECT_EQ(renamed, QStringLiteral("clip.") + extension);
        // What is remembered is the title in the pop-up, such as "Bitmap", not the extension
        // "bmp".
        EXPECT_EQ(platform::UserDefaults::standardUserDefaults().stringForKey(kImageFormatName), title);
        ASSERT_TRUE(QFileInfo::exists(destination)) << c.title;

        // ffmpeg's frame in RGB: as PNG for a JPEG (ffmpeg's own JPEG keeps the BT.709 samples, which JFIF
        // readers take for BT.601), and an RGB TIFF (it would write Y'CbCr samples otherwise).
        const bool jpeg = extension == QLatin1String("jpg");
        // ffmpeg picks the format from the extension. The JPEG round overwrites the reference.png
        // of the PNG round, which -y allows.
        const QString reference = m_folder + QStringLiteral("/reference.") + (jpeg ? QStringLiteral("png") : extension);
        // With -ss before -i the input itself is sought, and one frame is taken from there. The
        // 0.52 has to stay equal to the current time set on the movie above, or two different
        // frames are compared.
        QStringList arguments = {QStringLiteral("-hide_banner"),
                                 QStringLiteral("-loglevel"),
                                 QStringLiteral("error"),
                                 QStringLiteral("-y"),
                                 QStringLiteral("-ss"),
                                 QStringLiteral("0.52"),
                                 QStringLiteral("-i"),
                                 movie,
                                 QStringLiteral("-frames:v"),
                                 QStringLiteral("1")};
        // ffmpeg applies an option to the next file named, so the pixel format must be added
        // before the reference path, which comes last.
        if (extension == QLatin1String("tif"))
            arguments << QStringLiteral("-pix_fmt") << QStringLiteral("rgb24");
        ASSERT_EQ(testsupport::run(QStringLiteral("ffmpeg"), arguments << reference).exitCode, 0);
        const double measured = psnr(destination, reference);
        EXPECT_GE(measured, c.minimumPsnr) << c.title;
        std::cout << c.title << " PSNR against ffmpeg: " << measured << " dB\n";
        previousExtension = extension;
    }
    EXPECT_TRUE(m_alerts.isEmpty()) << m_alerts.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ExportTest, AnEditedMovieIsExportedAsEdited)
{
    const QString movie = makeFixture(m_folder, 1);
    ASSERT_FALSE(movie.isEmpty());
    MyDocument *document = open(movie);
    ASSERT_NE(document, nullptr);
    // The sound track removed, not saved.
    const std::shared_ptr<platform::Movie> qtMov = document->qtMov();
    const auto sound = qtMov->tracksOfMediaType(platform::MediaType::sound);
    // Stereo sound is one track with two channels, so removing this single track leaves only the
    // picture.
    ASSERT_EQ(sound.size(), 1u);
    // The movie is made editable just for the removal and locked again afterwards.
    platform::MovieEdit::setEditable(*qtMov, true);
    ASSERT_TRUE(platform::MovieEdit::removeTrack(*qtMov, sound.front()->trackID()));
    platform::MovieEdit::setEditable(*qtMov, false);
    // The track was removed on the movie directly, past the document, so the document is told of
    // the change here.
    document->updateChangeCount(platform::ChangeType::Done);

    const QString destination = m_output + QStringLiteral("/edited.mov");
    answerPanel(destination);
    exportAndWait(document);
    const testsupport::ProcessResult streams = testsupport::run(QStringLiteral("ffprobe"),
                                                                {QStringLiteral("-v"),
                                                                 QStringLiteral("error"),
                                                                 QStringLiteral("-show_entries"),
                                                                 QStringLiteral("stream=codec_type"),
                                                                 QStringLiteral("-of"),
                                                                 QStringLiteral("csv=p=0"),
                                                                 destination});
    // ffprobe prints one line per stream with just its type. A sound track left in would add a
    // second entry, "audio"; the empty part after the last newline is skipped.
    EXPECT_EQ(QString::fromUtf8(streams.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              QStringList{QStringLiteral("video")});
    // The file itself was not touched.
    EXPECT_EQ(platform::Movie::open(movie).movie->tracksOfMediaType(platform::MediaType::sound).size(), 1u);
    EXPECT_TRUE(m_alerts.isEmpty()) << m_alerts.join(QLatin1Char('\n')).toStdString();
}

// What the document writes (a frame, a movie saved to another file, an exported movie) carries the
// permissions of a plain save: 0666 less the umask.
TEST_F(ExportTest, WrittenFilesGetThePermissionsOfAPlainSave)
{
    const QString movie = makeFixture(m_folder, 1);
    ASSERT_FALSE(movie.isEmpty());
    MyDocument *document = open(movie);
    ASSERT_NE(document, nullptr);
    // With the format stored beforehand, the panel can accept a .png destination without a choice
    // in the pop-up.
    platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("PNG"), kImageFormatName);
    // umask returns the previous mask only when a new one is set. The old one is kept to be put
    // back after the loop, as the mask belongs to the whole process.
    const mode_t saved = ::umask(002);
    auto modeOf = [](const QString &path) {
        struct stat info = {};
        // The mask 07777 drops the file type bits and keeps the permissions. A missing file gives
        // 0, which equals neither expected mode, so it fails the comparison.
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? mode_t(info.st_mode & 07777) : mode_t(0);
    };
    // The masks lead to different modes: 0666 less 002 is 0664, and less 027 is 0640. A mode fixed
    // in the code could match one of them but not both.
    for (const mode_t mask : {mode_t(002), mode_t(027)}) {
        ::umask(mask);
        // Written in octal, the suffixes are "2" and "27". Separate names mean that each file is
        // created anew and cannot keep the mode from the earlier round.
        const QString suffix = QString::number(int(mask), 8);
        const QString frame = m_output + QStringLiteral("/frame-%1.png").arg(suffix);
        answerPanel(frame);
        document->exportFrame();
        EXPECT_EQ(modeOf(frame), 0666 & ~mask) << "frame, umask " << std::oct << mask;

        const QString exported = m_output + QStringLiteral("/exported-%1.mov").arg(suffix);
        answerPanel(exported);
        exportAndWait(document);
        EXPECT_EQ(modeOf(exported), 0666 & ~mask) << "export, umask " << std::oct << mask;

        const QString copy = m_output + QStringLiteral("/copy-%1.mov").arg(suffix);
        answerPanel(copy);
        ASSERT_TRUE(document->saveDocumentTo());
        // The save can go on after saveDocumentTo has returned true, so the mode is read only when
        // both the save and its thread are done.
        ASSERT_TRUE(waitFor([document] { return !document->isSaving() && !document->isSaveThreadExecuting(); }));
        EXPECT_EQ(modeOf(copy), 0666 & ~mask) << "save to, umask " << std::oct << mask;
    }
    ::umask(saved);
    EXPECT_TRUE(m_alerts.isEmpty()) << m_alerts.join(QLatin1Char('\n')).toStdString();
}

// The export panels are titled with their action, open in the movie's folder and propose the movie's name
// with the chosen format's extension; choosing another format changes the list and the name.
TEST_F(ExportTest, ExportPanelsNameTheirActionAndTheFormat)
{
    const QString movie = makeFixture(m_folder, 1);
    ASSERT_FALSE(movie.isEmpty());
    MyDocument *document = open(movie);
    ASSERT_NE(document, nullptr);
    // Without a remembered exporter the pop-up starts at "QuickTime Movie", which the first
    // expectations below depend on.
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("selectedExportComponentName"));
    // A copy of what the panel shows at one moment, needed because the same panel changes with
    // each choice.
    struct Seen
    {
        QString title;
        QString folder;
        QString name;
        QStringList extensions;
    };
    auto look = [](platform::SavePanel &panel) {
        return Seen{panel.title(), panel.directoryURL(), panel.nameFieldStringValue(), panel.allowedExtensions()};
    };
    const QString folder = QFileInfo(movie).absolutePath();
    // Only the last extension is cut off: clip.mov gives "clip", and a name like clip.v2.mov would
    // give "clip.v2".
    const QString base = QFileInfo(movie).completeBaseName();

    Seen first;
    Seen mpeg4;
    Seen sequence;
    // All three states are taken during a single run of the panel. It ends with Cancel, so no
    // export starts and there is no thread to wait for.
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        first = look(panel);
        choose(document->qtExportAccessoryPopup(), QStringLiteral("MPEG-4"));
        mpeg4 = look(panel);
        choose(document->qtExportAccessoryPopup(), QStringLiteral("Image Sequence"));
        sequence = look(panel);
        return platform::SavePanel::kCancelButton;
    });
    document->exportQTMovie();
    EXPECT_EQ(first.title, QStringLiteral("Export"));
    EXPECT_EQ(first.folder, folder);
    EXPECT_EQ(first.name, base + QStringLiteral(".mov"));
    EXPECT_EQ(first.extensions, QStringList{QStringLiteral("mov")});
    EXPECT_EQ(mpeg4.name, base + QStringLiteral(".mp4"));
    EXPECT_EQ(mpeg4.extensions, QStringList{QStringLiteral("mp4")});
    EXPECT_EQ(sequence.name, base); // a folder of frames
    // With no extension allowed, the proposed name stays as it is.
    EXPECT_TRUE(sequence.extensions.isEmpty());

    Seen frame;
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        frame = look(panel);
        return platform::SavePanel::kCancelButton;
    });
    document->exportFrame();
    EXPECT_EQ(frame.title, QStringLiteral("Export Frame"));
    EXPECT_EQ(frame.folder, folder);
    // Only the number is checked, because the extension itself depends on the image format
    // remembered at the time.
    EXPECT_EQ(frame.extensions.size(), 1);

    Seen saveAs;
    // This runner also serves the Save To panel further down and overwrites saveAs there, so the
    // Save As values have to be compared before that second call.
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        saveAs = look(panel);
        return platform::SavePanel::kCancelButton;
    });
    document->saveDocumentAs();
    EXPECT_EQ(saveAs.title, QStringLiteral("Save As"));
    EXPECT_EQ(saveAs.folder, folder);
    document->saveDocumentTo();
    EXPECT_EQ(saveAs.title, QStringLiteral("Save To"));
}
