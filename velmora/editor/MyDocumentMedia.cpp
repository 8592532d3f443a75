/*
 * Builds the controls for adding, filling and removing tracks, and carries out those edits on the
 * document's movie. The actions gather what they need (a file, a size, a confirmation) and hand it
 * to the operations: new video, audio, text and sprite tracks go through insertTrack, and media
 * from another movie reaches a track through insertSourceMedia. The operations edit inside an
 * editable scope, and a successful one ends in finishChange, which marks the document changed and
 * reloads its tracks. Track kinds are numbers: 1 video, 2 audio, 3 timecode, 4 text, 5 sprite.
 */
#include "MyDocumentMedia.h"

#include "Alert.h"
#include "FilePanels.h"
#include "Format.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MyDocument.h"
#include "Sheet.h"
#include "TWAlert.h"
#include "TWLog.h"
#include "TWMovTrack.h"
#include "TWMovieEditableScope.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// A text sample holds a 16-bit length and at most 255 bytes of UTF-8.
constexpr qsizetype kMaxTextSampleBytes = 255;

// Blocks until the alert is dismissed, so callers can simply return afterwards. The three empty
// strings leave the button titles unset.
void showModalAlert(const QString &title, const QString &text)
{
    platform::Alert alert(title, QString(), QString(), QString(), text);
    alert.runModal();
}

// Log form with the origin first: a box at 10, 20 of 300 by 40 gives "{{10, 20}, {300, 40}}".
QString rectText(const QRectF &rect)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

QString sizeText(const QSizeF &size)
{
    return QStringLiteral("{%1, %2}").arg(size.width()).arg(size.height());
}

QString rangeText(const platform::MovieTimeRange &range)
{
    return QStringLiteral("{%1, %2}").arg(range.time.toString(), range.duration.toString());
}

// The UTF-8 bytes of the text, cut at a character boundary so that they fit a sample.
QByteArray sampleText(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= kMaxTextSampleBytes)
        return bytes;
    // Starts at the first byte that would be dropped and steps back while it is a continuation
    // byte (10xxxxxx). With 254 ASCII letters followed by "é", bytes 254 and 255 form one
    // character: byte 255 continues it, so the cut moves to 254 and the whole "é" is left out. A
    // plain cut at 255 would leave half a character.
    qsizetype end = kMaxTextSampleBytes;
    while (end > 0 && (uchar(bytes.at(end)) & 0xC0) == 0x80)
        --end; // bytes.at(end) continues the character that starts before it
    return bytes.left(end);
}

// Maps 0.0–1.0 to the full 16-bit range, dropping the fraction: 1.0 gives 65535 and 0.5 gives
// 32767. The clamp keeps values outside the range from overflowing the conversion.
uint16_t colorComponent(double value)
{
    return uint16_t(std::clamp(value, 0.0, 1.0) * 65535.0);
}

} // namespace

MyDocumentMedia::~MyDocumentMedia() = default;

MyDocument &MyDocumentMedia::document()
{
    // An unchecked downcast that relies on the object being the base part of a MyDocument.
    return static_cast<MyDocument &>(*this);
}

const MyDocument &MyDocumentMedia::document() const
{
    return static_cast<const MyDocument &>(*this);
}

// ---- Views ----------------------------------------------------------------------------------------------------

QWidget *MyDocumentMedia::makeMediaView()
{
    // Made without a parent, so the caller has to place it in a window or layout that takes it
    // over.
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("viewMedia"));
    auto *layout = new QVBoxLayout(view);
    const auto addButton = [view, layout](const QString &name, const QString &title, std::function<void()> action) {
        auto *button = new QPushButton(title, view);
        button->setObjectName(name);
        // The view is the connection's context, so the actions, which hold a plain this, are cut
        // off when the view goes.
        QObject::connect(button, &QPushButton::clicked, view, std::move(action));
        layout->addWidget(button, 0, Qt::AlignLeft);
    };
    addButton(QStringLiteral("addMediaToTrack"), QStringLiteral("Add Media…"), [this] { addMediaToTrack(); });
    addButton(
        QStringLiteral("removeAllTrackMedia"), QStringLiteral("Remove All Media…"), [this] { removeAllTrackMedia(); });
    addButton(QStringLiteral("removeTrack"), QStringLiteral("Remove Track…"), [this] { removeTrack(); });
    layout->addStretch(1);
    m_viewMedia = view;
    return view;
}

