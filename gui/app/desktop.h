// The GUI and the desktop: addresses opened in the user's browser, windows closed later.
#pragma once

#include <string>

class QObject;

// Opens the address in the user's browser; blanks and double quotes are percent-encoded
// first, so that it stays one address.
void OpenAddress(const std::string& address);
// Calls the window's close() 5000 ms later in its own thread; nothing for a null window or
// one destroyed meanwhile.
void CloseWindowLater(QObject* window);
