/*
 * Runs the network side of the rooms on one io_context driven by a single thread, so sessions and
 * the hub share state without locks. Each accepted socket begins as an HttpSession, which answers
 * requests through the HttpApi or, on an upgrade for a room, hands its socket to a WsSession. That
 * session passes text messages to the Hub and queues whatever the hub delivers. A repeating timer
 * ticks the hub and cuts off unfinished frames. Shutdown queues the last messages, allows the
 * close handshakes a short time and stops the loop. Construct the server, call listen(), then
 * run() or start_thread().
 */
#include "server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <set>

#include "client_address.hpp"
#include "frame_tracker.hpp"
#include "http_api.hpp"
#include "hub.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace corvana::arena {
namespace {

// Applied as the limit on a whole message, so a message split into many fragments is bounded as
// well.
constexpr std::size_t kMaxFrame = 64 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr auto kHttpTimeout = std::chrono::seconds(30);
// A frame (or message) whose first bytes came in must be complete this soon; between
// frames the socket's idle and ping rules apply instead.
constexpr Millis kFrameDeadline = 5'000;

// The TCP stream of a room connection, telling its session after each read whether the
// client has left a frame or a message unfinished.
class FrameStream : public beast::tcp_stream {
 public:
  using beast::tcp_stream::tcp_stream;
  // Called after each read that brought bytes, before the websocket layer sees them. It captures
  // the owning session as a plain pointer, which holds because the stream is a member of that
  // session.
  std::function<void(bool pending)> on_bytes;

  template <class MutableBufferSequence, class ReadHandler>
  void async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    // Hides the base class's read so the websocket layer on top reads through this wrapper. The
    // bytes must be inspected before h runs, since h gives the buffers back to the layer above,
    // which may reuse them.
    beast::tcp_stream::async_read_some(
        buffers, [this, buffers, h = std::forward<ReadHandler>(handler)](beast::error_code ec, std::size_t n) mutable {
          if (n > 0) {
            // n bytes fill the buffers front to back, and only the filled part may be fed: 700
            // bytes over two buffers of 512 are fed as 512 and then 188.
            std::size_t left = n;
            for (auto it = asio::buffer_sequence_begin(buffers); left > 0 && it != asio::buffer_sequence_end(buffers);
                 ++it) {
              const asio::const_buffer b = *it;
              const std::size_t size = std::min(left, b.size());
              tracker_.feed({static_cast<const char*>(b.data()), size});
              left -= size;
            }
            if (on_bytes) on_bytes(tracker_.pending());
          }
          std::move(h)(ec, n);
        });
  }

 private:
  FrameTracker tracker_;
};

// Closing a room connection closes its TCP socket, as for a plain tcp_stream.
template <class TeardownHandler>
void async_teardown(beast::role_type role, FrameStream& stream, TeardownHandler&& handler) {
  // Beast finds this overload by argument-dependent lookup when it tears a connection down; it
  // forwards to Beast's own version for the TCP socket.
  websocket::async_teardown(role, stream.socket(), std::forward<TeardownHandler>(handler));
}

// Declared so that the loop dies after the hub (rooms hold connections) and before the
// counters that dying connections still touch.
struct Shared {
  Config config;
  TrustedProxies proxies;
  const Clock* clock = nullptr;
  // Counts live session objects through their constructors and destructors and is compared with
  // max_connections on accept. During an upgrade both the HTTP and the WebSocket session count for
  // a moment.
  std::size_t connections = 0;
  bool stopping = false;
  // The hint of 1 states that one thread runs the loop. Work from other threads has to be posted
  // to it.
  asio::io_context ioc{1};
  // Weak, so the set keeps no session alive. Ordering by owner stays stable even after a session
  // has expired, which a comparison of locked pointers would not.
  std::set<std::weak_ptr<class WsSession>, std::owner_less<std::weak_ptr<WsSession>>> sockets;
  std::unique_ptr<Hub> hub;
  std::unique_ptr<HttpApi> api;  // after the hub, whose rooms it reads
};