// The menu and the size window are both children of the button and go away with it. The size
// window is prepared here but stays hidden until addVideoTrack needs it.
QWidget *MyDocumentMedia::makeAddTrackButton()
{
    m_addTrackButton = new QToolButton;
    m_addTrackButton->setObjectName(QStringLiteral("addMenuPopup"));
    m_addTrackButton->setText(QStringLiteral("+"));
    m_addTrackButton->setToolTip(QStringLiteral("Add a track"));
    m_addMenu = new QMenu(m_addTrackButton);
    const auto item = [this](const QString &title, std::function<void()> action) {
        m_addMenu->addAction(title, m_addMenu, std::move(action));
    };
    item(QStringLiteral("Video Track"), [this] { addVideoTrack(); });
    item(QStringLiteral("Audio Track"), [this] { addAudioTrack(); });
    item(QStringLiteral("Text Track"), [this] { addTextTrack(); });
    item(QStringLiteral("Sprite Track"), [this] { insertSpriteTrack(); });
    item(QStringLiteral("Timecode Track"), [this] { document().addTimecodeTrack(); });
    m_addMenu->addSeparator();
    item(QStringLiteral("Video from Movie…"), [this] { addVideo(); });
    item(QStringLiteral("Audio from Movie…"), [this] { addAudio(); });
    QToolButton *button = m_addTrackButton;
    QObject::connect(button, &QToolButton::clicked, button, [this, button] { addTrack(button); });

    // The size of a new video track when the movie has none.
    m_windowTrackSize = new QWidget(button, Qt::Dialog); // a window of its own, shown as a sheet
    m_windowTrackSize->setObjectName(QStringLiteral("windowTrackSize"));
    m_windowTrackSize->setWindowTitle(QStringLiteral("New Video Track"));
    auto *form = new QFormLayout(m_windowTrackSize);
    // The window is kept between uses, so these defaults show the first time and later the fields
    // still hold what was last typed.
    m_trackSizeWidthText = new QLineEdit(QStringLiteral("640"), m_windowTrackSize);
    m_trackSizeHeightText = new QLineEdit(QStringLiteral("480"), m_windowTrackSize);
    form->addRow(QStringLiteral("Width:"), m_trackSizeWidthText);
    form->addRow(QStringLiteral("Height:"), m_trackSizeHeightText);
    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), m_windowTrackSize);
    auto *create = new QPushButton(QStringLiteral("Create"), m_windowTrackSize);
    create->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, m_windowTrackSize, [this] { trackSizeCancelAction(); });
    QObject::connect(create, &QPushButton::clicked, m_windowTrackSize, [this] { trackSizeCreateAction(); });
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(create);
    form->addRow(buttons);
    return button;
}

// Adds the rows for alignment, font size, colour, duration and buttons to a form that already has
// a parent widget, since the new controls become children of that parent. The text and box fields
// are not made here; insertMediaText looks them up through the document.
void MyDocumentMedia::completeMediaTextView(QFormLayout &form)
{
    QWidget *view = form.parentWidget();
    auto *alignmentRow = new QWidget(view);
    auto *alignmentLayout = new QHBoxLayout(alignmentRow);
    alignmentLayout->setContentsMargins(0, 0, 0, 0);
    alignmentLayout->setSpacing(0);
    m_mediaTextAlignment = new QButtonGroup(alignmentRow);
    m_mediaTextAlignment->setObjectName(QStringLiteral("mediaTextAlignment"));
    int segment = 0;
    for (const QString &title : {QStringLiteral("Left"), QStringLiteral("Center"), QStringLiteral("Right")}) {
        auto *button = new QToolButton(alignmentRow);
        button->setText(title);
        button->setCheckable(true);
        // The ids 0, 1 and 2 follow the order of the titles, and insertMediaText translates them
        // into justification values. Changing the order here means changing its switch too.
        m_mediaTextAlignment->addButton(button, segment++);
        alignmentLayout->addWidget(button);
    }
    m_mediaTextAlignment->button(1)->setChecked(true);
    alignmentLayout->addStretch(1);
    form.addRow(QStringLiteral("Alignment:"), alignmentRow);

    m_mediaTextFontSize = new QLineEdit(QStringLiteral("12"), view);
    m_mediaTextFontSize->setObjectName(QStringLiteral("mediaTextFontSize"));
    form.addRow(QStringLiteral("Font Size:"), m_mediaTextFontSize);

    m_mediaTextColor = new QPushButton(view);
    m_mediaTextColor->setObjectName(QStringLiteral("mediaTextColor"));
    m_mediaTextColor->setFixedWidth(48);
    QPushButton *colorWell = m_mediaTextColor;
    QObject::connect(colorWell, &QPushButton::clicked, colorWell, [this, colorWell] {
        const QColor chosen = QColorDialog::getColor(m_mediaTextColorValue, colorWell->window());
        // A cancelled colour dialog returns an invalid colour, and the former one is kept.
        if (chosen.isValid())
            setMediaTextColor(chosen);
    });
    // Goes through the setter so that the button is painted with the starting colour as well.
    setMediaTextColor(m_mediaTextColorValue);
    form.addRow(QStringLiteral("Color:"), colorWell);

    auto *durationRow = new QWidget(view);
    auto *durationLayout = new QHBoxLayout(durationRow);
    durationLayout->setContentsMargins(0, 0, 0, 0);
    m_mediaTextDurationMatrix = new QButtonGroup(durationRow);
    m_mediaTextDurationMatrix->setObjectName(QStringLiteral("mediaTextDurationMatrix"));
    auto *framesButton = new QRadioButton(QStringLiteral("Frames:"), durationRow);
    auto *movieButton = new QRadioButton(QStringLiteral("Whole movie"), durationRow);
    // Id 0 is the frames row, which insertMediaText tests for; any other state counts as the whole
    // movie.
    m_mediaTextDurationMatrix->addButton(framesButton, 0);
    m_mediaTextDurationMatrix->addButton(movieButton, 1);
    movieButton->setChecked(true);
    m_mediaTextDurationFrames = new QLineEdit(QStringLiteral("30"), durationRow);
    m_mediaTextDurationFrames->setObjectName(QStringLiteral("mediaTextDurationFrames"));
    m_mediaTextDurationFrames->setFixedWidth(70);
    durationLayout->addWidget(framesButton);
    durationLayout->addWidget(m_mediaTextDurationFrames);
    durationLayout->addWidget(movieButton);
    durationLayout->addStretch(1);
    form.addRow(QStringLiteral("Duration:"), durationRow);

    auto *buttons = new QWidget(view);
    auto *buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    const auto addButton = [buttons, buttonLayout](const QString &name, const QString &title, auto action) {
        auto *button = new QPushButton(title, buttons);
        button->setObjectName(name);
        QObject::connect(button, &QPushButton::clicked, buttons, action);
        buttonLayout->addWidget(button);
    };
    addButton(QStringLiteral("insertMediaText"), QStringLiteral("Insert Text"), [this] { insertMediaText(); });
    addButton(
        QStringLiteral("removeAllTrackMedia"), QStringLiteral("Remove All Media…"), [this] { removeAllTrackMedia(); });
    addButton(QStringLiteral("removeTrack"), QStringLiteral("Remove Track…"), [this] { removeTrack(); });
    buttonLayout->addStretch(1);
    form.addRow(buttons);
}

