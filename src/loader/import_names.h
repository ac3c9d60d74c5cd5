// Finding a module's import by the name a person gives: the whole imported
// name (KRTS@console_width), or the name after the providing module's prefix
// (console_width) when exactly one import carries it.
#pragma once

#include <optional>
#include <string>

#include "loader/module_runner.h"

namespace doriduz::loader {

// The name after the prefix of an imported name (PREFIX@name), or the whole
// name when it has no prefix.
std::string unprefixed(const std::string& import_name);

// The import that `name` means: an import of exactly that name, else the one
// import whose name after its prefix is `name`. nullopt, with `error` set,
// when no import or more than one fits.
std::optional<std::string> find_import(const ModuleImage& image, const std::string& name, std::string& error);

}  // namespace doriduz::loader
