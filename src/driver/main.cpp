// doriduz <def file name>: links the object files that the definition file
// names into one loadable module.
#include <cstdio>
#include <exception>
#include <string>

#include "common/diagnostics.h"
#include "common/heap.h"
#include "driver/driver.h"

int main(int argc, char** argv) {
  doriduz::prefer_huge_pages_for_heap();
  try {
    // The link state is never taken apart: the process ends right after the
    // link, and the system takes back its memory at once, where freeing the
    // link tables record by record would cost a good part of a large link.
    static doriduz::LinkState* const st = new doriduz::LinkState;
    std::string def_name = argc > 1 ? argv[1] : "";
    int status = doriduz::run_link(*st, def_name);
    std::fflush(stdout);
    return status & 0xFF;
  } catch (const std::exception&) {
    // Not even the link state could be had: FATAL 2, printed without it.
    std::fputs("\r\n", stdout);
    std::fputs(doriduz::message_text(doriduz::kMsgFatalPrefix), stdout);
    std::printf(doriduz::message_text(doriduz::kMsgOutOfMemory), static_cast<unsigned>(sizeof(doriduz::LinkState)),
                "NALLOC1");
    std::fputs("\r\n", stdout);
    std::fflush(stdout);
    return 2;
  }
}