void MyDocumentMedia::setMediaTextColor(const QColor &color)
{
    // The value is what addText receives later; the button's background merely shows it, so the
    // colour may be set before the button exists.
    m_mediaTextColorValue = color;
    if (m_mediaTextColor)
        m_mediaTextColor->setStyleSheet(QStringLiteral("background-color: %1;").arg(color.name()));
}

// ---- Actions --------------------------------------------------------------------------------------------------

void MyDocumentMedia::addTrack(QWidget *sender)
{
    if (!m_addMenu || !sender)
        return;
    // The point lies at the button's lower left corner, so the menu opens right below it.
    m_addMenu->popup(sender->mapToGlobal(QPoint(0, sender->height())));
}

void MyDocumentMedia::addTextTrack()
{
    if (document().qtMov())
        insertTextTrack();
}

void MyDocumentMedia::addAudioTrack()
{
    if (document().qtMov())
        insertAudioTrack(nullptr);
}

void MyDocumentMedia::addVideoTrack()
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (!movie)
        return;
    const QSize natural = movie->naturalSize();
    // A movie with a size gives it to the new track at once. If either side is zero, the size
    // window opens as a sheet and trackSizeCreateAction carries on from there.
    if (natural.width() != 0 && natural.height() != 0) {
        insertVideoTrack(nullptr, QSizeF(natural));
        return;
    }
    if (m_windowTrackSize && platform::Sheet::beginSheet(m_windowTrackSize, document().windowMain()))
        m_windowTrackSize->activateWindow();
}

void MyDocumentMedia::trackSizeCreateAction()
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    trackSizeCancelAction();
    if (!movie)
        return;
    // The sheet is already closed, but it was only hidden, so its fields can still be read. Text
    // that isn't a number reads as 0; with both fields at 0, insertVideoTrack takes the movie's
    // natural size instead.
    const QSizeF size(m_trackSizeWidthText->text().toDouble(), m_trackSizeHeightText->text().toDouble());
    insertVideoTrack(nullptr, size);
}

void MyDocumentMedia::trackSizeCancelAction()
{
    if (!m_windowTrackSize)
        return;
    platform::Sheet::endSheet(m_windowTrackSize);
    m_windowTrackSize->hide();
}

// Common panel for the three browse actions. didEnd gets the panel's return code and the first
// chosen path, or an empty string when nothing was chosen, and it has to check the code itself.
void MyDocumentMedia::browseForMovie(bool withSound, std::function<void(int, const QString &)> didEnd)
{
    // Kept in a member because the sheet outlives this call; the callback's raw pointer is valid
    // for as long as this panel is not replaced.
    m_browsePanel = std::make_unique<platform::OpenPanel>();
    platform::OpenPanel &panel = *m_browsePanel;
    document().preparePanel(
        panel, withSound ? QStringLiteral("Choose a Movie or Sound File") : QStringLiteral("Choose a Movie"));
    panel.setCanChooseFiles(true);
    panel.setCanChooseDirectories(false);
    panel.setAllowsMultipleSelection(false);
    QStringList types{QStringLiteral("mov"),
                      QStringLiteral("qt"),
                      QStringLiteral("mp4"),
                      QStringLiteral("m4v"),
                      QStringLiteral("'MooV'")};
    if (withSound)
        types << QStringLiteral("aif") << QStringLiteral("aiff") << QStringLiteral("wav");
    panel.setAllowedFileTypes(types);
    platform::OpenPanel *shown = &panel;
    panel.beginSheetModalForWindow(document().windowMain(), [shown, didEnd](int code) {
        const QStringList chosen = shown->URLs();
        didEnd(code, chosen.isEmpty() ? QString() : chosen.front());
    });
}

void MyDocumentMedia::addAudio()
{
    browseForMovie(true, [this](int code, const QString &path) { audioBrowsePanelDidEnd(code, path); });
}

void MyDocumentMedia::addVideo()
{
    browseForMovie(false, [this](int code, const QString &path) { videoBrowsePanelDidEnd(code, path); });
}

void MyDocumentMedia::addMediaToTrack()
{
    const std::shared_ptr<TWMovTrack> track = document().selectedTrack();
    if (!track)
        return;
    // The track is captured now, so the media goes to the track that was selected when the panel
    // opened, even if the selection changes meanwhile.
    browseForMovie(false, [this, track](int code, const QString &path) { mediaBrowsePanelDidEnd(code, path, track); });
}

