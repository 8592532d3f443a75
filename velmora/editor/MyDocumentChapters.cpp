/*
 * Shows, edits, imports and exports the chapters of the document's movie. The chapters are kept in
 * the movie itself and read from it again for each use, so table row n stands for chapter n of the
 * movie's own list. Adding, removing, retyping and importing all build a complete new list and
 * hand it to setChapterMarkers, which replaces the old one and refreshes the track list and the
 * table. Import goes from the panel to a list of records, which insertChapters checks and merges.
 * The state kept here is the table, the two panels and the thumbnail renderer with its cache of
 * images.
 */
#include "MyDocumentChapters.h"

#include "FilePanels.h"
#include "Format.h"
#include "MovieEdit.h"
#include "MovieRenderer.h"
#include "MovieWriter.h"
#include "MyDocument.h"
#include "TWAlert.h"
#include "TWChapterLists.h"
#include "TWFCPXMLParser.h"
#include "TWImageTextCell.h"
#include "TWLog.h"
#include "TWMovTrack.h"
#include "TWQuickTime.h"
#include "TWTimecode.h"
#include "TWTimecodeController.h"
#include "TableView.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>

namespace velmora {

namespace {

// The HFS type of the file as text ("MooV"); empty when it has none.
QString hfsTypeOfFile(const QString &path)
{
    const platform::FourCC type = platform::MovieWriter::fileType(path);
    return type == 0 ? QString() : platform::fourCCString(type);
}

const QString kNameColumn = QStringLiteral("name");
const QString kThumbColumn = QStringLiteral("thumb");
const QString kStartColumn = QStringLiteral("start");
// The row height follows from this: 30 pixels of picture plus 4 gives rows of 34. The thumbnail
// column is 55 wide, so it holds the 45 pixels with some margin.
const QSize kThumbnailSize(45, 30);

// Null when the movie has no video. Besides choosing the chapter target, the result sets the frame
// rate of exported and imported timecode, so those callers pass on a null pointer for a movie with
// sound alone.
std::shared_ptr<platform::Track> firstChapterVideoTrack(const platform::Movie &movie)
{
    const auto tracks = movie.tracksOfMediaType(platform::MediaType::video);
    return tracks.empty() ? nullptr : tracks.front();
}

// The track the chapter track is attached to: the first video track, else the first sound track, else the
// first track of the movie.
std::shared_ptr<platform::Track> chapterTarget(const platform::Movie &movie)
{
    if (std::shared_ptr<platform::Track> video = firstChapterVideoTrack(movie))
        return video;
    const auto sound = movie.tracksOfMediaType(platform::MediaType::sound);
    if (!sound.empty())
        return sound.front();
    const auto tracks = movie.tracks();
    return tracks.empty() ? nullptr : tracks.front();
}

// The user data type that marks a chapter track for DVD authoring: 'kgit', stored in that order on every
// machine, as the authoring tools read it.
constexpr platform::FourCC kDvdChapterMarkerType = platform::fourCC("kgit");

} // namespace

MyDocumentChapters::MyDocumentChapters() = default;

// The panels and the renderer are held by unique_ptr, which needs their complete types to destroy
// them; the includes above supply these.
MyDocumentChapters::~MyDocumentChapters() = default;

// The downcast is unchecked and relies on this object being the base part of a MyDocument. It must
// not be used from this class's constructor or destructor, when the MyDocument around it does not
// exist. It also rules out making this a virtual base, from which static_cast cannot go down.
MyDocument &MyDocumentChapters::document()
{
    return static_cast<MyDocument &>(*this);
}

const MyDocument &MyDocumentChapters::document() const
{
    return static_cast<const MyDocument &>(*this);
}

// Drops the images but keeps the renderer, which chapterThumbnail replaces by itself when the
// movie or its edit count differs.
void MyDocumentChapters::clearChapterThumbCache()
{
    m_chapterThumbCache.clear();
}

// Gives an empty list when no movie is loaded, so callers that only count or index chapters need
// no check of their own.
std::vector<platform::Chapter> MyDocumentChapters::movieChapters() const
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    return movie ? movie->chapters() : std::vector<platform::Chapter>();
}

// ---- Comparing and writing chapters --------------------------------------------------------------------------

