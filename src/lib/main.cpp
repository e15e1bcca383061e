#include "lib/run.hpp"

int main(int argc, char** argv) {
  wug::run(argc, argv);
  return 0;
}
