#pragma once

#include "TableCell.h"

namespace kellicot {

// The editable metadata values of Kellicot's volume table, centred vertically in their row (the suite launcher has
// a centred cell of its own). Draws its text and nothing else, and never shows an expansion tip for cut-off text.
class TWCenteredTextCell : public platform::TableCell
{
    Q_OBJECT
public:
    explicit TWCenteredTextCell(QObject *parent = nullptr);

    // The number of text lines to centre; 1 when unset at the first layout.
    int lineCount() const { return m_lineCount; }
    void setLineCount(int lines) { m_lineCount = lines; }

    QRectF titleRectForBounds(const QRectF &bounds) const override;
    void drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view) override;
    QRectF expansionFrameWithFrame(const QRectF &frame) const;

    // The top of the text: the bounds' top plus half of what the lines leave of the height.
    static double centredTop(double top, double height, int lines, double lineHeight);

private:
    double textHeight() const;

    mutable int m_lineCount = 0;
};

} // namespace kellicot