bool MyDocumentChapters::checkForChapterConflictsInArray(const std::vector<platform::Chapter> &chapters,
                                                         const platform::MovieTime &value)
{
    // Only start times are compared: two chapters may share a name but not a start. The list is
    // searched from end to end, so it need not be sorted.
    return std::any_of(chapters.begin(), chapters.end(), [&value](const platform::Chapter &chapter) {
        return chapter.startTime == value;
    });
}

// Names play no part, so chapters with the same start rank as equal whatever they are called.
std::strong_ordering MyDocumentChapters::compareChapterTimes(const platform::Chapter &first,
                                                             const platform::Chapter &second)
{
    return first.startTime <=> second.startTime;
}

// Replaces the whole chapter list of the movie with the given one, in any order, and an empty list
// removes all chapters. Callers must therefore pass the chapters to keep along with the new ones.
// It does not touch the document's change count, which is left to the callers. The result is false
// when there is no movie, no track to attach to, or addChapters reports failure.
bool MyDocumentChapters::setChapterMarkers(const std::vector<platform::Chapter> &chapters)
{
    MyDocument &doc = document();
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    if (!movie)
        return false;
    // Editing is switched on for the length of this method and off again near its end. The return
    // for a missing movie comes earlier, so it leaves nothing switched on. A new early return
    // below this line would leave the movie editable.
    platform::MovieEdit::setEditable(*movie, true);
    std::vector<platform::Chapter> sorted = chapters;
    // Callers append new chapters at the end, so starts of 0, 1200, 600 arrive here and leave as
    // 0, 600, 1200. The stable sort keeps the given order for equal starts.
    std::stable_sort(sorted.begin(), sorted.end(), [](const platform::Chapter &a, const platform::Chapter &b) {
        return compareChapterTimes(a, b) < 0;
    });
    bool result = true;
    // The old chapters go first, since the list below already contains those that are to stay. A
    // failure here is logged and the new chapters are still added.
    try {
        QString error;
        if (!platform::MovieEdit::removeChapters(*movie, &error))
            TWLog::appendLog(QStringLiteral("Exception removing chapters: %@"), error);
    } catch (const std::exception &e) {
        TWLog::appendLog(QStringLiteral("Exception removing chapters: %@"), QString::fromUtf8(e.what()));
    }
    if (!sorted.empty()) {
        try {
            std::vector<std::pair<QString, platform::MovieTime>> list;
            list.reserve(sorted.size());
            for (const platform::Chapter &chapter : sorted)
                list.emplace_back(chapter.name, chapter.startTime);
            QString error;
            // Looked up after the removal, so the target is chosen from the tracks that are left.
            const std::shared_ptr<platform::Track> target = chapterTarget(*movie);
            if (!target) {
                error = QStringLiteral("The movie has no track to carry chapters");
                result = false;
            } else if (!platform::MovieEdit::addChapters(*movie, *target, list, &error)) {
                result = false;
            }
            if (!result)
                TWLog::appendLog(QStringLiteral("Unable to add chapters: %@"), error);
        } catch (const std::exception &e) {
            TWLog::appendLog(QStringLiteral("Exception adding chapters: %@"), QString::fromUtf8(e.what()));
        }
    }
    // The track rows must be rebuilt before the marking below, because markChapterTrackForDVD
    // finds the new chapter track through the last row. With the old rows it would look at another
    // track.
    doc.loadTracks(false);
    TWLog::fastAppendLog(QStringLiteral("Adding DVDSP metadata..."));
    markChapterTrackForDVD();
    platform::MovieEdit::setEditable(*movie, false);
    // The table is null until makeChaptersTab has run, and chapters can be written without it.
    if (m_chapterTableView)
        m_chapterTableView->reloadData();
    return result;
}

