/*
 * Connects the movie settings, volume and encoding attribute controls of the document window to
 * the open movie and the selected track. User actions fetch the movie or track from the document
 * at that moment, apply the edit through the QuickTime helpers and then raise the document's
 * change count. The attribute table shows a cached list of rows read from the track, and table
 * cells are kept by row index, so a reload replaces the rows and drops the cells together. The
 * make functions must run before controls are used, since they fill the shared widget pointers.
 */
#include "MyDocumentSettings.h"

#include "AttributeValueCell.h"
#include "ChoiceCells.h"
#include "Controls.h"
#include "Format.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MovieSettingsControls.h"
#include "MyDocument.h"
#include "Sheet.h"
#include "TWAlert.h"
#include "TWImageDescriptionController.h"
#include "TWMovTrack.h"
#include "TWMovieEditableScope.h"
#include "TWQuickTime.h"
#include "TWQuickTimeEditing.h"
#include "TableView.h"
#include "VelmoraRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <array>

namespace velmora {

namespace {

constexpr int kVideoTrackType = 1;

// These two keys also serve as the table's column identifiers, so a cell's text is found by
// looking the column name up in the row's map. Renaming one changes both uses.
const QString kSettingDescriptionKey = QStringLiteral("description");
const QString kSettingValueKey = QStringLiteral("value");
const QString kComboValues = QStringLiteral("combovalues");
// Holds either plain texts or one-entry maps from a title to a number, as the Fields rows show.
const QString kPopUpValues = QStringLiteral("popupvalues");
// Used both as the menu title and as the description that marks the colour row, which gets special
// handling in several methods below.
const QString kColor = QStringLiteral("Color");

// The codes of the 'nclc' colour extension behind the items of the custom colour sheet's pop-ups.
constexpr std::array<unsigned, 4> kPrimariesCodes = {1, 5, 6, 2};
// The order must match the pop-up titles in makeCustomColorSheet: item 1 is SMPTE 240M here and
// gives code 7.
constexpr std::array<unsigned, 3> kTransferCodes = {1, 7, 2};
// Shares no order with the transfer codes: SMPTE 240M is item 2 in this list, though its code is 7
// in both.
constexpr std::array<unsigned, 4> kMatrixCodes = {1, 6, 7, 2};

// The code of a pop-up item; items past the listed ones stand for the last code (unspecified).
template<std::size_t N>
unsigned codeForItem(const std::array<unsigned, N> &codes, int item)
{
    // The index is checked as a signed number before the cast, so -1 from a pop-up without a
    // selection gives the last code, 2, instead of a huge index.
    return item >= 0 && std::size_t(item) < N ? codes[std::size_t(item)] : codes[N - 1];
}

// The item of a code; a code that is not listed selects the last item.
template<std::size_t N>
int itemForCode(const std::array<unsigned, N> &codes, unsigned code)
{
    // The loop stops before the last entry because the fallback returns that index anyway. With
    // the primaries, code 6 gives item 2, while 2 and an unlisted 9 both give item 3.
    for (std::size_t item = 0; item + 1 < N; ++item)
        if (codes[item] == code)
            return int(item);
    // Since unlisted codes land here, reading a 9 and confirming the sheet unchanged writes 2
    // through codeForItem.
    return int(N - 1);
}

// The titles of a pop-up row's entries: a one-entry dictionary gives its key, text gives itself.
bool isVideoTrack(const std::shared_ptr<TWMovTrack> &track)
{
    // A null pointer counts as not video, so callers can pass the selected track without testing
    // it first.
    return track && track->trackType() == kVideoTrackType;
}

} // namespace

MyDocument &MyDocumentSettings::document()
{
    // The downcast holds because MyDocument derives from this class. It needs the full definition
    // of MyDocument, and it must not be used while the object is still being built or already
    // being torn down.
    return static_cast<MyDocument &>(*this);
}

const MyDocument &MyDocumentSettings::document() const
{
    return static_cast<const MyDocument &>(*this);
}

// ---- Movie settings ------------------------------------------------------------------------------------

void MyDocumentSettings::loadMovieSettings()
{
    // Fills the controls from the open movie. It does nothing without a movie or before
    // makeMovieSettingsView has run; that method sets m_viewMovieSettings last, so a non-null view
    // means the other pointers are set too.
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (!movie || !m_viewMovieSettings)
        return;
    const uint32_t aperture = TWQuickTimeEditing::apertureModeForMovie(*movie);
    // Item 0 stands for "clas" and also for a mode that is not recognised. The item numbers must
    // agree with the table in movieSettingsApertureChange.
    int item = 0;
    if (aperture == platform::fourCC("clea"))
        item = 1;
    else if (aperture == platform::fourCC("prod"))
        item = 2;
    else if (aperture == platform::fourCC("enco"))
        item = 3;
    m_movieSettingsAperturePopUp->setCurrentIndex(item);
    // The boxes are only ever switched on here.
    if (TWQuickTimeEditing::autoPlay(*movie))
        m_movieSettingsAutoplay->setCheckState(Qt::Checked);
    if (TWQuickTimeEditing::autoClose(*movie))
        m_movieSettingsAutoClose->setCheckState(Qt::Checked);
    if (TWQuickTimeEditing::autoQuit(*movie))
        m_movieSettingsAutoQuit->setCheckState(Qt::Checked);
    if (TWQuickTimeEditing::movieControllerType(*movie) == platform::fourCC("none"))
        m_movieSettingsControllerHidden->setCheckState(Qt::Checked);
    // The conform field belongs to another part of the document but shows a value of the same
    // movie, so it is refreshed along with these controls.
    document().fillConformFrameRate();
}

// Edits the movie first, then marks the document changed and resets the movie view, so the view is
// rebuilt from the flipped movie. Flop and the two rotations follow the same order.
void MyDocumentSettings::movieSettingsFlip()
{
    if (const std::shared_ptr<platform::Movie> movie = document().qtMov())
        TWQuickTimeEditing::flipMovie(*movie);
    document().updateChangeCount(platform::ChangeType::Done);
    document().resetQTMovieView();
}

void MyDocumentSettings::movieSettingsFlop()
{
    if (const std::shared_ptr<platform::Movie> movie = document().qtMov())
        TWQuickTimeEditing::flopMovie(*movie);
    document().updateChangeCount(platform::ChangeType::Done);
    document().resetQTMovieView();
}

void MyDocumentSettings::movieSettingsRotateLeft()
{
    if (const std::shared_ptr<platform::Movie> movie = document().qtMov())
        TWQuickTimeEditing::rotateMovieLeft(*movie);
    document().updateChangeCount(platform::ChangeType::Done);
    document().resetQTMovieView();
}

void MyDocumentSettings::movieSettingsRotateRight()
{
    if (const std::shared_ptr<platform::Movie> movie = document().qtMov())
        TWQuickTimeEditing::rotateMovieRight(*movie);
    document().updateChangeCount(platform::ChangeType::Done);
    document().resetQTMovieView();
}

// Takes the new state from the box itself, not from the signal's argument, so the box must already
// have changed when this runs. A partially checked box is written as off. The view is not reset
// for this flag, nor for auto close and auto quit.
void MyDocumentSettings::movieSettingsAutoplayToggle()
{
    if (const std::shared_ptr<platform::Movie> movie = document().qtMov())
        TWQuickTimeEditing::setAutoPlay(m_movieSettingsAutoplay->checkState() == Qt::Checked, *movie);
    document().updateChangeCount(platform::ChangeType::Done);
}

void MyDocumentSettings::movieSettingsAutoCloseToggle()
{
    if (const std::shared_ptr<platform::Movie> movie = document().qtMov())
        TWQuickTimeEditing::setAutoClose(m_movieSettingsAutoClose->checkState() == Qt::Checked, *movie);
    document().updateChangeCount(platform::ChangeType::Done);
}

void MyDocumentSettings::movieSettingsAutoQuitToggle()
{
    if (const std::shared_ptr<platform::Movie> movie = document().qtMov())
        TWQuickTimeEditing::setAutoQuit(m_movieSettingsAutoQuit->checkState() == Qt::Checked, *movie);
    document().updateChangeCount(platform::ChangeType::Done);
}

void MyDocumentSettings::movieSettingsControllerShowHide()
{
    if (const std::shared_ptr<platform::Movie> movie = document().qtMov()) {
        // A box in the mixed state counts as off.
        if (m_movieSettingsControllerHidden->checkState() == Qt::Checked)
            TWQuickTimeEditing::setMovieControllerNone(*movie);
        else
            TWQuickTimeEditing::setMovieControllerDefault(*movie);
    }
    document().updateChangeCount(platform::ChangeType::Done);
    // Unlike the auto flags, the controller choice is followed by a view reset, as the flips and
    // rotations are.
    document().resetQTMovieView();
}

void MyDocumentSettings::movieSettingsApertureChange()
{
    const std::shared_ptr<platform::Movie> movie = document().qtMov();
    if (!movie)
        return;
    // Indexed by the pop-up item, in the order that loadMovieSettings selects them. Only the first
    // three modes are listed; the fourth is the fallback below.
    static const std::array<uint32_t, 3> modes
        = {platform::fourCC("clas"), platform::fourCC("clea"), platform::fourCC("prod")};
    const int item = m_movieSettingsAperturePopUp->currentIndex();
    // Item 3 gives "enco", and so does -1 when nothing is selected.
    const uint32_t mode = item >= 0 && item < int(modes.size()) ? modes[std::size_t(item)] : platform::fourCC("enco");
    // The document is marked changed only when the mode was accepted, so a refused mode leaves the
    // change count as it was.
    if (TWQuickTimeEditing::setApertureMode(mode, *movie))
        document().updateChangeCount(platform::ChangeType::Done);
}

// Applies the slider to the selected track. The slider runs from 0 to 100 and the track takes a
// fraction, so 75 becomes 0.75 and 100 becomes full volume.
void MyDocumentSettings::audioSettingsVolumeChange()
{
    const std::shared_ptr<TWMovTrack> track = document().selectedTrack();
    if (!track)
        return;
    if (const std::shared_ptr<platform::Track> qtTrack = document().qtTrackForTrack(*track)) {
        // The guard covers the volume edit and ends with this block, before the change count is
        // raised. It has to be a named variable: an unnamed temporary would be destroyed before
        // setVolume runs.
        const TWMovieEditableRestore editable(twMovieOfTrack(*qtTrack));
        platform::MovieEdit::setVolume(*qtTrack, float(m_audioVolumeSlider->value()) / 100.0f);
    }
    document().updateChangeCount(platform::ChangeType::Done);
}

// Builds the tab and keeps pointers to its controls. The callbacks ignore the values they are
// handed and call methods that read the stored pointers, so these must be assigned before the user
// can reach a control.
QWidget *MyDocumentSettings::makeMovieSettingsView()
{
    MovieSettingsActions actions;
    actions.aperture = [this](int) { movieSettingsApertureChange(); };
    actions.autoplay = [this](bool) { movieSettingsAutoplayToggle(); };
    actions.autoClose = [this](bool) { movieSettingsAutoCloseToggle(); };
    actions.autoQuit = [this](bool) { movieSettingsAutoQuitToggle(); };
    actions.controllerHidden = [this](bool) { movieSettingsControllerShowHide(); };
    actions.flip = [this] { movieSettingsFlip(); };
    actions.flop = [this] { movieSettingsFlop(); };
    actions.rotateLeft = [this] { movieSettingsRotateLeft(); };
    actions.rotateRight = [this] { movieSettingsRotateRight(); };
    const MovieSettingsControls controls = makeMovieSettingsControls(actions);
    QWidget *view = controls.view;
    m_movieSettingsAperturePopUp = controls.aperture;
    m_movieSettingsAutoplay = controls.autoplay;
    m_movieSettingsAutoClose = controls.autoClose;
    m_movieSettingsAutoQuit = controls.autoQuit;
    m_movieSettingsControllerHidden = controls.controllerHidden;

    // The sound volume: kept with the window, shown by no tab.
    m_viewAudioSettings = new QWidget(view);
    m_viewAudioSettings->setObjectName(QStringLiteral("viewAudioSettings"));
    m_viewAudioSettings->hide();
    auto *audioLayout = new QHBoxLayout(m_viewAudioSettings);
    m_audioVolumeSlider = new QSlider(Qt::Horizontal, m_viewAudioSettings);
    m_audioVolumeSlider->setObjectName(QStringLiteral("audioVolumeSlider"));
    // The range must come before the value: a new slider ends at 99, so setting 100 first would be
    // cut to 99.
    m_audioVolumeSlider->setRange(0, 100);
    m_audioVolumeSlider->setValue(100);
    audioLayout->addWidget(new QLabel(QStringLiteral("Volume:"), m_viewAudioSettings));
    audioLayout->addWidget(m_audioVolumeSlider);
    // Reacts to the release of the handle, so a drag writes the volume once and not at each step.
    // The view is the context object, which ends the connection when the view is destroyed.
    QObject::connect(m_audioVolumeSlider, &QSlider::sliderReleased, view, [this] { audioSettingsVolumeChange(); });

    m_viewMovieSettings = view;
    return view;
}

// ---- Encoding attributes -----------------------------------------------------------------------------------

void MyDocumentSettings::loadImageDescriptionExtensionsForTrack(const std::shared_ptr<TWMovTrack> &track)
{
    const std::optional<QVariantList> rows
        = track ? TWImageDescriptionController::imageDescriptionExtensionsForTrack(*track) : std::nullopt;
    // A null track, or one whose extensions cannot be read, leaves an empty table instead of the
    // previous track's rows.
    m_attributeArray = rows.value_or(QVariantList());
    // Cells are kept by row index, so after the rows are replaced an old cell could sit on a
    // different attribute. They are dropped before the table reloads and asks for new ones.
    dropAttributeCells();
    if (m_attributeTableView)
        m_attributeTableView->reloadData();
}

// Deletion waits for the event loop, so a cell that is still handling an event is not destroyed
// under its own call. A cell already deleted elsewhere reads as null and is skipped.
void MyDocumentSettings::dropAttributeCells()
{
    for (const QPointer<platform::TableCell> &cell : std::as_const(m_attributeCells))
        if (cell)
            cell->deleteLater();
    m_attributeCells.clear();
}

// Starts from the full list and takes out what the table already shows. With a Gamma row but no
// Color row, the loop removes Gamma, and then Color goes too because its partner is missing.
QStringList MyDocumentSettings::addAttributeMenuTitles() const
{
    QStringList titles = {QStringLiteral("Encoded width"),
                          QStringLiteral("Encoded height"),
                          QStringLiteral("Pixel aspect ratio"),
                          QStringLiteral("Gamma"),
                          kColor,
                          QStringLiteral("Color Space"),
                          QStringLiteral("Fields")};
    for (const QVariant &row : m_attributeArray)
        titles.removeAll(row.toMap().value(kSettingDescriptionKey).toString());
    // Gamma and colour are offered together or not at all.
    const bool gamma = titles.contains(QStringLiteral("Gamma"));
    // Both answers are taken before either title is removed, so the first removal cannot influence
    // the second test.
    const bool color = titles.contains(kColor);
    if (gamma && !color)
        titles.removeAll(QStringLiteral("Gamma"));
    else if (color && !gamma)
        titles.removeAll(kColor);
    return titles;
}

// Refills the menu at each click, since the titles on offer depend on the current rows. When
// nothing is left to add, no menu opens.
void MyDocumentSettings::showAddAttributeMenu(QWidget *sender)
{
    const QStringList titles = addAttributeMenuTitles();
    if (titles.isEmpty() || !m_addAttributeMenu)
        return;
    // Clearing also deletes the menu's old actions and with them their connections, so a title
    // cannot fire twice after several openings.
    m_addAttributeMenu->clear();
    for (const QString &title : titles) {
        QAction *item = m_addAttributeMenu->addAction(title);
        item->setVisible(true);
        QObject::connect(item, &QAction::triggered, m_addAttributeMenu, [this, title] { addAttribute(title); });
    }
    // The offset is the button's height, which places the menu at its lower edge. Without a sender
    // the menu is filled but not shown.
    if (sender)
        platform::popUpContextMenu(m_addAttributeMenu, sender, QPoint(0, sender->height()));
}

// Turns a menu title into one or more rows with starting values, writes each to the track and adds
// to the table those that were accepted. An unknown title adds nothing.
void MyDocumentSettings::addAttribute(const QString &title)
{
    const std::shared_ptr<TWMovTrack> track = document().selectedTrack();
    if (!isVideoTrack(track))
        return;
    // Makes a one-entry map from a title to its number, the second form a pop-up list may take.
    const auto choice = [](const char *name, int number) { return QVariantMap{{QString::fromLatin1(name), number}}; };
    // The rows a title adds, each with the value written for it.
    QList<std::pair<QVariantMap, QVariant>> rows;
    // Gamma's value is text because it is edited in a combo box; the pop-up rows below start from
    // the number 0.
    if (title == QLatin1String("Gamma")) {
        rows.append({QVariantMap{{kSettingDescriptionKey, title},
                                 {kSettingValueKey, QStringLiteral("2.2")},
                                 {kComboValues, QStringList{QStringLiteral("1.8"), QStringLiteral("2.2")}}},
                     QStringLiteral("2.2")});
    } else if (title == kColor) {
        rows.append({QVariantMap{{kSettingDescriptionKey, title},
                                 {kSettingValueKey, 0},
                                 {kPopUpValues,
                                  QStringList{QStringLiteral("NTSC"), QStringLiteral("PAL"), QStringLiteral("HD")}}},
                     0});
    } else if (title == QLatin1String("Color Space")) {
        rows.append({QVariantMap{{kSettingDescriptionKey, title},
                                 {kSettingValueKey, 0},
                                 {kPopUpValues,
                                  QStringList{QStringLiteral("Generic Gray"),
                                              QStringLiteral("Generic RGB"),
                                              QStringLiteral("Generic CMYK"),
                                              QStringLiteral("Generic RGB Linear"),
                                              QStringLiteral("Adobe RGB 1998"),
                                              QStringLiteral("sRGB"),
                                              QStringLiteral("Generic Gray 2.2 Gamma")}}},
                     0});
    } else if (title == QLatin1String("Fields")) {
        // The value passed is 0, not the number stored with an entry: Progressive carries 1, yet
        // the row starts at 0.
        rows.append({QVariantMap{{kSettingDescriptionKey, QStringLiteral("Fields")},
                                 {kSettingValueKey, 0},
                                 {kPopUpValues, QVariantList{choice("Progressive", 1), choice("Interlaced", 2)}}},
                     0});
        // One title gives two rows here. Each is written on its own, so one may be refused while
        // the other is added.
        rows.append({QVariantMap{{kSettingDescriptionKey, QStringLiteral("Field Dominance")},
                                 {kSettingValueKey, 0},
                                 {kPopUpValues,
                                  QVariantList{choice("Unknown", 0),
                                               choice("Top First (Temporal)", 1),
                                               choice("Bottom First (Temporal)", 6),
                                               choice("First Line Early (Spatial)", 9),
                                               choice("First Line Late (Spatial)", 14)}}},
                     0});
    }
    // Encoded width, encoded height and pixel aspect ratio have no starting value: they add nothing.
    for (const auto &[row, value] : rows) {
        // The track is written first and the row is appended only on success, so the table does
        // not show an attribute the track refused.
        if (!TWImageDescriptionController::imageDescriptionExtension(row, value, *track))
            continue;
        // Appending leaves the indexes of earlier rows unchanged, so their cached cells stay valid
        // and need not be dropped.
        m_attributeArray.append(row);
        if (m_attributeTableView)
            m_attributeTableView->reloadData();
        document().updateChangeCount(platform::ChangeType::Done);
    }
}

// Removes the selected row after the user agrees. A missing selection counts as row -1 and ends
// the method before the question is asked.
void MyDocumentSettings::removeAttribute()
{
    const std::shared_ptr<TWMovTrack> track = document().selectedTrack();
    const int row = m_attributeTableView ? m_attributeTableView->selectedRow() : -1;
    if (!track || row < 0 || row >= m_attributeArray.size())
        return;
    if (!document().askToRemove(QStringLiteral("Are you sure you wish to remove this attribute?")))
        return;
    TWImageDescriptionController::removeAttribute(m_attributeArray.at(row).toMap(), *track);
    document().updateChangeCount(platform::ChangeType::Done);
    // Removing a row shifts those below it, so the list is read again from the track and the cells
    // are rebuilt.
    loadImageDescriptionExtensionsForTrack(track);
}

// Runs when the colour row's last pop-up entry is chosen. With several rows selected, the topmost
// one supplies the sheet's starting codes.
void MyDocumentSettings::colorAttributeChanged()
{
    const QList<int> rows = m_attributeTableView ? m_attributeTableView->selectedRowIndexes() : QList<int>();
    if (rows.isEmpty())
        return;
    const int row = *std::min_element(rows.begin(), rows.end());
    if (row < m_attributeArray.size())
        showCustomColorAttributeDialogWithSettings(m_attributeArray.at(row).toMap());
}

// Sets the pop-ups before the sheet opens. Primaries 6, transfer 1 and matrix 6 select items 2, 0
// and 1: SMPTE C, BT.709 and BT.601. A missing key reads as 0, which is unlisted and selects
// Unspecified.
void MyDocumentSettings::showCustomColorAttributeDialogWithSettings(const QVariantMap &row)
{
    if (!m_windowCustomColorAttribute)
        return;
    m_customColorPrimariesPopUp->setCurrentIndex(
        itemForCode(kPrimariesCodes, row.value(QStringLiteral("primaries")).toUInt()));
    m_customColorTransferPopUp->setCurrentIndex(
        itemForCode(kTransferCodes, row.value(QStringLiteral("transfer")).toUInt()));
    m_customColorMatrixPopUp->setCurrentIndex(itemForCode(kMatrixCodes, row.value(QStringLiteral("matrix")).toUInt()));
    platform::Sheet::beginSheet(m_windowCustomColorAttribute, document().windowMain());
}

// The sheet's OK button. It puts the chosen codes into the track's first colour row, writes it,
// closes the sheet and reloads the table.
void MyDocumentSettings::addCustomColorAttribute()
{
    const unsigned primaries = codeForItem(kPrimariesCodes, m_customColorPrimariesPopUp->currentIndex());
    const unsigned transfer = codeForItem(kTransferCodes, m_customColorTransferPopUp->currentIndex());
    const unsigned matrix = codeForItem(kMatrixCodes, m_customColorMatrixPopUp->currentIndex());
    const std::shared_ptr<TWMovTrack> track = document().selectedTrack();
    // The rows are read afresh from the track rather than taken from the table's list, so the
    // codes are merged into what the track holds now.
    const std::optional<QVariantList> rows
        = track ? TWImageDescriptionController::imageDescriptionExtensionsForTrack(*track) : std::nullopt;
    for (const QVariant &entry : rows.value_or(QVariantList())) {
        // This is a copy, so the inserted codes reach the track only through the write below; the
        // table sees them after the reload.
        QVariantMap row = entry.toMap();
        if (row.value(kSettingDescriptionKey).toString() != kColor)
            continue;
        row.insert(QStringLiteral("primaries"), primaries);
        row.insert(QStringLiteral("transfer"), transfer);
        row.insert(QStringLiteral("matrix"), matrix);
        // Value 3 is the colour row's custom entry: the codes are written as they stand.
        TWImageDescriptionController::imageDescriptionExtension(row, 3, *track);
        break;
    }
    document().updateChangeCount(platform::ChangeType::Done);
    closeCustomColorDialog();
    loadImageDescriptionExtensionsForTrack(track);
}

// Shared by Cancel and OK. The sheet is ended and hidden but not deleted, because the same dialog
// is opened again for the next edit.
void MyDocumentSettings::closeCustomColorDialog()
{
    if (!m_windowCustomColorAttribute)
        return;
    platform::Sheet::endSheet(m_windowCustomColorAttribute);
    m_windowCustomColorAttribute->hide();
}

// Supplies cells for the value column only; other columns and rows outside the list get null. The
// kept cell for the row is handed to attributeValueCell together with the row's map.
platform::TableCell *MyDocumentSettings::attributeDataCell(const QString &column, int row)
{
    if (column != kSettingValueKey || row < 0 || row >= m_attributeArray.size())
        return nullptr;
    const QVariantMap entry = m_attributeArray.at(row).toMap();
    platform::TableCell *cell = attributeValueCell(m_attributeCells[row], entry, m_attributeTableView);
    // The colour row's last entry opens the custom colour sheet.
    auto *popUp = qobject_cast<platform::PopUpButtonCell *>(cell);
    if (popUp && entry.value(kSettingDescriptionKey).toString() == kColor) {
        // Item indexes start at 0, so with four entries the action goes on item 3, the value that
        // setAttributeValue leaves to the sheet.
        const int count = int(popUpTitles(entry.value(kPopUpValues)).size());
        if (count > 0)
            popUp->setItemAction(count - 1, [this] { colorAttributeChanged(); });
    }
    return cell;
}

// Takes a value edited in the table. Rows outside the list and tracks that are not video are
// ignored, and the column is not consulted because only the value column can be edited.
void MyDocumentSettings::setAttributeValue(const QVariant &value, const QString &column, int row)
{
    const std::shared_ptr<TWMovTrack> track = document().selectedTrack();
    if (!isVideoTrack(track) || row < 0 || row >= m_attributeArray.size())
        return;
    Q_UNUSED(column);
    QVariantMap entry = m_attributeArray.at(row).toMap();
    // The colour row's custom entry is the sheet's business.
    if (entry.value(kSettingDescriptionKey).toString() == kColor && value.toInt() == 3)
        return;
    // A refused write returns before the cached row is touched, so the table keeps the old value
    // and the document is not marked changed.
    if (!TWImageDescriptionController::imageDescriptionExtension(entry, value, *track))
        return;
    entry.insert(kSettingValueKey, value);
    // The map above is a copy, so it has to be stored back for the table to show the new value.
    m_attributeArray[row] = entry;
    document().updateChangeCount(platform::ChangeType::Done);
}

// Hands the table's callbacks to the document, which acts as its data source. The table must exist
// already, as it is used here without a null test.
void MyDocumentSettings::registerAttributeTable()
{
    TabTableHandlers handlers;
    handlers.numberOfRows = [this] { return int(m_attributeArray.size()); };
    // The column name is the map key, so one lookup serves both columns. A row outside the list
    // gives an empty value.
    handlers.objectValue = [this](const QString &column, int row) {
        return row >= 0 && row < m_attributeArray.size() ? m_attributeArray.at(row).toMap().value(column) : QVariant();
    };
    handlers.setObjectValue
        = [this](const QVariant &value, const QString &column, int row) { setAttributeValue(value, column, row); };
    handlers.shouldEditTableColumn = [](const QString &column, int) { return column == kSettingValueKey; };
    handlers.dataCell = [this](const QString &column, int row) { return attributeDataCell(column, row); };
    document().registerTabTable(m_attributeTableView, std::move(handlers));
    // Set after the handlers are registered, so they are in place when the table starts asking for
    // data.
    m_attributeTableView->setDataSource(&document());
}

// Builds the dialog once and leaves it hidden until the custom colour entry is chosen. The titles
// must stay in the order of the code arrays at the top, because only item indexes link the two.
QWidget *MyDocumentSettings::makeCustomColorSheet(QWidget *parent)
{
    auto *sheet = new QDialog(parent);
    sheet->setObjectName(QStringLiteral("windowCustomColorAttribute"));
    sheet->setWindowTitle(QStringLiteral("Custom Color"));
    auto *layout = new QVBoxLayout(sheet);
    auto *form = new QFormLayout;
    const auto makePopUp = [sheet](const char *name, const QStringList &titles) {
        auto *popUp = new platform::PopUpButton(sheet);
        popUp->setObjectName(QString::fromLatin1(name));
        for (const QString &title : titles)
            popUp->addItemWithTitle(title);
        return popUp;
    };
    m_customColorPrimariesPopUp = makePopUp("customColorPrimariesPopUp",
                                            {QStringLiteral("ITU-R BT.709"),
                                             QStringLiteral("EBU 3213"),
                                             QStringLiteral("SMPTE C"),
                                             QStringLiteral("Unspecified")});
    m_customColorTransferPopUp
        = makePopUp("customColorTransferPopUp",
                    {QStringLiteral("ITU-R BT.709"), QStringLiteral("SMPTE 240M"), QStringLiteral("Unspecified")});
    m_customColorMatrixPopUp = makePopUp("customColorMatrixPopUp",
                                         {QStringLiteral("ITU-R BT.709"),
                                          QStringLiteral("ITU-R BT.601"),
                                          QStringLiteral("SMPTE 240M"),
                                          QStringLiteral("Unspecified")});
    form->addRow(QStringLiteral("Primaries:"), m_customColorPrimariesPopUp);
    form->addRow(QStringLiteral("Transfer function:"), m_customColorTransferPopUp);
    form->addRow(QStringLiteral("Matrix:"), m_customColorMatrixPopUp);
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), sheet);
    auto *ok = new QPushButton(QStringLiteral("OK"), sheet);
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, sheet, [this] { closeCustomColorDialog(); });
    QObject::connect(ok, &QPushButton::clicked, sheet, [this] { addCustomColorAttribute(); });
    sheet->hide();
    // Other methods test this pointer before using the pop-ups, so it is set after they have all
    // been made.
    m_windowCustomColorAttribute = sheet;
    return sheet;
}

