// qnagent-test-proxy: the tests' forward proxy as a program, for the Wine
// tests. It prints "READY <port>" once it accepts connections on 127.0.0.1,
// appends the first request line of every connection to the --log file, and
// serves until SIGTERM or SIGINT.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>

#include "support/stop_signals.h"
#include "support/test_proxy.h"

int main(int argc, char** argv) {
  const qnagent::testing::StopSignals stop_signals;

  qnagent::testing::TestProxyOptions options;
  CLI::App app("Forward HTTP proxy for qnagent's tests, on loopback.", "qnagent-test-proxy");
  app.add_option("--log", options.log_file, "append each connection's request line here");
  app.add_option("--refuse-with", options.refuse_with,
                 "answer every request with this status instead of forwarding it");
  CLI11_PARSE(app, argc, argv);
  try {
    qnagent::testing::TestProxy proxy(options);
    std::printf("READY %d\n", proxy.port());
    std::fflush(stdout);
    stop_signals.Wait();
  } catch (const std::exception& e) {
    std::cerr << "qnagent-test-proxy: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
