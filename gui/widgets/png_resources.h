// The GUI's pictures, compiled into the program and found by the number the windows use. Each
// picture is built at its 1x size (the size the windows lay out with) and at 2x (Qt's "@2x"
// name) for screens of device pixel ratio 2; layout always uses the 1x size.
#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>

// The 1x picture of that id; a null image when there is none. Call on the GUI thread.
QImage LoadPngResource(int id);

// The picture of that id for a device of that pixel ratio: above 1 the 2x rendering, marked
// with device pixel ratio 2 so that it paints (and is painted on) at the 1x size; else, or
// when there is no 2x rendering, the 1x picture. Call on the GUI thread.
QImage LoadPngResource(int id, qreal device_pixel_ratio);

// The 1x size of the picture of that id, read without decoding it; an invalid size when there
// is none. Call on the GUI thread.
QSize PngResourceSize(int id);

// The size a picture takes in the layout, whichever rendering it is.
inline QSize PictureSize(const QImage& image) {
  return image.deviceIndependentSize().toSize();
}

// Both renderings of a picture as one icon (window icons, list rows, the tray): Qt picks the
// one that fits the screen. A null icon when there is no picture of that id.
QIcon LoadPngIcon(int id);
