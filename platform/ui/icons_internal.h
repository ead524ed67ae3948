// The pictures behind icon handles, for the controls and windows of this layer and for tests.
#pragma once

#include "platform/ui/icons.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace platform::ui {

// The icon for a resource id (a null QIcon for an unknown id).
QIcon IconForResource(UINT id);

// The icon behind a handle (a null QIcon for null or an unknown handle).
QIcon IconFromHandle(HICON icon);

// The icon rendered at the handle's size; an image, so any thread may draw it (the video
// renderer draws state icons from playback threads). Null image for an unknown handle.
QImage IconImage(HICON icon);

// The same as a pixmap (GUI thread only).
QPixmap IconPixmap(HICON icon);

} // namespace platform::ui
