// The window's icon in every size it is drawn in (32, 48, 64 and 128 pixels), so that the window
// manager and a scaled screen each pick a sharp one.
#pragma once

#include <QIcon>

// Made from pixels compiled into the program: no image file is read and no image format plugin
// is loaded.
QIcon kumoneriWindowIcon();
