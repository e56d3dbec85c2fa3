// Logins per second when several threads of one host log in at once, each
// with its own WebRequest (objects stay on the thread that made them):
//   qnagent-bench-threads SETTINGS-DIR CA USER THREADS LOGINS < PASSWORD-LINE
// SETTINGS-DIR/config.ini names the server. Each thread makes LOGINS logins
// after all have started; prints "LOGINS-PER-SECOND ALL-LOGINS SECONDS".
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "qnagent/web_request.h"

int main(int argc, char** argv) {
  using namespace qnagent;
  if (argc != 6) {
    std::fprintf(stderr, "usage: qnagent-bench-threads SETTINGS-DIR CA USER THREADS LOGINS\n");
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);
  setenv("SSL_CERT_FILE", argv[2], 1);
  UseSettingsFolder(FromUtf8(argv[1]));
  const Text user = FromUtf8(argv[3]);
  const Text pwd = FromUtf8(password);
  const int threads = std::atoi(argv[4]);
  const int logins = std::atoi(argv[5]);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      try {
        WebRequest web;
        // One login first, outside the count: every thread then starts from
        // a made connection, as a host's threads that have logged in before.
        web.loginIDP(user, pwd);
        ++ready;
        while (!go) std::this_thread::yield();
        for (int i = 0; i < logins; ++i) web.loginIDP(user, pwd);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "qnagent-bench-threads: %s\n", e.what());
        failed = true;
        ++ready;
      }
    });
  }
  while (ready < threads) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  go = true;
  for (std::thread& worker : workers) worker.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) return 1;
  const int all = threads * logins;
  std::printf("%.1f %d %.4f\n", all / seconds, all, seconds);
  return 0;
}
