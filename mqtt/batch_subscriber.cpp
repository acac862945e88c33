/*
 * Keeps one Session per connection attempt and wraps it in a loop that tells a stop from a refusal
 * to throw and from a problem to report and retry. libmosquitto's callbacks run on the calling
 * thread, inside mosquitto_loop_read, and only fill the Session's fields; Turn then passes the
 * batch through prepare to a commit thread. That thread is given the Commit alone and no Session
 * field, so the fields need no lock.
 */
#include "mqtt/batch_subscriber.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <utility>

namespace korvex::mqtt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 100;
constexpr int kLargestReceiveMaximum = 65535;
// The session outlives any outage of the collector.
constexpr std::uint32_t kSessionNeverExpires = 0xFFFFFFFF;

// How one connection ended.
struct Ending {
    bool wasConnected = false;
    std::optional<std::string> refusal;  // by the broker, or a set-up fault
    std::string problem;                 // empty: stopped
};

// One client from connection attempt to its end.
class Session {
public:
    explicit Session(const SubscriberSettings &settings)
        : settings_(settings), client_(mosquitto_new(settings.clientId.c_str(), false, this)) {}
    // Waits with wait, not get: get would rethrow a failed commit's exception out of the
    // destructor, which ends the program.
    ~Session() {
        // A commit still running ends first; unsent PUBACKs of an uncommitted
        // batch die with the client.
        if (committing_.valid()) committing_.wait();
        if (client_) mosquitto_destroy(client_);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Returns an Ending when the connection ends or a stop is asked for; what a commit or
    // `prepare` throws passes through to RunBatchSubscriber. The time limit counts from the end of
    // Connect and no longer applies once the broker has accepted.
    Ending Run(const PrepareFunction &prepare, const std::function<bool()> &stopRequested) {
        if (std::optional<std::string> fault = SetUp()) return {false, fault, *fault};
        if (const int result = Connect(); result != MOSQ_ERR_SUCCESS) return Failed(result);
        const auto startedAt = Clock::now();
        while (!stopRequested()) {
            if (const int result = Turn(prepare); result != MOSQ_ERR_SUCCESS) return Failed(result);
            if (refusal_) return {false, refusal_, *refusal_};
            if (!connected_ && Clock::now() - startedAt > kConnectTimeout)
                return {false, std::nullopt, "no answer within " + std::to_string(kConnectTimeout.count()) + " s"};
        }
        // Each Turn hands on what it read, so after this wait every batch has committed and the
        // write below may send the PUBACKs with the DISCONNECT. A failed commit throws here,
        // before either is sent.
        FinishCommit();
        mosquitto_disconnect(client_);
        mosquitto_loop_write(client_, 1);
        return {connected_, std::nullopt, {}};
    }

private:
    std::optional<std::string> SetUp() {
        if (!client_) return "cannot create an MQTT client: " + MosquittoProblem(MOSQ_ERR_ERRNO);
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_int_option(client_, MOSQ_OPT_RECEIVE_MAXIMUM, ReceiveMaximum(settings_.batch));
        // No library thread, and packets wait for mosquitto_loop_write: see the header.
        mosquitto_threaded_set(client_, true);
        mosquitto_connect_v5_callback_set(client_, &Session::OnConnect);
        mosquitto_message_callback_set(client_, &Session::OnMessage);
        mosquitto_log_callback_set(client_, &Session::OnLog);
        return SetUpClient(client_, settings_.broker, settings_.password, settings_.tls);
    }

    int Connect() {
        mosquitto_property *properties = nullptr;
        mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, kSessionNeverExpires);
        const int result = mosquitto_connect_bind_v5(client_, settings_.broker.host.c_str(), settings_.broker.port,
                                                     kKeepAliveSeconds, nullptr, properties);
        mosquitto_property_free_all(&properties);
        if (result != MOSQ_ERR_SUCCESS) return result;
        // The CONNECT packet is only queued so far, as the client is in threaded mode.
        return mosquitto_loop_write(client_, 1);
    }

    // Reads what has arrived into a batch and starts its commit once the
    // one before has committed; lets the acknowledgements and keep-alives out
    // only when every batch read has committed (see the header).
    int Turn(const PrepareFunction &prepare) {
        // With a commit running this only looks. If nothing has arrived, the wait is for the
        // commit itself, so its PUBACKs are not held back by a poll.
        const int result = ReadBatch(committing_.valid() ? 0 : kPollMs);
        if (!batch_.empty()) {
            // Prepared before FinishCommit so that decoding overlaps the commit before. If that
            // commit failed, FinishCommit throws and this one is never started, which keeps the
            // order.
            Commit commit = prepare(std::exchange(batch_, {}));
            FinishCommit();
            committing_ = std::async(std::launch::async, std::move(commit));
        } else {
            FinishCommit();
        }
        // Checked only now, so messages read just before an error are still committed although
        // their PUBACKs are never sent. The broker may deliver them again: a commit can meet a
        // message twice.
        if (result != MOSQ_ERR_SUCCESS) return result;
        // Batches A and B in a row: A's commit starts and this returns; the next turn prepares B,
        // waits for A and starts B; a turn that reads nothing waits for B, then sends the PUBACKs
        // of both.
        if (committing_.valid()) return MOSQ_ERR_SUCCESS;
        if (const int misc = mosquitto_loop_misc(client_); misc != MOSQ_ERR_SUCCESS) return misc;
        return mosquitto_want_write(client_) ? mosquitto_loop_write(client_, 1) : MOSQ_ERR_SUCCESS;
    }

