/*
 * Installs a drop handler at construction that posts the paths and returns false, which leaves the
 * drop event unaccepted.
 */
#include "OmbrelMovieView.h"

#include "NotificationCenter.h"

namespace ombrel {

TWMovieView::TWMovieView(QWidget *parent)
    : TWQTMovieView(parent)
{
    setDropHandler([this](const QStringList &paths) {
        platform::NotificationCenter::defaultCenter().postNotification(
            kFilesDroppedNotification, this, {{kFilesKey, paths}});
        return false;
    });
}

} // namespace ombrel
