// The daemon's command line: what each command line ends with, the usage
// text and the version, and their exits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "main/options.h"

namespace {

AgentOptions parse(std::vector<std::string> words)
{
    words.insert(words.begin(), "zoghelper");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    optind = 0;  // the parser starts afresh for every command line
    opterr = 0;  // its own complaints are the integration tests' business
    return parse_options(static_cast<int>(words.size()), argv.data());
}

const char* const kUsageStart = "usage: zoghelper \\[-D<tokens>\\] \\[-f\\] \\[-L\\]";

TEST(Options, EachCommandLineEndsAsItsFirstStoppingOptionSays)
{
    using End = CommandLineEnd;
    struct Case {
        std::vector<std::string> words;
        End end;
        int unknown_option;
    };
    const Case cases[] = {
        {{}, End::Complete, 0},
        {{"-I3"}, End::Complete, 0},
        {{"-I0", "-L"}, End::Complete, 0},
        {{"-fI2"}, End::Complete, 0},
        {{"-fL"}, End::Complete, 0},
        {{"-Dagentx,domain:mpx"}, End::Complete, 0},
        // -I needs a whole number from 0 to 3 in its own word.
        {{"-I4"}, End::Usage, 0},
        {{"-I-1"}, End::Usage, 0},
        {{"-fI9"}, End::Usage, 0},
        {{"-I"}, End::Usage, 0},
        {{"-I", "3"}, End::Usage, 0},
        {{"-Ifoo"}, End::Usage, 0},
        {{"-I3x"}, End::Usage, 0},
        {{"-h"}, End::Help, 0},
        {{"--help"}, End::Help, 0},
        {{"-f", "--version"}, End::Version, 0},
        {{"-S"}, End::CheckServer, 0},
        {{"-f", "-I2", "-S"}, End::CheckServer, 0},
        // In command-line order: the first stopping option wins.
        {{"-S", "-I9"}, End::CheckServer, 0},
        {{"-I9", "-S"}, End::Usage, 0},
        {{"-x", "--help"}, End::UnknownOption, '?'},
        {{"-O"}, End::UnknownOption, 'O'},
        {{"-A"}, End::UnknownOption, 'A'},
        {{"-x"}, End::UnknownOption, '?'},
        {{"-D"}, End::UnknownOption, '?'},
        {{"--frobnicate"}, End::UnknownOption, '?'},
    };
    for (const Case& c : cases) {
        const std::string shown = c.words.empty() ? "(none)" : c.words[0];
        const AgentOptions options = parse(c.words);
        EXPECT_EQ(options.end, c.end) << shown;
        EXPECT_EQ(options.unknown_option, c.unknown_option) << shown;
    }
}

TEST(Options, DebugTokensAndStderrLoggingAreKeptForLater)
{
    const AgentOptions options = parse({"-Dagentx", "-f", "-Dmpx,tdomain", "-S"});
    EXPECT_TRUE(options.log_to_stderr);
    EXPECT_EQ(options.debug_tokens, (std::vector<std::string>{"agentx", "mpx,tdomain"}));
    EXPECT_TRUE(options.check_server_only());
    EXPECT_FALSE(parse({"-I1", "-L"}).log_to_stderr);
}

TEST(OptionsDeathTest, AcceptedOptionsTakeEffectAndGoOn)
{
    for (const auto& words : std::vector<std::vector<std::string>>{
             {}, {"-fI3"}, {"-Dagentx"}, {"-S"}}) {
        EXPECT_EXIT(
            {
                const AgentOptions options = parse(words);
                answer_help_or_version(options);
                apply_options(options);
                exit(42);
            },
            ::testing::ExitedWithCode(42), "")
            << (words.empty() ? "no options" : words[0]);
    }
}

TEST(OptionsDeathTest, RefusedOptionsPrintUsageAndExitZero)
{
    struct Case {
        std::vector<std::string> words;
        const char* stderr_text;
    };
    const Case cases[] = {
        {{"-I4"}, ""},
        {{"-Ifoo"}, ""},
        {{"-O"}, "unknown option O"},
        {{"-x"}, "unknown option \\?"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(apply_options(parse(c.words)), ::testing::ExitedWithCode(0), c.stderr_text)
            << c.words[0];
}

// The death tests watch standard error: standard output is sent there.
TEST(OptionsDeathTest, UsageTextAndVersionGoToStandardOutput)
{
    const std::string usage = std::string(kUsageStart) +
                              ".*\t-L\tDo not open a log file; print all messages to stderr.\n$";
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            apply_options(parse({"-I4"}));
        },
        ::testing::ExitedWithCode(0), usage);
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            answer_help_or_version(parse({"--help"}));
        },
        ::testing::ExitedWithCode(0), usage);
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            answer_help_or_version(parse({"--version"}));
        },
        ::testing::ExitedWithCode(0),
        "^zoghelper " ZOG_AGENT_VERSION "\nnet-snmp [0-9]+\\.[0-9.]+[^\n]*\n$");
}

}  // namespace
