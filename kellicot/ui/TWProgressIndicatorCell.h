#pragma once

#include "TableCell.h"

#include <QString>

#include <optional>

// The status cell of Kellicot's volume table: the status text, the volume's progress drawn as a bar beside it and
// the remaining time in small type under the bar. Without progress and subtitle the text is centred vertically.
class TWProgressIndicatorCell : public platform::TableCell
{
    Q_OBJECT
public:
    explicit TWProgressIndicatorCell(QObject *parent = nullptr);

    // The fraction done, 0 to 1; none when the volume is not being processed.
    std::optional<double> progress() const { return m_progress; }
    void setProgress(std::optional<double> progress) { m_progress = progress; }
    QString subtitle() const { return m_subtitle; }
    void setSubtitle(const QString &subtitle) { m_subtitle = subtitle; }

    // The standard height of a bar.
    static constexpr double kBarHeight = 12.0;

    // The drawing's arithmetic for a frame.
    struct Layout
    {
        QRectF textFrame;     // where the status text is drawn
        QRectF progressFrame; // the frame the bar is placed in (empty without progress)
        QRectF barRect;       // the bar at its standard height, at the top of its frame
        QRectF subtitleRect;  // empty without subtitle
        QColor subtitleColor;
    };
    Layout layout(const QRectF &frame) const;

    void drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view) override;

private:
    QFont subtitleFont() const;

    std::optional<double> m_progress;
    QString m_subtitle;
};
