/*
 * Checks that Output appends to a file without repeating the CSV header, and that failures to open
 * or write arrive as OutputError with the system's message.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "reader/output_file.h"

using namespace korvex::reader;
namespace fs = std::filesystem;

namespace {

TEST(OutputFile, AppendsWithTheCsvHeaderOnlyOnce) {
    // The process id keeps test processes running side by side out of each other's file.
    const fs::path file = fs::temp_directory_path() / ("korvex-output-" + std::to_string(getpid()) + ".csv");
    for (int run = 0; run < 2; ++run) {
        Output output = Output::AppendingTo(file.string());
        output.WriteHeader(OutputFormat::Csv);
        output.Write("a row\n");
        output.Close();
    }
    std::stringstream content;
    content << std::ifstream(file).rdbuf();
    EXPECT_EQ(content.str(), std::string(kCsvHeader) + "a row\na row\n");
    fs::remove(file);
}

TEST(OutputFile, FailuresThrowTheSystemsReasonAndStay) {
    try {
        Output::AppendingTo("/korvex-no-such-dir/out.csv");
        ADD_FAILURE() << "opened";
    } catch (const OutputError &error) {
        EXPECT_STREQ(error.what(), "/korvex-no-such-dir/out.csv: No such file or directory");
    }
    // /dev/full opens normally but fails writes with ENOSPC, so the error comes from Write and not
    // from opening.
    Output full = Output::AppendingTo("/dev/full");
    try {
        full.Write("x\n");
        ADD_FAILURE() << "written";
    } catch (const OutputError &error) {
        EXPECT_STREQ(error.what(), "No space left on device");
    }
    // The first failure sticks: a later Write or Close throws as well, so Close cannot pass for
    // success after lost output.
    EXPECT_THROW(full.Write("more\n"), OutputError);
    EXPECT_THROW(full.Close(), OutputError);
}

}  // namespace
