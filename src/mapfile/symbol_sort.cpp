// The two orders of the map's public symbol sections and the quicksort that
// puts the symbol list into them. The sort relinks the list's own nodes (no
// array, no allocation); which of two equal keys comes first is decided by
// the partitioning below, so the map shows ties exactly as this procedure
// leaves them.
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

// Exchanges the places of nodes a and b, a standing before b.
void exchange(Symbol*& head, Symbol*& tail, Symbol* a, Symbol* b) {
  Symbol* before_a = a->prev;
  Symbol* after_b = b->next;
  if (a->next == b) {
    b->prev = before_a;
    b->next = a;
    a->prev = b;
    a->next = after_b;
  } else {
    Symbol* after_a = a->next;
    Symbol* before_b = b->prev;
    a->prev = before_b;
    a->next = after_b;
    b->prev = before_a;
    b->next = after_a;
    after_a->prev = b;
    before_b->next = a;
  }
  if (before_a) before_a->next = b; else head = b;
  if (after_b) after_b->prev = a; else tail = a;
}

// Sorts the n (at least 2) nodes from first to last. Each round picks the
// middle node as pivot and partitions around it; of the two parts, the
// smaller is sorted by a recursive call and the larger by the next round,
// which keeps the recursion shallow. The parts occupy disjoint stretches of
// the list and each sort moves nodes only within its own stretch, so the
// order in which the parts are sorted does not change the result.
void sort_range(Symbol*& head, Symbol*& tail, Symbol* first, Symbol* last, size_t n, SymbolCompare compare) {
  for (;;) {
    // Pivot: p steps forward and q backward in turn until they meet, which
    // is the node at position n / 2.
    Symbol* p = first;
    Symbol* q = last;
    while (p != q) {
      p = p->next;
      if (p == q) break;
      q = q->prev;
    }
    const Symbol& pivot = *p;

    Symbol* i = first;
    Symbol* j = last;
    size_t i_position = 0;
    for (;;) {
      bool met = false;
      while (compare(*i, pivot) < 0) {
        i = i->next;
        ++i_position;
        if (i == j) {
          met = true;
          break;
        }
      }
      if (met) break;
      while (compare(*j, pivot) > 0) {
        j = j->prev;
        if (j == i) {
          met = true;
          break;
        }
      }
      if (met) break;
      exchange(head, tail, i, j);
      if (i == first) first = j;
      if (j == last) last = i;
      // Node j now stands where i stood, node i where j stood.
      Symbol* old_i = i;
      i = j->next;
      ++i_position;
      j = old_i;
      if (i == j) break;
    }

    // m = i splits the range: [first, m) and [m, last]. m is never first
    // (the pivot stops j at position 1 or later before any exchange), so
    // both parts hold at least one node.
    Symbol* m = i;
    Symbol* left_last = m->prev;
    size_t left_count = i_position;
    size_t right_count = n - i_position;
    if (left_count == 0) return;  // only an inconsistent order could get here
    bool sort_left = left_count >= 2;
    bool sort_right = right_count >= 2;
    if (sort_left && sort_right) {
      if (left_count <= right_count) {
        sort_range(head, tail, first, left_last, left_count, compare);
        first = m;
        n = right_count;
      } else {
        sort_range(head, tail, m, last, right_count, compare);
        last = left_last;
        n = left_count;
      }
    } else if (sort_left) {
      last = left_last;
      n = left_count;
    } else if (sort_right) {
      first = m;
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
  size_t n = 0;
  for (const Symbol* s = head; s; s = s->next) ++n;
  sort_range(head, tail, head, tail, n, compare);
}

}  // namespace doriduz
