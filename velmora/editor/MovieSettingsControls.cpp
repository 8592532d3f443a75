/*
 * Builds the movie-settings panel from top to bottom and wires each control to one callback,
 * without knowing any movie itself. The returned struct gives access to the controls whose state
 * must be shown later, while the four orientation buttons act once and can be reached just by
 * object name.
 */
#include "MovieSettingsControls.h"

#include "Controls.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

// The view is created without a parent, so the caller has to place it under one. Each callback is
// copied into its connection, so the actions struct need not outlive this call.
MovieSettingsControls makeMovieSettingsControls(const MovieSettingsActions &actions)
{
    MovieSettingsControls controls;
    auto *view = new QWidget;
    controls.view = view;
    view->setObjectName(QStringLiteral("viewMovieSettings"));
    auto *layout = new QVBoxLayout(view);

    auto *form = new QFormLayout;
    controls.aperture = new platform::PopUpButton(view);
    controls.aperture->setObjectName(QStringLiteral("movieSettingsAperturePopUp"));
    for (const char *title : {"Classic", "Clean Aperture", "Production Aperture", "Encoded Pixels"})
        controls.aperture->addItemWithTitle(QString::fromLatin1(title));
    // The callback gets the position in the title list above, for example 2 for "Production
    // Aperture", so reordering the titles changes what the number means to the receivers.
    controls.aperture->setAction(
        [action = actions.aperture](platform::PopUpButton &popUp) { action(popUp.indexOfSelectedItem()); });
    form->addRow(QStringLiteral("Aperture:"), controls.aperture);
    layout->addLayout(form);

    // It listens to clicked, not toggled: setChecked from code does not emit clicked, so filling
    // in a movie's settings is not mistaken for a change by the user.
    const auto makeCheck = [view, layout](const char *name, const QString &title, std::function<void(bool)> action) {
        auto *check = new QCheckBox(title, view);
        check->setObjectName(QString::fromLatin1(name));
        QObject::connect(check, &QCheckBox::clicked, view, std::move(action));
        layout->addWidget(check);
        return check;
    };
    controls.autoplay
        = makeCheck("movieSettingsAutoplay", QStringLiteral("Play automatically when opened"), actions.autoplay);
    controls.autoClose
        = makeCheck("movieSettingsAutoClose", QStringLiteral("Close automatically when done"), actions.autoClose);
    controls.autoQuit
        = makeCheck("movieSettingsAutoQuit", QStringLiteral("Quit automatically when done"), actions.autoQuit);
    controls.controllerHidden
        = makeCheck("movieSettingsControllerHidden", QStringLiteral("Hide the controller"), actions.controllerHidden);

    auto *orientation = new QHBoxLayout;
    const auto addButton = [view, orientation](const char *name, const QString &title, std::function<void()> action) {
        auto *button = new QPushButton(title, view);
        button->setObjectName(QString::fromLatin1(name));
        QObject::connect(button, &QPushButton::clicked, view, std::move(action));
        orientation->addWidget(button);
    };
    addButton("movieSettingsFlip", QStringLiteral("Flip"), actions.flip);
    addButton("movieSettingsFlop", QStringLiteral("Flop"), actions.flop);
    addButton("movieSettingsRotateLeft", QStringLiteral("Rotate Left"), actions.rotateLeft);
    addButton("movieSettingsRotateRight", QStringLiteral("Rotate Right"), actions.rotateRight);
    // The stretch takes up the spare width and keeps the buttons together on the left.
    orientation->addStretch(1);
    layout->addLayout(orientation);
    layout->addStretch(1);
    return controls;
}

} // namespace velmora
