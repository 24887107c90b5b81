// SPDX-License-Identifier: BSD-2-Clause
// Writes des_sbox_circuits.h: each DES S-box as a network of AND, OR, XOR, AND-NOT and NOT gates,
// for the bitsliced cipher. Not part of the build; run by hand when the search changes:
//   g++ -O2 -std=c++20 -o /tmp/gen des_sbox_circuits.cpp && /tmp/gen > ../des_sbox_circuits.h
//
// The search follows Kwan's method ("Reducing the Gate Count of Bitslice DES", 2000): an output
// is taken from a gate already built, or one gate over two built ones; failing that, it is split
// on an input bit s as f = g0 ^ (g1 & s), or f = (g0 & ~s) | (g1 & s), with g0 and g1 solved
// recursively on the two halves, keeping the cheapest choice of s. Every network is checked
// against the S-box's truth table before it is written.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr std::uint8_t kSBox[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

enum Op { kInput, kAnd, kOr, kXor, kAndNot, kNot };  // kAndNot(a, b) = ~a & b

struct Gate {
  Op op;
  int a;
  int b;
  std::uint64_t table;
};

using Net = std::vector<Gate>;

// Truth table of input bit v (0 = the group's first, most significant bit) over the 64 groups.
std::uint64_t InputTable(int v) {
  std::uint64_t t = 0;
  for (int x = 0; x < 64; ++x)
    if ((x >> (5 - v)) & 1) t |= std::uint64_t{1} << x;
  return t;
}

std::uint64_t OutputTable(int box, int bit) {
  std::uint64_t t = 0;
  for (int x = 0; x < 64; ++x) {
    const int row = ((x >> 4) & 2) | (x & 1);
    const int column = (x >> 1) & 0xF;
    if ((kSBox[box][row][column] >> (3 - bit)) & 1) t |= std::uint64_t{1} << x;
  }
  return t;
}

std::uint64_t Eval(Op op, std::uint64_t a, std::uint64_t b) {
  switch (op) {
    case kAnd: return a & b;
    case kOr: return a | b;
    case kXor: return a ^ b;
    case kAndNot: return ~a & b;
    case kNot: return ~a;
    default: return 0;
  }
}

int Add(Net& net, Op op, int a, int b) {
  const std::uint64_t t = Eval(op, net[a].table, op == kNot ? 0 : net[b].table);
  for (int i = 0; i < static_cast<int>(net.size()); ++i)
    if (net[i].table == t) return i;
  net.push_back({op, a, b, t});
  return static_cast<int>(net.size()) - 1;
}

bool Matches(std::uint64_t have, std::uint64_t want, std::uint64_t mask) {
  return ((have ^ want) & mask) == 0;
}

int gFullSearchDepth = 2;  // levels at which every free input bit is tried

int Solve(Net& net, std::uint64_t target, std::uint64_t mask, unsigned used, int depth);

// One gate or none: an existing gate, its complement, or one operation on two existing gates.
int Direct(Net& net, std::uint64_t target, std::uint64_t mask) {
  const int n = static_cast<int>(net.size());
  for (int i = 0; i < n; ++i)
    if (Matches(net[i].table, target, mask)) return i;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == j) continue;
      const std::uint64_t a = net[i].table, b = net[j].table;
      if (i < j) {
        if (Matches(a & b, target, mask)) return Add(net, kAnd, i, j);
        if (Matches(a | b, target, mask)) return Add(net, kOr, i, j);
        if (Matches(a ^ b, target, mask)) return Add(net, kXor, i, j);
      }
      if (Matches(~a & b, target, mask)) return Add(net, kAndNot, i, j);
    }
  for (int i = 0; i < n; ++i)
    if (Matches(~net[i].table, target, mask)) return Add(net, kNot, i, 0);
  return -1;
}

int Solve(Net& net, std::uint64_t target, std::uint64_t mask, unsigned used, int depth) {
  const int direct = Direct(net, target, mask);
  if (direct >= 0) return direct;
  Net best;
  int bestGate = -1;
  for (int v = 0; v < 6; ++v) {
    if (used & (1u << v)) continue;
    const std::uint64_t s = InputTable(v);
    for (int form = 0; form < 2; ++form) {
      Net trial = net;
      int g;
      if (form == 0) {
        const int g0 = Solve(trial, target, mask & ~s, used | 1u << v, depth + 1);
        const int g1 = Solve(trial, target ^ trial[g0].table, mask & s, used | 1u << v, depth + 1);
        g = Add(trial, kXor, g0, Add(trial, kAnd, g1, v));
      } else {
        const int g0 = Solve(trial, target, mask & ~s, used | 1u << v, depth + 1);
        const int g1 = Solve(trial, target, mask & s, used | 1u << v, depth + 1);
        g = Add(trial, kOr, Add(trial, kAndNot, v, g0), Add(trial, kAnd, g1, v));
      }
      if (bestGate < 0 || trial.size() < best.size()) {
        best = std::move(trial);
        bestGate = g;
      }
    }
    if (depth >= gFullSearchDepth) break;  // deeper, the first free bit is good enough
  }
  net = std::move(best);
  return bestGate;
}

