#pragma once

#include "NotificationCenter.h"
#include "OmbrelWindowInterface.h"

#include <QMainWindow>
#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class TWQTWindow;

namespace ombrel {

class OmbrelController;
class TWMovieView;

// Ombrel's single window: the source and destination side by side, each with its name field, browse button,
// movie view and timecode field; the link check box, Swap, Check and Sync Metadata; the report below. The keys
// of a field being edited are the field's; the window has no transport keys of its own.
class OmbrelWindow : public QMainWindow, public OmbrelWindowInterface
{
    Q_OBJECT
public:
    OmbrelWindow();
    ~OmbrelWindow() override;

    // Connects the controls to the controller (and the views' drops to its drop handling).
    void setController(OmbrelController *controller);

    // Outlets, for the delegate and tests.
    TWMovieView *movieView(Side side) const { return side == Side::Source ? m_sourceMovieView : m_destMovieView; }
    QLineEdit *filenameField(Side side) const
    {
        return side == Side::Source ? m_sourceFilenameText : m_destFilenameText;
    }
    QLineEdit *timecodeField(Side side) const
    {
        return side == Side::Source ? m_sourceTimecodeText : m_destTimecodeText;
    }
    QPushButton *browseButton(Side side) const { return side == Side::Source ? m_browseSource : m_browseDest; }
    QCheckBox *linkButton() const { return m_linkBtn; }
    QLabel *linkLabel() const { return m_linkLabel; }
    QPushButton *checkButton() const { return m_checkButton; }
    QPushButton *syncButton() const { return m_syncButton; }
    QPushButton *swapButton() const { return m_swapButton; }
    QTextEdit *resultsView() const { return m_resultsView; }

    // OmbrelWindowInterface.
    void showMovie(Side side, const platform::Movie *movie, bool keepTime) override;
    void setViewTime(Side side, const platform::MovieTime &time) override;
    void stopMovies() override;
    QString filenameText(Side side) const override;
    void setFilenameText(Side side, const QString &path) override;
    QString timecodeText(Side side) const override;
    void setTimecodeText(Side side, const QString &timecode) override;
    bool isTimecodeFieldInFocus(Side side) const override;
    void endEditingTimecode(Side side) override;
    void setLinkEnabled(bool enabled) override;
    bool isLinkOn() const override;
    void clearTextView() override;
    bool isTextViewEmpty() const override;
    void appendText(const QString &text, bool error, bool bold) override;
    void alertSheet(const QString &message, const QString &informativeText) override;
    void runOpenPanel(Side side, std::function<void(const QString &path)> handler) override;
    void runSavePanel(const QString &suggestedPath, std::function<void(const QString &path)> handler) override;

private:
    QWidget *makeSide(Side side);

    OmbrelController *m_controller = nullptr;
    TWMovieView *m_sourceMovieView = nullptr;
    TWMovieView *m_destMovieView = nullptr;
    QLineEdit *m_sourceFilenameText = nullptr;
    QLineEdit *m_destFilenameText = nullptr;
    QLineEdit *m_sourceTimecodeText = nullptr;
    QLineEdit *m_destTimecodeText = nullptr;
    QPushButton *m_browseSource = nullptr;
    QPushButton *m_browseDest = nullptr;
    QCheckBox *m_linkBtn = nullptr;
    QLabel *m_linkLabel = nullptr;
    QPushButton *m_swapButton = nullptr;
    QPushButton *m_checkButton = nullptr;
    QPushButton *m_syncButton = nullptr;
    QTextEdit *m_resultsView = nullptr;
    TWQTWindow *m_keys = nullptr;
    std::vector<platform::NotificationCenter::Token> m_observations;
};

} // namespace ombrel
