// The pixels come from the icon's PNGs at build time (kumoneri-icon-pixels).
#include "WindowIcon.h"

#include "WindowIconPixels.h"

#include <QImage>
#include <QPixmap>

QIcon kumoneriWindowIcon()
{
    QIcon icon;
    for (const WindowIconPixels::Picture& picture : WindowIconPixels::pictures) {
        // A view of the compiled-in pixels; the pixmap takes its own copy.
        const QImage pixels(reinterpret_cast<const uchar*>(picture.argb), picture.size,
                            picture.size, picture.size * 4, QImage::Format_ARGB32);
        icon.addPixmap(QPixmap::fromImage(pixels));
    }
    return icon;
}
