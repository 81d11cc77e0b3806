// Vardel: the tray GUI program.
#include <QApplication>

#include "gui/windows/vardel_app.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CVardelApp vardel;
  vardel.InitInstance(QApplication::arguments());
  return vardel.ExitInstance();
}