// Adds the marker to the chapter track that setChapterMarkers has just made. It relies on the rows
// being in ascending track ID, so that the newest track is last. Failures are logged and do not
// affect the result of setChapterMarkers.
void MyDocumentChapters::markChapterTrackForDVD()
{
    MyDocument &doc = document();
    // The count includes the movie in row 0, so 3 rows mean two tracks: one that carries the
    // chapters and the chapter track itself. With video and chapters the rows are 0, 1 and 2, and
    // row 2 is examined.
    if (doc.trackRowCount() < 3) {
        TWLog::fastAppendLog(QStringLiteral("Not enough tracks."));
        return;
    }
    // The track with the highest ID, normally the chapter track just made.
    const std::shared_ptr<TWMovTrack> last = doc.trackAtRow(doc.trackRowCount() - 1);
    const std::shared_ptr<platform::Track> track = last ? doc.qtTrackForTrack(*last) : nullptr;
    // Type 4 is what the message below calls a text track. The test matters when all chapters were
    // removed: the last row may then be video or sound, which must not get the marker.
    if (!last || last->trackType() != 4 || !track) {
        TWLog::fastAppendLog(QStringLiteral("Unable to locate text track."));
        return;
    }
    QString error;
    // The item's data is the four letters alone; QByteArrayLiteral does not count a terminating
    // zero.
    if (!platform::MovieEdit::addUserDataItem(*track, kDvdChapterMarkerType, QByteArrayLiteral("chap"), &error)) {
        TWLog::fastAppendLog(QStringLiteral("Error adding DVDSP metadata: %d."), -1);
        TWLog::fastAppendLog(QStringLiteral("%@"), error);
    }
}

// Merges records into the movie's chapters. Each record is a map with a "name" and either
// "startTimecode" or "seconds"; the timecode wins when both are there. Records that pass are
// written even when others are refused, so false can mean a partial import as well as a failed
// write.
bool MyDocumentChapters::insertChapters(const QVariantList &records)
{
    MyDocument &doc = document();
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    if (!movie)
        return false;
    // Two lists are kept so that two kinds of clash can be told apart. A start already in the
    // movie makes the result false, while a start repeated among the records is skipped without
    // being reported.
    const std::vector<platform::Chapter> existing = movie->chapters();
    std::vector<platform::Chapter> chapters = existing;
    const platform::MovieTime duration = movie->duration();
    const int32_t timeScale = movie->timeScale();
    bool result = true;
    for (const QVariant &element : records) {
        const QVariantMap record = element.toMap();
        // A record without a name, or one without a usable start further down, is passed over and
        // does not turn the result false.
        if (!record.contains(QStringLiteral("name")))
            continue;
        platform::MovieTime start;
        if (record.contains(QStringLiteral("startTimecode"))) {
            const QString text
                = doc.qtTimeStringFromFormatString(record.value(QStringLiteral("startTimecode")).toString(), timeScale);
            // Text that does not parse as a movie time puts the chapter at zero instead of
            // dropping it. If the movie already has a chapter there, the record is then refused as
            // a conflict.
            start = platform::MovieTime::fromString(text).value_or(platform::MovieTime(0, timeScale));
        } else {
            if (!record.contains(QStringLiteral("seconds")))
                continue;
            const float seconds = record.value(QStringLiteral("seconds")).toFloat();
            // NaN needs its own test, because comparing it with 0 is false and would let it
            // through.
            if (std::isnan(seconds) || seconds < 0)
                continue;
            // Computed in double and then cut down to whole units: at a time scale of 600, 1.5
            // seconds gives 900, and 0.0333 seconds gives 19.98 and so 19.
            const double units = record.value(QStringLiteral("seconds")).toDouble() * double(timeScale);
            start = platform::MovieTime(int64_t(units), timeScale);
        }
        // A start exactly at the movie's duration is accepted; only a later one is refused.
        // setChapterObjectValue draws the same limit.
        if (start > duration || checkForChapterConflictsInArray(existing, start)) {
            result = false;
            continue;
        }
        if (checkForChapterConflictsInArray(chapters, start))
            continue; // the same start twice among the records: the first one stays
        chapters.push_back({record.value(QStringLiteral("name")).toString(), start});
    }
    const bool written = setChapterMarkers(chapters);
    doc.updateChangeCount(platform::ChangeType::Done);
    return written && result;
}

// ---- Actions ------------------------------------------------------------------------------------------------------

