// Helper of thumb_bench.sh.
//   thumb_bench thumb PICTURE WIDTH HEIGHT OUT   makes our thumbnail of a JPEG into OUT
//   thumb_bench measure PROGRAM ARGS...          runs a program, prints "seconds peak_kib"
// Every run is measured the same way: wall time from fork to exit, peak resident memory of the
// child (getrusage of the waited child).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "service/thumb/jpeg_codec.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "thumb" && argc == 6) {
    FILE* picture = std::fopen(argv[2], "rb");
    auto thumb = JpegThumbnail(picture, std::atoi(argv[3]), std::atoi(argv[4]), {argv[2], 0});
    if (picture) std::fclose(picture);
    if (!thumb) return 1;
    std::ofstream(argv[5], std::ios::binary)
        .write(reinterpret_cast<const char*>(thumb->data()), static_cast<std::streamsize>(thumb->size()));
    return 0;
  }
  if (mode == "measure" && argc > 2) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      execvp(argv[2], argv + 2);
      _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s failed\n", argv[2]);
      return 1;
    }
    std::printf("%.4f %ld\n", seconds, usage.ru_maxrss);
    return 0;
  }
  std::fprintf(stderr, "usage: thumb_bench thumb PICTURE W H OUT | measure PROGRAM ARGS...\n");
  return 2;
}
