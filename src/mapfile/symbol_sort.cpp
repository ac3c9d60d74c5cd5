// The two orders of the map's public symbol sections and the quicksort that
// puts the symbol list into them. The sort works on an array of the list's
// symbols and links the list again in its order; which of two equal keys
// comes first is decided by the partitioning below, so the map shows ties
// exactly as this procedure leaves them.
#include <utility>
#include <vector>

#include "mapfile/mapfile.h"

namespace doriduz {

namespace {

unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Byte comparison of two names as NUL-ended texts: a name that ends first
// compares as its terminating 0.
int compare_texts(const std::string& a, const std::string& b, bool fold_case) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t k = 0; k < n; ++k) {
    unsigned char x = static_cast<unsigned char>(a[k]), y = static_cast<unsigned char>(b[k]);
    if (fold_case) {
      x = lower(x);
      y = lower(y);
    }
    if (x != y) return x - y;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Sorts the n (at least 2) symbols of list[first..last]. Each round picks
// the middle one as pivot and partitions around it; of the two parts, the
// smaller is sorted by a recursive call and the larger by the next round,
// which keeps the recursion shallow. The parts occupy disjoint stretches and
// each sort moves symbols only within its own stretch, so the order in which
// the parts are sorted does not change the result. Symbols of equal rank end
// where this exchange order puts them: the map's order depends on it.
void sort_range(std::vector<Symbol*>& list, size_t first, size_t last, size_t n, SymbolCompare compare) {
  for (;;) {
    const Symbol& pivot = *list[first + n / 2];
    size_t i = first;
    size_t j = last;
    for (;;) {
      bool met = false;
      while (compare(*list[i], pivot) < 0) {
        if (++i == j) {
          met = true;
          break;
        }
      }
      if (met) break;
      while (compare(*list[j], pivot) > 0) {
        if (--j == i) {
          met = true;
          break;
        }
      }
      if (met) break;
      std::swap(list[i], list[j]);
      if (++i == j) break;
    }

    // i splits the range: [first, i) and [i, last]. i is never first (the
    // pivot stops j at position 1 or later before any exchange), so both
    // parts hold at least one symbol.
    size_t left_count = i - first;
    size_t right_count = n - left_count;
    if (left_count == 0) return;  // only an inconsistent order could get here
    bool sort_left = left_count >= 2;
    bool sort_right = right_count >= 2;
    if (sort_left && sort_right) {
      if (left_count <= right_count) {
        sort_range(list, first, i - 1, left_count, compare);
        first = i;
        n = right_count;
      } else {
        sort_range(list, i, last, right_count, compare);
        last = i - 1;
        n = left_count;
      }
    } else if (sort_left) {
      last = i - 1;
      n = left_count;
    } else if (sort_right) {
      first = i;
      n = right_count;
    } else {
      return;
    }
  }
}

}  // namespace

int compare_by_name(const Symbol& a, const Symbol& b) {
  int r = compare_texts(a.name, b.name, true);
  return r != 0 ? r : compare_texts(a.name, b.name, false);
}

int compare_by_address(const Symbol& a, const Symbol& b) {
  if (a.frame_kind != b.frame_kind) return static_cast<int>(a.frame_kind) - static_cast<int>(b.frame_kind);
  if (a.value > b.value) return 1;
  if (a.value < b.value) return -1;
  return 0;
}

void sort_symbol_list(Symbol*& head, Symbol*& tail, SymbolCompare compare) {
  if (!head || head == tail) return;
  // The list is sorted as an array of its symbols, then linked again in the
  // array's order.
  std::vector<Symbol*> list;
  for (Symbol* s = head; s; s = s->next) list.push_back(s);
  sort_range(list, 0, list.size() - 1, list.size(), compare);
  for (size_t k = 0; k + 1 < list.size(); ++k) list[k]->next = list[k + 1];
  head = list.front();
  tail = list.back();
  tail->next = nullptr;
}

}  // namespace doriduz
