#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QTextEdit;
class QWidget;

// Fills the shared about window with the application's icon, name, version, the suite's version and the
// credits (the "Credits" rich text resource).
class TWAboutDialogController : public QObject
{
    Q_OBJECT

public:
    explicit TWAboutDialogController(QObject *parent = nullptr);

    // Outlets.
    QPointer<QLabel> appNameLabel;
    QPointer<QLabel> verLabel;
    QPointer<QLabel> appIconView;
    QPointer<QWidget> creditsScrollView;
    QPointer<QTextEdit> creditsTextView;
    QPointer<QWidget> aboutWindow;

    void awakeFromNib();

    // The window definition "TWAbout": the window with a controller of its own connected to its outlets,
    // filled and ready to show. It deletes itself when closed.
    static QWidget *loadAboutWindow(QWidget *parent = nullptr);
    // Shows the window centred on the window in front (the active one when none is given), on the screen;
    // Escape closes it.
    static void showAboutWindow(QWidget *window, QWidget *frontWindow = nullptr);
    // The About menu item of a program: loads and shows the window, or logs the failure and reports it in a modal
    // alert ("Error: unable to load About dialog.").
    static void showAboutDialog();

    // The text of a rich text (RTF) document, its paragraphs as lines.
    static QString plainTextFromRtf(const QByteArray &rtf);
    // "%@ (%@)\n\n%@ %@ (%@)": the bundle's versions, the suite name and the suite version file's values.
    static QString versionText();

    static constexpr int kHeightWithoutCredits = 250;
};
