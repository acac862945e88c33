// Chart points of a store, asked for off the UI thread so that a slow query
// never freezes the window. Only the newest request counts: one still
// waiting is replaced by a newer one, and the answer to one overtaken while
// it ran is dropped.
#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "store/chart_points.h"

namespace korvex::monitor {

class HistoryQueries : public QObject {
    Q_OBJECT
public:
    // The store is opened for reading on the query thread, at the first request.
    explicit HistoryQueries(std::filesystem::path store, QObject *parent = nullptr);
    ~HistoryQueries() override;

    void Request(const store::ChartRequest &request);

signals:
    // On the thread this object lives in; `points` answers `request`.
    void Answered(std::shared_ptr<const store::ChartPoints> points, store::ChartRequest request);
    void Failed(QString message);

private:
    void Run();
    void Deliver(std::uint64_t generation, std::shared_ptr<const store::ChartPoints> points,
                 const store::ChartRequest &request);

    std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<store::ChartRequest> pending_;
    std::uint64_t generation_ = 0;  // of the newest request
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace korvex::monitor
