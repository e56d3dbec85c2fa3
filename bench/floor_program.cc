// The floor client as a whole process: one login, the five values printed.
//   qnagent-bench-floor BASE CA USER < PASSWORD-LINE
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "floor_client.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qnagent-bench-floor BASE CA USER < PASSWORD-LINE\n");
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);
  try {
    qnagent::bench::FloorClient client(argv[1], argv[2]);
    for (const std::string& value : client.Login(argv[3], password)) {
      std::fwrite(value.data(), 1, value.size(), stdout);
      std::fputc('\n', stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qnagent-bench-floor: %s\n", e.what());
    return 1;
  }
  return 0;
}
