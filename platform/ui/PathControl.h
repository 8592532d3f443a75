#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace platform {

// A path shown as a row of components, each with an icon and its name, separated by small arrows (the
// components need not exist). Every component shows the same icon: the system's folder icon unless another is
// set. The size hint fits the whole path. Main thread only.
class PathControl : public QWidget
{
    Q_OBJECT
public:
    explicit PathControl(QWidget *parent = nullptr);

    // "/a/b" shows "a" and "b"; "/" (or an empty path) shows the one component "/".
    void setPath(const QString &path);
    QString path() const { return m_path; }
    QStringList componentTitles() const { return m_components; }

    void setComponentIcon(const QIcon &icon);
    QIcon componentIcon() const { return m_icon; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int componentWidth(const QString &title) const;

    QString m_path;
    QStringList m_components;
    QIcon m_icon;
};

} // namespace platform
