/*
 * Runs chart queries one at a time on a thread of its own. Request leaves the newest query in
 * pending_ and counts it in generation_; Run takes it out and has Deliver post the answer to this
 * object's thread, where it is emitted only if generation_ has not moved on. pending_, generation_
 * and stopping_ are shared by both threads and used under mutex_.
 */
#include "monitor/history_queries.h"

#include <QMetaObject>
#include <QPointer>

namespace korvex::monitor {

// thread_ is the last member, so Run starts only once the mutex, the flags and the path it uses
// are built.
HistoryQueries::HistoryQueries(std::filesystem::path store, QObject *parent)
    : QObject(parent), file_(std::move(store)), thread_([this] { Run(); }) {}

// Waits for a query already running; one still pending is dropped, as Run looks at stopping_
// first.
HistoryQueries::~HistoryQueries() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void HistoryQueries::Request(const store::ChartRequest &request) {
    {
        std::lock_guard lock(mutex_);
        pending_ = request;
        ++generation_;
    }
    wake_.notify_one();
}

void HistoryQueries::Run() {
    std::unique_ptr<store::Store> store;
    for (;;) {
        store::ChartRequest request;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || pending_; });
            if (stopping_) return;
            request = *pending_;
            pending_.reset();
            generation = generation_;
        }
        try {
            // Stays open for later requests; after a failed opening it is still null, so that the
            // next request tries again.
            if (!store) store = std::make_unique<store::Store>(file_, store::Store::Mode::Read);
            Deliver(generation, std::make_shared<const store::ChartPoints>(store::FindChartPoints(*store, request)),
                    request);
        } catch (const std::exception &error) {
            const QString message = QString::fromStdString(error.what());
            QMetaObject::invokeMethod(this, [this, message] { emit Failed(message); }, Qt::QueuedConnection);
        }
    }
}

// Queued to this object's thread, where the generation is checked again: a
// request made meanwhile overtakes the answer.
void HistoryQueries::Deliver(std::uint64_t generation, std::shared_ptr<const store::ChartPoints> points,
                             const store::ChartRequest &request) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, points, request] {
            bool newest = false;
            {
                std::lock_guard lock(mutex_);
                newest = generation == generation_;
            }
            if (newest) emit Answered(points, request);
        },
        Qt::QueuedConnection);
}

}  // namespace korvex::monitor