// One room connection, kept alive by the handlers of its pending operations. At most one read and
// one write are outstanding, as Beast requires. Sending ends in one of two ways: close_after_flush
// lets the queue drain before the close handshake, while dead_ marks a socket that gets nothing
// more. A failed read leads to finish(), which tells the hub.
class WsSession : public Peer, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, Shared& shared, std::string room_id, std::string remote)
      : ws_(std::move(socket)), shared_(shared), room_id_(std::move(room_id)), remote_(std::move(remote)) {
    ++shared_.connections;
  }
  ~WsSession() override { --shared_.connections; }

  // Call it once, on a session already owned by a shared_ptr, since it uses shared_from_this. The
  // upgrade request was read by HttpSession, so the frame tracker begins with the client's first
  // frame.
  void start(http::request<http::string_body> req) {
    ws_.read_message_max(kMaxFrame);
    // Bytes that leave a frame or a message unfinished start its deadline; bytes that finish
    // it end the deadline.
    ws_.next_layer().on_bytes = [this](bool pending) {
      // While bytes stay pending the start time is left alone, so a client sending one byte at a
      // time does not extend its deadline.
      if (!pending) frame_started_.reset();
      else if (!frame_started_) frame_started_ = shared_.clock->now_ms();
    };
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "corvana-arena-server"); }));
    // The websocket stream runs the timeouts set above; a separate deadline on the TCP stream
    // below it would cut the connection on its own schedule.
    beast::get_lowest_layer(ws_).expires_never();
    shared_.sockets.insert(weak_from_this());
    ws_.async_accept(req, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

  // The text is shared and constant, so one snapshot can sit in the queues of many connections
  // without being copied.
  void deliver(std::shared_ptr<const std::string> text) override {
    if (closing_ || dead_) return;
    // The message being written is still in the queue and counts towards the limit.
    if (queue_.size() >= shared_.config.write_queue_limit) {
      // A client that cannot keep up is dropped rather than buffered without bound.
      dead_ = true;
      queue_.clear();
      beast::error_code ec;
      beast::get_lowest_layer(ws_).socket().close(ec);
      return;
    }
    queue_.push_back(std::move(text));
    // Starts a write only when none is running; otherwise on_write picks the new message up in its
    // turn.
    if (queue_.size() == 1 && !writing_) do_write();
  }

  // From here deliver() ignores new messages, while those already queued still go out. If a write
  // is running, on_write starts the close once the queue is empty. A second call changes nothing,
  // so the first code and reason stand.
  void close_after_flush(std::uint16_t code, std::string reason) override {
    if (closing_ || dead_) return;
    closing_ = true;
    close_reason_.code = code;
    close_reason_.reason = reason;
    if (!writing_ && queue_.empty()) do_close();
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return;
    // The hub learns of the connection before the first read starts, so no message can arrive for
    // a connection it does not know.
    conn_.challenge = shared_.hub->on_ws_opened(shared_from_this(), room_id_);
    do_read();
  }

  void do_read() { ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this())); }

 public:
  // Drops a connection that left a frame half-sent past the deadline.
  void check_frame_deadline(Millis now) {
    // The limit itself counts as too late: a frame begun at 10000 survives a check at 14999 and is
    // cut at 15000. Closing the socket makes a pending read fail, and on_read then runs finish().
    if (!frame_started_ || now - *frame_started_ < kFrameDeadline || dead_) return;
    dead_ = true;
    queue_.clear();
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }
  bool mid_frame() const { return frame_started_.has_value(); }

 private:

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) {
      if (ec == websocket::error::message_too_big && !dead_ && !closing_) {
        closing_ = true;
        close_reason_ = websocket::close_reason(websocket::close_code::too_big, "Message too big.");
        if (!writing_) do_close();
      }
      return finish();
    }
    // Text is required before a token is taken, so a binary message costs nothing from the bucket.
    // Both refusals send an error and keep the connection open.
    if (!ws_.got_text()) {
      shared_.hub->send_error(shared_from_this(), room_id_, "INVALID_MESSAGE", "Only text messages are accepted.");
    } else if (!allow_message()) {
      shared_.hub->send_error(shared_from_this(), room_id_, "RATE_LIMITED", "Too many messages; slow down.");
    } else {
      // A view into buffer_, valid only until the buffer is consumed below; nothing may consume it
      // before the hub call returns.
      std::string_view text(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      bool waits = false;
      try {
        // A join that waits for the store leaves this connection unread until it is answered,
        // so the messages behind it are handled after it, in order.
        waits = shared_.hub->on_ws_text(shared_from_this(), room_id_, text, remote_, conn_,
                                         [self = shared_from_this()] { self->read_on(); });
      } catch (const std::exception& e) {
        // An exception leaves waits false, so the session reports the error and goes on reading
        // the next message.
        std::cerr << "arena: room " << room_id_ << ": " << e.what() << "\n";
        shared_.hub->send_error(shared_from_this(), room_id_, "INTERNAL", "The server could not handle the message.");
      }
      // No new read is started here: the callback given to the hub calls read_on(), which does it.
      // Starting one as well would put two reads on the stream.
      if (waits) {
        buffer_.consume(buffer_.size());
        return;
      }
    }
    read_on();
  }

  void read_on() {
    buffer_.consume(buffer_.size());
    if (!dead_) do_read();
  }

  // Token bucket on the real clock: a steady rate with a burst of twice that.
  bool allow_message() {
    auto now = std::chrono::steady_clock::now();
    double rate = shared_.config.messages_per_second;
    if (!bucket_started_) {
      tokens_ = 2 * rate;
      bucket_started_ = true;
    } else {
      // The refill is proportional to the time since the last message and capped. At a rate of 10
      // the bucket starts at 20; one message leaves 19, and 50 ms later it holds 19.5.
      tokens_ = std::min(2 * rate, tokens_ + rate * std::chrono::duration<double>(now - last_refill_).count());
    }
    last_refill_ = now;
    // A refused message takes no token, so a client that slows down gets through as soon as one
    // whole token has built up.
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

  // Needs a non-empty queue and no write in progress. The front element stays queued until
  // on_write because the write refers to its bytes without copying them.
  void do_write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front()),
                    beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
  }

  // Removes the message just sent, then sends the next one, and starts a requested close only when
  // nothing is left to send.
  void on_write(beast::error_code ec, std::size_t) {
    writing_ = false;
    if (ec || dead_) {
      queue_.clear();
      return;
    }
    queue_.pop_front();
    if (!queue_.empty()) return do_write();
    if (closing_) do_close();
  }

  void do_close() {
    // Both close_after_flush and on_write can get here, and the close may be started only once.
    if (close_started_) return;
    close_started_ = true;
    // Puts a five-second deadline on the closing exchange, so a silent client cannot hold it open.
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
    ws_.async_close(close_reason_, [self = shared_from_this()](beast::error_code) {});
  }

  // Runs its body once per session. Leaving shared_.sockets matters for shutdown too, as
  // finish_stop ends early when that set is empty. The player id is read from conn_, the
  // connection state passed to the hub with each message.
  void finish() {
    if (finished_) return;
    finished_ = true;
    dead_ = true;
    queue_.clear();
    shared_.sockets.erase(weak_from_this());
    shared_.hub->on_ws_closed(shared_from_this(), room_id_, conn_.player_id);
  }

  websocket::stream<FrameStream> ws_;
  // When the unfinished frame or message began; empty while the client is between frames.
  std::optional<Millis> frame_started_;
  Shared& shared_;
  std::string room_id_, remote_;
  RoomConnection conn_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  // Separate flags because the steps overlap: writing_ means a write is in flight, closing_ that
  // no new message is accepted, close_started_ that the handshake has begun, dead_ that nothing
  // more is sent or read, and finished_ that the hub has been told.
  bool writing_ = false, closing_ = false, close_started_ = false, dead_ = false, finished_ = false;
  websocket::close_reason close_reason_;
  double tokens_ = 0;
  bool bucket_started_ = false;
  std::chrono::steady_clock::time_point last_refill_;
};