// Both failures, a file that isn't recognised and one that fails to open, show their own alert
// here and give null. Callers therefore stop on null without saying anything more.
std::shared_ptr<platform::Movie> MyDocumentMedia::openSourceMovie(const QString &path)
{
    const QString title = QStringLiteral("Error loading movie");
    if (!platform::Movie::canOpen(path)) {
        showModalAlert(title,
                       platform::format(QStringLiteral("Could not initialize file %@. Please check that the format of "
                                                       "this file is supported by Velmora."),
                                        path));
        return nullptr;
    }
    platform::Movie::OpenResult opened = platform::Movie::open(path);
    if (!opened.movie) {
        showModalAlert(title, opened.errorText);
        return nullptr;
    }
    return opened.movie;
}

void MyDocumentMedia::audioBrowsePanelDidEnd(int returnCode, const QString &path)
{
    if (returnCode != platform::SavePanel::kOKButton)
        return;
    if (const std::shared_ptr<platform::Movie> source = openSourceMovie(path))
        insertAudioTrack(source);
}

void MyDocumentMedia::videoBrowsePanelDidEnd(int returnCode, const QString &path)
{
    if (returnCode != platform::SavePanel::kOKButton)
        return;
    // A size of zero by zero asks insertVideoTrack to use the source movie's natural size.
    if (const std::shared_ptr<platform::Movie> source = openSourceMovie(path))
        insertVideoTrack(source, QSizeF(0, 0));
}

void MyDocumentMedia::mediaBrowsePanelDidEnd(int returnCode,
                                             const QString &path,
                                             const std::shared_ptr<TWMovTrack> &track)
{
    if (returnCode != platform::SavePanel::kOKButton)
        return;
    if (const std::shared_ptr<platform::Movie> source = openSourceMovie(path))
        addMediaFromMovie(source, track);
}

void MyDocumentMedia::removeAllTrackMedia()
{
    const long answer = TWAlert::alertSheetWithMessageText(
        QStringLiteral("Are you sure you wish to delete all media from this track?"),
        QStringLiteral("Delete"),
        QStringLiteral("Cancel"),
        QString(),
        QStringLiteral("This cannot be undone."),
        document().windowMain(),
        true);
    // Any answer but the default return leaves the track untouched. The selected track is looked
    // up after the question, so it is the one selected at that moment.
    if (answer != platform::Alert::kDefaultReturn)
        return;
    if (const std::shared_ptr<TWMovTrack> track = document().selectedTrack())
        removeAllMediaForTrack(track);
}

// The action behind the buttons: it asks first and then calls the overload that takes a track,
// which removes without asking.
void MyDocumentMedia::removeTrack()
{
    const std::shared_ptr<TWMovTrack> track = document().selectedTrack();
    if (!track)
        return;
    if (document().askToRemove(QStringLiteral("Are you sure you wish to remove this track?")))
        removeTrack(track);
}

void MyDocumentMedia::insertMediaText()
{
    MyDocument &doc = document();
    // Reads a field of the form through the document. A missing field gives empty text, and empty
    // or non-numeric text then counts as 0 in the box.
    const auto field = [&doc](const char *name) {
        QLineEdit *edit = doc.mediaTextField(QString::fromLatin1(name));
        return edit ? edit->text() : QString();
    };
    // QRectF takes x before y, so left comes before top here, while addText stores the box with
    // top first.
    const QRectF bounds(field("mediaTextBoxPositionLeft").toInt(),
                        field("mediaTextBoxPositionTop").toInt(),
                        field("mediaTextBoxSizeWidth").toInt(),
                        field("mediaTextBoxSizeHeight").toInt());
    TWLog::appendLog(QStringLiteral("text bounds: %@"), rectText(bounds));
    int alignment = 1;
    // Translates the segment ids into justification values: Left (0) is -2, Right (2) is -1, and
    // Center, no checked segment or no button group give 1.
    switch (m_mediaTextAlignment ? m_mediaTextAlignment->checkedId() : -1) {
    case 0:
        alignment = -2;
        break;
    case 2:
        alignment = -1;
        break;
    default:
        alignment = 1;
        break;
    }
    const bool framesRow = m_mediaTextDurationMatrix && m_mediaTextDurationMatrix->checkedId() == 0;
    // A duration of -1 tells addText to cover the whole movie; otherwise it is a number of frames.
    const int duration = framesRow ? m_mediaTextDurationFrames->text().toInt() : -1;
    const int16_t fontSize = m_mediaTextFontSize ? int16_t(m_mediaTextFontSize->text().toInt()) : int16_t(12);
    addText(field("mediaTextText"), doc.selectedTrack(), bounds, alignment, fontSize, m_mediaTextColorValue, duration);
}

// ---- Operations -------------------------------------------------------------------------------------------------

void MyDocumentMedia::restoreChangeCount(int changeCount)
{
    // The movie's own edit notifications mark a change when the track count moves; a change taken back
    // leaves the count as it was.
    MyDocument &doc = document();
    // If the count was 3 before the edit and notifications raised it to 4, one Undone brings it
    // back to 3. The loop depends on Undone lowering the count each time, and it does nothing when
    // the count never rose.
    while (doc.changeCount() > changeCount)
        doc.updateChangeCount(platform::ChangeType::Undone);
}

