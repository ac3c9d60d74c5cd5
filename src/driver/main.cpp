// doriduz <def file name>: links the object files that the definition file
// names into one loadable module.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/diagnostics.h"
#include "common/heap.h"
#include "common/output_files.h"
#include "driver/driver.h"

int main(int argc, char** argv) {
  // The two options; any other argument names the definition file.
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(doriduz::help_text().c_str(), stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("doriduz %s\n", DORIDUZ_VERSION);
    return 0;
  }
  doriduz::prefer_huge_pages_for_heap();
  doriduz::install_stop_signal_handlers();
  // Whole lines go out at once, also into a pipe or a file: the console of a
  // link that a signal stops ends with every line printed before the stop.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  try {
    // The link state is never taken apart: the process ends right after the
    // link, and the system takes back its memory at once, where freeing the
    // link tables record by record would cost a good part of a large link.
    static doriduz::LinkState* const st = new doriduz::LinkState;
    // For the tests of stop signals: DORIDUZ_TEST_PAUSE=module (or map)
    // stops the process (SIGSTOP) where that output file is half written, so
    // a test can signal it at a known point and then let it go on (SIGCONT).
    if (const char* point = std::getenv("DORIDUZ_TEST_PAUSE"); point && *point) {
      static std::string pause_point = point;
      st->run.pause_hook = [](const char* reached) {
        if (pause_point == reached) raise(SIGSTOP);
      };
    }
    std::string def_name = argc > 1 ? argv[1] : "";
    int status = doriduz::run_link(*st, def_name);
    std::fflush(stdout);
    return status & 0xFF;
  } catch (const std::exception&) {
    // Not even the link state could be had: FATAL 2, printed without it.
    std::fputs("\r\n", stdout);
    std::fputs(doriduz::kMsgFatalPrefix.text, stdout);
    std::printf(doriduz::kMsgOutOfMemory.text, static_cast<unsigned>(sizeof(doriduz::LinkState)),
                "NALLOC1");
    std::fputs("\r\n", stdout);
    std::fflush(stdout);
    return 2;
  }
}
