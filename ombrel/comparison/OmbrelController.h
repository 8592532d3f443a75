#pragma once

#include "Movie.h"
#include "NotificationCenter.h"
#include "OmbrelMetadata.h"
#include "OmbrelWindowInterface.h"

#include <QImage>
#include <QStringList>

#include <functional>
#include <memory>

namespace ombrel {

// How the destination reaches its file. Tests replace it to make a write fail.
struct MovieWriting
{
    std::function<bool(platform::Movie &, QString *errorText)> updateInPlace;
    // Writes the movie flattened into fd, the new file that path names.
    std::function<bool(const platform::Movie &, const QString &path, int fd, QString *errorText)> writeFlattened;

    // The movie model's writers.
    static MovieWriting standard();
};

// Ombrel's comparison, without widgets: the source and destination movies with the copies their views show,
// opening movies on a side (browse, typed paths, drops, files from the system, the last files at start), the
// linked playheads and timecode fields, the gamma and colour check with its report, the metadata sync and the
// destination's saves. It speaks to its window through OmbrelWindowInterface. Main thread only: the check, the
// sync and the saves run on it, as the window waits for them.
class OmbrelController
{
public:
    // Preference keys: the paths of the last movies opened on each side.
    static inline const QString kLastSourceFile = QStringLiteral("lastSourceFile");
    static inline const QString kLastDestFile = QStringLiteral("lastDestFile");

    explicit OmbrelController(OmbrelWindowInterface &window);
    ~OmbrelController();
    OmbrelController(const OmbrelController &) = delete;
    OmbrelController &operator=(const OmbrelController &) = delete;

    // The movies opened from the files (checked, synced and saved) and the copies the views show, whose current
    // times are the views' playheads. None while a side is empty.
    std::shared_ptr<platform::Movie> sourceQTMov() const { return m_sourceQTMov; }
    std::shared_ptr<platform::Movie> destQTMov() const { return m_destQTMov; }
    std::shared_ptr<platform::Movie> sourceQTDisplayMov() const { return m_sourceQTDisplayMov; }
    std::shared_ptr<platform::Movie> destQTDisplayMov() const { return m_destQTDisplayMov; }
    std::shared_ptr<platform::Movie> displayMovie(Side side) const;
    bool disableSync() const { return m_disableSync; }

    // Start: the last movies of the preferences on the sides still empty; then, once launched, an empty movie
    // on every side that holds none.
    void awakeFromNib();
    void applicationDidFinishLaunching();

    // Opening movies. One file goes to the source while the source shows no video or both do, otherwise to the
    // destination; of several files the first goes to the source and the second to the destination.
    void openFiles(const QStringList &paths);
    void browse(Side side);
    void browseDidEnd(Side side, const QString &path);
    // A name field's action: the typed path.
    void modifyPath(Side side);
    void swapMovies();
    // "TWMovieViewFilesDropped" from a side's view: its first file.
    void filesDroppedOnMovieView(Side side, const QStringList &files);
    // Empties the side, then opens the movie there; false (the side left empty, no message) when it cannot be
    // opened.
    bool loadQTMovieWithPath(const QString &path, Side side);

    // Playheads: a view's time changed (by playing, stepping, dragging or a move from code).
    void movieTimeChanged(Side side, const platform::MovieTime &time);
    // Links the playheads when the durations are equal (compared in the source's time scale).
    void updateLink();
    // A timecode field's action: moves that side's playhead to the typed (possibly partial) timecode.
    void changeTimecode(Side side);
    // Both timecode fields, except one being edited.
    void updateTimecode();

    // The report.
    void outputText(const QString &text, bool error = false, bool bold = false);
    void outputBoldText(const QString &text) { outputText(text, false, true); }
    void outputErrorText(const QString &text) { outputText(text, true, false); }
    void outputBoldErrorText(const QString &text) { outputText(text, true, true); }

    // The gamma and colour check of the frames under the playheads, written into the report.
    void checkAction() { checkOnThread(); }
    void checkOnThread();
    // The pixel estimate of the last check (nothing counted when it ended early).
    TWGammaCheck::GammaShift lastGammaShift() const { return m_lastGammaShift; }

    // Copies the source's gamma and colour metadata onto the destination movie (in memory) and shows it.
    void syncMetadata();

    // Saving the destination: in place when its file allows, otherwise (and for Save As) a flattened movie at a
    // path chosen in the save panel, written beside it and moved into place, so that a failed write leaves the
    // file as it was. A failure is shown ("Unable to save movie").
    bool canSaveDest() const;
    void saveDest();
    void saveDestAs();
    void savePanelDidEnd(const QString &path);

    // Test seams.
    void setMetadataEdits(MetadataEdits edits) { m_edits = std::move(edits); }
    void setMovieWriting(MovieWriting writing) { m_writing = std::move(writing); }

private:
    std::shared_ptr<platform::Movie> &movieSlot(Side side)
    {
        return side == Side::Source ? m_sourceQTMov : m_destQTMov;
    }
    std::shared_ptr<platform::Movie> &displaySlot(Side side)
    {
        return side == Side::Source ? m_sourceQTDisplayMov : m_destQTDisplayMov;
    }
    void showDisplayMovie(Side side, bool keepTime);
    // Opens path on the side again after a save replaced the file it read from, at the same time.
    void reloadSide(Side side, const QString &path);
    QImage frameAtPlayhead(Side side, const platform::Movie &movie) const;

    OmbrelWindowInterface &m_window;
    std::shared_ptr<platform::Movie> m_sourceQTMov;
    std::shared_ptr<platform::Movie> m_destQTMov;
    std::shared_ptr<platform::Movie> m_sourceQTDisplayMov;
    std::shared_ptr<platform::Movie> m_destQTDisplayMov;
    bool m_disableSync = false;
    TWGammaCheck::GammaShift m_lastGammaShift;
    MetadataEdits m_edits = MetadataEdits::standard();
    MovieWriting m_writing = MovieWriting::standard();
};

} // namespace ombrel