// The shared end of a successful edit. Callers let their editable scope close before they get
// here, so tracks and view are reloaded from the movie after the edit is finished.
void MyDocumentMedia::finishChange()
{
    MyDocument &doc = document();
    doc.updateChangeCount(platform::ChangeType::Done);
    doc.loadTracks();
    doc.resetQTMovieView();
}

std::shared_ptr<TWMovTrack> MyDocumentMedia::insertSpriteTrack()
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (!movie)
        return nullptr;
    // Kind 5 with volume 0 and no source: the track takes the movie's natural size and time scale
    // and starts without copied media.
    return insertTrack(
        5, QSizeF(movie->naturalSize()), 0, movie->timeScale(), QStringLiteral("addSpriteTrack error %@"), nullptr);
}

std::shared_ptr<TWMovTrack> MyDocumentMedia::insertTextTrack()
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (!movie)
        return nullptr;
    return insertTrack(
        4, QSizeF(movie->naturalSize()), 0, movie->timeScale(), QStringLiteral("addTextTrack error %@"), nullptr);
}

std::shared_ptr<TWMovTrack> MyDocumentMedia::insertAudioTrack(const std::shared_ptr<platform::Movie> &source)
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (!movie)
        return nullptr;
    // Picks the time scale of the new sound media: the movie's by default, the source track's if
    // it has a sound track, and best its sample rate. With a movie at 600 and a source recorded at
    // 44100 Hz, the media gets 44100, so one unit is one sample.
    int32_t timeScale = movie->timeScale();
    if (source) {
        const std::vector<std::shared_ptr<platform::Track>> sounds
            = source->tracksOfMediaType(platform::MediaType::sound);
        if (!sounds.empty()) {
            const platform::Track &sound = *sounds.front();
            timeScale = sound.timeScale();
            TWLog::appendLog(QStringLiteral("timescale: %d"), timeScale);
            if (sound.hasMedia())
                if (const std::optional<platform::SoundDescription> description = sound.soundDescription(1);
                    description && description->sampleRate() >= 1.0) {
                    timeScale = int32_t(description->sampleRate());
                    TWLog::appendLog(QStringLiteral("sample rate: %d"), timeScale);
                }
        }
    }
    return insertTrack(
        2, QSizeF(movie->naturalSize()), 1.0, timeScale, QStringLiteral("Error creating new audio track: %@"), source);
}

std::shared_ptr<TWMovTrack> MyDocumentMedia::insertVideoTrack(const std::shared_ptr<platform::Movie> &source,
                                                              const QSizeF &dimensions)
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (!movie)
        return nullptr;
    QSizeF size = dimensions;
    // Only a size with both sides at zero is replaced, by the source's natural size or, without a
    // source, by the movie's own.
    if (size.width() == 0 && size.height() == 0)
        size = QSizeF(source ? source->naturalSize() : movie->naturalSize());
    return insertTrack(1, size, 1.0, movie->timeScale(), QStringLiteral("addVideoTrack error %@"), source);
}

// Makes the track, gives it media, shows one unit of that media and, with a source, copies the
// source's media in. If a step fails, the half-made track is removed, the change count is put back
// and null is returned after an alert. failureFormat is the log text, with %@ for the error.
std::shared_ptr<TWMovTrack> MyDocumentMedia::insertTrack(int kind,
                                                         const QSizeF &size,
                                                         double volume,
                                                         int32_t mediaTimeScale,
                                                         const QString &failureFormat,
                                                         const std::shared_ptr<platform::Movie> &source)
{
    MyDocument &doc = document();
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    if (!movie)
        return nullptr;
    // Whatever would stop the new track from getting its media stops it before it is made.
    std::shared_ptr<platform::Track> sourceTrack;
    if (source) {
        QString title;
        QString text;
        sourceTrack = sourceTrackForKind(*source, kind, &title, &text);
        if (!sourceTrack) {
            showModalAlert(title, text);
            return nullptr;
        }
    }
    // Noted before the first edit, so that restoreChangeCount can take back what the movie's
    // notifications add if the track can't be made.
    const int changeCount = doc.changeCount();
    QString error;
    std::shared_ptr<platform::Track> track;
    {
        // Sprite and video tracks leave the movie's editable state as it was; sound and text end it.
        TWMovieEditableRestore editable(*movie);
        // Fractions of a pixel are cut off: 640.7 becomes 640.
        const QSizeF whole(std::trunc(size.width()), std::trunc(size.height()));
        // Sound tracks name the step that failed.
        QString failure = failureFormat;
        track = platform::MovieEdit::newTrack(*movie, whole.width(), whole.height(), volume, &error);
        // made carries the chain: each step runs only if the one before it worked, since media
        // needs a track and inserting needs media. The error text is therefore that of the first
        // step that failed.
        bool made = track != nullptr;
        if (made) {
            if (kind == 2)
                failure = QStringLiteral("Error creating audio media: %@");
            made = platform::MovieEdit::newMedia(*track, TWMovTrack::mediaTypeForKind(kind), mediaTimeScale, &error);
        }
        if (made) {
            if (kind == 2)
                failure = QStringLiteral("Error inserting audio media into track: %@");
            // Places one unit of the new media, from its start, at the beginning of the track.
            made = platform::MovieEdit::insertMedia(*track, platform::MovieTime(0, movie->timeScale()), 0, 1, &error);
        }
        if (made && sourceTrack)
            made = insertSourceMedia(*track, *sourceTrack, &error);
        if (!made) {
            TWLog::appendLog(failure, error);
            // The null error argument keeps the text of the step that failed, which the alert
            // below still needs.
            if (track)
                platform::MovieEdit::removeTrack(*movie, track->trackID(), nullptr);
            track.reset();
        }
    }
    // Must follow the block: the restoring object ends there and puts the earlier editable state
    // back, which would undo this call for sound and text.
    if (kind == 2 || kind == 4)
        platform::MovieEdit::setEditable(*movie, false);
    if (!track) {
        // The tracks are reloaded and the change count restored before the alert, so the document
        // is already back in order while the alert is up.
        doc.loadTracks(false);
        restoreChangeCount(changeCount);
        showModalAlert(QStringLiteral("Unable to add track"), error);
        return nullptr;
    }
    std::shared_ptr<TWMovTrack> model = TWMovTrack::trackWithQTTrack(track);
    // The kind is set by hand on the model that is returned to the caller.
    model->setTrackType(kind);
    doc.setNeedsFlattening(true);
    finishChange();
    return model;
}

