#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

// A pie chart of a few values (the media tab's size of the files on show against the free space): the first two
// slices filled with green and blue gradients, later ones outlined in colours of their own. Only type 0 (a pie)
// draws anything.
class TWGraphView : public QWidget
{
    Q_OBJECT
public:
    explicit TWGraphView(QWidget *parent = nullptr);

    QList<double> values() const { return m_values; }
    void setValues(const QList<double> &values) { m_values = values; }
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }

    // Asks for the chart to be drawn again; callable from any thread (the request goes to the main thread).
    void refresh();

    // One slice as it is drawn: its angles (degrees, counter-clockwise from the right), the colour of its first
    // outline (the colour left over from the slice before), its fill and the colour of its second outline.
    struct Slice
    {
        double startDegrees = 0;
        double spanDegrees = 0;
        QColor firstOutline;
        bool gradientFill = false;
        QColor gradientFrom;
        QColor gradientTo;
        QColor secondOutline;
    };
    // The slices of the values; none when the type is not 0, there are no values or they add up to 0.
    static QList<Slice> slicesForValues(const QList<double> &values, int type = 0);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<double> m_values;
    int m_type = 0;
};
