// Host roots with large outputs for the loader benchmarks: a ps of many
// worlds, a df of many file systems, a bulletin directory of many files
// and a module list. One root per input scale, made once and kept for the
// run; the host's commands print their fixture files with cat.
#pragma once

#include <string>

struct BenchInput {
    int ps_worlds;
    int df_lines;
    int bulletin_files;
    int modules;
};

// The sizes at scale 1; scale N multiplies each by N.
inline constexpr BenchInput kBaseInput = {20000, 2000, 1000, 200};

// Points ZOG_HOST_ROOT at the root of this scale (made on first use).
void use_bench_host(int scale);

// Removes every root made by this run.
void remove_bench_hosts();
