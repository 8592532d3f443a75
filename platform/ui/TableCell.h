#pragma once

#include <functional>

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QStyledItemDelegate>
#include <QVariant>

class QPainter;

namespace platform {

class TableCell;

// A view that shows cells (a table or an outline): it lets its data source configure a cell just before the
// cell draws one row.
class CellHost
{
public:
    virtual ~CellHost() = default;
    virtual void prepareCell(TableCell &cell, const QModelIndex &index) = 0;
};

// A text cell as a table column uses it: one object per column, configured before each row is drawn (the
// data source's will-display call) and drawn with the row's value. The title sits at the top of its frame,
// 2 points in from the left, shortened at the end when it does not fit. Geometry is in the view's pixels with
// y growing downwards.
class TableCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit TableCell(QObject *parent = nullptr);

    // The row's value and what the title shows.
    void setObjectValue(const QVariant &value) { m_objectValue = value; }
    QVariant objectValue() const { return m_objectValue; }
    QString stringValue() const;
    void setStringValue(const QString &text) { m_objectValue = text; }

    void setFont(const QFont &font) { m_font = font; }
    QFont font() const { return m_font; }
    void setTextColor(const QColor &color) { m_textColor = color; }
    QColor textColor() const { return m_textColor; }
    void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; }
    Qt::Alignment alignment() const { return m_alignment; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }
    void setEditable(bool editable) { m_editable = editable; }
    bool isEditable() const { return m_editable; }

    // The row being drawn is selected.
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted) { m_highlighted = highlighted; }
    // The view the cell draws in now.
    QWidget *controlView() const { return m_controlView; }
    void setControlView(QWidget *view) { m_controlView = view; }

    // The system font sizes of the drawing code, in pixels.
    static constexpr double kSystemFontSize = 13.0;
    static constexpr double kSmallSystemFontSize = 11.0;
    static QFont systemFont(double pixelSize = kSystemFontSize, bool bold = false);
    static QFont labelFont(double pixelSize);

    // Geometry and drawing; subclasses override these.
    virtual QRectF imageRectForBounds(const QRectF &bounds) const;
    virtual QRectF titleRectForBounds(const QRectF &bounds) const;
    // The part of the frame a text editor takes while the title is being edited.
    virtual QRectF editFrameForBounds(const QRectF &bounds) const;
    virtual QSizeF cellSize() const;
    virtual void drawWithFrame(QPainter &painter, const QRectF &frame, QWidget *view);
    virtual void drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view);
    // Draws a title in a frame: at the top, 2 points in, shortened at the end.
    void drawTitle(
        QPainter &painter, const QString &title, const QRectF &frame, const QFont &font, const QColor &color) const;
    // Mouse events over the cell; true when the cell handled the event.
    virtual bool trackMouse(QEvent *event, const QRectF &cellFrame, QWidget *view, const QModelIndex &index);

    // Draws one row the way the view does: configure (CellHost), then the selection background, then the cell.
    void drawRow(QPainter &painter, const QStyleOptionViewItem &option, const QModelIndex &index);

    // QStyledItemDelegate
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor,
                              const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
    bool editorEvent(QEvent *event,
                     QAbstractItemModel *model,
                     const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

protected:
    // The model of the row being tracked, for cells that change their value on a click.
    QAbstractItemModel *m_trackingModel = nullptr;

private:
    QVariant m_objectValue;
    QFont m_font;
    QColor m_textColor;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_enabled = true;
    bool m_editable = false;
    bool m_highlighted = false;
    QWidget *m_controlView = nullptr;
};

// A check box cell: the box at the left, the title right of it, centred vertically. A click toggles the value
// (0 or 1) and hands it to the data source.
class ButtonCell : public TableCell
{
    Q_OBJECT
public:
    explicit ButtonCell(QObject *parent = nullptr);

    void setTitle(const QString &title) { m_title = title; }
    QString title() const { return m_title; }
    int state() const;

    static constexpr double kCheckBoxSize = 14.0;

    QRectF imageRectForBounds(const QRectF &bounds) const override;
    QRectF titleRectForBounds(const QRectF &bounds) const override;
    QSizeF cellSize() const override;
    void drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view) override;
    // Draws the check box centred in its frame.
    virtual void drawImage(QPainter &painter, const QRectF &frame, QWidget *view);
    // Draws the title centred vertically in its frame.
    virtual void drawTitle(QPainter &painter, const QString &title, const QRectF &frame, QWidget *view);
    bool trackMouse(QEvent *event, const QRectF &cellFrame, QWidget *view, const QModelIndex &index) override;

private:
    QString m_title;
};

// The delegate of a table or outline view: hands each piece of a cell's work (drawing, size, editing, events) to
// the cell that the view chooses for the index.
class CellDispatcher : public QStyledItemDelegate
{
public:
    using CellForIndex = std::function<TableCell *(const QModelIndex &)>;
    CellDispatcher(QObject *parent, CellForIndex cellForIndex);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor,
                              const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
    bool editorEvent(QEvent *event,
                     QAbstractItemModel *model,
                     const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    CellForIndex m_cellForIndex;
};

} // namespace platform
