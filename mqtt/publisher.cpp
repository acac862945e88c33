// The publisher's worker: one libmosquitto client per connection attempt,
// driven by mosquitto_loop on the worker thread, so every callback runs
// there and a dropped connection leaves nothing behind in the library: what
// was not acknowledged is still in our queue and goes out again, in order.
#include <mosquitto.h>

#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "mqtt/backlog.h"
#include "mqtt/client_setup.h"
#include "mqtt/mqtt_publisher.h"
#include "mqtt/publish_queue.h"

namespace korvex::mqtt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Longest wait in one mosquitto_loop call. Publish does not wake the worker, so a new reading may
// wait about this long before it is handed out.
constexpr int kLoopTimeoutMs = 50;
// Readings handed to the library at once; also the most a reconnect repeats.
constexpr std::size_t kInFlightLimit = 20;
// How long a stop waits for the broker to take the `offline` status.
constexpr auto kGoodbyeTime = 1s;

}  // namespace

// Callers' threads only change state under mutex_; the worker picks the changes up between turns
// of the network loop and does all the sending. Run repeats Serve, which drives one Session from
// attempt to end, while the queue and the backlog outlive the sessions and so carry unacknowledged
// messages over to the next one.
class Publisher::Connection {
public:
    // The initialisers read settings_, not the parameter, which has been moved from by then. The
    // outbox's newest id is taken before anything can be queued, so whatever an earlier run left
    // there counts as backlog.
    Connection(PublisherSettings settings, ReportFunction report)
        : settings_(std::move(settings)),
          report_(std::move(report)),
          statusTopic_(StatusTopic(settings_.broker, settings_.clientId)),
          queue_(settings_.queueCapacity),
          announcements_(settings_.announcements),
          newestLive_(settings_.outbox ? settings_.outbox->NewestId() : 0),
          backlog_(settings_.outbox ? std::make_unique<Backlog>(*settings_.outbox, settings_.backlogRate, kInFlightLimit)
                                    : nullptr),
          worker_([this] { Run(); }) {}

    // Joins the worker before the members it uses are destroyed. After an earlier Stop the
    // deadline stays as it was and the thread is already joined.
    ~Connection() { Stop(0ms); }

    // A timeout is answered but not recorded, so the attempt's real outcome can still become
    // firstConnection_ and be returned by a later call.
    FirstConnection AwaitFirstConnection(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, timeout, [this] { return firstConnection_.has_value(); }))
            return *firstConnection_;
        return {FirstConnection::Outcome::Unreachable, "no answer yet"};
    }

    // keptAs must be 0 without an outbox, since a nonzero id ends up in MarkSent, which passes it
    // to the outbox.
    void Publish(Message message, std::int64_t keptAs) {
        bool firstDrop = false;
        {
            const std::lock_guard lock(mutex_);
            firstDrop = queue_.Push(std::move(message), keptAs);
            if (keptAs != 0) newestLive_ = keptAs;
        }
        // Reported after the lock is released, on the caller's thread, so that a slow report
        // function does not hold up the worker.
        if (firstDrop)
            report_(BrokerName(settings_.broker) + ": the queue is full (" + std::to_string(settings_.queueCapacity) +
                    " readings): the oldest readings are dropped until the broker takes them again");
    }

    void Announce(std::vector<Message> announcements) {
        const std::lock_guard lock(mutex_);
        announcements_ = std::move(announcements);
        announcementsChanged_ = true;
    }

    // Only the first call sets the deadline. The notification cuts short a wait between attempts;
    // a worker busy in Serve sees stopping_ after its current turn.
    std::size_t Stop(std::chrono::milliseconds drainTime) {
        {
            const std::lock_guard lock(mutex_);
            if (!stopping_) {
                stopping_ = true;
                drainDeadline_ = Clock::now() + drainTime;
            }
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
        const std::lock_guard lock(mutex_);
        return queue_.Size();
    }

    const PublisherSettings &Settings() const { return settings_; }

private:
    class Session;

    void Run();
    bool Serve();
    void Greet(Session &session);
    void SendAnnouncements(Session &session, bool onlyWhenChanged);
    bool HandOut(Session &session);
    bool HandOutBacklog(Session &session);
    void MarkSent();
    void NoteOutboxProblem(const std::exception &problem);
    void SayGoodbye(Session &session);
    bool Finished();
    void WaitBeforeRetry(std::chrono::milliseconds delay);
    void Acknowledged(int messageId);
    void NoteProblem(FirstConnection::Outcome outcome, const std::string &reason);
    void NoteConnected();

    const PublisherSettings settings_;
    const ReportFunction report_;
    const std::string statusTopic_;

    // Guards the members from queue_ to newestLive_, shared by the callers and the worker. It is
    // not held while report_ runs, so a report that calls Publish does not deadlock.
    std::mutex mutex_;
    // Signalled when firstConnection_ gets its value and when a stop begins.
    std::condition_variable changed_;
    PublishQueue queue_;
    std::vector<Message> announcements_;
    bool announcementsChanged_ = false;  // not yet sent on this connection
    std::optional<FirstConnection> firstConnection_;
    std::string lastProblem_;  // reported once, until the connection is back
    bool stopping_ = false;
    // Has a meaning only once stopping_ is set.
    Clock::time_point drainDeadline_;
    std::int64_t newestLive_;  // the outbox id of the newest reading queued, or of the last kept before

    // The publisher's thread alone: the outbox's side.
    const std::unique_ptr<Backlog> backlog_;   // nothing without an outbox
    std::vector<std::int64_t> acknowledged_;  // outbox ids, to be marked sent
    bool outboxFailing_ = false;              // reported once, until it works again

    std::thread worker_;  // last: starts once everything above is set up
};