// Serves one request at a time and reads the next only after the answer is written. It lives as
// long as a pending handler holds it, so returning without starting an operation ends the session
// and closes the socket it still owns.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Shared& shared) : stream_(std::move(socket)), shared_(shared) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    // Asking for the remote address can fail when the client is already gone; the error code form
    // avoids throwing out of the accept handler.
    remote_ = ec ? std::string("unknown") : ep.address().to_string();
    ++shared_.connections;
  }
  ~HttpSession() { --shared_.connections; }

  void start() { do_read(); }

 private:
  void do_read() {
    // A Beast parser handles a single message, so each request on a kept connection gets a new
    // one.
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    parser_->header_limit(16 * 1024);
    // Set anew for each request, so on a kept connection it also limits the wait for the next
    // request to begin.
    stream_.expires_after(kHttpTimeout);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    // The client closed cleanly between requests, so there is nothing to answer.
    if (ec == http::error::end_of_stream) return shutdown();
    if (ec == http::error::body_limit) {
      auto res = error_of(bare_request(), http::status::payload_too_large, "PAYLOAD_TOO_LARGE", "The body is too large.");
      return write(std::move(res));
    }
    if (ec == http::error::header_limit) {
      return write(error_of(bare_request(), http::status::request_header_fields_too_large, "HEADERS_TOO_LARGE",
                            "The request headers are too large."));
    }
    // bad_method serves only to name the HTTP error category. A partial message is left out
    // because the client stopped sending midway; it ends silently below, as timeouts and socket
    // errors do.
    if (ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::partial_message) {
      // Bytes that are not HTTP get an answer saying so rather than a silent close.
      return write(error_of(bare_request(), http::status::bad_request, "BAD_REQUEST", "The request is not valid HTTP."));
    }
    if (ec) return;
    Request req = parser_->release();
    // The address this request counts under: the forwarded client's behind a trusted proxy.
    std::vector<std::string_view> forwarded;
    for (auto [f, end] = req.equal_range("X-Forwarded-For"); f != end; ++f)
      forwarded.emplace_back(f->value().data(), f->value().size());
    const std::string client = shared_.proxies.client_address(remote_, forwarded);
    if (websocket::is_upgrade(req)) {
      std::string_view target(req.target().data(), req.target().size());
      // A page of a foreign origin never gets a room socket (the browser would send its
      // cookies and let it act as the player); clients without an Origin are not pages.
      if (!shared_.api->request_origin_allowed(req))
        return write(error_of(req, http::status::forbidden, "ORIGIN_NOT_ALLOWED", "This origin may not open rooms."));
      // During shutdown no new room connection is made, and the request gets the not-found answer
      // instead.
      if (auto room = ws_room_id(target); room && !shared_.stopping) {
        // The socket moves to the new session, so stream_ must not be used after this. Returning
        // releases the last hold on this HttpSession.
        auto ws = std::make_shared<WsSession>(stream_.release_socket(), shared_, *room, client);
        ws->start(std::move(req));
        return;
      }
      return write(error_of(req, http::status::not_found, "NOT_FOUND", "No WebSocket here."));
    }
    write(shared_.api->handle(req, client));
  }

  // Stands in for a request that could not be read, for the answer to it.
  static Request bare_request() {
    Request req;
    req.version(11);
    req.keep_alive(false);
    return req;
  }

  Response error_of(const Request& req, http::status status, std::string_view code, std::string_view message) {
    boost::json::object err;
    err["message"] = message;
    err["code"] = code;
    boost::json::object body;
    body["error"] = std::move(err);
    Response res{status, req.version()};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    // Makes write() shut the connection down after the answer, as an unreadable request leaves no
    // reliable place to start the next one.
    res.keep_alive(false);
    res.body() = boost::json::serialize(body);
    res.prepare_payload();
    return res;
  }

  void write(Response res) {
    // async_write refers to the response without copying it, so the handler holds it until the
    // write is done.
    auto sp = std::make_shared<Response>(std::move(res));
    bool keep = sp->keep_alive() && !shared_.stopping;
    http::async_write(stream_, *sp, [self = shared_from_this(), sp, keep](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (!keep) return self->shutdown();
      self->buffer_.consume(self->buffer_.size());
      self->do_read();
    });
  }

  void shutdown() {
    beast::error_code ec;
    // Ends only the sending side, telling the client that the answer is complete; the socket
    // itself closes when the session is destroyed.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  Shared& shared_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

struct Server::Impl {
  // Declared first so that the acceptor, timer and signal set below, which are built on its
  // io_context, are destroyed before it.
  Shared shared;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Random> rng;
  tcp::acceptor acceptor{shared.ioc};
  asio::steady_timer tick_timer{shared.ioc};
  asio::signal_set signals{shared.ioc};
  std::thread thread;
  bool running = false;

  // Keeps exactly one accept pending by starting the next from the handler of the last, until the
  // acceptor is closed.
  void do_accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        // Out of descriptors and the like: try again shortly instead of spinning.
        auto t = std::make_shared<asio::steady_timer>(shared.ioc, std::chrono::milliseconds(50));
        t->async_wait([this, t](beast::error_code) {
          if (acceptor.is_open()) do_accept();
        });
        return;
      }
      // Over the limit the socket is not moved anywhere, so it closes as the handler returns and
      // the client gets no answer.
      if (shared.connections < shared.config.max_connections && !shared.stopping) {
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<HttpSession>(std::move(socket), shared)->start();
      }
      do_accept();
    });
  }

  // The timer is set again only after the work is done, so ticks do not overlap, and a slow one
  // delays the next. An exception from the hub is logged and does not stop the ticking.
  void schedule_tick() {
    tick_timer.expires_after(std::chrono::milliseconds(shared.config.tick));
    tick_timer.async_wait([this](beast::error_code ec) {
      if (ec || shared.stopping) return;
      try {
        shared.hub->tick();
      } catch (const std::exception& e) {
        std::cerr << "arena: tick: " << e.what() << "\n";
      }
      check_frames();
      schedule_tick();
    });
  }

  void check_frames() {
    Millis now = clock->now_ms();
    std::vector<std::shared_ptr<WsSession>> live;
    for (auto& w : shared.sockets)
      if (auto s = w.lock()) live.push_back(std::move(s));
    // Works on the collected strong references, so each session stays alive while it is checked
    // and the set is no longer being walked when sockets are closed.
    for (auto& s : live) s->check_frame_deadline(now);
  }

  // Must run on the loop thread; a repeated call does nothing. Closing the acceptor and cancelling
  // the timer and signals ends the operations that would otherwise keep starting new work.
  void begin_stop() {
    if (shared.stopping) return;
    beast::error_code ec;
    acceptor.close(ec);
    tick_timer.cancel();
    signals.cancel();
    // Comes before the closes below, because a session accepts no more messages after
    // close_after_flush; whatever the hub delivers here still goes out ahead of the close frame.
    shared.hub->shutdown();
    shared.stopping = true;
    for (auto& w : shared.sockets)
      if (auto s = w.lock()) s->close_after_flush(1001, "Server shutting down.");
    finish_stop(30);
  }

  // Gives the close handshakes up to `rounds` × 10 ms, then ends the loop.
  void finish_stop(int rounds) {
    // begin_stop passes 30, so the wait is about 300 ms at most, and the loop stops at once when
    // no room connection is open.
    if (shared.sockets.empty() || rounds <= 0) {
      shared.ioc.stop();
      return;
    }
    auto t = std::make_shared<asio::steady_timer>(shared.ioc, std::chrono::milliseconds(10));
    t->async_wait([this, t, rounds](beast::error_code) { finish_stop(rounds - 1); });
  }
};

