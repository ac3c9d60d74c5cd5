// doriduz <def file name>: links the object files that the definition file
// names into one loadable module.
#include <cstdio>
#include <string>

#include "driver/driver.h"

int main(int argc, char** argv) {
  doriduz::LinkState st;
  std::string def_name = argc > 1 ? argv[1] : "";
  int status = doriduz::run_link(st, def_name);
  std::fflush(stdout);
  return status & 0xFF;
}
