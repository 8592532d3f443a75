#include "OmbrelController.h"

#include "FrameGrabber.h"
#include "MovieWriter.h"
#include "SafeReplace.h"
#include "TWLog.h"
#include "TWMovieEditableScope.h"
#include "TWQuickTime.h"
#include "TWTimecode.h"
#include "UserDefaults.h"

#include <exception>

namespace ombrel {

using platform::Movie;
using platform::MovieTime;

namespace {

QString lastFileKey(Side side)
{
    return side == Side::Source ? OmbrelController::kLastSourceFile : OmbrelController::kLastDestFile;
}

QString lastFile(Side side)
{
    return platform::UserDefaults::standardUserDefaults().stringForKey(lastFileKey(side));
}

void setLastFile(Side side, const QString &path)
{
    platform::UserDefaults::standardUserDefaults().setObject(path, lastFileKey(side));
}

bool hasVideo(const std::shared_ptr<Movie> &movie)
{
    return movie && !movie->tracksOfMediaType(platform::MediaType::video).empty();
}

const char *sideName(Side side)
{
    return side == Side::Source ? "source" : "dest";
}

QString syncFailedProperty(SyncResult result)
{
    switch (result) {
    case SyncResult::GammaFailed:
        return QStringLiteral("gamma");
    case SyncResult::ColorFailed:
        return QStringLiteral("color");
    default:
        return QStringLiteral("color space");
    }
}

} // namespace

MovieWriting MovieWriting::standard()
{
    MovieWriting writing;
    writing.updateInPlace
        = [](Movie &movie, QString *errorText) { return platform::MovieWriter::updateInPlace(movie, errorText); };
    writing.writeFlattened = [](const Movie &movie, const QString &path, int fd, QString *errorText) {
        return platform::MovieWriter::writeFlattened(movie, path, errorText, fd);
    };
    return writing;
}

OmbrelController::OmbrelController(OmbrelWindowInterface &window)
    : m_window(window)
{}

OmbrelController::~OmbrelController() = default;

std::shared_ptr<Movie> OmbrelController::displayMovie(Side side) const
{
    return side == Side::Source ? m_sourceQTDisplayMov : m_destQTDisplayMov;
}

// ---- Start ------------------------------------------------------------------------------------------------

void OmbrelController::awakeFromNib()
{
    for (Side side : {Side::Source, Side::Dest}) {
        const QString path = lastFile(side);
        if (m_window.filenameText(side).isEmpty() && !path.isEmpty())
            loadQTMovieWithPath(path, side);
    }
}

void OmbrelController::applicationDidFinishLaunching()
{
    for (Side side : {Side::Source, Side::Dest}) {
        if (movieSlot(side))
            continue;
        movieSlot(side) = Movie::makeEmpty();
        displaySlot(side) = Movie::makeEmpty();
        showDisplayMovie(side, false);
    }
    updateLink();
    updateTimecode();
}

// ---- Opening movies ---------------------------------------------------------------------------------------

void OmbrelController::openFiles(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    if (paths.size() == 1) {
        const bool toSource = !hasVideo(m_sourceQTDisplayMov) || hasVideo(m_destQTDisplayMov);
        loadQTMovieWithPath(paths.first(), toSource ? Side::Source : Side::Dest);
        return;
    }
    loadQTMovieWithPath(paths.at(0), Side::Source);
    loadQTMovieWithPath(paths.at(1), Side::Dest);
}

void OmbrelController::browse(Side side)
{
    m_window.runOpenPanel(side, [this, side](const QString &path) { browseDidEnd(side, path); });
}

void OmbrelController::browseDidEnd(Side side, const QString &path)
{
    loadQTMovieWithPath(path, side);
    m_window.setFilenameText(side, path);
}

void OmbrelController::modifyPath(Side side)
{
    loadQTMovieWithPath(m_window.filenameText(side), side);
}

void OmbrelController::swapMovies()
{
    const QString source = m_window.filenameText(Side::Source);
    const QString dest = m_window.filenameText(Side::Dest);
    loadQTMovieWithPath(dest, Side::Source);
    loadQTMovieWithPath(source, Side::Dest);
}

void OmbrelController::filesDroppedOnMovieView(Side side, const QStringList &files)
{
    if (!files.isEmpty())
        loadQTMovieWithPath(files.first(), side);
}

bool OmbrelController::loadQTMovieWithPath(const QString &path, Side side)
{
    movieSlot(side).reset();
    displaySlot(side).reset();
    m_window.showMovie(side, nullptr, false);

    Movie::OpenResult opened = path.isEmpty() ? Movie::OpenResult{} : Movie::open(path);
    if (!opened.movie) {
        if (!path.isEmpty())
            TWLog::appendLog(QStringLiteral("Unable to open %@: %@"), path, opened.errorText);
        return false;
    }
    opened.movie->gotoBeginning();
    movieSlot(side) = opened.movie;
    displaySlot(side) = opened.movie->copy();
    showDisplayMovie(side, false);

    m_window.setFilenameText(side, path);
    setLastFile(side, path);
    m_disableSync = false;
    updateLink();
    updateTimecode();
    return true;
}

void OmbrelController::showDisplayMovie(Side side, bool keepTime)
{
    try {
        m_window.showMovie(side, displaySlot(side).get(), keepTime);
    } catch (const std::exception &e) {
        TWLog::appendLog(side == Side::Source ? QStringLiteral("Exception loading source movie: %@")
                                              : QStringLiteral("Exception loading dest movie: %@"),
                         QString::fromUtf8(e.what()));
    }
}

// ---- Playheads and timecode -------------------------------------------------------------------------------

void OmbrelController::movieTimeChanged(Side side, const MovieTime &time)
{
    if (const std::shared_ptr<Movie> display = displayMovie(side))
        display->setCurrentTime(time);
    if (m_window.isLinkOn() && !m_disableSync) {
        m_disableSync = true;
        const Side other = otherSide(side);
        if (const std::shared_ptr<Movie> follower = displayMovie(other)) {
            follower->setCurrentTime(time);
            m_window.setViewTime(other, time);
        }
        m_disableSync = false;
    }
    updateTimecode();
}

void OmbrelController::updateLink()
{
    const std::shared_ptr<Movie> source = m_sourceQTDisplayMov;
    const std::shared_ptr<Movie> dest = m_destQTDisplayMov;
    bool equal = false;
    if (source && dest) {
        const MovieTime sourceDuration = source->duration();
        equal = dest->duration().convertedTo(sourceDuration.timeScale).timeValue == sourceDuration.timeValue;
    }
    m_window.setLinkEnabled(equal);
}

void OmbrelController::changeTimecode(Side side)
{
    const std::shared_ptr<Movie> display = displayMovie(side);
    const QString typed = m_window.timecodeText(side);
    if (!display || typed.isEmpty())
        return;
    bool dropFrame = false;
    TWQuickTime::getTimingInfoForMovie(*display, nullptr, nullptr, &dropFrame);
    const QString start = TWQuickTime::timecodeAtTime(MovieTime(0, display->timeScale()), *display);
    const QString timecode = TWTimecode::timecodeFromUserString(typed, dropFrame, start);
    const MovieTime time = TWQuickTime::qtTimeFromTimecode(timecode, *display);
    display->setCurrentTime(time);
    m_window.setViewTime(side, time);
    m_window.endEditingTimecode(side);
    updateTimecode();
}

void OmbrelController::updateTimecode()
{
    for (Side side : {Side::Source, Side::Dest}) {
        const std::shared_ptr<Movie> display = displayMovie(side);
        if (!display || m_window.isTimecodeFieldInFocus(side))
            continue;
        m_window.setTimecodeText(side, TWQuickTime::timecodeAtTime(display->currentTime(), *display));
    }
}

// ---- The report -------------------------------------------------------------------------------------------

void OmbrelController::outputText(const QString &text, bool error, bool bold)
{
    TWLog::appendLog(QStringLiteral("%@"), text);
    m_window.appendText(m_window.isTextViewEmpty() ? text : QStringLiteral("\n\n") + text, error, bold);
}

// ---- The check --------------------------------------------------------------------------------------------

QImage OmbrelController::frameAtPlayhead(Side side, const Movie &movie) const
{
    const std::shared_ptr<Movie> display = displayMovie(side);
    if (!display || movie.tracksOfMediaType(platform::MediaType::video).empty())
        return {};
    platform::FrameGrabber grabber;
    QString errorText;
    if (!grabber.open(movie, errorText)) {
        TWLog::appendLog(
            QStringLiteral("Unable to read the %@ frame: %@"), QString::fromLatin1(sideName(side)), errorText);
        return {};
    }
    // At the very end the view shows the last frame.
    MovieTime time = display->currentTime();
    if (time >= movie.duration())
        time = TWQuickTime::lastFrameTimeForMovie(movie);
    platform::FrameImageOptions options;
    options.size = QSize(TWGammaCheck::kFrameWidth, TWGammaCheck::kFrameHeight);
    QImage frame = grabber.frameImageAtTime(time.timeValue, time.timeScale, options, errorText);
    if (frame.isNull())
        TWLog::appendLog(
            QStringLiteral("Unable to read the %@ frame: %@"), QString::fromLatin1(sideName(side)), errorText);
    return frame;
}

void OmbrelController::checkOnThread()
{
    m_lastGammaShift = {};
    m_window.clearTextView();
    outputText(QStringLiteral("Checking files..."));
    m_window.stopMovies();

    // The check works on copies, so that neutralising their metadata leaves the movies as they are.
    const std::shared_ptr<Movie> source = m_sourceQTMov ? m_sourceQTMov->copy() : Movie::makeEmpty();
    const std::shared_ptr<Movie> dest = m_destQTMov ? m_destQTMov->copy() : Movie::makeEmpty();

    bool metadataDiffers = false;
    const std::optional<VideoMetadata> sourceMetadata = TWVideoMetadata::metadataOf(*source);
    const std::optional<VideoMetadata> destMetadata = TWVideoMetadata::metadataOf(*dest);
    if (sourceMetadata && destMetadata) {
        TWLog::appendLog(QStringLiteral("Source ImageDescription count: %i"),
                         int64_t(sourceMetadata->descriptionCount));
        TWLog::appendLog(QStringLiteral("Dest ImageDescription count: %i"), int64_t(destMetadata->descriptionCount));
        for (const ReportBlock &block :
             TWVideoMetadata::metadataReport(*sourceMetadata, *destMetadata, &metadataDiffers))
            outputText(block.text, block.error, block.bold);
    }

    TWVideoMetadata::matchMetadata(*source, *dest, m_edits);

    const QImage sourceFrame = frameAtPlayhead(Side::Source, *source);
    const QImage destFrame = frameAtPlayhead(Side::Dest, *dest);
    if (TWGammaCheck::isBlackFrame(sourceFrame)) {
        m_window.alertSheet(QStringLiteral("Source frame is too dark"),
                            QStringLiteral("The source frame does not have enough non-black pixels for a valid "
                                           "analysis. Please move the playhead to a more representative frame."));
        return;
    }
    m_lastGammaShift = TWGammaCheck::gammaShiftForSourceBitmap(sourceFrame, destFrame);
    TWLog::appendLog(QStringLiteral("Gamma: %f"), m_lastGammaShift.commonDiff);
    for (const ReportBlock &block : TWGammaCheck::decision(m_lastGammaShift.commonDiff, metadataDiffers))
        outputText(block.text, block.error, block.bold);
}

// ---- The sync ---------------------------------------------------------------------------------------------

void OmbrelController::syncMetadata()
{
    TWLog::appendLog(QStringLiteral("Syncing metadata..."));
    const SyncResult result = m_sourceQTMov && m_destQTMov
                                  ? TWVideoMetadata::syncMetadata(*m_sourceQTMov, *m_destQTMov, m_edits)
                                  : SyncResult::NoVideoTrack;
    if (result == SyncResult::NoVideoTrack) {
        TWLog::appendLog(QStringLiteral("Unable to sync metadata: a movie has no video track"));
        m_window.alertSheet(QStringLiteral("Unable to sync metadata"),
                            QStringLiteral("Both movies need a video track."));
        return;
    }
    if (result != SyncResult::Synced) {
        const QString property = syncFailedProperty(result);
        TWLog::appendLog(QStringLiteral("Metadata sync failed: %@"), property);
        m_window.alertSheet(QStringLiteral("Metadata sync failed"),
                            QStringLiteral("The destination's %1 metadata could not be set. The destination movie "
                                           "keeps its old metadata.")
                                .arg(property));
        return;
    }
    TWLog::appendLog(QStringLiteral("Metadata sync complete."));
    // The view shows the synced movie at the frame it showed.
    const MovieTime shown = m_destQTDisplayMov ? m_destQTDisplayMov->currentTime() : MovieTime();
    m_destQTDisplayMov = m_destQTMov->copy();
    if (shown.timeScale > 0)
        m_destQTDisplayMov->setCurrentTime(shown);
    showDisplayMovie(Side::Dest, true);
    m_window.alertSheet(QStringLiteral("Metadata sync complete"),
                        QStringLiteral("Please check the destination preview and save the file."));
}

// ---- Saving -----------------------------------------------------------------------------------------------

bool OmbrelController::canSaveDest() const
{
    return m_destQTMov && !m_destQTMov->filePath().isEmpty();
}

void OmbrelController::saveDest()
{
    TWLog::appendLog(QStringLiteral("Saving..."));
    if (!canSaveDest())
        return;
    QString reason;
    if (!platform::MovieWriter::canUpdateInPlace(*m_destQTMov, &reason)) {
        TWLog::appendLog(QStringLiteral("Cannot update file... saving as (%@)"), reason);
        saveDestAs();
        return;
    }
    TWLog::appendLog(QStringLiteral("Updating original file"));
    QString errorText;
    bool updated = false;
    {
        TWMovieEditableScope editable(*m_destQTMov);
        updated = m_writing.updateInPlace(*m_destQTMov, &errorText);
    }
    if (!updated) {
        TWLog::appendLog(QStringLiteral("Unable to update %@: %@"), m_destQTMov->filePath(), errorText);
        m_window.alertSheet(QStringLiteral("Unable to save movie"), errorText);
    }
}

void OmbrelController::saveDestAs()
{
    if (!canSaveDest())
        return;
    m_window.runSavePanel(m_destQTMov->filePath(), [this](const QString &path) { savePanelDidEnd(path); });
}

void OmbrelController::savePanelDidEnd(const QString &path)
{
    if (!canSaveDest() || path.isEmpty())
        return;
    TWLog::appendLog(QStringLiteral("Saving as %@"), path);
    const Movie &movie = *m_destQTMov;
    // A side whose movie reads from the file that is replaced opens the new file afterwards.
    const bool destReads = platform::MovieWriter::readsFromFile(movie, path);
    const bool sourceReads = m_sourceQTMov && platform::MovieWriter::readsFromFile(*m_sourceQTMov, path);
    QString errorText;
    const bool written = platform::SafeReplace::replaceFile(
        path,
        [this, &movie](const QString &temporary, int fd, QString *writeError) {
            return m_writing.writeFlattened(movie, temporary, fd, writeError);
        },
        &errorText);
    if (!written) {
        TWLog::appendLog(QStringLiteral("Unable to save %@: %@"), path, errorText);
        m_window.alertSheet(QStringLiteral("Unable to save movie"), errorText);
        return;
    }
    if (destReads)
        reloadSide(Side::Dest, path);
    if (sourceReads)
        reloadSide(Side::Source, path);
}

void OmbrelController::reloadSide(Side side, const QString &path)
{
    const std::shared_ptr<Movie> display = displayMovie(side);
    const MovieTime shown = display ? display->currentTime() : MovieTime();
    if (!loadQTMovieWithPath(path, side) || shown.timeScale <= 0)
        return;
    displaySlot(side)->setCurrentTime(shown);
    m_window.setViewTime(side, shown);
}

} // namespace ombrel
