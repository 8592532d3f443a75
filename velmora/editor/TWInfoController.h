#pragma once

#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

#include <QTextEdit>

namespace platform {
class Movie;
class Track;
} // namespace platform

// The text of the Info tab: what the track list's selection is (the whole movie, one track or, in the batch
// window, several movies), line by line. The text view is the tab's; the controller keeps no other state.
class TWInfoController
{
public:
    void setInfoTextView(QTextEdit *view) { m_infoTextView = view; }
    QTextEdit *infoTextView() const { return m_infoTextView; }

    void showInfoForMovie(const platform::Movie &movie);
    void showInfoForTrack(const platform::Track &track);
    void showInfoForMovies(const std::vector<std::shared_ptr<platform::Movie>> &movies);
    void clearInfo();

    static QString infoForMovie(const platform::Movie &movie);
    static QString infoForTrack(const platform::Track &track);
    static QString infoForMovies(const std::vector<std::shared_ptr<platform::Movie>> &movies);

private:
    void show(const QString &text);
    QPointer<QTextEdit> m_infoTextView;
};
