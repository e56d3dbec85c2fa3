#ifndef QNAGENT_TESTS_SUPPORT_STOP_SIGNALS_H_
#define QNAGENT_TESTS_SUPPORT_STOP_SIGNALS_H_

#include <pthread.h>
#include <signal.h>

namespace qnagent::testing {

// The test servers' programs stop on SIGTERM or SIGINT. Blocked first, before
// any thread starts: every thread inherits the mask, so the program's
// Wait is the only place they arrive, and one sent during
// start-up is still a clean stop.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }

  void Wait() const {
    int received = 0;
    sigwait(&set_, &received);
  }

 private:
  sigset_t set_;
};

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_SUPPORT_STOP_SIGNALS_H_
