// The size report as one SVG picture: the file's blocks as a bar to scale
// with a legend, and the images as a squarified treemap (each image a group;
// with a map, each object a group inside it holding its symbols). Every text
// comes from the file or the map, so each is shown as printable ASCII and
// escaped for XML; the picture needs no script and no font beyond the
// viewer's own monospace.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/format.h"
#include "krxfile/size_report.h"

namespace doriduz::krx {

namespace {

constexpr double kWidth = 1000;
constexpr double kMargin = 10;
constexpr double kCharWidth = 0.6;  // of the font size, for a monospace font
constexpr double kTreemapHeight = 620;
constexpr size_t kProblemLines = 8;

// A name from the file, as text inside an element or an attribute.
std::string xml(const std::string& raw) {
  std::string out;
  for (char c : shown_name(raw)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Texts joined by appending: gcc's -O3 misreads a literal added to a string.
template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string s;
  (s.append(parts), ...);
  return s;
}

std::string bytes_text(uint64_t n) { return format("%llu bytes", static_cast<unsigned long long>(n)); }

std::string percent(uint64_t n, uint64_t of) {
  return of == 0 ? "" : format(", %.1f%% of the file", static_cast<double>(n) * 100.0 / static_cast<double>(of));
}

std::string percent_short(uint64_t n, uint64_t of) {
  return of == 0 ? "" : format(" (%.1f%%)", static_cast<double>(n) * 100.0 / static_cast<double>(of));
}

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

// A box of the treemap: a group (an image, an object) or a leaf (a symbol).
struct Node {
  std::string label;  // raw, escaped when drawn
  std::string title;  // raw text of the tooltip
  uint64_t bytes = 0;
  std::string fill;
  bool group = false;
  std::vector<Node> children;
};

// Squarified layout (rows laid along the shorter side, each row grown while
// its worst aspect ratio improves) of `sizes`, largest first, into `r`.
std::vector<Rect> squarify(const std::vector<double>& sizes, Rect r) {
  std::vector<Rect> out(sizes.size());
  double total = 0;
  for (double s : sizes) total += s;
  if (total <= 0 || r.w <= 0 || r.h <= 0) return out;
  const double scale = r.w * r.h / total;
  auto worst = [](double largest, double smallest, double sum, double side) {
    double s2 = side * side, sum2 = sum * sum;
    return std::max(s2 * largest / sum2, sum2 / (s2 * smallest));
  };
  size_t i = 0;
  while (i < sizes.size()) {
    const double side = std::min(r.w, r.h);
    size_t j = i;
    double sum = 0, previous = HUGE_VAL;
    while (j < sizes.size()) {
      double s = sizes[j] * scale;
      double ratio = worst(sizes[i] * scale, s, sum + s, side);
      if (j > i && ratio > previous) break;
      previous = ratio;
      sum += s;
      ++j;
    }
    const double thick = side > 0 ? sum / side : 0;
    double along = 0;
    for (size_t k = i; k < j; ++k) {
      double length = thick > 0 ? sizes[k] * scale / thick : 0;
      out[k] = r.w >= r.h ? Rect{r.x, r.y + along, thick, length} : Rect{r.x + along, r.y, length, thick};
      along += length;
    }
    if (r.w >= r.h) {
      r.x += thick;
      r.w = std::max(0.0, r.w - thick);
    } else {
      r.y += thick;
      r.h = std::max(0.0, r.h - thick);
    }
    i = j;
  }
  return out;
}

class Svg {
 public:
  void raw(const std::string& s) { out_ += s; }
  void rect(const Rect& r, const std::string& fill, const char* stroke = "#ffffff", double stroke_width = 1) {
    out_ += format("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\" stroke=\"%s\" "
                   "stroke-width=\"%.1f\"/>",
                   r.x, r.y, r.w, r.h, fill.c_str(), stroke, stroke_width);
  }
  // A text at (x, y) (its baseline), cut with ".." to `width` when given.
  // False when not even a cut name fits.
  bool text(double x, double y, const std::string& raw, double size, const char* extra = "", double width = 0) {
    std::string shown = shown_name(raw);
    if (width > 0) {
      size_t fit = static_cast<size_t>(width / (size * kCharWidth));
      if (shown.size() > fit) shown = fit >= 6 ? shown.substr(0, fit - 2) + ".." : "";
    }
    if (shown.empty()) return false;
    out_ += format("<text x=\"%.2f\" y=\"%.2f\" font-size=\"%.0f\"%s>", x, y, size, extra);
    // Already printable ASCII: only the XML characters are left to escape.
    for (char c : shown) {
      switch (c) {
        case '&': out_ += "&amp;"; break;
        case '<': out_ += "&lt;"; break;
        case '>': out_ += "&gt;"; break;
        case '"': out_ += "&quot;"; break;
        case '\'': out_ += "&apos;"; break;
        default: out_ += c;
      }
    }
    out_ += "</text>";
    return true;
  }
  void open_box(const std::string& title) { out_.append(cat("<g><title>", xml(title), "</title>")); }
  void close_box() { out_ += "</g>\n"; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

bool fits(const std::string& raw, double size, double width) {
  return static_cast<double>(shown_name(raw).size()) * size * kCharWidth + 4 <= width;
}

// Colours of the blocks by kind; placed data files and the shared library's
// parts share one each.
std::string block_colour(const SizeRow& b) {
  if (b.unnamed) return "#d9d9d9";
  static const std::pair<const char*, const char*> kColours[] = {
      {"header", "#8da0cb"},           {"code image", "#4e79a7"},       {"data image", "#59a14f"},
      {"relocation table", "#f28e2b"}, {"import table", "#e15759"},     {"export table", "#b07aa1"},
      {"dependency table", "#9c755f"}, {"debug records", "#edc948"},    {"custom data", "#76b7b2"},
      {"stamped data", "#76b7b2"},     {"message file", "#ff9da7"},     {"help file", "#ff9da7"},
      {"XDC data", "#ff9da7"},         {"shared", "#bab0ac"}};
  for (auto [kind, colour] : kColours)
    if (b.name.compare(0, strlen(kind), kind) == 0) return colour;
  return "#bab0ac";
}

std::string hsl(double hue, int saturation, int lightness) {
  return format("hsl(%.0f,%d%%,%d%%)", std::fmod(hue, 360.0), saturation, lightness);
}

// Draws a node in `r`: a leaf as a box with its name (and size where it
// fits), a group as a frame with a heading strip and its children inside.
void draw(Svg& svg, const Node& n, Rect r, int depth) {
  if (r.w < 0.5 || r.h < 0.5) return;
  svg.open_box(n.title);
  svg.rect(r, n.fill, depth == 0 ? "#333333" : "#ffffff", depth == 0 ? 1.5 : 1);
  Rect inner = r;
  const double heading = depth == 0 ? 18 : 14;
  const double font = depth == 0 ? 12 : 10.5;
  if (n.group && r.h > heading + 8 && r.w > 24) {
    std::string label = n.label + "  " + bytes_text(n.bytes);
    svg.text(r.x + 3, r.y + heading - 4, fits(label, font, r.w - 4) ? label : n.label, font,
             depth == 0 ? " font-weight=\"bold\"" : "", r.w - 6);
    inner = {r.x + 2, r.y + heading, r.w - 4, r.h - heading - 2};
  } else if (!n.group && r.h >= 12 && r.w >= 16) {
    // The size under the name: in words where they fit, else the number.
    std::string size = bytes_text(n.bytes);
    if (!fits(size, 9, r.w - 2)) size = format("%llu", static_cast<unsigned long long>(n.bytes));
    if (svg.text(r.x + 2, r.y + 11, n.label, 10, "", r.w - 3) && r.h >= 24)
      svg.text(r.x + 2, r.y + 22, size, 9, " fill=\"#333333\"", r.w - 3);
  }
  svg.close_box();
  if (!n.group || n.children.empty()) return;
  std::vector<const Node*> kids;
  for (const Node& c : n.children)
    if (c.bytes > 0) kids.push_back(&c);
  std::stable_sort(kids.begin(), kids.end(), [](const Node* a, const Node* b) { return a->bytes > b->bytes; });
  std::vector<double> sizes;
  for (const Node* c : kids) sizes.push_back(static_cast<double>(c->bytes));
  std::vector<Rect> boxes = squarify(sizes, inner);
  for (size_t i = 0; i < kids.size(); ++i) draw(svg, *kids[i], boxes[i], depth + 1);
}

std::string place(Area a, uint64_t offset) {
  return format("%s:0x%08llX", a == Area::Code ? "code" : "data", static_cast<unsigned long long>(offset));
}

Node symbol_node(const SizeRow& s, uint64_t file, double hue, size_t i) {
  Node n;
  n.label = s.name;
  n.bytes = s.bytes;
  n.title = s.name;
  for (const std::string& a : s.aliases) n.title.append(" = ").append(a);
  n.title += s.unnamed ? std::string("\n") : cat("\n", place(s.area, s.offset), ", ");
  n.title += bytes_text(s.bytes) + (s.area == Area::Uninitialised ? ", not in the file" : percent(s.bytes, file));
  n.fill = !s.unnamed ? hsl(hue, 50, 62 + static_cast<int>(i % 3) * 6)
             : s.area == Area::Uninitialised ? "url(#hatch)" : "#e0e0e0";
  return n;
}

// The treemap's tree: the images, then objects (with a map), then symbols.
std::vector<Node> image_nodes(const SizeReport& r) {
  const bool objects = !r.map_name.empty();
  std::vector<Node> images;
  // The named symbols of each object; the last list holds those of no object.
  std::vector<std::vector<const SizeRow*>> by_object(r.objects.size() + 1);
  if (objects)
    for (const SizeRow& s : r.symbols)
      if (!s.unnamed) by_object[std::min(s.object, r.objects.size())].push_back(&s);
  const struct {
    Area area;
    const char* name;
    uint64_t bytes;
    double hue;
  } kAreas[] = {{Area::Code, "code image", r.code_bytes, 212},
                {Area::Data, "data image", r.data_bytes, 130},
                {Area::Uninitialised, "uninitialised data (not in the file)", r.uninitialised_bytes, 40}};
  for (const auto& a : kAreas) {
    if (a.bytes == 0) continue;
    Node image;
    image.label = a.name;
    image.bytes = a.bytes;
    image.group = true;
    image.fill = a.area == Area::Uninitialised ? "url(#hatch)" : hsl(a.hue, 30, 90);
    image.title = std::string(a.name) + "\n" + bytes_text(a.bytes) +
                  (a.area == Area::Uninitialised ? "" : percent(a.bytes, r.file_size));
    if (!objects) {
      size_t i = 0;
      for (const SizeRow& s : r.symbols)
        if (s.area == a.area) image.children.push_back(symbol_node(s, r.file_size, a.hue, i++));
    } else {
      for (size_t k = 0; k < r.objects.size(); ++k) {
        const SizeRow& o = r.objects[k];
        uint64_t in_area = a.area == Area::Code ? o.code_bytes : a.area == Area::Data ? o.data_bytes : o.uninitialised_bytes;
        if (in_area == 0) continue;
        // An object keeps its colour in every image.
        const double hue = o.unnamed ? 0 : std::fmod(200.0 + static_cast<double>(k) * 137.5, 360.0);
        Node object;
        object.label = o.name;
        object.bytes = in_area;
        object.group = true;
        object.fill = !o.unnamed ? hsl(hue, 40, 86) : a.area == Area::Uninitialised ? "url(#hatch)" : "#ececec";
        object.title = cat(o.name, o.detail.empty() ? std::string() : cat(" (", o.detail, ")"), "\n",
                           bytes_text(in_area), " of the ", a.name,
                           a.area == Area::Uninitialised ? std::string() : percent(in_area, r.file_size));
        uint64_t named = 0;
        size_t i = 0;
        for (const SizeRow* s : by_object[o.unnamed ? r.objects.size() : k]) {
          if (s->area != a.area) continue;
          object.children.push_back(symbol_node(*s, r.file_size, hue, i++));
          named += s->bytes;
        }
        if (named < in_area) {
          SizeRow rest;
          rest.name = "[no symbol]";
          rest.area = a.area;
          rest.bytes = in_area - named;
          rest.unnamed = true;
          object.children.push_back(symbol_node(rest, r.file_size, hue, 0));
        } else if (named > in_area) {
          object.bytes = named;  // symbols of overlapping segments: the box holds them all
        }
        image.children.push_back(std::move(object));
      }
    }
    images.push_back(std::move(image));
  }
  return images;
}

}  // namespace

std::string size_svg(const SizeReport& r) {
  Svg svg;
  const double inner = kWidth - 2 * kMargin;
  double y = 26;
  std::string heading = r.file_name + ": " + bytes_text(r.file_size);
  if (!r.map_name.empty()) heading.append(", with the map ").append(r.map_name);
  svg.text(kMargin, y, heading, 16, " font-weight=\"bold\"");

  // The file bar: every block to scale, in file order.
  y += 22;
  svg.text(kMargin, y, "The module file by block", 12);
  y += 6;
  const double bar_top = y, bar_height = 36;
  double x = kMargin;
  const double file = r.file_size ? static_cast<double>(r.file_size) : 1;
  for (const SizeRow& b : r.blocks) {
    if (b.bytes == 0) continue;
    double w = inner * static_cast<double>(b.bytes) / file;
    std::string title = cat(b.name, b.detail.empty() ? std::string() : cat(" (", b.detail, ")"), "\n", bytes_text(b.bytes),
                            format(" at 0x%08llX", static_cast<unsigned long long>(b.offset)), percent(b.bytes, r.file_size));
    svg.open_box(title);
    svg.rect({x, bar_top, w, bar_height}, block_colour(b));
    if (fits(b.name, 11, w)) svg.text(x + 2, bar_top + 22, b.name, 11);
    svg.close_box();
    x += w;
  }
  svg.rect({kMargin, bar_top, inner, bar_height}, "none", "#333333", 1);
  y = bar_top + bar_height + 16;

  // The legend: every block with its size, three to a row.
  const double column = inner / 3;
  size_t k = 0;
  for (const SizeRow& b : r.blocks) {
    double lx = kMargin + column * static_cast<double>(k % 3), ly = y + 16 * static_cast<double>(k / 3);
    std::string label = cat(b.name, b.detail.empty() ? std::string() : cat(" (", b.detail, ")"));
    svg.open_box(label + "\n" + bytes_text(b.bytes) + format(" at 0x%08llX", static_cast<unsigned long long>(b.offset)));
    svg.rect({lx, ly - 10, 10, 10}, block_colour(b), "#333333", 0.5);
    std::string line = cat(label, format("  %llu", static_cast<unsigned long long>(b.bytes)),
                           percent_short(b.bytes, r.file_size));
    svg.text(lx + 14, ly, line, 11, "", column - 18);
    svg.close_box();
    ++k;
  }
  y += 16 * static_cast<double>((k + 2) / 3) + 14;

  // The treemap of the images.
  std::vector<Node> images = image_nodes(r);
  std::string caption = r.map_name.empty() ? "The images by symbol (debug records or exports; give --map for objects)"
                                           : "The images by object and symbol";
  svg.text(kMargin, y, caption, 12);
  y += 6;
  Rect area{kMargin, y, inner, kTreemapHeight};
  if (images.empty()) {
    svg.rect(area, "#f4f4f4", "#333333", 1);
    svg.text(kMargin + 8, y + 20, "no image bytes in the file", 12);
  } else {
    std::vector<double> sizes;
    for (const Node& n : images) sizes.push_back(static_cast<double>(n.bytes));
    std::vector<Rect> boxes = squarify(sizes, area);
    for (size_t i = 0; i < images.size(); ++i) draw(svg, images[i], boxes[i], 0);
  }
  y += kTreemapHeight + 18;

  if (!r.problems.empty()) {
    svg.text(kMargin, y, format("Problems (%zu):", r.problems.size()), 12, " fill=\"#b00000\"");
    for (size_t i = 0; i < r.problems.size() && i < kProblemLines; ++i) {
      y += 15;
      // The problems may hold names of the file as they are.
      svg.text(kMargin + 8, y, r.problems[i], 11, " fill=\"#b00000\"", inner - 8);
    }
    y += 12;
  }

  std::string out = format(
      "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
      "font-family=\"monospace\">\n",
      kWidth, y + kMargin, kWidth, y + kMargin);
  out += "<defs><pattern id=\"hatch\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\">"
         "<rect width=\"8\" height=\"8\" fill=\"#f6efe0\"/><path d=\"M0,8 L8,0\" stroke=\"#d8c8a0\" stroke-width=\"1\"/>"
         "</pattern></defs>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  out += svg.take();
  out += "</svg>\n";
  return out;
}

}  // namespace doriduz::krx