// Finds the source's first track of the wanted kind. Only kinds 1 to 3 can be copied from another
// movie; other kinds, including 0 for an unknown type, give null. Both alert strings are filled on
// failure and must not be null pointers.
std::shared_ptr<platform::Track> MyDocumentMedia::sourceTrackForKind(const platform::Movie &source,
                                                                     int kind,
                                                                     QString *alertTitle,
                                                                     QString *alertText) const
{
    QString word;
    switch (kind) {
    case 1:
        word = QStringLiteral("video");
        break;
    case 2:
        word = QStringLiteral("audio");
        break;
    case 3:
        word = QStringLiteral("timecode");
        break;
    default:
        *alertTitle = QStringLiteral("Unsupported track type");
        alertText->clear();
        return nullptr;
    }
    const std::vector<std::shared_ptr<platform::Track>> tracks
        = source.tracksOfMediaType(TWMovTrack::mediaTypeForKind(kind));
    if (tracks.empty()) {
        *alertTitle = platform::format(QStringLiteral("No %@ tracks found"), word);
        *alertText = platform::format(
            QStringLiteral("Media could not be added because this movie does not have %@ media."), word);
        return nullptr;
    }
    // Further tracks of the same kind in the source are not used.
    return tracks.front();
}

// Copies the whole range of the source track into the destination at the movie's current time, so
// the playhead decides where the media lands. The document must have a movie, and the caller must
// have made it editable.
bool MyDocumentMedia::insertSourceMedia(platform::Track &destination, const platform::Track &source, QString *errorText)
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    const platform::MovieTimeRange sourceRange = source.range();
    TWLog::appendLog(QStringLiteral("sourcerange: %@"), rangeText(sourceRange));
    if (!platform::MovieEdit::insertSegment(destination, source, sourceRange, movie->currentTime(), errorText))
        return false;
    // Sound and timecode have no picture size to settle, so they are finished here.
    if (destination.mediaType() != platform::MediaType::video)
        return true;
    // The track shows the picture at its own size, else the movie's, else the source's.
    const QSize natural = movie->naturalSize();
    QSizeF size = destination.dimensions();
    // One zero side is enough to count as no size. A new destination of 0 by 0 in a 640 by 480
    // movie becomes 640 by 480; if the movie has no size either, the source's is taken.
    if (size.width() == 0 || size.height() == 0)
        size = QSizeF(natural);
    if (size.width() == 0 || size.height() == 0)
        size = source.dimensions();
    // No error is collected: the media is already in, and a refused size does not turn the
    // insertion into a failure.
    platform::MovieEdit::setDimensions(destination, size, nullptr);
    TWLog::appendLog(QStringLiteral("track size1: %@"), sizeText(size));
    TWLog::appendLog(QStringLiteral("track size2: %@"), sizeText(destination.dimensions()));
    TWLog::appendLog(QStringLiteral("mov size: %@"), sizeText(QSizeF(natural)));
    return true;
}

bool MyDocumentMedia::addMediaFromMovie(const std::shared_ptr<platform::Movie> &source,
                                        const std::shared_ptr<TWMovTrack> &track)
{
    MyDocument &doc = document();
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    if (!movie || !source || !track)
        return false;
    QString title;
    QString text;
    const std::shared_ptr<platform::Track> sourceTrack
        = sourceTrackForKind(*source, track->trackType().value_or(0), &title, &text);
    // A track without a known type arrives as kind 0 and ends here with the unsupported-type
    // alert, before the movie is touched.
    if (!sourceTrack) {
        showModalAlert(title, text);
        return false;
    }
    const std::shared_ptr<platform::Track> destination = doc.qtTrackForTrack(*track);
    if (!destination) {
        showModalAlert(QStringLiteral("Unable to locate destination track"), QString());
        return false;
    }
    QString error;
    bool inserted = false;
    {
        // The inner block limits the scope, so the movie's editable state is settled before the
        // alert or finishChange runs.
        TWMovieEditableScope editable(*movie);
        inserted = insertSourceMedia(*destination, *sourceTrack, &error);
    }
    if (!inserted) {
        TWLog::appendLog(QStringLiteral("Unable to add media: %@"), error);
        showModalAlert(QStringLiteral("Unable to add media"), error);
        return false;
    }
    finishChange();
    return true;
}

