// korvex built without the store (no SQLite where it was built): a store
// given to the server cannot be read.
#include "web/store_history.h"

namespace korvex::web {
namespace {

[[noreturn]] void NoStore() { throw std::runtime_error("this korvex was built without the store"); }

}  // namespace

std::string StoreHistoryJson(const StoreSource &, const HistoryParameters &) { NoStore(); }

std::string StoreChartJson(const StoreSource &, const ChartParameters &) { NoStore(); }

}  // namespace korvex::web