void MyDocumentChapters::addChapter()
{
    // Adds a chapter at the current time, or at the next free frame after it when that time is
    // taken. The frame length is measured by stepping the movie once and comparing the times.
    MyDocument &doc = document();
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    if (!movie)
        return;
    const int32_t timeScale = movie->timeScale();
    // Both times are brought to the movie's time scale so that they can be subtracted. At scale
    // 600 and 25 frames a second, a step from 1200 to 1224 gives a frame length of 24.
    platform::MovieTime time = movie->currentTime().convertedTo(timeScale);
    movie->stepForward();
    int64_t frameLength = movie->currentTime().convertedTo(timeScale).timeValue - time.timeValue;
    // Undoes the step, which was only a measurement; otherwise each new chapter would leave the
    // movie one frame further on.
    movie->setCurrentTime(time);
    // At the last frame the movie does not step on: one frame is then the movie's average frame length.
    if (frameLength <= 0)
        frameLength = TWQuickTime::frameLengthForMovie(*movie);
    std::vector<platform::Chapter> chapters = movieChapters();
    // With chapters at 1200 and 1224 and a frame length of 24, a request at 1200 ends at 1248. The
    // loop ends because the list is finite and each pass moves forward.
    while (checkForChapterConflictsInArray(chapters, time)) {
        // Without a positive frame length the time would stay the same and the loop would never
        // end, so the user is told instead. This is reached only when the current time is already
        // taken.
        if (frameLength <= 0) {
            TWAlert::alertSheetWithMessageText(QStringLiteral("Unable to add chapter"),
                                               QStringLiteral("A chapter already starts at the current time."),
                                               doc.windowMain());
            return;
        }
        time = platform::MovieTime(time.timeValue + frameLength, timeScale);
    }
    chapters.push_back({QStringLiteral("New Chapter"), time});
    setChapterMarkers(chapters);
    doc.updateChangeCount(platform::ChangeType::Done);
}

// Removes the selected rows from a copy of the chapter list and writes back what is left.
// Selecting all rows therefore writes an empty list, which clears the chapters.
void MyDocumentChapters::removeChapter()
{
    if (!m_chapterTableView)
        return;
    QList<int> rows = m_chapterTableView->selectedRowIndexes();
    if (rows.isEmpty())
        return;
    std::vector<platform::Chapter> chapters = movieChapters();
    // Highest row first, because erasing shifts the later chapters down. For rows 1 and 3, erasing
    // 3 leaves 1 in place, while erasing 1 first would make the old chapter 3 number 2.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows)
        if (row >= 0 && size_t(row) < chapters.size())
            chapters.erase(chapters.begin() + row);
    setChapterMarkers(chapters);
    document().updateChangeCount(platform::ChangeType::Done);
}

// Opens the save sheet; the list is written in exportChaptersPanelDidEnd once the user has
// answered.
void MyDocumentChapters::exportChapters()
{
    MyDocument &doc = document();
    platform::FileTypePopUp &popUp = doc.fileTypeAccessoryPopup();
    // The pop-up is shared with the document's other panels and may still hold their items. The
    // order of the items below matters: the index of the chosen one is handed to writeChapterList
    // as the format, so an item added or moved here must be matched there.
    popUp.removeAllItems();
    popUp.addItem(QStringLiteral("Final Cut Pro Marker List (*.txt)"), {QStringLiteral("txt")});
    popUp.addItem(QStringLiteral("Avid Locator List (*.txt)"), {QStringLiteral("txt")});
    popUp.addItem(QStringLiteral("DVD Studio Pro Chapter List (*.txt)"), {QStringLiteral("txt")});
    popUp.addItem(QStringLiteral("CSV (*.csv)"), {QStringLiteral("csv")});
    popUp.addItem(QStringLiteral("Text (*.txt)"), {QStringLiteral("txt")});
    popUp.selectItemAtIndex(0);

    // Kept in a member because the callback holds a bare pointer to the panel, which must stay
    // alive until the sheet has ended. The next export replaces it.
    m_exportPanel = std::make_unique<platform::SavePanel>();
    platform::SavePanel *panel = m_exportPanel.get();
    doc.preparePanel(*panel, QStringLiteral("Export Chapters"));
    panel->setCanCreateDirectories(true);
    panel->setAllowedFileTypes({QStringLiteral("txt")});
    panel->setAccessoryView(popUp.view());
    // completeBaseName cuts only the last extension, so "Trip.v2.mov" suggests "Trip.v2
    // Chapters.txt". A document without a file suggests "Untitled Chapters.txt".
    const QString fileName
        = doc.fileURL().isEmpty() ? QStringLiteral("Untitled") : QFileInfo(doc.fileURL()).completeBaseName();
    panel->setNameFieldStringValue(platform::format(QStringLiteral("%@ Chapters.txt"), fileName));
    panel->beginSheetModalForWindow(doc.windowMain(),
                                    [this, panel](int returnCode) { exportChaptersPanelDidEnd(*panel, returnCode); });
}