// Empties the track but keeps it: its media is deleted, fresh media is made and blank time as long
// as the movie is put in. Returns false only if nothing was removed, and true even when the blank
// part failed.
bool MyDocumentMedia::removeAllMediaForTrack(const std::shared_ptr<TWMovTrack> &track)
{
    MyDocument &doc = document();
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    if (!movie || !track)
        return false;
    TWLog::appendLog(QStringLiteral("Removing all media for track..."));
    const std::shared_ptr<platform::Track> qtTrack = doc.qtTrackForTrack(*track);
    if (!qtTrack)
        return false;
    const int32_t timeScale = track->timescale();
    // Checked before anything is deleted, because the new media can't be made without a time
    // scale.
    if (timeScale <= 0) {
        showModalAlert(QStringLiteral("Unable to remove media"), QStringLiteral("The track has no time scale."));
        return false;
    }
    // Blank media as long as the movie was before its media went.
    const platform::MovieTime movieDuration = movie->duration();
    const platform::MovieTime trackDuration = qtTrack->duration();
    QString error;
    bool blank = true;
    {
        TWMovieEditableScope editable(*movie);
        // A track of zero length has nothing to delete and goes straight on to the new media.
        // Otherwise the range runs from 0 to the full duration, in the duration's own time scale.
        if (trackDuration.timeValue > 0
            && !platform::MovieEdit::deleteSegment(
                *qtTrack, {platform::MovieTime(0, trackDuration.timeScale), trackDuration}, &error)) {
            TWLog::appendLog(QStringLiteral("Unable to remove media: %@"), error);
            showModalAlert(QStringLiteral("Unable to remove media"), error);
            return false;
        }
        const platform::FourCC mediaType
            = track->trackType() == 2 ? platform::MediaType::sound : platform::MediaType::video;
        platform::MovieEdit::newMedia(*qtTrack, mediaType, timeScale, nullptr);
        // A movie without length needs no blank segment, and blank stays true so that no alert
        // appears.
        if (movieDuration.timeValue > 0)
            blank = platform::MovieEdit::insertEmptySegment(
                *qtTrack, platform::MovieTime(0, movie->timeScale()), movieDuration, &error);
    }
    if (!blank) {
        TWLog::appendLog(QStringLiteral("Unable to insert blank media into track: - %i"), -1);
        showModalAlert(QStringLiteral("Unable to insert blank media into track"), error);
    }
    // The media went either way.
    finishChange();
    return true;
}

bool MyDocumentMedia::removeTrack(const std::shared_ptr<TWMovTrack> &track)
{
    MyDocument &doc = document();
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    if (!movie || !track)
        return false;
    std::shared_ptr<platform::Track> found;
    // The model holds only an id, so the movie's track is found by comparing ids; the cast matches
    // the model's signed type.
    for (const std::shared_ptr<platform::Track> &candidate : movie->tracks())
        if (int(candidate->trackID()) == track->trackID()) {
            found = candidate;
            break;
        }
    if (!found) {
        TWAlert::alertSheetWithMessageText(QStringLiteral("Unable to remove track"),
                                           QStringLiteral("Velmora could not locate the track."),
                                           doc.windowMain());
        return false;
    }
    QString error;
    bool removed = false;
    {
        // The scope closes before the result is looked at, so it has ended whether the track went
        // or not.
        TWMovieEditableScope editable(*movie);
        removed = platform::MovieEdit::removeTrack(*movie, found->trackID(), &error);
    }
    if (!removed) {
        showModalAlert(QStringLiteral("Unable to remove track"), error);
        return false;
    }
    finishChange();
    return true;
}

