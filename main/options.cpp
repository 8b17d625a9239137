#include "main/options.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kOptionString[] = "D:fLOIASh";
constexpr int kVersionOption = 0x100;  // --version has no letter
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
};

constexpr char kUsageText[] =
    "usage: zoghelper [-D<tokens>] [-f] [-L]\n"
    "\t-f      Do not fork() from the calling shell.\n"
    "\t-DTOKEN[,TOKEN,...]\n"
    "\t\tTurn on debugging output for the given TOKEN(s).\n"
    "\t\tWithout any tokens specified, it defaults to printing\n"
    "\t\tall the tokens (which is equivalent to the keyword 'ALL').\n"
    "\t\tYou might want to try ALL for extremely verbose output.\n"
    "\t\tNote: You can't put a space between the -D and the TOKENs.\n"
    "\t-I<interval>\n"
    "\t\tThe <interval> parameter indicates how often performance data\n"
    "\t\twill be logged to Rudor Ivu:\n"
    "\t\t\t0 = do not log any performance counters (default)\n"
    "\t\t\t1 = log performance counters every minute\n"
    "\t\t\t2 = log performance counters every 10 minutes\n"
    "\t\t\t3 = log performance counters every hour\n"
    "\t-L\tDo not open a log file; print all messages to stderr.";

constexpr long kMaxPerformanceInterval = 3;

int next_option(int argc, char* argv[])
{
    return getopt_long(argc, argv, kOptionString, kLongOptions, nullptr);
}

// -I takes its number from the rest of its own word ("-I3"), which the
// option string does not declare as an argument: read it there, then let
// the parser step over the remaining characters quietly. Nothing after the
// letter, or anything but a decimal number, is no interval.
bool take_interval_argument(int argc, char* argv[], bool inside_word)
{
    const int word = optind;
    if (!inside_word || word >= argc)
        return false;  // -I was the last letter of its word: no number given
    const char* letter = strchr(argv[word], 'I');
    if (letter == nullptr)
        return false;
    char* end = nullptr;
    const long interval = strtol(letter + 1, &end, 10);
    const bool whole_number = end != letter + 1 && *end == '\0';
    const int saved_opterr = opterr;
    opterr = 0;
    while (optind == word && next_option(argc, argv) != -1) {
    }
    opterr = saved_opterr;
    return whole_number && interval >= 0 && interval <= kMaxPerformanceInterval;
}

}  // namespace

void show_usage()
{
    printf("%s\n", kUsageText);
    fflush(stdout);
    exit(0);
}

AgentOptions parse_options(int argc, char* argv[])
{
    AgentOptions options;
    int option;
    // optind 0 asks the parser to start afresh; it then begins at word 1.
    int word_before = optind == 0 ? 1 : optind;
    while (options.end == CommandLineEnd::Complete &&
           (option = next_option(argc, argv)) != -1) {
        const bool inside_word = optind == word_before;
        switch (option) {
        case 'D':
            options.debug_tokens.emplace_back(optarg);
            break;
        case 'f':
            options.log_to_stderr = true;
            break;
        case 'L':
            break;
        case 'I':
            if (!take_interval_argument(argc, argv, inside_word))
                options.end = CommandLineEnd::Usage;
            break;
        case 'S':
            options.end = CommandLineEnd::CheckServer;
            break;
        case 'h':
            options.end = CommandLineEnd::Help;
            break;
        case kVersionOption:
            options.end = CommandLineEnd::Version;
            break;
        default:
            options.end = CommandLineEnd::UnknownOption;
            options.unknown_option = option;
        }
        word_before = optind;
    }
    return options;
}

void answer_help_or_version(const AgentOptions& options)
{
    if (options.end == CommandLineEnd::Help)
        show_usage();
    if (options.end == CommandLineEnd::Version) {
        printf("zoghelper %s\nnet-snmp %s\n", ZOG_AGENT_VERSION, netsnmp_get_version());
        fflush(stdout);
        exit(0);
    }
}

void apply_options(const AgentOptions& options)
{
    for (const std::string& tokens : options.debug_tokens) {
        debug_register_tokens(tokens.c_str());
        snmp_set_do_debugging(1);
    }
    if (options.log_to_stderr)
        snmp_enable_stderrlog();
    if (options.end == CommandLineEnd::UnknownOption) {
        fprintf(stderr, "unknown option %c\n", options.unknown_option);
        show_usage();
    }
    if (options.end == CommandLineEnd::Usage)
        show_usage();
}
