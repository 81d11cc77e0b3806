#include <clocale>

#include "cmd/command_table.h"

int main(int argc, char** argv) {
  // Arguments and files are narrow text in the locale's code set.
  std::setlocale(LC_ALL, "");
  return CmdMain(argc, argv);
}
