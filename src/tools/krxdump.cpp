// krxdump: prints every part of module files, as text or JSON, and with
// --check verifies their structure; --hex and --disassemble list the images.
#include <cstdio>
#include <string>
#include <vector>

#include "krxfile/dump.h"
#include "krxfile/krxfile.h"
#include "krxfile/size_report.h"
#include "tools/krxdump_listing.h"
#include "tools/tool_common.h"

namespace {

using namespace doriduz;

// Doubles as the tail of the refusals below, which print it through %s straight after their own
// line, so it has to keep its final newline.
const char kUsageText[] =
    "Usage: krxdump [--json] [--check] MODULE...\n"
    "       krxdump --size [--map MAP] [--size-svg SVG] MODULE...\n"
    "       krxdump [--hex | --hex=code | --hex=data] [--disassemble] [--map MAP] MODULE...\n"
    "Prints every part of each module file: header, blocks, relocations, imports,\n"
    "exports, dependencies, debug records, extended header and stamp blocks.\n"
    "  --json     one JSON object per file, on one line\n"
    "  --check    verify the file's structure: one line per violation\n"
    "  --size     where the bytes go: the file by block, the images by segment,\n"
    "             object and symbol, largest first\n"
    "  --map MAP  the linker's map of the module: segments, objects and publics\n"
    "  --size-svg SVG  the same as an SVG picture (one module)\n"
    "  --hex      the code and data images in hexadecimal (--hex=code, --hex=data:\n"
    "             one of them), with names, relocations and imports at their places\n"
    "  --disassemble  the code image disassembled (32-bit), marked likewise; --map\n"
    "             adds the map's publics to the names of both listings\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Exit status: 0 fine, 1 a violation or an unreadable part, 2 usage error or\n"
    "a file that cannot be read.\n";

// Loads one file, parses it and prints a single form of it: JSON wins over the --check lines, and
// those over the text dump. A file that cannot be loaded yields a message and kUsage, and main
// still goes on to the next file.
int dump_one(const std::string& path, bool json, bool check) {
  std::string bytes, error;
  if (!krx::load_file(path, bytes, error)) {
    fprintf(stderr, "krxdump: %s: %s\n", path.c_str(), error.c_str());
    return tools::kUsage;
  }
  krx::Module m = krx::read_module(bytes);
  std::vector<krx::Problem> problems;
  if (check) {
    problems = krx::check_module(m);
  } else {
    // Without --check only the parts the reader could not read count. Other problems found while
    // parsing are dropped here, so they do not turn a plain dump into exit status 1.
    for (const krx::Problem& p : m.problems)
      if (p.unreadable) problems.push_back(p);
  }
  if (json) {
    printf("%s\n", krx::dump_json(m, path, problems).c_str());
  } else if (check) {
    for (const krx::Problem& p : problems) printf("%s: %s\n", path.c_str(), p.text.c_str());
    if (problems.empty()) printf("%s: sound\n", path.c_str());
  } else {
    fputs(krx::dump_text(m, path).c_str(), stdout);
  }
  // Text mode does not print this list itself, yet a non-empty list still sets the exit status.
  return problems.empty() ? tools::kFine : tools::kProblem;
}

// --size, --map and --size-svg: the report of each module, or of one with
// its map or picture.
int size_modes(const std::vector<std::string>& files, bool text, const std::string& map, const std::string& svg) {
  // The same map and SVG path go to size_command for every file, so a second module would be
  // matched with the first one's map and share its picture path.
  if ((!map.empty() || !svg.empty()) && files.size() > 1) {
    fprintf(stderr, "krxdump: --map and --size-svg take one module\n%s", kUsageText);
    return tools::kUsage;
  }
  int status = tools::kFine;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string out, err;
    int s = krx::size_command({files[i], map, text, svg}, out, err);
    // The blank line separates reports, so a module that produced no report text gets none.
    if (i > 0 && !out.empty()) fputs("\n", stdout);
    fputs(out.c_str(), stdout);
    // Standard output is buffered and standard error is not; flushing here keeps a module's
    // messages after its own report when both go to one place.
    fflush(stdout);
    fputs(err.c_str(), stderr);
    status = std::max(status, s);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false, check = false, size = false;
  tools::ListingRequest listing;
  std::string map, svg;
  std::vector<std::string> files;
  // A value means the run ends here with that exit status; otherwise the flags, map, svg and files
  // are filled in.
  if (std::optional<int> end = tools::read_command_line(
          argc, argv, "krxdump", kUsageText,
          {{"--json", &json}, {"--check", &check}, {"--size", &size}, {"--hex", &listing.hex},
           {"--hex=code", &listing.hex_code}, {"--hex=data", &listing.hex_data}, {"--disassemble", &listing.disassemble}},
          "module file", files, {{"--map", &map}, {"--size-svg", &svg}}))
    return *end;
  // Tested before the size modes because --map serves both: with --hex it must reach list_images,
  // not the size report. A map is therefore not counted as another mode, while --size-svg is.
  if (listing.wanted())
    return tools::list_images(files, listing, map, json || check || size || !svg.empty(), kUsageText);
  if (size || !map.empty() || !svg.empty()) {
    // --map alone selects no output and is refused, whereas --size-svg alone passes and runs
    // size_modes with text false.
    const char* wrong = json || check ? "--size, --map and --size-svg go with neither --json nor --check"
                        : !size && svg.empty() ? "--map goes with --size, --size-svg, --hex or --disassemble"
                                               : nullptr;
    if (wrong) {
      fprintf(stderr, "krxdump: %s\n%s", wrong, kUsageText);
      return tools::kUsage;
    }
    return size_modes(files, size, map, svg);
  }
  int status = tools::kFine;
  for (size_t i = 0; i < files.size(); ++i) {
    // JSON stays one object per line and --check one line per finding, so only text dumps are set
    // apart.
    if (i > 0 && !json && !check) printf("\n");
    fflush(stdout);
    // The highest status wins: files giving 0, 2 and 1 end the run with 2.
    status = std::max(status, dump_one(files[i], json, check));
  }
  return status;
}