// Adds one text sample to the track's existing media and shows it from the start of the movie.
// textAlignment is a justification value as insertMediaText makes it, and a negative
// durationFrames means the whole movie. Text beyond what a sample holds is cut.
bool MyDocumentMedia::addText(const QString &text,
                              const std::shared_ptr<TWMovTrack> &track,
                              const QRectF &bounds,
                              int textAlignment,
                              int16_t fontSize,
                              const QColor &textColor,
                              int durationFrames)
{
    MyDocument &doc = document();
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    if (!movie || !track)
        return false;
    const std::shared_ptr<platform::Track> qtTrack = doc.qtTrackForTrack(*track);
    if (!qtTrack)
        return false;
    const int32_t textScale = qtTrack->mediaTimeScale();
    // Doubles as the result: empty at the end means success, so each failing path has to leave
    // some text in it.
    QString error;
    if (!qtTrack->hasMedia() || textScale <= 0) {
        error = QStringLiteral("The track has no media to hold text.");
    } else {
        // One frame: the first sample of the movie's first video track, else of this track.
        const std::vector<std::shared_ptr<platform::Track>> videos
            = movie->tracksOfMediaType(platform::MediaType::video);
        const platform::Track &timing = videos.empty() ? *qtTrack : *videos.front();
        // A frame duration of zero or less counts as one unit, so that a number of frames never
        // comes to no time at all before conversion.
        const int32_t frameUnits = std::max<int32_t>(MyDocument::trackFrameDuration(timing), 1);
        const int64_t frameLength
            = platform::MovieTime(frameUnits, std::max(timing.mediaTimeScale(), 1)).convertedTo(textScale).timeValue;
        // Durations are counted in the text media's scale. A video frame of 20 units at scale 600
        // is 40 units at a text scale of 1200, so 30 frames make 1200 units, or one second.
        const int64_t duration = durationFrames < 0 ? movie->duration().convertedTo(textScale).timeValue
                                                    : int64_t(durationFrames) * frameLength;

        platform::TextStyleDescription style;
        style.displayFlags = 0x2004; // clip to the text box, anti-aliased
        style.textJustification = textAlignment;
        // The box is stored as top, left, bottom, right. A box at left 10, top 20, 300 wide and 40
        // high becomes {20, 10, 60, 310}.
        style.defaultTextBox = {int16_t(bounds.y()),
                                int16_t(bounds.x()),
                                int16_t(bounds.y() + bounds.height()),
                                int16_t(bounds.x() + bounds.width())};
        style.fontSize = uint16_t(fontSize);
        // Converted to RGB first, since the colour may have been picked in another colour model.
        const QColor rgb = textColor.toRgb();
        style.color = {colorComponent(rgb.redF()), colorComponent(rgb.greenF()), colorComponent(rgb.blueF())};
        const QByteArray utf8 = sampleText(text);
        QByteArray sample;
        // The length goes first, high byte before low: "Hello" is stored as 0, 5 and then its five
        // bytes. It counts UTF-8 bytes, not characters, and is taken after sampleText has cut the
        // text.
        sample.append(char((utf8.size() >> 8) & 0xFF));
        sample.append(char(utf8.size() & 0xFF));
        sample.append(utf8);

        TWMovieEditableScope editable(*movie);
        const bool added = platform::MovieEdit::addSample(*qtTrack,
                                                          sample,
                                                          uint32_t(std::clamp<int64_t>(duration, 0, UINT32_MAX)),
                                                          style.toSampleDescription(),
                                                          true,
                                                          &error)
                               .has_value();
        if (added) {
            // Read after the sample has been added, so that the range placed in the track includes
            // it.
            const int64_t mediaDuration = qtTrack->mediaDuration().convertedTo(textScale).timeValue;
            if (platform::MovieEdit::insertMedia(
                    *qtTrack, platform::MovieTime(0, movie->timeScale()), 0, mediaDuration, &error)) {
                // Clears any text a successful call may have left, which would otherwise be taken
                // for a failure below.
                error.clear();
            } else if (error.isEmpty()) {
                error = QStringLiteral("The text could not be shown in the track.");
            }
        }
        if (!added && error.isEmpty())
            error = QStringLiteral("The text could not be added.");
    }
    if (!error.isEmpty()) {
        TWLog::appendLog(QStringLiteral("bailed when adding text track"));
        showModalAlert(QStringLiteral("Unable to add text"), error);
        return false;
    }
    doc.setNeedsFlattening(true);
    finishChange();
    return true;
}

// Works out how many steps the track has on the movie's time line and writes that to the log;
// neither the movie nor the model is changed.
void MyDocumentMedia::loadMediaDataForTrack(const std::shared_ptr<TWMovTrack> &track)
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (!movie || !track)
        return;
    std::shared_ptr<platform::Track> found;
    for (const std::shared_ptr<platform::Track> &candidate : movie->tracks())
        if (int(candidate->trackID()) == track->trackID())
            found = candidate; // the last match
    // Stays at -1 in the log when the movie has no track with this id.
    int count = -1;
    if (found) {
        TWLog::appendLog(QStringLiteral("sample count: %i"), int(found->sampleCount()));
        // Interesting times: every edit start and every sample start the edits show, in movie time.
        count = 0;
        const platform::TrackData &data = found->data();
        if (data.editList) {
            for (const platform::EditListAtom::Entry &entry : data.editList->entries) {
                if (entry.segmentDuration <= 0)
                    continue;
                // A negative media time marks an empty edit. It shows no sample, but its start
                // still counts as one time.
                if (entry.mediaTime < 0 || !found->hasMedia()) {
                    ++count;
                    continue;
                }
                // The edit's length is in the movie's scale and its media time in the media's, so
                // the length is converted. An edit of 600 units at scale 600, starting at media
                // time 0 with a media scale of 30000, ends at 30000.
                const int64_t mediaEnd = entry.mediaTime
                                         + platform::MovieTime(entry.segmentDuration, movie->timeScale())
                                               .convertedTo(found->mediaTimeScale())
                                               .timeValue;
                // One step per sample the segment shows.
                const std::optional<uint32_t> first = found->sampleIndexAtMediaTime(entry.mediaTime);
                // The end itself is outside the edit, so the last unit before it is looked up; the
                // maximum covers edits that convert to no length. With samples of 1000 units and
                // an end of 30000, unit 29999 is in sample 29, and samples 0 to 29 make 30 steps.
                std::optional<uint32_t> last = found->sampleIndexAtMediaTime(std::max(mediaEnd - 1, entry.mediaTime));
                // An edit that runs past the last sample stops at that sample.
                if (first && !last)
                    last = found->sampleCount() - 1;
                const int steps = first && last && *last >= *first ? int(*last - *first) + 1 : 0;
                // An edit counts at least once, for its own start, even if no sample was found for
                // it.
                count += std::max(steps, 1);
            }
        } else {
            // Without an edit list, each sample counts as one step.
            count = int(found->sampleCount());
        }
    }
    TWLog::appendLog(QStringLiteral("count: %i"), count);
}

} // namespace velmora
