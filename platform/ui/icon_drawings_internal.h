// The program's own icon pictures, drawn in code: one small vector drawing per resource id, on a
// 16 x 16 grid scaled to the size asked for, so that every size is sharp and the pictures are the
// same on every desktop.
#pragma once

#include "platform/win32/win_types.h"

#include <QPainter>
#include <QRectF>

namespace platform::ui {

// Whether the id has a drawing of its own.
bool HasIconDrawing(UINT id);

// Draws the id's picture into the rectangle; false (nothing drawn) without a drawing.
bool DrawIconPicture(UINT id, QPainter& painter, const QRectF& area);

} // namespace platform::ui