void MyDocumentChapters::exportChaptersPanelDidEnd(platform::SavePanel &panel, int returnCode, void *contextInfo)
{
    Q_UNUSED(contextInfo);
    if (returnCode != platform::SavePanel::kOKButton)
        return;
    MyDocument &doc = document();
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    if (!movie)
        return;
    // Every list gives movie times counted from zero, as timecode at the video's frame rate.
    const std::shared_ptr<platform::Track> video = firstChapterVideoTrack(*movie);
    QList<TWChapterLists::Chapter> list;
    for (const platform::Chapter &chapter : movie->chapters())
        list.append({chapter.name, TWQuickTime::formattedQTTime(chapter.startTime, video.get())});
    const QString path = panel.URL();
    QString error;
    // The format follows the selected item of the pop-up, not the extension of the path: four of
    // the five formats share "txt".
    if (!TWChapterLists::writeChapterList(path, list, doc.fileTypeAccessoryPopup().indexOfSelectedItem(), &error)) {
        TWLog::appendLog(QStringLiteral("Unable to write the chapter list %@: %@"), path, error);
        TWAlert::alertSheetWithMessageText(
            QStringLiteral("Unable to export chapters"),
            platform::format(QStringLiteral("The chapter list could not be written to \"%@\": %@"), path, error),
            doc.windowMain());
    }
}

// Opens the sheet for a movie, a marker list or an XML file; importChaptersPanelDidEnd does the
// reading.
void MyDocumentChapters::importChapters()
{
    MyDocument &doc = document();
    platform::FileTypePopUp &popUp = doc.fileTypeAccessoryPopup();
    const QStringList movieTypes = {QStringLiteral("mov"),
                                    QStringLiteral("qt"),
                                    QStringLiteral("mp4"),
                                    QStringLiteral("m4v"),
                                    QStringLiteral("'MooV'")};
    // The item indexes go to importKindForPath and differ from those of the export: the movie is
    // item 0 here, so the Final Cut Pro marker list is 1 instead of 0.
    popUp.removeAllItems();
    popUp.addItem(QStringLiteral("QuickTime Movie (*.mov,*.qt,*.mp4,*.m4v)"), movieTypes);
    popUp.addItem(QStringLiteral("Final Cut Pro Marker List (*.txt)"), {QStringLiteral("txt")});
    popUp.addItem(QStringLiteral("Avid Locator List (*.txt)"), {QStringLiteral("txt")});
    popUp.addItem(QStringLiteral("DVD Studio Pro Chapter List (*.txt)"), {QStringLiteral("txt")});
    popUp.addItem(QStringLiteral("Final Cut Pro X XML (*.fcpxml)"), {QStringLiteral("fcpxml")});
    popUp.addItem(QStringLiteral("CSV (*.csv)"), {QStringLiteral("csv")});
    popUp.addItem(QStringLiteral("Text (*.txt)"), {QStringLiteral("txt")});
    popUp.selectItemAtIndex(0);

    m_importPanel = std::make_unique<platform::OpenPanel>();
    platform::OpenPanel *panel = m_importPanel.get();
    doc.preparePanel(*panel, QStringLiteral("Import Chapters"));
    // Must match item 0 selected above, so that the panel starts with the file types the pop-up
    // shows.
    panel->setAllowedFileTypes(movieTypes);
    panel->setAllowsOtherFileTypes(false);
    panel->setAccessoryView(popUp.view());
    panel->beginSheetModalForWindow(doc.windowMain(),
                                    [this, panel](int returnCode) { importChaptersPanelDidEnd(*panel, returnCode); });
}

