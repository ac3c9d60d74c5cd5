// Module files linked by the built linker for the tests of the tools that
// read them: a small module that has a block of nearly every kind, and one
// with every placed data file, a shared library included. Both need NASM
// (callers skip without it).
#pragma once

#include <string>

namespace doriduz::test {

// SMALL.KRX in `dir`: code and data, relocations both ways, a relative and an
// absolute import, two exports (one under a prefix), a dependency, check
// procedure, texts, copyright, flags, debug records, custom data and a
// stamped data file; DATE fixed so its bytes never change. Returns the
// module's bytes, or "" with `error` set.
std::string link_small_module(const std::string& dir, std::string& error);

// FULL.KRX in `dir`: the small module's sources with a message, help, XDC
// data and two stamped data files and the small module placed as its
// shared library.
std::string link_full_module(const std::string& dir, std::string& error);

}  // namespace doriduz::test