    // What has arrived within `waitMs`, up to a batch.
    int ReadBatch(int waitMs) {
        const int socket = mosquitto_socket(client_);
        pollfd wait{socket, static_cast<short>(POLLIN | (mosquitto_want_write(client_) ? POLLOUT : 0)), 0};
        int result = MOSQ_ERR_SUCCESS;
        // A hang-up or error also goes to mosquitto_loop_read, which turns it into a result code.
        // POLLOUT alone skips the read, so that Turn gets on to writing.
        if (poll(&wait, 1, waitMs) > 0 && (wait.revents & (POLLIN | POLLHUP | POLLERR))) {
            do {
                result = mosquitto_loop_read(client_, 1);
                wait.revents = 0;
            } while (result == MOSQ_ERR_SUCCESS && batch_.size() < static_cast<std::size_t>(settings_.batch) &&
                     poll(&wait, 1, 0) > 0 && (wait.revents & POLLIN));
        }
        return result;
    }

    // Waits for the commit running, if any; throws what it threw.
    void FinishCommit() {
        // get() leaves the future invalid, so a second call does nothing and a failure is thrown
        // once.
        if (committing_.valid()) committing_.get();
    }

    // A TLS error counts as a refusal; any other result leaves the refusal empty and is retried.
    Ending Failed(int result) const {
        if (!tlsError_.empty()) return {connected_, "TLS failed: " + tlsError_, "TLS failed: " + tlsError_};
        return {connected_, std::nullopt,
                result == MOSQ_ERR_CONN_LOST ? "the broker closed the connection" : MosquittoProblem(result)};
    }

    static void OnConnect(mosquitto *client, void *self, int code, int, const mosquitto_property *) {
        Session &session = *static_cast<Session *>(self);
        if (code != 0) {
            session.refusal_ = "the broker refused the connection: " + std::string(mosquitto_reason_string(code));
            return;
        }
        session.connected_ = true;
        // Subscribes on every connection, even to a session the broker has kept: the same filter
        // replaces its subscription and does not add a second.
        std::vector<char *> filters;
        for (const std::string &filter : session.settings_.topicFilters) filters.push_back(const_cast<char *>(filter.c_str()));
        if (const int result = mosquitto_subscribe_multiple(client, nullptr, static_cast<int>(filters.size()),
                                                            filters.data(), kQos, 0, nullptr))
            session.refusal_ = "cannot subscribe: " + MosquittoProblem(result);
    }

    // Copies topic and payload, because the library frees the message once the callback returns.
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *message) {
        Session &session = *static_cast<Session *>(self);
        session.batch_.push_back(
            {message->topic, std::string(static_cast<const char *>(message->payload),
                                         static_cast<std::size_t>(std::max(message->payloadlen, 0)))});
    }

    static void OnLog(mosquitto *, void *self, int level, const char *text) {
        NoteTlsError(level, text, static_cast<Session *>(self)->tlsError_);
    }

    const SubscriberSettings &settings_;
    mosquitto *client_;
    bool connected_ = false;
    std::optional<std::string> refusal_;
    std::string tlsError_;
    std::vector<Message> batch_;
    std::future<void> committing_;
};

void WaitBeforeRetry(std::chrono::milliseconds delay, const std::function<bool()> &stopRequested) {
    for (const auto until = Clock::now() + delay; Clock::now() < until && !stopRequested();)
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), 100ms));
}

}  // namespace

// A batch of 1000 gives 4000; one of 20000 would give 80000 and is cut to 65535, a little over
// three batches.
int ReceiveMaximum(int batch) { return std::min(batch * kBatchesInWindow, kLargestReceiveMaximum); }

// A std::runtime_error from `prepare` or a commit is retried; other exception types reach the
// caller.
void RunBatchSubscriber(const SubscriberSettings &settings, const PrepareFunction &prepare,
                        const std::function<bool()> &stopRequested, const SubscriberReport &report) {
    InitialiseLibrary();
    const std::string broker = BrokerName(settings.broker);
    std::chrono::milliseconds retryDelay = kFirstRetryDelay;
    bool everConnected = false;
    std::string lastProblem;
    while (!stopRequested()) {
        Ending ending;
        std::string problem;
        try {
            Session session(settings);
            ending = session.Run(prepare, stopRequested);
            if (ending.problem.empty()) return;
            if (ending.refusal && !everConnected) throw BrokerRefused(broker + ": " + *ending.refusal);
            problem = broker + ": " + ending.problem;
        } catch (const BrokerRefused &) {
            // Caught first because BrokerRefused is itself a std::runtime_error, which the next
            // handler would retry.
            throw;
        } catch (const std::runtime_error &error) {
            // The commit failed: the batch stays with the broker, which delivers it again.
            ending.wasConnected = true;
            problem = error.what();
        }
        everConnected = everConnected || ending.wasConnected;
        // Attempts that fail in a row wait 1, 2, 4, 8, 16 and then 30 s; a connection that came up
        // starts again at 1 s.
        if (ending.wasConnected) retryDelay = kFirstRetryDelay;
        // Compared without the delay, which changes between attempts, so a steady cause is
        // reported once.
        if (problem != lastProblem)
            report(problem + "; trying again in " + std::to_string(retryDelay.count() / 1000) + " s");
        lastProblem = problem;
        WaitBeforeRetry(retryDelay, stopRequested);
        retryDelay = std::min(retryDelay * 2, kLongestRetryDelay);
    }
}

}  // namespace korvex::mqtt
