#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

class QCheckBox;
class QComboBox;
class QDialog;
class QMenu;
class QPushButton;
class QSlider;
class QWidget;
class TWMovTrack;

namespace platform {
class PopUpButton;
class TableCell;
class TableView;
} // namespace platform

namespace velmora {

class MyDocument;

// The movie's Settings tab (playback settings, aperture mode, picture orientation) and the Encoding
// Attributes tab of a video track (its image description extensions as rows, added, edited and removed,
// and the custom colour sheet).
// A part of MyDocument: its operations are the document's own (MyDocument derives from this class).
class MyDocumentSettings
{
public:
    // ---- Movie settings ----------------------------------------------------------------------------------
    void loadMovieSettings();
    void movieSettingsFlip();
    void movieSettingsFlop();
    void movieSettingsRotateLeft();
    void movieSettingsRotateRight();
    void movieSettingsAutoplayToggle();
    void movieSettingsAutoCloseToggle();
    void movieSettingsAutoQuitToggle();
    void movieSettingsControllerShowHide();
    void movieSettingsApertureChange();
    void audioSettingsVolumeChange();

    // ---- Encoding attributes -----------------------------------------------------------------------------
    void loadImageDescriptionExtensionsForTrack(const std::shared_ptr<TWMovTrack> &track);
    QVariantList attributeArray() const { return m_attributeArray; }
    // The names the add-attribute menu offers for the rows shown now, in menu order.
    QStringList addAttributeMenuTitles() const;
    void showAddAttributeMenu(QWidget *sender);
    // The add-attribute menu's action: the chosen item's title.
    void addAttribute(const QString &title);
    void removeAttribute();
    // The action of the colour row's last pop-up item: the custom colour sheet for the selected row.
    void colorAttributeChanged();
    void showCustomColorAttributeDialogWithSettings(const QVariantMap &row);
    void addCustomColorAttribute();
    void closeCustomColorDialog();

    // ---- Controls --------------------------------------------------------------------------------------------
    QWidget *viewMovieSettings() const { return m_viewMovieSettings; }
    platform::PopUpButton *movieSettingsAperturePopUp() const { return m_movieSettingsAperturePopUp; }
    QCheckBox *movieSettingsAutoplay() const { return m_movieSettingsAutoplay; }
    QCheckBox *movieSettingsAutoClose() const { return m_movieSettingsAutoClose; }
    QCheckBox *movieSettingsAutoQuit() const { return m_movieSettingsAutoQuit; }
    QCheckBox *movieSettingsControllerHidden() const { return m_movieSettingsControllerHidden; }
    QWidget *viewAudioSettings() const { return m_viewAudioSettings; }
    QSlider *audioVolumeSlider() const { return m_audioVolumeSlider; }
    QWidget *viewAttributes() const { return m_viewAttributes; }
    platform::TableView *attributeTableView() const { return m_attributeTableView; }
    QPushButton *addAttributeMenuPopup() const { return m_addAttributeMenuPopup; }
    QMenu *addAttributeMenu() const { return m_addAttributeMenu; }
    QDialog *windowCustomColorAttribute() const { return m_windowCustomColorAttribute; }
    platform::PopUpButton *customColorPrimariesPopUp() const { return m_customColorPrimariesPopUp; }
    platform::PopUpButton *customColorTransferPopUp() const { return m_customColorTransferPopUp; }
    platform::PopUpButton *customColorMatrixPopUp() const { return m_customColorMatrixPopUp; }

protected:
    MyDocumentSettings() = default;
    ~MyDocumentSettings() = default;
    QWidget *makeMovieSettingsView();
    QWidget *makeAttributesTab();

private:
    MyDocument &document();
    const MyDocument &document() const;
    void registerAttributeTable();
    platform::TableCell *attributeDataCell(const QString &column, int row);
    void setAttributeValue(const QVariant &value, const QString &column, int row);
    void dropAttributeCells();
    QWidget *makeCustomColorSheet(QWidget *parent);

    QPointer<QWidget> m_viewMovieSettings;
    platform::PopUpButton *m_movieSettingsAperturePopUp = nullptr;
    QCheckBox *m_movieSettingsAutoplay = nullptr;
    QCheckBox *m_movieSettingsAutoClose = nullptr;
    QCheckBox *m_movieSettingsAutoQuit = nullptr;
    QCheckBox *m_movieSettingsControllerHidden = nullptr;
    QWidget *m_viewAudioSettings = nullptr;
    QSlider *m_audioVolumeSlider = nullptr;

    QVariantList m_attributeArray;
    QPointer<QWidget> m_viewAttributes;
    platform::TableView *m_attributeTableView = nullptr;
    QPushButton *m_addAttributeMenuPopup = nullptr;
    QMenu *m_addAttributeMenu = nullptr;
    // One choice cell per row of the value column, made when the row is first drawn.
    QHash<int, QPointer<platform::TableCell>> m_attributeCells;
    QPointer<QDialog> m_windowCustomColorAttribute;
    platform::PopUpButton *m_customColorPrimariesPopUp = nullptr;
    platform::PopUpButton *m_customColorTransferPopUp = nullptr;
    platform::PopUpButton *m_customColorMatrixPopUp = nullptr;
};

} // namespace velmora
