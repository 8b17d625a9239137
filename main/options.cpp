#include "main/options.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kOptionString[] = "D:fLOIAS";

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

// -I takes its number from the rest of its own word ("-I3"), which the
// option string does not declare as an argument: read it there, then let
// the parser step over the remaining characters quietly.
long take_interval_argument(int argc, char* argv[], bool inside_word)
{
    const int word = optind;
    if (!inside_word || word >= argc)
        return 0;  // -I was the last letter of its word: no number given
    const char* letter = strchr(argv[word], 'I');
    if (letter == nullptr)
        return 0;
    const long interval = strtol(letter + 1, nullptr, 10);
    const int saved_opterr = opterr;
    opterr = 0;
    while (optind == word && getopt(argc, argv, kOptionString) != -1) {
    }
    opterr = saved_opterr;
    return interval;
}

[[noreturn]] void reject_option(int option)
{
    fprintf(stderr, "unknown option %c\n", option);
    show_usage();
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
    while ((option = getopt(argc, argv, kOptionString)) != -1) {
        const bool inside_word = optind == word_before;
        switch (option) {
        case 'D':
            debug_register_tokens(optarg);
            snmp_set_do_debugging(1);
            break;
        case 'f':
            options.log_to_stderr = true;
            snmp_enable_stderrlog();
            break;
        case 'L':
            break;
        case 'I': {
            const long interval = take_interval_argument(argc, argv, inside_word);
            if (interval < 0 || interval > kMaxPerformanceInterval)
                show_usage();
            break;
        }
        case 'S':
            options.check_server_only = true;
            return options;
        default:
            reject_option(option);
        }
        word_before = optind;
    }
    return options;
}
