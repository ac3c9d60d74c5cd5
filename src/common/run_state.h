// The base of the link state: what every folder may touch. The state of a
// link run is built in layers, one per folder in data-flow order: each layer
// derives from the one below and adds its owner's fields (see
// fixup/link_state.h for the whole map), so a function takes the lowest
// layer that holds what it needs and any higher layer converts to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace doriduz {

// A file the run is writing (the module file, the map file while it is
// written). It is written under a temporary name in the folder of its own
// name and renamed over that name once complete (common/output_files.h). A
// FATAL report closes it and deletes both names when the run created it.
struct OutputFile {
  int fd = -1;
  std::string name;       // its own name, as messages show it
  std::string temp_path;  // where it is written; empty once renamed (or never made)
  int signal_slot = -1;   // its entry in the list a stop signal removes, or -1
  bool created = false;
};

struct RunState {
  uint8_t exit_status = 0;
  uint32_t error_count = 0;    // wide: never wraps back to 0
  uint32_t warning_count = 0;
  char progress_mark = '\\';
  long long start_time = 0;
  // When set, console text is appended here instead of going to stdout.
  std::string* console_capture = nullptr;
  // Memory budget of the link allocator in bytes; 0: no budget.
  size_t memory_budget = 0;
  size_t memory_used = 0;
  // Called once per allocation in pass 2 when memory runs out: writes the
  // collected segment data and releases it.
  std::function<void()> flush_images_hook;
  // Called at the points of the run where an output file is half written
  // ("module": its images are in, the tables not; "map": its title is in).
  // Tests stop the run there (see main.cpp); unset, nothing happens.
  std::function<void(const char* point)> pause_hook;
  // The file a FATAL report deletes; set by its writer, null when none.
  OutputFile* open_output = nullptr;
};

struct CommonState {
  CommonState() = default;
  CommonState(const CommonState&) = delete;
  CommonState& operator=(const CommonState&) = delete;

  RunState run;
};

}  // namespace doriduz
