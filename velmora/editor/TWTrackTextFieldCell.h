#pragma once

#include "TableCell.h"

#include <QLinearGradient>
#include <QString>

#include <mutex>
#include <optional>

// The cell of the track list's track column: a rounded lozenge whose gradient tells the row's kind (0 the
// movie, 1 video, 2 audio, 3 timecode, 4 text, 5 sprite, 6 captions), with the kind's name, or a title the
// editor sets for the row, centred on it. The cell's value is the kind (a number, or text starting with it).
class TWTrackTextFieldCell : public platform::TableCell
{
    Q_OBJECT
public:
    explicit TWTrackTextFieldCell(QObject *parent = nullptr);

    void setCustomTitle(const QString &title);
    QString customTitle() const;

    QString nameForType(int type) const;
    // None for a kind without colours: it draws nothing.
    static std::optional<QLinearGradient> gradientForType(int type);
    // The kind in the cell's value ("2(Left)" is 2).
    int typeValue() const;

    void drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view) override;

private:
    mutable std::mutex m_mutex;
    QString m_customTitle;
};
