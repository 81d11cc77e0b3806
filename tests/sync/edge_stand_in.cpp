// A stand-in of n2n's edge for the helper's tests, a program of its own (the helper trusts a
// pid file only for a process that runs the edge program itself, which a script does not): it
// writes its call and environment beside itself, makes the adapter's folder under "net" there
// and takes it away when it is asked to end.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 127;
  const std::string exe(self, static_cast<size_t>(n));
  const std::string dir = exe.substr(0, exe.rfind('/'));
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  {
    std::ofstream calls(dir + "/calls.txt", std::ios::app);
    calls << "edge";
    for (int i = 1; i < argc; ++i) calls << " " << argv[i];
    calls << "\n";
    std::ofstream env(dir + "/edge-env.txt", std::ios::app);
    for (char** e = environ; *e != nullptr; ++e) env << *e << "\n";
  }
  const std::string adapter = dir + "/net/vdsync0";
  mkdir(adapter.c_str(), 0755);
  int signal_number = 0;
  sigwait(&term, &signal_number);
  rmdir(adapter.c_str());
  return 0;
}
