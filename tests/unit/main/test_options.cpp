// The daemon's command line: accepted options, the usage text and its exits.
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
    return parse_options(static_cast<int>(words.size()), argv.data());
}

const char* const kUsageStart = "usage: zoghelper \\[-D<tokens>\\] \\[-f\\] \\[-L\\]";

TEST(OptionsDeathTest, AcceptedOptionsGoOn)
{
    // Parsed in a child that must come back from the parser: the usage text
    // would end it with status 0 instead of 42.
    for (const auto& words : std::vector<std::vector<std::string>>{
             {}, {"-I3"}, {"-I0"}, {"-fI2"}, {"-L"}, {"-fL"}, {"-Dagentx,domain:mpx"}, {"-I", "-L"}}) {
        EXPECT_EXIT(
            {
                parse(words);
                exit(42);
            },
            ::testing::ExitedWithCode(42), "")
            << (words.empty() ? "no options" : words[0]);
    }
    EXPECT_TRUE(parse({"-f"}).log_to_stderr);
    EXPECT_TRUE(parse({"-f", "-I2", "-S"}).check_server_only);
    EXPECT_FALSE(parse({"-I1", "-L"}).check_server_only);
}

TEST(OptionsDeathTest, RejectedOptionsPrintUsageAndExitZero)
{
    struct Case {
        std::vector<std::string> words;
        const char* stderr_text;
    };
    const Case cases[] = {
        {{"-I4"}, ""},
        {{"-I-1"}, ""},
        {{"-fI9"}, ""},
        {{"-O"}, "unknown option O"},
        {{"-A"}, "unknown option A"},
        {{"-x"}, "unknown option \\?"},
        {{"-D"}, "unknown option \\?"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(parse(c.words), ::testing::ExitedWithCode(0), c.stderr_text) << c.words[0];
    }
}

TEST(OptionsDeathTest, UsageTextGoesToStandardOutput)
{
    // The death test watches standard error: send standard output there.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            parse({"-I4"});
        },
        ::testing::ExitedWithCode(0),
        std::string(kUsageStart) + ".*\t-L\tDo not open a log file; print all messages to stderr.\n$");
}

}  // namespace
