#pragma once

#include <functional>

class QCheckBox;
class QWidget;

namespace platform {
class PopUpButton;
} // namespace platform

namespace velmora {

// What the movie-settings panel's controls do; the editor applies each change to its movie, the batch records
// it. A box's action gets the box's state after the user's click (showing a movie's settings calls nothing).
struct MovieSettingsActions
{
    std::function<void(int index)> aperture;
    std::function<void(bool on)> autoplay;
    std::function<void(bool on)> autoClose;
    std::function<void(bool on)> autoQuit;
    std::function<void(bool on)> controllerHidden;
    std::function<void()> flip;
    std::function<void()> flop;
    std::function<void()> rotateLeft;
    std::function<void()> rotateRight;
};

// The movie-settings panel ("viewMovieSettings") shared by the editor and the batch: the aperture pop-up
// (Classic, Clean Aperture, Production Aperture, Encoded Pixels), the autoplay, auto-close, auto-quit and
// hide-controller boxes, and Flip, Flop, Rotate Left, Rotate Right.
struct MovieSettingsControls
{
    QWidget *view = nullptr;
    platform::PopUpButton *aperture = nullptr;
    QCheckBox *autoplay = nullptr;
    QCheckBox *autoClose = nullptr;
    QCheckBox *autoQuit = nullptr;
    QCheckBox *controllerHidden = nullptr;
};
MovieSettingsControls makeMovieSettingsControls(const MovieSettingsActions &actions);

} // namespace velmora
