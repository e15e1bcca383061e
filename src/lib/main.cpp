#include <malloc.h>

#include "lib/run.hpp"

int main(int argc, char** argv) {
  // Sound data passes through this process in buffers of megabytes (parts of files read for the
  // page, files to save). Such buffers come from the system and go back to it when freed: with
  // glibc's sliding threshold they would end up in the heaps of the pool threads, which keep them.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  wug::run(argc, argv);
  return 0;
}