// Turns the chosen file into records by its kind and gives them to insertChapters. Whatever the
// kind, a file that yields nothing ends in the same alert and leaves the movie untouched.
void MyDocumentChapters::importChaptersPanelDidEnd(platform::OpenPanel &panel, int returnCode, void *contextInfo)
{
    Q_UNUSED(contextInfo);
    if (returnCode != platform::SavePanel::kOKButton)
        return;
    MyDocument &doc = document();
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    const QString path = panel.URLs().value(0);
    if (!movie || path.isEmpty())
        return;

    // The base hour: the start hour of the selected timecode track; otherwise the first line's hour.
    int relativeHour = -1;
    // Type 3 is handled as a timecode track. With any other selection the hour stays -1, meaning
    // that none is given.
    if (const std::shared_ptr<TWMovTrack> selected = doc.selectedTrack(); selected && selected->trackType() == 3) {
        if (const std::shared_ptr<platform::Track> track = doc.qtTrackForTrack(*selected)) {
            const QString start = TWTimecodeController::timecodeForTrack(*track, nullptr, nullptr);
            // Timecode may use a semicolon as well as colons, as in drop-frame notation, so both
            // separate the fields. "01:00:00;00" gives hour 1; a first field that is not a number
            // gives 0.
            relativeHour = start.split(QRegularExpression(QStringLiteral("[:;]"))).value(0).toInt();
        }
    }

    const TWChapterLists::ImportKind kind = TWChapterLists::importKindForPath(
        path, hfsTypeOfFile(path), doc.fileTypeAccessoryPopup().indexOfSelectedItem());
    QVariantList records;
    if (kind == TWChapterLists::ImportMovie) {
        const platform::Movie::OpenResult opened = platform::Movie::open(path);
        // The video track is taken from the document's movie, not from the opened one.
        // insertChapters reads the timecode back in terms of the document's movie, so the text has
        // to count that movie's frames.
        const std::shared_ptr<platform::Track> video = firstChapterVideoTrack(*movie);
        if (opened.movie) {
            for (const platform::Chapter &chapter : opened.movie->chapters()) {
                QVariantMap record;
                record.insert(QStringLiteral("name"), chapter.name);
                record.insert(QStringLiteral("startTimecode"),
                              TWQuickTime::formattedQTTime(chapter.startTime, video.get()));
                records.append(record);
            }
        }
    } else if (kind == TWChapterLists::ImportFinalCutProXML) {
        records = TWFCPXMLParser::markersFromXMLFile(path, true, true, true, relativeHour);
    } else if (kind != TWChapterLists::ImportNothing) {
        // A file that cannot be opened leaves the records empty and is reported below as having no
        // chapters.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            records = TWChapterLists::chapterRecordsFromData(file.readAll(), kind, relativeHour);
    }

    if (records.isEmpty()) {
        TWAlert::alertSheetWithMessageText(
            QStringLiteral("No chapters found"),
            QStringLiteral("Could not locate any chapters or markers in the specified file."),
            doc.windowMain());
        return;
    }
    // By the time this alert appears, the records that passed have already been written to the
    // movie.
    if (!insertChapters(records))
        TWAlert::alertSheetWithMessageText(
            QStringLiteral("Some chapters could not be imported"),
            QStringLiteral("This could be because they conflict with the position of an existing chapter or because "
                           "their start point exceeds the length of the movie."),
            doc.windowMain());
    // Brings the chapters tab to the front after a partial import too. It is found by its
    // identifier, since its position depends on the tabs the selected row has.
    if (QTabWidget *tabs = doc.tabView())
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->widget(i)->property("tabIdentifier").toString() == QLatin1String("tabChapters"))
                tabs->setCurrentIndex(i);
}

// ---- The chapter table -------------------------------------------------------------------------------------------

