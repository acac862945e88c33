// cpp-httplib servers that bound the time a request may take to arrive.
//
// cpp-httplib bounds each read of a request (the read time-out) but not the
// whole request, so that a client sending its head a byte every few seconds
// would hold a pool thread for ever. These servers carry their connections
// themselves, plain or TLS, and leave parsing, routing and answers to
// cpp-httplib: a request, from the moment the server waits for it (a new
// connection accepted, or the end of the previous answer on a kept-alive one)
// to its last byte, TLS handshake included for the first, has kRequestDeadline.
// A client that misses it gets "408 Request Timeout" and is closed. Answers
// are not bounded by it: an event stream lives as long as its viewer reads.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

namespace korvex::web {

inline constexpr std::chrono::seconds kRequestDeadline{10};

// Ends the connection once `response` is out, and tells the client so: for
// refusals, so that a refused client holds no thread waiting for its next
// request. Only from a handler of these servers.
void CloseAfterAnswer(httplib::Response &response);

// Servers with a pool of `threads` for their connections.
std::unique_ptr<httplib::Server> NewBoundedServer(std::size_t threads);
// nullptr when the certificate and key cannot be used together.
std::unique_ptr<httplib::Server> NewBoundedTlsServer(std::size_t threads, const std::filesystem::path &certificate,
                                                     const std::filesystem::path &key);

}  // namespace korvex::web
