// Each host table loader against large host outputs, beside the bare read
// of the same text through the same line reader. The summary at the end
// gives every loader's time as a multiple of its bare read at 1x and 10x
// input, and how its time grew from 1x to 10x (10 means linear); with
// --benchmark_repetitions it uses the medians.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "common/listing_snapshots.h"
#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "host/command.h"
#include "host/host_root.h"
#include "tvxHost/libtvxhost/filesys.h"
#include "tvxHost/libtvxhost/sw_installed.h"
#include "tvxHost/libtvxhost/sw_installed_rows.h"
#include "tvxHost/libtvxhost/swrun.h"

namespace {

constexpr int kScales[] = {1, 10};

// ---- bare reads -------------------------------------------------------------

size_t read_lines(LineReader reader)
{
    size_t lines = 0;
    while (reader.next())
        ++lines;
    return lines;
}

size_t read_command(const char* command, size_t line_max)
{
    return read_lines(LineReader::command(command, line_max));
}

size_t read_bulletin_files()
{
    struct dirent** names = nullptr;
    const int entries = scandir(host_path(kBulletinDirectory).c_str(), &names,
                                [](const struct dirent* e) { return e->d_name[0] != '.' ? 1 : 0; },
                                alphasort);
    size_t lines = 0;
    for (int i = 0; i < entries; ++i) {
        lines += read_lines(
            LineReader::file(std::string(kBulletinDirectory) + names[i]->d_name, 4096));
        free(names[i]);
    }
    free(names);
    return lines;
}

// Minor page faults of the process so far: a load that refills its rows
// from freshly mapped memory shows here, where instruction counts miss it.
long minor_faults()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// ---- loaders ------------------------------------------------------------------

struct Loader {
    const char* name;
    int (*load)(netsnmp_container*);
    size_t (*bare_read)();
};

int load_filesys(netsnmp_container* container)
{
    return netsnmp_arch_filesys_table_container_load(container);
}

const Loader kLoaders[] = {
    {"hrSWRun", netsnmp_arch_hrSWRun_container_load, [] { return read_command("ps -cCu", 1024); }},
    {"swrun", netsnmp_arch_swrun_container_load, [] { return read_command("ps -cCu", 1024); }},
    {"filesys", load_filesys, [] { return read_command("df", 3072); }},
    {"hrSWInst", hrSWInst, read_bulletin_files},
    {"tvxHoSwVerTbl", tvxHoSwVerTbl,
     [] { return read_bulletin_files() + read_command("localcli system module list", 1024); }},
};

void BM_bare_read(benchmark::State& state, const Loader* loader)
{
    use_bench_host(static_cast<int>(state.range(0)));
    size_t lines = 0;
    for (auto _ : state)
        lines = loader->bare_read();
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["lines_per_second"] = benchmark::Counter(
        static_cast<double>(lines) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_load(benchmark::State& state, const Loader* loader)
{
    use_bench_host(static_cast<int>(state.range(0)));
    netsnmp_container* container =
        create_table_container("bench:table_container", "bench container");
    size_t rows = 0;
    long faults = 0;
    for (auto _ : state) {
        const long faults_before = minor_faults();
        loader->load(container);
        state.PauseTiming();
        faults += minor_faults() - faults_before;
        rows = CONTAINER_SIZE(container);
        empty_table_container(container);
        forget_listing_snapshots();  // each load takes its listing, as after a cache expiry
        state.ResumeTiming();
    }
    CONTAINER_FREE(container);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["faults_per_load"] =
        benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
    state.counters["rows_per_second"] = benchmark::Counter(
        static_cast<double>(rows) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

// The container's share of a ps load: the rows of one load, made beforehand
// in index order, inserted into a table container. Each insert's binary
// search reads the index at the start of about log2(rows) earlier rows, so
// its time follows the row size once the rows outgrow the caches.
template <class Entry>
void BM_insert_rows(benchmark::State& state)
{
    const auto rows = static_cast<size_t>(kBaseInput.ps_worlds * state.range(0));
    netsnmp_container* container =
        create_table_container("bench:table_container", "bench container");
    std::vector<Entry*> entries(rows);
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < rows; ++i) {
            entries[i] = allocate_row_entry<Entry>();
            set_row_index(entries[i]->row, {static_cast<oid>(2100000 + i)});
        }
        state.ResumeTiming();
        for (Entry* entry : entries)
            insert_row_entry(container, entry);
        state.PauseTiming();
        empty_table_container(container);
        state.ResumeTiming();
    }
    CONTAINER_FREE(container);
    state.counters["row_bytes"] = static_cast<double>(sizeof(Entry));
}

// Keeps each run's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            // With repetitions the median stands for the benchmark.
            const std::string key = run.run_name.function_name + "/" + run.run_name.args;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && !from_median_.count(key)))
                milliseconds_[key] = run.GetAdjustedRealTime();
            if (median)
                from_median_.insert(key);
        }
    }

    void PrintSummary() const
    {
        printf("\n%-14s %10s %10s %8s %10s %10s %8s %8s\n", "loader", "read 1x", "load 1x",
               "ratio", "read 10x", "load 10x", "ratio", "growth");
        bool within_target = true;
        for (const Loader& loader : kLoaders) {
            const double read1 = time_of("bare_read", loader, 1);
            const double load1 = time_of("load", loader, 1);
            const double read10 = time_of("bare_read", loader, 10);
            const double load10 = time_of("load", loader, 10);
            const double ratio1 = load1 / read1, ratio10 = load10 / read10;
            const double growth = load10 / load1;
            printf("%-14s %8.2fms %8.2fms %7.2fx %8.2fms %8.2fms %7.2fx %7.2fx\n", loader.name,
                   read1, load1, ratio1, read10, load10, ratio10, growth);
            within_target = within_target && ratio1 <= 3.0 && ratio10 <= 3.0;
        }
        printf("\ntarget: load at most 3x the bare read at both sizes (%s); "
               "growth 10x input -> about 10x time is linear\n",
               within_target ? "met" : "NOT MET");
    }

private:
    double time_of(const char* kind, const Loader& loader, int scale) const
    {
        const auto found = milliseconds_.find(std::string(kind) + "/" + loader.name + "/" +
                                              std::to_string(scale));
        return found == milliseconds_.end() ? 0.0 : found->second;
    }

    std::map<std::string, double> milliseconds_;
    std::set<std::string> from_median_;
};

}  // namespace

int main(int argc, char** argv)
{
    netsnmp_container_init_list();
    init_sw_installed_table();
    for (const Loader& loader : kLoaders) {
        for (const char* kind : {"bare_read", "load"}) {
            auto* benchmark = benchmark::RegisterBenchmark(
                (std::string(kind) + "/" + loader.name).c_str(),
                kind[0] == 'b' ? BM_bare_read : BM_load, &loader);
            for (int scale : kScales)
                benchmark->Arg(scale);
            benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
    for (auto* benchmark : {benchmark::RegisterBenchmark("insert_rows/hrSWRun",
                                                         BM_insert_rows<HrSWRunEntry>),
                            benchmark::RegisterBenchmark("insert_rows/swrun",
                                                         BM_insert_rows<SwRunningEntry>)}) {
        for (int scale : kScales)
            benchmark->Arg(scale);
        benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    free_sw_installed_table();
    remove_bench_hosts();
    benchmark::Shutdown();
    return 0;
}