Server::Server(Config config, std::shared_ptr<Clock> clock, std::shared_ptr<Random> rng)
    : impl_(std::make_unique<Impl>()) {
  // The config moves to its final place before anything is built from it; the reference c below
  // names that stored copy.
  impl_->shared.config = std::move(config);
  impl_->shared.proxies = TrustedProxies(impl_->shared.config.trusted_proxies);
  impl_->clock = std::move(clock);
  impl_->rng = std::move(rng);
  impl_->shared.clock = impl_->clock.get();
  const Config& c = impl_->shared.config;
  auto catalog = ChartCatalog::load_file(c.chart_master);
  std::filesystem::create_directories(c.data_dir);
  auto store = open_store(c);
  impl_->shared.hub = std::make_unique<Hub>(c, *impl_->clock, *impl_->rng, std::move(catalog), std::move(store));
  impl_->shared.api = std::make_unique<HttpApi>(c, *impl_->clock, *impl_->rng, *impl_->shared.hub);
  // The rating committer's thread hands committed matches back to the loop this way.
  impl_->shared.hub->set_poster(
      [this](std::function<void()> fn) { asio::post(impl_->shared.ioc, std::move(fn)); });
}

// Only a server started with start_thread() has a thread to join. One driven by run() must have
// returned from it before it is destroyed.
Server::~Server() {
  if (impl_->thread.joinable()) {
    stop();
    impl_->thread.join();
  }
}

