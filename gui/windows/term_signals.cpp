/*
 * Passes SIGTERM and SIGINT through a socket pair into the event loop, where OnReadable emits
 * Terminate with the number the handler wrote as one byte; the pair is global because a signal
 * handler is given no object.
 */
#include "gui/windows/term_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

int g_pipe[2] = {-1, -1};  // [0] read by the GUI thread, [1] written by the handler
constexpr int kSignals[] = {SIGTERM, SIGINT};

void OnSignal(int number) {
  // write may change errno under the code that the signal interrupted.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  // A full pipe already holds a wake-up; losing this byte loses nothing.
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

CTermSignals::CTermSignals(QObject* parent) : QObject(parent) {
  // A second object stays without a notifier, so its destructor leaves the first one's handlers
  // alone.
  if (g_pipe[0] >= 0) return;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &CTermSignals::OnReadable);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kSignals) sigaction(number, &action, nullptr);
}

CTermSignals::~CTermSignals() {
  if (!notifier_) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // Restored before the pair is closed, so that a later signal does not write to a closed
  // descriptor.
  for (int number : kSignals) sigaction(number, &action, nullptr);
  notifier_.reset();
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void CTermSignals::OnReadable() {
  unsigned char byte = 0;
  while (read(g_pipe[0], &byte, 1) == 1) emit Terminate(byte);
}