// One libmosquitto client, from a connection attempt to its end.
class Publisher::Connection::Session {
public:
    // The clean session (true) makes the broker keep nothing for this client between connections;
    // repeating unacknowledged messages is left to our queue and backlog. `this` comes back to the
    // static callbacks as `self`.
    explicit Session(Connection &owner)
        : owner_(owner), client_(mosquitto_new(owner.settings_.clientId.c_str(), true, this)) {}
    ~Session() { mosquitto_destroy(client_); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Sets the client up and starts connecting; false on a problem.
    bool Start() {
        if (std::optional<std::string> fault = SetUp()) {
            setUpFault_ = fault;
            return false;
        }
        startedAt_ = Clock::now();
        const PublisherSettings &settings = owner_.settings_;
        // Success means only that connecting has begun. The broker's answer comes later through
        // OnConnect, during a Turn.
        const int result = mosquitto_connect_async(client_, settings.broker.host.c_str(), settings.broker.port,
                                                   kKeepAliveSeconds);
        if (result != MOSQ_ERR_SUCCESS) failure_ = Problem(result);
        return result == MOSQ_ERR_SUCCESS;
    }

    // Runs the network for a moment; false once the connection has failed.
    bool Turn() {
        // The callbacks for connecting, acknowledgements and the log run inside this call, so
        // connected_, refusal_ and lastAcknowledged_ may have changed when it returns.
        const int result = mosquitto_loop(client_, kLoopTimeoutMs, 1);
        // After a refusal the loop's error is only its consequence, and the broker's own reason is
        // kept instead.
        if (result != MOSQ_ERR_SUCCESS && !refusal_) failure_ = Problem(result);
        // Limits the time to the broker's answer, not just to an open socket: a host that accepts
        // the connection but never speaks MQTT ends here too.
        if (!connected_ && !failure_ && !refusal_ && Clock::now() - startedAt_ > kConnectTimeout)
            failure_ = "no answer within " + std::to_string(kConnectTimeout.count()) + " s";
        return !failure_ && !refusal_;
    }

    bool Connected() const { return connected_; }
    int LastAcknowledged() const { return lastAcknowledged_; }
    // Refusals, set-up faults and failed handshakes are faults of the
    // configuration (credentials, certificates) rather than outages.
    std::optional<std::string> Fault() const {
        if (setUpFault_) return setUpFault_;
        if (refusal_) return "the broker refused the connection: " + *refusal_;
        if (!tlsError_.empty()) return "cannot connect: TLS failed: " + tlsError_;
        return std::nullopt;
    }
    const std::optional<std::string> &Failure() const { return failure_; }

    // Hands one message to the library; false on a problem.
    bool Send(const Message &message, bool retain, int &messageId) {
        // The library stores its id in messageId. Success means the message was accepted for
        // sending; its delivery is known only when OnPublish brings the same id.
        const int result = mosquitto_publish(client_, &messageId, message.topic.c_str(),
                                             static_cast<int>(message.payload.size()), message.payload.data(), kQos,
                                             retain);
        // Also makes the next Turn return false, so callers that ignore the result, as Greet does,
        // still end the session.
        if (result != MOSQ_ERR_SUCCESS) failure_ = Problem(result);
        return result == MOSQ_ERR_SUCCESS;
    }

    // The extra loop call lets the library write out what is still pending before the client is
    // destroyed.
    void Disconnect() {
        mosquitto_disconnect(client_);
        mosquitto_loop(client_, kLoopTimeoutMs, 1);
    }

private:
    std::optional<std::string> SetUp() {
        if (!client_) return "cannot create an MQTT client: " + MosquittoProblem(MOSQ_ERR_ERRNO);
        mosquitto_connect_callback_set(client_, &Session::OnConnect);
        mosquitto_publish_callback_set(client_, &Session::OnPublish);
        mosquitto_log_callback_set(client_, &Session::OnLog);
        // The will travels in the connect packet, so it has to be set before Start connects. It is
        // retained like the `online` status, which it replaces if the connection breaks off.
        if (const int result = mosquitto_will_set(client_, owner_.statusTopic_.c_str(),
                                                  static_cast<int>(kOffline.size()), kOffline.data(), kQos, true))
            return "cannot set the last will: " + MosquittoProblem(result);
        const PublisherSettings &settings = owner_.settings_;
        return SetUpClient(client_, settings.broker, settings.password, settings.tls);
    }

    // A TLS failure says why through the library's log; other failures by their code.
    std::string Problem(int result) {
        if (!tlsError_.empty()) return "TLS failed: " + tlsError_;
        if (result == MOSQ_ERR_CONN_LOST) return "the broker closed the connection";
        return MosquittoProblem(result);
    }

    // Code 0 is acceptance. For other codes the library's text loses its prefix, as Fault adds its
    // own: "Connection Refused: not authorised." becomes "not authorised."
    static void OnConnect(mosquitto *, void *self, int code) {
        Session &session = *static_cast<Session *>(self);
        constexpr std::string_view kRefusedMark = "Connection Refused: ";
        std::string_view refusal = mosquitto_connack_string(code);
        if (refusal.starts_with(kRefusedMark)) refusal.remove_prefix(kRefusedMark.size());
        if (code == 0)
            session.connected_ = true;
        else
            session.refusal_ = refusal;
    }

    // Called for statuses and announcements as well as readings. lastAcknowledged_ lets SayGoodbye
    // recognise its own message, which is in neither the queue nor the backlog.
    static void OnPublish(mosquitto *, void *self, int messageId) {
        Session &session = *static_cast<Session *>(self);
        session.lastAcknowledged_ = messageId;
        session.owner_.Acknowledged(messageId);
    }

    static void OnLog(mosquitto *, void *self, int level, const char *text) {
        NoteTlsError(level, text, static_cast<Session *>(self)->tlsError_);
    }

    Connection &owner_;
    mosquitto *client_;
    Clock::time_point startedAt_;
    bool connected_ = false;
    int lastAcknowledged_ = 0;
    std::optional<std::string> setUpFault_;
    std::optional<std::string> refusal_;
    std::optional<std::string> failure_;
    std::string tlsError_;
};

// With a first delay of 1 s and a limit of 30 s, failed attempts are followed by waits of 1, 2, 4,
// 8, 16 and then 30 s. A session that got connected starts the series again, even if it broke off
// at once.
void Publisher::Connection::Run() {
    std::chrono::milliseconds retryDelay = kFirstRetryDelay;
    while (!Finished()) {
        if (Serve()) retryDelay = kFirstRetryDelay;
        if (Finished()) break;
        WaitBeforeRetry(retryDelay);
        retryDelay = std::min(retryDelay * 2, kLongestRetryDelay);
    }
}

// One connection from attempt to end; true when it got connected.
bool Publisher::Connection::Serve() {
    Session session(*this);
    bool greeted = false;
    const bool started = session.Start();
    while (started && session.Turn()) {
        if (session.Connected() && !greeted) {
            Greet(session);
            greeted = true;
        }
        // Marked before the backlog is looked at, so that nothing the broker
        // has is taken for unsent.
        MarkSent();
        if (greeted) SendAnnouncements(session, true);
        // Live messages go before the backlog in each pass, and a failed send ends the session,
        // leaving both to repeat what was not acknowledged.
        if (greeted && !(HandOut(session) && HandOutBacklog(session))) break;
        if (Finished()) {
            if (greeted) SayGoodbye(session);
            break;
        }
    }
    // The last turn or the goodbye may have brought acknowledgements after the loop's own call.
    // They are marked before the backlog forgets what it had handed out.
    MarkSent();
    if (backlog_) backlog_->ConnectionLost();
    {
        const std::lock_guard lock(mutex_);
        queue_.ConnectionLost();
    }
    // A fault of the configuration comes first, because a failed TLS handshake leaves a failure_
    // as well and would otherwise pass for an outage. A session ended by a stop without either
    // reports nothing.
    if (std::optional<std::string> fault = session.Fault())
        NoteProblem(FirstConnection::Outcome::Refused, *fault);
    else if (session.Failure())
        NoteProblem(FirstConnection::Outcome::Unreachable,
                    (greeted ? "connection lost: " : "cannot connect: ") + *session.Failure());
    return greeted;
}

// Availability first, then the drop count, then the announcements.
void Publisher::Connection::Greet(Session &session) {
    NoteConnected();
    int messageId = 0;
    session.Send({statusTopic_, std::string(kOnline)}, true, messageId);
    std::size_t dropped = 0;
    {
        const std::lock_guard lock(mutex_);
        dropped = queue_.TakeDroppedUnpublished();
    }
    // Not retained, unlike the status: the retained `online` on the same topic has to stay for
    // later subscribers.
    if (dropped > 0) session.Send({statusTopic_, "dropped " + std::to_string(dropped)}, false, messageId);
    SendAnnouncements(session, false);
}

// The flag is cleared and the list copied under one lock. An Announce during the sending sets the
// flag again, and its list goes out in the next pass; the greeting clears it too, so a fresh
// connection does not send the same list twice.
void Publisher::Connection::SendAnnouncements(Session &session, bool onlyWhenChanged) {
    std::vector<Message> announcements;
    {
        const std::lock_guard lock(mutex_);
        if (onlyWhenChanged && !announcementsChanged_) return;
        announcementsChanged_ = false;
        announcements = announcements_;
    }
    int messageId = 0;
    for (const Message &announcement : announcements) session.Send(announcement, true, messageId);
}

// The library is called without our lock held: its callbacks take the lock
// while holding the library's own, so the two are always taken in that order.
bool Publisher::Connection::HandOut(Session &session) {
    std::vector<PublishQueue::Pending> batch;
    {
        const std::lock_guard lock(mutex_);
        batch = queue_.HandOut(kInFlightLimit);
    }
    for (const PublishQueue::Pending &next : batch) {
        int messageId = 0;
        if (!session.Send(next.message, settings_.retainReadings || next.message.retain, messageId)) return false;
        const std::lock_guard lock(mutex_);
        // The queue was unlocked during the send and a Publish may have dropped this message,
        // hence the ticket rather than a position. The id is stored in time, since
        // acknowledgements arrive only in a later Turn on this same thread.
        queue_.HandedOutAs(next.ticket, messageId);
    }
    return true;
}

// Below the oldest reading the live queue holds, everything kept is the backlog's.
bool Publisher::Connection::HandOutBacklog(Session &session) {
    if (!backlog_) return true;
    std::int64_t floor = 0;
    {
        const std::lock_guard lock(mutex_);
        const std::int64_t oldestLive = queue_.OldestKept();
        // If the queue holds kept readings 58 to 60, the floor is 58 and the backlog covers those
        // up to 57; should 58 be dropped, the floor rises to 59 and 58 becomes backlog. With none
        // queued and 60 the newest, the floor is 61, so a reading already kept as 61 but not yet
        // published stays with the live side.
        floor = oldestLive != 0 ? oldestLive : newestLive_ + 1;
    }
    std::vector<KeptMessage> batch;
    try {
        batch = backlog_->HandOut(floor, Clock::now());
    } catch (const std::exception &problem) {
        NoteOutboxProblem(problem);
        // A failing outbox does not end the session: live readings keep going out, and the next
        // pass asks the outbox again.
        return true;
    }
    for (const KeptMessage &next : batch) {
        int messageId = 0;
        if (!session.Send(next.message, settings_.retainReadings, messageId)) return false;
        backlog_->HandedOutAs(next.id, messageId);
    }
    return true;
}

// A message the broker has but whose mark failed is sent again later: a
// duplicate, never a loss.
void Publisher::Connection::MarkSent() {
    if (acknowledged_.empty()) return;
    try {
        settings_.outbox->Sent(acknowledged_);
        if (std::exchange(outboxFailing_, false)) report_("the outbox works again");
    } catch (const std::exception &problem) {
        NoteOutboxProblem(problem);
    }
    acknowledged_.clear();
}

// The flag turns a failure repeated on every pass into one report. Only a successful Sent clears
// it, not a successful read of the backlog.
void Publisher::Connection::NoteOutboxProblem(const std::exception &problem) {
    if (!std::exchange(outboxFailing_, true))
        report_(std::string("the outbox failed: ") + problem.what() + "; its readings go out once it works again");
}

// A broker does not send the last will after an orderly disconnect, so `offline` has to be
// published. The wait ends with its acknowledgement, a failed connection or kGoodbyeTime,
// whichever comes first.
void Publisher::Connection::SayGoodbye(Session &session) {
    int messageId = 0;
    if (session.Send({statusTopic_, std::string(kOffline)}, true, messageId)) {
        const auto until = Clock::now() + kGoodbyeTime;
        while (Clock::now() < until && session.Turn() && session.LastAcknowledged() != messageId) {
        }
    }
    session.Disconnect();
}

// Handed-out messages count as queued until acknowledged, so a drain waits for the broker's
// answers too. The backlog is not asked.
bool Publisher::Connection::Finished() {
    const std::lock_guard lock(mutex_);
    return stopping_ && (queue_.Empty() || Clock::now() >= drainDeadline_);
}

// The end is worked out anew after each wake-up, because a stop may have moved it. With a delay of
// 30 s and a Stop of 5 s called 10 s into it, the wait ends after 15 s.
void Publisher::Connection::WaitBeforeRetry(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    const auto until = Clock::now() + delay;
    // A stop shortens the wait to what is left of the drain time.
    const auto end = [&] { return stopping_ ? std::min(until, drainDeadline_) : until; };
    while (Clock::now() < end()) changed_.wait_until(lock, end());
}

// Runs inside mosquitto_loop, so it only collects the ids; the outbox is written to later, in
// MarkSent. One client numbers live and backlog messages alike, so the backlog is asked when the
// queue yields no outbox id.
void Publisher::Connection::Acknowledged(int messageId) {
    std::int64_t keptAs = 0;
    {
        const std::lock_guard lock(mutex_);
        keptAs = queue_.Acknowledged(messageId);
    }
    if (keptAs == 0 && backlog_) keptAs = backlog_->Acknowledged(messageId);
    if (keptAs != 0) acknowledged_.push_back(keptAs);
}

// The first outcome goes to AwaitFirstConnection instead of the report function. It is still
// remembered as lastProblem_, so retries that fail for the same reason stay silent, while a
// different reason is reported.
void Publisher::Connection::NoteProblem(FirstConnection::Outcome outcome, const std::string &reason) {
    bool report = false;
    {
        const std::lock_guard lock(mutex_);
        if (!firstConnection_) {
            firstConnection_ = FirstConnection{outcome, reason};
            changed_.notify_all();
        } else {
            report = reason != lastProblem_;
        }
        lastProblem_ = reason;
    }
    if (report) report_(BrokerName(settings_.broker) + ": " + reason + "; readings are kept until it is back");
}

// A first attempt that succeeds is told through AwaitFirstConnection alone; "connected again"
// needs a problem noted before, which may be the failure of that first attempt.
void Publisher::Connection::NoteConnected() {
    std::vector<std::string> reports;
    {
        const std::lock_guard lock(mutex_);
        if (!firstConnection_) {
            firstConnection_ = FirstConnection{FirstConnection::Outcome::Connected, {}};
            changed_.notify_all();
        } else if (!lastProblem_.empty()) {
            reports.push_back(BrokerName(settings_.broker) + ": connected again");
        }
        // Taking the count also resets it, so the first loss of the next outage makes Push return
        // true again.
        if (const std::size_t dropped = queue_.TakeDroppedSinceConnect(); dropped > 0)
            reports.push_back(BrokerName(settings_.broker) + ": " + std::to_string(dropped) +
                              " readings were dropped while the broker was away");
        lastProblem_.clear();
    }
    for (const std::string &report : reports) report_(report);
}

Publisher::Publisher(PublisherSettings settings, ReportFunction report) {
    // Has to come before the Connection, whose worker starts at once and creates a client.
    InitialiseLibrary();
    connection_ = std::make_unique<Connection>(std::move(settings), std::move(report));
}

// Defined here because the unique_ptr needs the complete Connection to delete it.
Publisher::~Publisher() = default;

FirstConnection Publisher::AwaitFirstConnection(std::chrono::milliseconds timeout) {
    return connection_->AwaitFirstConnection(timeout);
}

void Publisher::Publish(std::string_view portId, std::string payload) {
    // With id 0 the reading exists in the queue alone, so a drop there counts as a loss.
    Publish({ReadingTopic(portId), std::move(payload)}, 0);
}

void Publisher::Publish(Message message, std::int64_t keptAs) { connection_->Publish(std::move(message), keptAs); }
void Publisher::Announce(std::vector<Message> announcements) { connection_->Announce(std::move(announcements)); }

std::size_t Publisher::Stop(std::chrono::milliseconds drainTime) { return connection_->Stop(drainTime); }

// Prefix "plant" and port "scale1" give "plant/scale1".
std::string Publisher::ReadingTopic(std::string_view portId) const {
    return connection_->Settings().broker.topicPrefix + '/' + std::string(portId);
}

}  // namespace korvex::mqtt