Net Inputs() {
  Net net;
  for (int v = 0; v < 6; ++v) net.push_back({kInput, v, 0, InputTable(v)});
  return net;
}

// Keeps only the gates the outputs need.
std::vector<bool> Live(const Net& net, const std::array<int, 4>& outputs) {
  std::vector<bool> live(net.size(), false);
  for (int o : outputs) live[o] = true;
  for (int i = static_cast<int>(net.size()) - 1; i >= 6; --i) {
    if (!live[i]) continue;
    live[net[i].a] = true;
    if (net[i].op != kNot) live[net[i].b] = true;
  }
  return live;
}

struct Circuit {
  Net net;
  std::array<int, 4> outputs;
  int gates;
};

Circuit Build(int box, const std::array<int, 4>& order) {
  Circuit c{Inputs(), {}, 0};
  for (int bit : order) c.outputs[bit] = Solve(c.net, OutputTable(box, bit), ~0ull, 0, 0);
  const auto live = Live(c.net, c.outputs);
  c.gates = static_cast<int>(std::count(live.begin() + 6, live.end(), true));
  return c;
}

std::string Name(int g) {
  if (g < 6) return "a" + std::to_string(g + 1);
  return "t" + std::to_string(g);
}

void Print(int box, const Circuit& c) {
  std::printf("\n// S%d: %d gates.\n", box + 1, c.gates);
  std::printf(
      "[[gnu::always_inline]] inline void SBox%d(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& "
      "o2,\n"
      "                                      V& o3, V& o4) {\n",
      box + 1);
  const auto live = Live(c.net, c.outputs);
  for (int i = 6; i < static_cast<int>(c.net.size()); ++i) {
    if (!live[i]) continue;
    const Gate& g = c.net[i];
    const std::string a = Name(g.a), b = Name(g.b);
    std::string e;
    switch (g.op) {
      case kAnd: e = a + " & " + b; break;
      case kOr: e = a + " | " + b; break;
      case kXor: e = a + " ^ " + b; break;
      case kAndNot: e = "AndNot(" + a + ", " + b + ")"; break;
      case kNot: e = "~" + a; break;
      default: break;
    }
    std::printf("  const V t%d = %s;\n", i, e.c_str());
  }
  for (int bit = 0; bit < 4; ++bit)
    std::printf("  o%d ^= %s;\n", bit + 1, Name(c.outputs[bit]).c_str());
  std::printf("}\n");
}

bool Check(int box, const Circuit& c) {
  for (int bit = 0; bit < 4; ++bit)
    if (c.net[c.outputs[bit]].table != OutputTable(box, bit)) return false;
  return true;
}

}  // namespace

int main() {
  std::printf("// Generated by gen/des_sbox_circuits.cpp; do not edit.\n");
  std::printf(
      "// The DES S-boxes as gate networks: inputs a1..a6 are the 6-bit group, first bit first;\n");
  std::printf("// outputs o1..o4 (first bit first) are XORed into their targets.\n");
  std::printf("// V (the word type) and AndNot(a, b) = ~a & b come from des_bitslice.h.\n");
  std::printf("#pragma once\n\nnamespace tavro::des {\n");
  int total = 0;
  for (int box = 0; box < 8; ++box) {
    std::array<int, 4> order{0, 1, 2, 3};
    Circuit best{};
    best.gates = 1 << 30;
    for (gFullSearchDepth = 2; gFullSearchDepth <= 4; ++gFullSearchDepth) do {
        Circuit c = Build(box, order);
        if (!Check(box, c)) {
          std::fprintf(stderr, "S%d: network does not match\n", box + 1);
          return 1;
        }
        if (c.gates < best.gates) best = c;
      } while (std::next_permutation(order.begin(), order.end()));
    std::fprintf(stderr, "S%d: %d gates\n", box + 1, best.gates);
    total += best.gates;
    Print(box, best);
  }
  std::printf("\n}  // namespace tavro::des\n");
  std::fprintf(stderr, "total %d\n", total);
  return 0;
}
