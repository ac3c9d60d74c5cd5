/*
 * Matches import names with or without their module prefix, refusing a short name that several
 * imports share.
 */
#include "loader/import_names.h"

#include <vector>

namespace doriduz::loader {

std::string unprefixed(const std::string& import_name) {
  size_t at = import_name.find('@');
  // KRTS@console_width gives console_width; a name that begins with @ stays whole.
  return at == std::string::npos || at == 0 ? import_name : import_name.substr(at + 1);
}

std::optional<std::string> find_import(const ModuleImage& image, const std::string& name, std::string& error) {
  std::vector<const std::string*> fits;
  for (const ModuleImage::Import& imp : image.imports) {
    // An exact match wins at once, even when short matches were already collected.
    if (imp.name == name) return imp.name;
    if (unprefixed(imp.name) == name) fits.push_back(&imp.name);
  }
  if (fits.size() == 1) return *fits[0];
  if (fits.empty()) {
    error = name + ": the module imports no such name";
  } else {
    error = name + ": several imports have this name after their prefix (";
    for (size_t i = 0; i < fits.size(); ++i) error += (i ? ", " : "") + *fits[i];
    error += "): give the whole name";
  }
  return std::nullopt;
}

}  // namespace doriduz::loader