QImage MyDocumentChapters::chapterThumbnail(const platform::MovieTime &start)
{
    // The start time is the key, so renaming a chapter or changing its row keeps its picture.
    const QString key = start.toString();
    const auto cached = m_chapterThumbCache.constFind(key);
    if (cached != m_chapterThumbCache.constEnd())
        return cached.value();
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (!movie)
        return QImage();
    // Thumbnails show the movie as it is in memory; an edit since they were drawn draws them again.
    QString error;
    // The renderer belongs to one state of one movie, known by the movie's address and edit count.
    // Both are recorded before opening, so a movie that cannot be opened is tried and logged once,
    // not again for each row, until it is edited or replaced.
    if (!m_thumbRenderer || m_thumbMovie != movie.get() || m_thumbEditCount != movie->editCount()) {
        m_chapterThumbCache.clear();
        m_thumbRenderer = std::make_unique<platform::MovieRenderer>();
        m_thumbMovie = movie.get();
        m_thumbEditCount = movie->editCount();
        if (!m_thumbRenderer->open(*movie, error))
            TWLog::appendLog(QStringLiteral("Unable to read thumbnails of %@: %@"), movie->filePath(), error);
    }
    // A movie without a picture, such as one with sound alone, gets empty thumbnail cells.
    if (!m_thumbRenderer->isOpen() || !m_thumbRenderer->hasPicture())
        return QImage();
    const QImage image = m_thumbRenderer->imageAtTime(
        start.timeValue, start.timeScale, kThumbnailSize, platform::MovieRenderer::Conversion::Fast, error);
    // A null image is not kept, so a time that failed to draw is tried again when the cell is next
    // asked for.
    if (!image.isNull())
        m_chapterThumbCache.insert(key, image);
    return image;
}

// Supplies one cell. A row past the end gives an empty value, as can happen when the table still
// shows rows of a longer list.
QVariant MyDocumentChapters::chapterObjectValue(const QString &column, int row)
{
    const std::vector<platform::Chapter> chapters = movieChapters();
    if (row < 0 || size_t(row) >= chapters.size())
        return QVariant();
    const platform::Chapter &chapter = chapters[size_t(row)];
    if (column == kThumbColumn) {
        const QImage image = chapterThumbnail(chapter.startTime);
        return image.isNull() ? QVariant() : QVariant(image);
    }
    if (column == kNameColumn)
        return chapter.name;
    // Any column other than the two above is the start. The movie cannot be null here: without one
    // the list is empty and the row check has already returned.
    return TWQuickTime::timecodeAtTime(chapter.startTime, *document().qtMov());
}

// Takes a name or start typed into the table. The change is made on a copy of the chapter, so a
// refused time leaves the movie and its change count as they were.
void MyDocumentChapters::setChapterObjectValue(const QVariant &value, const QString &column, int row)
{
    MyDocument &doc = document();
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    if (!movie)
        return;
    std::vector<platform::Chapter> chapters = movie->chapters();
    if (row < 0 || size_t(row) >= chapters.size())
        return;
    platform::Chapter chapter = chapters[size_t(row)];
    if (column == kNameColumn) {
        chapter.name = value.toString();
    } else if (column == kThumbColumn) {
        return;
    } else {
        // The typed text becomes timecode and then a time of the movie. The column's text is
        // likewise derived from the movie as a whole, whereas export goes by the first video
        // track.
        const QString timecode
            = TWTimecode::timecodeFromUserString(value.toString(), false, QStringLiteral("00:00:00:00"));
        const platform::MovieTime time = TWQuickTime::qtTimeFromTimecode(timecode, *movie);
        if (checkForChapterConflictsInArray(chapters, time)) {
            TWAlert::alertSheetWithMessageText(
                QStringLiteral("Conflicting chapter time"),
                QStringLiteral("The chapter start time conflicts with the start time of another chapter."),
                doc.windowMain());
            return;
        }
        if (time > movie->duration()) {
            TWAlert::alertSheetWithMessageText(QStringLiteral("Chapter time exceeds movie length"),
                                               QStringLiteral("Chapters cannot start beyond the movie's duration."),
                                               doc.windowMain());
            return;
        }
        chapter.startTime = time;
    }
    chapters[size_t(row)] = chapter;
    setChapterMarkers(chapters);
    doc.updateChangeCount(platform::ChangeType::Done);
    if (!m_chapterTableView)
        return;
    m_chapterTableView->reloadData();
    // The chapter track may list the chapters in another order now.
    const std::vector<platform::Chapter> written = movie->chapters();
    // Selects the edited chapter at its new place. With starts 0, 600 and 1200, changing the first
    // to 900 moves it from row 0 to row 1. It is recognised by start and name together; if nothing
    // matches, the selection is left alone.
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i].startTime == chapter.startTime && written[i].name == chapter.name) {
            m_chapterTableView->selectRowIndexes({int(i)}, false);
            break;
        }
    }
}

