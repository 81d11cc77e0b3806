// A stand-in of the programs under CSyncLogic: it writes down what it was asked, and a test
// decides whether each program comes up and stays.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui/sync/sync_logic.h"

// Each start or stop call appends a line to a shared event list and sets an atomic flag that the
// matching Running query reads back. A test sets the outcome flags beforehand, then checks the
// list through Events or Count.
class FakePrograms : public SyncPrograms {
 public:
  bool TunPresent() override { return tun; }
  bool LoadTun() override {
    Note("load-tun");
    tun = true;
    return true;
  }
  bool StartNet(const std::string& account, const std::string& key,
                const std::string& address) override {
    // Only a missing key leaves a mark; the key itself stays out of the events.
    Note("net " + account + " " + address + (key.empty() ? " no key" : ""));
    net = net_starts.load();
    return net_starts;
  }
  bool NetRunning() override { return net; }
  bool StopNet() override {
    Note("stop-net");
    if (stop_works) net = false;
    return stop_works;
  }
  bool StartSync(const std::vector<std::string>& args, const std::string& work_dir,
                 const std::string& key) override {
    // args must not be empty, since its first element goes into the event.
    Note("sync " + args[0] + " in " + work_dir + (key.empty() ? " no key" : ""));
    sync = sync_stays.load();
    // Set after sync, so a concurrent SyncExitCode cannot take a program that is just starting for
    // one that exited.
    sync_started = true;
    return true;
  }
  bool SyncRunning() override { return sync; }
  std::optional<int> SyncExitCode() override {
    if (sync || !sync_started) return std::nullopt;
    return exit_code.load();
  }
  void StopSync() override {
    // Stopping when nothing runs leaves no event, unlike StopNet.
    if (sync) Note("stop-sync");
    sync = false;
    sync_started = false;
  }

  void Note(const std::string& event) {
    std::lock_guard guard(lock);
    events.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard guard(lock);
    return events;
  }
  size_t Count(const std::string& prefix) {
    size_t n = 0;
    // Events returns a copy and releases the non-recursive lock, so Count must not hold it here.
    // The prefix "stop-" matches both "stop-net" and "stop-sync".
    for (const std::string& e : Events()) n += e.starts_with(prefix);
    return n;
  }

  std::atomic<bool> tun = true, net = false, sync = false;
  std::atomic<bool> net_starts = true, sync_stays = true, stop_works = true;
  std::atomic<int> exit_code = 1;  // of a VardelSync that does not stay
  std::atomic<bool> sync_started = false;
  std::mutex lock;
  std::vector<std::string> events;
};
