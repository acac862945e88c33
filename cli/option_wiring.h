// What the commands share in wiring their options to CLI11: values that go
// through our own parsers, and words chosen from a table.
#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <stdexcept>
#include <string>

#include "pgstore/store_url.h"
#include "reader/record_format.h"

namespace korvex::cli {

using FormatNames = std::map<std::string, reader::OutputFormat>;
// The formats a reading is written in: read, watch, serve and history.
inline const FormatNames kRecordFormats{
    {"text", reader::OutputFormat::Text}, {"csv", reader::OutputFormat::Csv}, {"json", reader::OutputFormat::Json}};

// An option whose value goes through one of our parsers, which say the range
// in words by throwing std::invalid_argument.
template <typename Parse>
CLI::Option *AddParsedOption(CLI::App &command, const std::string &name, Parse parse, const std::string &help) {
    return command.add_option_function<std::string>(
        name,
        [parse](const std::string &word) {
            try {
                parse(word);
            } catch (const std::invalid_argument &error) {
                throw CLI::ValidationError(error.what());
            }
        },
        help);
}

// The PostgreSQL store's password: a file, never the command line, where `ps` would show it.
inline CLI::Option *AddStorePasswordFile(CLI::App &command, std::string &file) {
    return command.add_option("--store-password-file", file,
                              "PostgreSQL password: the first line of FILE (never on the command line)")
        ->type_name("FILE")
        ->check(CLI::ExistingFile.description(""));
}

// A store that korvex writes itself or summarizes is a file: a PostgreSQL
// store is collect's to write, and history and serve read it.
inline constexpr std::string_view kPostgresStoreReaders =
    "a postgresql:// store is written by korvex collect and read by korvex history, store-info and serve";
inline const CLI::Validator kStoreFileOnly(
    [](const std::string &store) {
        if (!pgstore::IsPostgresUrl(store)) return std::string();
        return "takes a store file: " + std::string(kPostgresStoreReaders);
    },
    "");

// An option that takes one of the words of `names`, in any case, and sets
// `value` to what it names. `names` outlives the parse.
template <typename Value>
void AddChoice(CLI::App &command, const std::string &name, const std::map<std::string, Value> &names, Value &value,
               const std::string &help) {
    std::string typeName;
    for (const auto &entry : names) typeName += (typeName.empty() ? "" : "|") + entry.first;
    command
        .add_option_function<std::string>(
            name, [&names, &value](const std::string &word) { value = names.at(word); }, help)
        ->transform(CLI::IsMember(names, CLI::ignore_case).description(""))
        ->type_name(typeName);
}

}  // namespace korvex::cli