// Moves playback to the start of the selected chapter. This also sets where addChapter begins:
// pressing "+" right after selecting a chapter finds that start taken and uses the next free
// frame.
void MyDocumentChapters::chapterSelectionDidChange()
{
    MyDocument &doc = document();
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    if (!movie || !m_chapterTableView)
        return;
    const int row = m_chapterTableView->selectedRow();
    const std::vector<platform::Chapter> chapters = movie->chapters();
    if (row < 0 || size_t(row) >= chapters.size())
        return;
    // The view may not exist yet, so the movie's own time is set as well; addChapter reads that
    // one.
    if (TWQTMovieView *view = doc.qtMovieView())
        view->setCurrentTime(chapters[size_t(row)].startTime);
    movie->setCurrentTime(chapters[size_t(row)].startTime);
}

// Builds the tab and returns it without a parent, so the caller has to take ownership. The table
// and buttons are children of the returned widget and are deleted with it, while
// m_chapterTableView merely points to the table.
QWidget *MyDocumentChapters::makeChaptersTab()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("viewChapters"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(4, 4, 4, 4);

    m_chapterTableView = new platform::TableView(view);
    m_chapterTableView->setObjectName(QStringLiteral("chapterTableView"));
    m_chapterTableView->addTableColumn(kThumbColumn, QString(), 55, new TWImageTextCell(m_chapterTableView));
    m_chapterTableView->addTableColumn(kNameColumn, QStringLiteral("Name"), 220, nullptr, true);
    m_chapterTableView->addTableColumn(kStartColumn, QStringLiteral("Start"), 110, nullptr, true);
    m_chapterTableView->setRowHeightPixels(kThumbnailSize.height() + 4);
    m_chapterTableView->setAllowsMultipleSelection(true);
    m_chapterTableView->horizontalHeader()->setStretchLastSection(true);
    // The document is the data source of all its tables and tells them apart by address. The
    // handlers registered below connect this table's requests to the methods of this class.
    m_chapterTableView->setDataSource(&document());
    layout->addWidget(m_chapterTableView, 1);

    TabTableHandlers handlers;
    handlers.numberOfRows = [this] { return int(movieChapters().size()); };
    handlers.objectValue = [this](const QString &column, int row) { return chapterObjectValue(column, row); };
    handlers.setObjectValue
        = [this](const QVariant &value, const QString &column, int row) { setChapterObjectValue(value, column, row); };
    // Pictures cannot be edited; setChapterObjectValue ignores that column as well.
    handlers.shouldEditTableColumn = [](const QString &column, int) { return column != kThumbColumn; };
    handlers.willDisplayCell = [](platform::TableCell &cell, const QString &column, int) {
        // Just the thumbnail column was given an image cell, so the cast yields null for the
        // others and they are displayed unchanged.
        if (auto *imageCell = qobject_cast<TWImageTextCell *>(&cell); imageCell && column == kThumbColumn)
            imageCell->setImage(cell.objectValue().value<QImage>());
    };
    handlers.selectionDidChange = [this] { chapterSelectionDidChange(); };
    document().registerTabTable(m_chapterTableView, std::move(handlers));

    auto *buttons = new QHBoxLayout;
    // The inner lambda copies the action because it runs long after this method has returned, when
    // references to its locals would be dead. Using the tab widget as context ends the connection
    // when the tab is deleted.
    const auto addButton = [&](const QString &name, const QString &title, void (MyDocumentChapters::*action)()) {
        auto *button = new QPushButton(title, view);
        button->setObjectName(name);
        QObject::connect(button, &QPushButton::clicked, view, [this, action] { (this->*action)(); });
        buttons->addWidget(button);
    };
    addButton(QStringLiteral("addChapter"), QStringLiteral("+"), &MyDocumentChapters::addChapter);
    addButton(QStringLiteral("removeChapter"), QStringLiteral("-"), &MyDocumentChapters::removeChapter);
    buttons->addStretch(1);
    addButton(QStringLiteral("importChapters"), QStringLiteral("Import..."), &MyDocumentChapters::importChapters);
    addButton(QStringLiteral("exportChapters"), QStringLiteral("Export..."), &MyDocumentChapters::exportChapters);
    layout->addLayout(buttons);
    return view;
}

} // namespace velmora