// Builds the tab with its table, buttons and colour sheet. The view is returned without a parent,
// so the caller must place it in a window or delete it.
QWidget *MyDocumentSettings::makeAttributesTab()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("viewAttributes"));
    auto *layout = new QVBoxLayout(view);
    m_attributeTableView = new platform::TableView(view);
    m_attributeTableView->setObjectName(QStringLiteral("attributeTableView"));
    m_attributeTableView->addTableColumn(kSettingDescriptionKey, QStringLiteral("Attribute"), 180);
    // Both columns must use the row map's keys as identifiers, or the value lookup and the edit
    // check would not find them.
    m_attributeTableView->addTableColumn(kSettingValueKey, QStringLiteral("Value"), 220, nullptr, true);
    registerAttributeTable();
    layout->addWidget(m_attributeTableView, 1);

    auto *buttons = new QHBoxLayout;
    m_addAttributeMenuPopup = new QPushButton(QStringLiteral("+"), view);
    m_addAttributeMenuPopup->setObjectName(QStringLiteral("addAttributeMenuPopup"));
    // The menu belongs to the button and starts empty; showAddAttributeMenu fills it when the
    // button is clicked.
    m_addAttributeMenu = new QMenu(m_addAttributeMenuPopup);
    auto *remove = new QPushButton(QStringLiteral("-"), view);
    remove->setObjectName(QStringLiteral("removeAttribute"));
    QObject::connect(m_addAttributeMenuPopup, &QPushButton::clicked, view, [this] {
        showAddAttributeMenu(m_addAttributeMenuPopup);
    });
    QObject::connect(remove, &QPushButton::clicked, view, [this] { removeAttribute(); });
    buttons->addWidget(m_addAttributeMenuPopup);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // The result can be ignored: the view owns the sheet and a member keeps its pointer.
    makeCustomColorSheet(view);
    m_viewAttributes = view;
    return view;
}

} // namespace velmora
