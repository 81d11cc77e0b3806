// The GUI's pictures, compiled into the program and found by the number the windows use.
#pragma once

#include <QImage>

// The picture of that id; a null image when there is none. Call on the GUI thread.
QImage LoadPngResource(int id);
