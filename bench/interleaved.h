// The benchmark library set to take the repetitions of each path and of its
// baseline in random order, so that both meet whatever else the machine runs
// meanwhile (bench/ratios compares their medians). A flag given on the command
// line still decides.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

inline void initialize_interleaved(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static std::vector<char*> args;
  args.assign(argv, argv + argc);
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
}
