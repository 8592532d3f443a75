// MyDocumentModel: editing the edit-point list and exporting it.
#include "PellorinDocumentModel.h"

#include "ChildProcess.h"
#include "Format.h"
#include "FrameGrabber.h"
#include "MainThread.h"
#include "Movie.h"
#include "PellorinPreferences.h"
#include "PellorinSegments.h"
#include "TWAppleEvents.h"
#include "TWLog.h"
#include "TWQuickTime.h"
#include "TWTaskEx.h"
#include "TWTimecode.h"
#include "UserDefaults.h"

#include <QFileInfo>

#include <algorithm>
#include <thread>

namespace pellorin {

namespace {

constexpr int kThumbnailWidth = 60;
constexpr int kThumbnailHeight = 40;

// The timecodes of the list are kept with colons; a typed or completed one may carry a drop-frame ";".
QString comparableTimecode(QString timecode)
{
    return timecode.replace(QLatin1Char(';'), QLatin1Char(':')).trimmed();
}

} // namespace

// Runs lumtick with the document's file path first and the given arguments after it, and blocks
// until it ends. A task that cannot start, is ended by a signal or exits with a non-zero status
// gives an empty string, which the callers that split the reply see as too few fields.
QString MyDocumentModel::lumtickReply(const QStringList &arguments) const
{
    TWTaskRef lumtick;
    const QString reply = TWTaskEx::stringFromTask(m_lumtickPath, QStringList{m_filePath} + arguments, &lumtick);
    if (!lumtick)
        return QString();
    lumtick->waitUntilExit(); // its output has ended
    const bool answered
        = lumtick->terminationReason() == TWTask::TerminationReason::Exit && lumtick->terminationStatus() == 0;
    return answered ? reply : QString();
}

// Gives a 60 by 40 image, or a null one when thumbnails are off, no movie is open or the frame
// cannot be read. The grabber is opened on first use and kept for later calls.
QImage MyDocumentModel::editThumbnailAt(const platform::MovieTime &time)
{
    if (platform::UserDefaults::standardUserDefaults().integerForKey(prefs::kShowThumbnails) != 1 || !m_qtMov)
        return QImage();
    if (!m_grabber) {
        m_grabber = std::make_unique<platform::FrameGrabber>();
        QString error;
        // The grabber is kept even when opening fails, so the failure is logged once and later
        // calls stop at the isOpen test below.
        if (!m_grabber->open(*m_qtMov, error))
            TWLog::appendLog(QStringLiteral("Unable to make thumbnails of %@: %@"), m_filePath, error);
    }
    if (!m_grabber->isOpen())
        return QImage();
    platform::FrameImageOptions options;
    options.size = QSize(kThumbnailWidth, kThumbnailHeight);
    QString error;
    const QImage image = m_grabber->frameImageAtTime(time.timeValue, time.timeScale, options, error);
    if (image.isNull())
        return image;
    // The box exactly, whatever the picture's shape.
    return image.size() == options.size ? image
                                        : image.scaled(options.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Guards insertEditPoint, retypeEditPoint and removeEditPoints: the list holds still while
// processing, detection or an export runs, and those calls return without effect.
bool MyDocumentModel::canEditList() const
{
    return m_qtMov && !m_isProcessing.load() && !m_isDetecting.load() && !m_isExporting.load();
}

// Adds a point in time order, which the search relies on: it stops at the first later start. With
// starts at 0, 2 and 5 seconds, a new point at 3 goes in at index 2, while one at 2 returns
// AlreadyThere with row 1.
ListEdit MyDocumentModel::insertEditPoint(const platform::MovieTime &time)
{
    ListEdit edit;
    if (!canEditList())
        return edit;
    edit.time = time;
    size_t index = m_editPointArray.size();
    for (size_t i = 0; i < m_editPointArray.size(); ++i) {
        const platform::MovieTime start = m_editPointArray[i]->qtTimeStart();
        if (start == time) {
            edit.result = ListEdit::Result::AlreadyThere;
            edit.row = int(i);
            return edit;
        }
        if (start > time) {
            index = i;
            break;
        }
    }
    const QString reply
        = lumtickReply({QStringLiteral("-tcfromtime"), QString::number(static_cast<qlonglong>(time.timeValue))});
    TWLog::appendLog(QStringLiteral("tcinfo: %@"), reply);
    const QStringList fields = reply.split(QLatin1Char(' '));
    uint64_t frameStart = 0;
    // The reply holds a frame number counted from 0 and a timecode; the list counts frames from 1,
    // so a reply of 24 becomes frame 25. With fewer than two fields the point is added with frame
    // 0 and no timecode.
    if (fields.size() >= 2) {
        frameStart = uint64_t(std::max<qlonglong>(fields[0].toLongLong() + 1, 0));
        edit.timecode = fields[1].trimmed();
    }
    EditPointList points = m_editPointArray;
    points.insert(points.begin() + std::ptrdiff_t(index),
                  TWEditPoint::editPointWithFrameStart(frameStart, time, edit.timecode, editThumbnailAt(time)));
    m_editPointArray = std::move(points);
    edit.result = ListEdit::Result::Added;
    edit.row = int(index);
    return edit;
}

// Moves an existing point to a typed timecode. The checks for range and duplicates come before the
// first change to the point, so a refused entry leaves the list untouched and the result says why.
ListEdit MyDocumentModel::retypeEditPoint(int row, const QString &typed)
{
    ListEdit edit;
    if (!canEditList() || row < 0 || size_t(row) >= m_editPointArray.size())
        return edit;
    edit.timecode = TWTimecode::timecodeFromUserString(typed, false, m_startTC);
    TWLog::appendLog(QStringLiteral("timecode: %@"), edit.timecode);
    const QString reply = lumtickReply({QStringLiteral("-timefortc"), edit.timecode});
    const QStringList fields = reply.split(QLatin1Char(' '));
    qlonglong frame = 0;
    int64_t timeValue = 0;
    if (fields.size() >= 2) {
        frame = fields[0].toLongLong() + 1;
        timeValue = fields[1].trimmed().toLongLong();
    }
    TWLog::appendLog(QStringLiteral("User modified frame: %lli"), frame);
    // A failed lookup leaves frame at 0 and is refused as out of range here. With 1000 frames in
    // the movie, 1 to 1000 pass and 1001 does not.
    if (frame < 1 || uint64_t(frame) > m_totalFrames) {
        TWLog::appendLog(QStringLiteral("Timecode falls out of range"));
        edit.result = ListEdit::Result::OutOfRange;
        return edit;
    }
    const QString wanted = comparableTimecode(edit.timecode);
    // The edited row is compared too, so retyping its present timecode ends as Duplicate with no
    // change.
    for (const auto &point : m_editPointArray) {
        if (comparableTimecode(point->timecode()) == wanted) {
            TWLog::appendLog(QStringLiteral("Edit point is a duplicate"));
            edit.result = ListEdit::Result::Duplicate;
            return edit;
        }
    }
    // The shared pointer keeps the point's identity: it is changed in place, and after the sort
    // std::find compares pointers to learn its new row.
    const std::shared_ptr<TWEditPoint> point = m_editPointArray[size_t(row)];
    edit.time = platform::MovieTime(timeValue, m_qtMov->timeScale());
    point->setFrameStart(uint64_t(frame));
    point->setQtTimeStart(edit.time);
    point->setTimecode(edit.timecode);
    // With thumbnails off editThumbnailAt returns a null image, which would wipe the one the point
    // already has.
    if (platform::UserDefaults::standardUserDefaults().integerForKey(prefs::kShowThumbnails) == 1)
        point->setThumbnail(editThumbnailAt(edit.time));
    EditPointList points = m_editPointArray;
    std::stable_sort(
        points.begin(), points.end(), [](const auto &a, const auto &b) { return a->compareFrame(*b) < 0; });
    m_editPointArray = std::move(points);
    edit.row = int(std::find(m_editPointArray.begin(), m_editPointArray.end(), point) - m_editPointArray.begin());
    edit.result = ListEdit::Result::Moved;
    return edit;
}

void MyDocumentModel::removeEditPoints(const QList<int> &rows)
{
    if (!canEditList() || rows.isEmpty())
        return;
    // Rows are positions in the list before any removal; filtering into a new list keeps them
    // valid throughout, and repeated or out-of-range rows do no harm.
    EditPointList kept;
    for (size_t i = 0; i < m_editPointArray.size(); ++i)
        if (!rows.contains(int(i)))
            kept.push_back(m_editPointArray[i]);
    m_editPointArray = std::move(kept);
}

// Spans from the start of the lowest selected row to the start of the row after the highest, gaps
// included. In a list of five, rows 1 and 3 run from point 1 to point 4; row 4 alone runs to the
// movie's end. Invalid rows are skipped, and nullopt means that none was left or no movie is open.
std::optional<platform::MovieTimeRange> MyDocumentModel::selectionRangeForRows(const QList<int> &rows) const
{
    QList<int> valid;
    for (int row : rows)
        if (row >= 0 && size_t(row) < m_editPointArray.size())
            valid.append(row);
    if (valid.isEmpty() || !m_qtMov)
        return std::nullopt;
    const int first = *std::min_element(valid.begin(), valid.end());
    const int last = *std::max_element(valid.begin(), valid.end());
    platform::MovieTimeRange range;
    range.time = m_editPointArray[size_t(first)]->qtTimeStart();
    const platform::MovieTime end = size_t(last) + 1 < m_editPointArray.size()
                                        ? m_editPointArray[size_t(last) + 1]->qtTimeStart()
                                        : m_qtMov->duration();
    range.duration = end - range.time;
    return range;
}

// ---- Exporting ---------------------------------------------------------------------------------------------------

EditListSource MyDocumentModel::editListSource() const
{
    EditListSource source;
    source.moviePath = m_filePath;
    source.editPoints = m_editPointArray;
    if (!m_frameAverageArray.empty())
        source.lastFrameTimecode = m_frameAverageArray.back()->timecode();
    if (m_qtMov) {
        source.durationValue = m_qtMov->duration().timeValue;
        source.durationScale = m_qtMov->duration().timeScale;
        source.frameRate = TWQuickTime::fpsForMovie(*m_qtMov);
        source.hasSound = !m_qtMov->tracksOfMediaType(platform::MediaType::sound).empty();
    }
    source.xmemlVersion = TWAppleEvents::maximumXMEMLVersion();
    const QString timingReply = lumtickReply({QStringLiteral("-timing")});
    const QString startReply = lumtickReply({QStringLiteral("-tcfromtime"), QStringLiteral("0")});
    TWLog::appendLog(QStringLiteral("tcinfo: %@"), startReply);
    source.timing = EditListTiming::fromLumtickReplies(timingReply, startReply);
    return source;
}

void MyDocumentModel::exportQuickTimeMovies(const QString &chosenPath, bool selfContained, const QList<int> &rows)
{
    // The movie test comes first so that the flag is not set without one; exchange then sets it
    // and reads the old value in one step, so a second call during an export returns here.
    if (!m_qtMov || m_isExporting.exchange(true))
        return;
    m_exportCancelled = false;
    // Segments are worked out before the thread starts, so the worker has its own list and does
    // not read m_editPointArray.
    std::vector<Segment> segments = segmentsForRows(chosenPath, m_editPointArray, rows, m_qtMov->duration(), m_clock);
    beginActivity();
    if (m_window) {
        m_window->showProgressSheet();
        m_window->setProgressSheetMax(double(segments.size()));
        m_window->setProgressSheetLabel(QStringLiteral("Exporting QuickTime movies..."));
    }
    // The captured shared pointer keeps the document alive for the detached thread and the blocks
    // it posts, even if other owners let go meanwhile.
    std::thread([self = shared_from_this(), segments = std::move(segments), selfContained] {
        TWTimeEstimate estimate = TWTimeEstimate::timeEstimateWithTotal(double(segments.size()));
        estimate.start();
        const SegmentExportResult result
            = writeSegments(*self->m_qtMov, segments, selfContained, self->m_exportCancelled, [&](int n) {
                  estimate.setCurrentValue(double(n));
                  const QString remaining = platform::format(QStringLiteral("%@ remaining"), estimate.timeRemaining());
                  platform::MainThread::perform(
                      [self, n, remaining] {
                          if (self->m_window)
                              self->m_window->setProgressSheetValue(double(n), remaining);
                      },
                      false);
                  if (self->m_segmentWrittenHook)
                      self->m_segmentWrittenHook(n);
              });
        platform::MainThread::perform(
            [self, result] {
                if (self->m_window) {
                    self->m_window->endProgressSheet();
                    if (!result.failures.isEmpty())
                        self->m_window->presentMessage(QStringLiteral("Unable to export edits"),
                                                       QStringLiteral("%1 of the %2 movies could not be written:\n%3")
                                                           .arg(result.failures.size())
                                                           .arg(result.failures.size() + result.written)
                                                           .arg(result.failures.join(QLatin1Char('\n'))));
                }
                // Cleared on the main thread after the sheet has closed: until then canEditList is
                // false and a new export is refused.
                self->m_isExporting = false;
                self->endActivity();
            },
            true);
    }).detach();
}

} // namespace pellorin
