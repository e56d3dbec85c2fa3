// What starting a program costs before it does anything of its own: linked
// against the same shared libraries as qnagent, it prints a line and exits.
#include <cstdio>

int main() {
  std::puts("hello");
  return 0;
}
