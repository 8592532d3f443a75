#pragma once

#include <QSlider>

// The position slider of the movie view's controller bar. Positions are frames; a selection (a range of
// frames) is drawn as a band under the groove.
class TWMovieSlider : public QSlider
{
    Q_OBJECT
public:
    explicit TWMovieSlider(QWidget *parent = nullptr);

    // An empty range (last before first) draws no selection.
    void setSelection(int firstFrame, int lastFrame);
    void clearSelection() { setSelection(0, -1); }
    bool hasSelection() const { return m_selectionLast >= m_selectionFirst; }
    int selectionFirst() const { return m_selectionFirst; }
    int selectionLast() const { return m_selectionLast; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_selectionFirst = 0;
    int m_selectionLast = -1;
};
