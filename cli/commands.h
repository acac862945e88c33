// The commands of korvex, one file each. Each returns the exit status; a
// failed write to the output throws reader::OutputError, a broker that
// refuses korvex std::runtime_error (command_line.cpp reports both).
#pragma once

#include <string>

#include "cli/options.h"

namespace korvex::cli {

int RunReads(const ReadOptions &options, const std::string &decimalSeparator);  // read, watch
// serve --store without ports: shows a store that another program writes.
int RunStoreServe(const ReadOptions &options);
int RunFind(const FindOptions &options);
int RunWake(const std::string &port);
int RunTxRx(const TxRxOptions &options);
int RunPorts(reader::OutputFormat format);
int RunVersion();
int RunCheckSite(const std::string &path);

}  // namespace korvex::cli