// Binds and queues the first accept and tick, but no handler runs until the loop does. The
// returned port is the one actually bound, which matters when the configured port is 0 and the
// system chooses. Failures to bind or listen throw.
std::uint16_t Server::listen() {
  const Config& c = impl_->shared.config;
  tcp::endpoint ep(asio::ip::make_address(c.address), c.port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  impl_->do_accept();
  impl_->schedule_tick();
  return impl_->acceptor.local_endpoint().port();
}

// Blocks the calling thread until finish_stop stops the loop. When the stop comes from elsewhere,
// cancelling the signals completes this wait with an error, which is ignored.
void Server::run(bool handle_signals) {
  if (handle_signals) {
    impl_->signals.add(SIGINT);
    impl_->signals.add(SIGTERM);
    impl_->signals.async_wait([this](beast::error_code ec, int) {
      if (!ec) impl_->begin_stop();
    });
  }
  impl_->shared.ioc.run();
}

// Call listen() first: an io_context without pending work returns from run() immediately and the
// thread would end.
void Server::start_thread() {
  impl_->thread = std::thread([this] { impl_->shared.ioc.run(); });
}

// Can be called from any thread and returns at once; the shutdown itself happens on the loop, and
// the destructor waits for it when there is a thread.
void Server::stop() {
  asio::post(impl_->shared.ioc, [this] { impl_->begin_stop(); });
}

// Runs fn on the loop thread and waits for it, which is why capturing by reference works. The loop
// must be running, and the caller must not be on it, or the wait never ends.
void Server::call(std::function<void()> fn) {
  std::promise<void> done;
  asio::post(impl_->shared.ioc, [&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

Hub& Server::hub() { return *impl_->shared.hub; }

// Runs on the calling thread. The socket set has no lock, so while the loop is running go through
// call(); the same holds for sockets_mid_frame().
void Server::check_frame_deadlines() { impl_->check_frames(); }

std::size_t Server::sockets_mid_frame() {
  std::size_t n = 0;
  for (auto& w : impl_->shared.sockets)
    if (auto s = w.lock(); s && s->mid_frame()) ++n;
  return n;
}

// Looks beside the executable, then one directory up, then in the working directory. For
// /opt/app/bin/server that means /opt/app/bin/data, then /opt/app/data. When none exists it still
// returns a relative path, so the caller meets the missing file on loading.
std::string default_chart_master_path(const std::string& argv0) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path exe = fs::weakly_canonical(fs::path(argv0), ec);
  std::vector<fs::path> tries;
  if (!ec) {
    tries.push_back(exe.parent_path() / "data" / "chart-master.json");
    tries.push_back(exe.parent_path().parent_path() / "data" / "chart-master.json");
  }
  tries.push_back(fs::current_path(ec) / "data" / "chart-master.json");
  for (const auto& p : tries)
    if (fs::exists(p, ec)) return p.string();
  return "data/chart-master.json";
}

}  // namespace corvana::arena
