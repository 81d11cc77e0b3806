// The longest gap between the ticks of a 1-ms timer on the GUI's event loop, from its making
// until Stop: how long the GUI thread was kept from its events.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

class LoopProbe {
 public:
  LoopProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout,
                     [this] { gap_ = std::max(gap_, since_tick_.restart()); });
    since_tick_.start();
    timer_.start();
  }
  qint64 Stop() {
    timer_.stop();
    gap_ = std::max(gap_, since_tick_.elapsed());
    return gap_;
  }

 private:
  QElapsedTimer since_tick_;
  qint64 gap_ = 0;
  QTimer timer_;
};
