// Drives a window that runs modally: `run` starts the modal run (and returns its result); once
// the application's modal window of type Window is shown, `act` gets it (and must end the run,
// e.g. by clicking a button). Waits for the window by turns of the event loop, never by time.
#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

template <class Window>
struct ModalRun {
  int result = 0;
  bool acted = false;  // false: the window never showed
};

template <class Window, class Run>
ModalRun<Window> WhileModal(Run run, std::function<void(Window&)> act) {
  ModalRun<Window> outcome;
  QObject context;  // ends the polling with the run
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [&outcome, &context, act, weak = std::weak_ptr(poll)] {
    auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
    if (window == nullptr || !window->isVisible()) {
      if (auto again = weak.lock()) QTimer::singleShot(0, &context, [again] { (*again)(); });
      return;
    }
    outcome.acted = true;
    act(*window);
  };
  QTimer::singleShot(0, &context, [poll] { (*poll)(); });
  outcome.result = static_cast<int>(run());
  return outcome;
}
