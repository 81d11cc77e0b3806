/*
 * Adopts the environment's locale before ShareMenuMain handles any path or text.
 */
#include <clocale>

#include "sharemenu/share_handover.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  return ShareMenuMain(argc, argv);
}
