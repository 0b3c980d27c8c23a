/*
 * Serves the page, its commands and its events over HTTP on a loopback port picked by the system.
 * run starts the accept loop and the lifetime timer on one io_context; each connection becomes a
 * Session that reads a request, has decide judge it, answers, and reads again. Command replies and
 * events may start on other threads, but are posted to that io_context, so the shared State needs
 * no lock. A request for the event stream puts its session into the State's set of streams, and
 * once that set has been empty for long enough the timer stops the loop and run returns.
 */
#include "host/http/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <deque>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "host/assets.hpp"
#include "host/http/policy.hpp"

namespace klarix::host::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t body_limit = 1 << 20;
// Counted afresh for reading each request and for writing each response, so a kept-alive
// connection that stays quiet this long is closed.
constexpr auto request_timeout = std::chrono::seconds(60);
// The lifetime limits are checked only this often, so the host may end about a quarter of a second
// after a limit has passed.
constexpr auto lifetime_tick = std::chrono::milliseconds(250);

class Session;

}  // namespace

// Everything the connections share. All of it is touched on the one thread that runs `io`;
// other threads (command workers) only post to it.
struct LoopbackHost::State {
    State(Handler& h, std::string k, Lifetime l) : handler(h), key(std::move(k)), lifetime(l) {}

    net::io_context io{1};
    tcp::acceptor acceptor{io};
    net::steady_timer ticker{io};
    // Borrowed, not owned: the handler must outlive every call made while the host runs.
    Handler& handler;
    HostCommand host_command;
    std::string key;
    Lifetime lifetime;
    std::uint16_t port = 0;
    std::string origin;
    // Weak, because a shared pointer to itself would keep the state alive for good. accept locks
    // it to give each session a share.
    std::weak_ptr<State> self;
    std::shared_ptr<Emitter> emitter;

    // Holds the sessions that open_stream has turned into event streams and keeps them alive;
    // close takes them out again through stream_closed.
    std::set<std::shared_ptr<Session>> streams;
    // Also the id of the latest event: broadcast raises it before framing, so the first event has
    // id 1.
    std::uint64_t events_sent = 0;
    bool page_seen = false;
    Clock::time_point started = Clock::now();
    Clock::time_point idle_since = Clock::now();

    void broadcast(const std::string& name, const Json& payload);
    void accept();
    void tick();
    // Each closing session calls this, stream or not. For one that was never in the set, erase
    // returns 0 and the idle clock is left alone; otherwise ordinary requests would keep
    // postponing the end of the host.
    void stream_closed(const std::shared_ptr<Session>& session) {
        if (streams.erase(session) > 0 && streams.empty()) idle_since = Clock::now();
    }
};

namespace {

// Events reach every open event stream, in the order they were emitted.
class BroadcastEmitter final : public Emitter {
public:
    explicit BroadcastEmitter(std::weak_ptr<LoopbackHost::State> state) : m_state(std::move(state)) {}
    // Callable from a worker thread: it touches no shared field, only posts copies of the name and
    // payload. The event gets its number when broadcast runs on the host's thread, not here.
    void emit(const std::string& name, const Json& payload) override {
        auto state = m_state.lock();
        if (!state) return;
        net::post(state->io, [state, name, payload] { state->broadcast(name, payload); });
    }

private:
    std::weak_ptr<LoopbackHost::State> m_state;
};

template <class Body>
void common_headers(bhttp::response<Body>& res) {
    res.set(bhttp::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
}

// One connection: requests are read and answered in turn; a request for the event stream turns
// the connection into that stream for the rest of its life.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<LoopbackHost::State> state)
        : m_stream(std::move(socket)), m_state(std::move(state)) {}

    // Waits for the next request. A parser handles one message only, hence a new one each time,
    // while m_buffer stays, as it may already hold the first bytes of the following request.
    void read() {
        m_parser.emplace();
        m_parser->body_limit(body_limit);
        m_stream.expires_after(request_timeout);
        bhttp::async_read(m_stream, m_buffer, *m_parser,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_read(ec);
                          });
    }

    // Queues one event frame on a stream connection.
    void send_frame(std::string frame) {
        if (m_closed) return;
        m_frames.push_back(std::move(frame));
        // A size of 1 means that no write was under way, so one is started. With more frames
        // queued, the completion of the current write sends the next; starting another here would
        // mix two writes on one socket.
        if (m_frames.size() == 1) write_frame();
    }

private:
    void on_read(beast::error_code ec) {
        // The client has hung up, or the deadline has passed: there is nobody to answer, so the
        // connection just closes.
        if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
            ec == net::error::operation_aborted) {
            close();
            return;
        }
        // The rest of the body is still unread, and the next parse would take it for a new
        // request, so the connection is not kept alive. The version is given as 11, HTTP/1.1,
        // instead of being taken from the request.
        if (ec == bhttp::error::body_limit) {
            // The request is well formed but its body is more than any call needs.
            send_text(bhttp::status::payload_too_large, "request body too large", 11, false);
            return;
        }
        if (ec) {
            // Not HTTP, or headers too large: say so once and hang up.
            send_text(bhttp::status::bad_request, "malformed request", 11, false);
            return;
        }
        handle(m_parser->release());
    }

    // Gives the value only when the header occurs exactly once; none and several both yield
    // nullopt. The view points into req and must not outlive it.
    static std::optional<std::string_view> single(const bhttp::request<bhttp::string_body>& req,
                                                  bhttp::field field) {
        auto range = req.equal_range(field);
        if (range.first == range.second || std::next(range.first) != range.second)
            return std::nullopt;
        auto value = range.first->value();
        return std::string_view(value.data(), value.size());
    }

    static std::optional<std::string_view> single(const bhttp::request<bhttp::string_body>& req,
                                                  const char* name) {
        auto range = req.equal_range(name);
        if (range.first == range.second || std::next(range.first) != range.second)
            return std::nullopt;
        auto value = range.first->value();
        return std::string_view(value.data(), value.size());
    }

    void handle(bhttp::request<bhttp::string_body> req) {
        auto method = req.method_string();
        auto target = req.target();
        RequestFacts facts;
        facts.method = std::string_view(method.data(), method.size());
        facts.target = std::string_view(target.data(), target.size());
        // A missing or repeated Host becomes nullopt, which decide refuses. Origin needs the extra
        // step below because decide lets a nullopt Origin pass; the substitute text can never
        // equal our own origin.
        facts.host = single(req, bhttp::field::host);
        // Two Origin headers are as foreign as a wrong one.
        if (req.count(bhttp::field::origin) > 1)
            facts.origin = std::string_view("(several)");
        else
            facts.origin = single(req, bhttp::field::origin);
        facts.key = single(req, key_header);

        Verdict verdict = decide(facts, m_state->port, m_state->key);
        if (!verdict.route) {
            send_text(static_cast<bhttp::status>(verdict.status), verdict.text, req.version(),
                      req.keep_alive());
            return;
        }
        switch (*verdict.route) {
            case Route::Asset: serve_asset(req); return;
            case Route::Bridge: bridge(req); return;
            case Route::Events: open_stream(req); return;
        }
    }

    void serve_asset(const bhttp::request<bhttp::string_body>& req) {
        std::string path(path_of(std::string_view(req.target().data(), req.target().size())));
        auto found = assets::find(assets::table(), path);
        if (!found) {
            send_text(bhttp::status::not_found, assets::not_found_text(path), req.version(),
                      req.keep_alive());
            return;
        }
        // The table holds every file brotli-compressed and the Windows build carries no decoder,
        // so the stored bytes go out as they are. Chromium (and so Edge) lists br in
        // Accept-Encoding for http://127.0.0.1, which browsers treat as a secure context, and
        // decodes it; a client that does not accept br is told so instead of getting bytes it
        // cannot read.
        auto accepted = req[bhttp::field::accept_encoding];
        if (!accepts_brotli(std::string_view(accepted.data(), accepted.size()))) {
            send_text(bhttp::status::not_acceptable,
                      "this page is stored brotli-compressed: the browser must accept br",
                      req.version(), req.keep_alive());
            return;
        }
        const auto& entry = *found->entry;
        // Shared by the HEAD and GET answers so that both carry the same headers.
        auto fill = [&](auto& res) {
            common_headers(res);
            res.set(bhttp::field::content_type, found->content_type);
            res.set(bhttp::field::content_encoding, "br");
            res.set(bhttp::field::vary, "Accept-Encoding");
            if (found->is_html)
                res.set("Content-Security-Policy", assets::content_security_policy(m_state->origin));
            res.keep_alive(req.keep_alive());
        };
        if (req.method() == bhttp::verb::head) {
            bhttp::response<bhttp::empty_body> res{bhttp::status::ok, req.version()};
            fill(res);
            // HEAD announces the size that GET would send, though no body follows.
            res.content_length(entry.brotli.size());
            send(std::move(res));
            return;
        }
        bhttp::response<bhttp::string_body> res{bhttp::status::ok, req.version()};
        fill(res);
        res.body().assign(reinterpret_cast<const char*>(entry.brotli.data()), entry.brotli.size());
        res.prepare_payload();
        send(std::move(res));
    }

    void bridge(const bhttp::request<bhttp::string_body>& req) {
        // With exceptions turned off, text that is not JSON yields a discarded value, which is not
        // an object and so ends in the 400 below.
        Json message = Json::parse(req.body(), nullptr, false);
        auto cmd = message.is_object() ? message.find("cmd") : message.end();
        if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
            send_text(bhttp::status::bad_request, "bridge call refused: malformed message",
                      req.version(), req.keep_alive());
            return;
        }
        std::string name = cmd->get<std::string>();
        // Absent arguments are none; anything else but an object is refused by the handler, with
        // the argument error text every transport gives.
        Json args = message.contains("args") ? std::move(message["args"]) : Json::object();

        // Copied out because req is gone by the time a worker replies.
        unsigned version = req.version();
        bool keep_alive = req.keep_alive();
        auto state = m_state;
        // The reply may come from a worker thread: it is sent from the host's thread, after
        // any events the command emitted before it (posts run in order).
        auto respond = [self = shared_from_this(), state, version, keep_alive](Reply reply) {
            net::post(state->io, [self, state, version, keep_alive, reply = std::move(reply)] {
                // The count is read when this post runs, not when the command finished. If five
                // events had gone out and the command emitted two more before replying, with no
                // others in between, both broadcasts run first and the reply carries 7.
                Json out = Json::object();
                out["ok"] = reply.ok;
                out["value"] = reply.value;
                // How many events went out before this reply: the page delivers those first.
                out["events"] = state->events_sent;
                bhttp::response<bhttp::string_body> res{bhttp::status::ok, version};
                common_headers(res);
                res.set(bhttp::field::content_type, "application/json");
                res.keep_alive(keep_alive);
                res.body() = to_compact(out);
                res.prepare_payload();
                self->send(std::move(res));
            });
        };
        // The host's own commands come first. Returning true means the call was taken and its
        // taker owes one call to respond: a second would start another write on this connection.
        // The arguments are moved only in the handler call, since they are still needed when
        // host_command returns false.
        if (m_state->host_command && m_state->host_command(name, args, respond)) return;
        if (!m_state->handler.handle(name, std::move(args), m_state->emitter, respond))
            respond(Reply::text_error(Handler::not_found_text(name)));
    }

    // Turns the session into a stream: from here on read is not called again, and the connection
    // carries chunks, one for each frame, until close.
    void open_stream(const bhttp::request<bhttp::string_body>& req) {
        auto res = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::ok,
                                                                        req.version());
        common_headers(*res);
        res->set(bhttp::field::content_type, "text/event-stream");
        res->chunked(true);
        // The serializer refers to the response, and both must live until the header is written,
        // so the completion handler holds a share of each.
        auto serializer = std::make_shared<bhttp::response_serializer<bhttp::empty_body>>(*res);
        // Lifts the deadline set by read, which would otherwise cut off the stream after a minute.
        m_stream.expires_never();
        m_closed = false;
        // The session joins before its header is out, so events sent meanwhile are queued, not
        // lost. They cannot overtake the header: the first frame pushed below makes the queue
        // longer than 1 when they arrive, and send_frame then starts no write.
        m_state->streams.insert(shared_from_this());
        m_state->page_seen = true;
        // The first frame tells the page how many events went out before it connected.
        m_frames.push_back("id: " + std::to_string(m_state->events_sent) + "\n\n");
        bhttp::async_write_header(
            m_stream, *serializer,
            [self = shared_from_this(), res, serializer](beast::error_code ec, std::size_t) {
                if (ec) {
                    self->close();
                    return;
                }
                self->write_frame();
                self->watch();
            });
    }

    // A stream connection sends only; a read that ends tells us the page has gone.
    void watch() {
        // Whatever arrives is overwritten and ignored. Without a pending read, a page that has
        // gone would be noticed only when a frame failed to send. One read and one write may be
        // pending on a socket together, so this runs beside write_frame.
        m_stream.async_read_some(net::buffer(m_probe),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec) self->close();
                                     else self->watch();
                                 });
    }

    void write_frame() {
        if (m_closed || m_frames.empty()) return;
        // The frame stays at the front until its write completes: the chunk refers to its memory,
        // and its presence tells send_frame that a write is under way. Pushing onto the back of a
        // deque leaves references to its elements valid.
        net::async_write(m_stream, bhttp::make_chunk(net::buffer(m_frames.front())),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) {
                                 self->close();
                                 return;
                             }
                             self->m_frames.pop_front();
                             self->write_frame();
                         });
    }

    void send_text(bhttp::status status, const std::string& text, unsigned version,
                   bool keep_alive) {
        bhttp::response<bhttp::string_body> res{status, version};
        common_headers(res);
        res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
        res.keep_alive(keep_alive);
        res.body() = text;
        res.prepare_payload();
        send(std::move(res));
    }

    template <class Body>
    void send(bhttp::response<Body> res) {
        // The response must outlive this function, as the write goes on after it returns; the
        // completion handler keeps it.
        auto held = std::make_shared<bhttp::response<Body>>(std::move(res));
        // A new deadline starts here, so the time a command took to reply does not count against
        // the write.
        m_stream.expires_after(request_timeout);
        bhttp::async_write(m_stream, *held,
                           [self = shared_from_this(), held](beast::error_code ec, std::size_t) {
                               // need_eof is true when the connection is not to be kept alive.
                               // Otherwise the next request is read only now, so a connection
                               // never has two answers in progress.
                               if (ec || held->need_eof()) {
                                   self->close();
                                   return;
                               }
                               self->read();
                           });
    }

    void close() {
        // The reading and the writing side of a stream can both fail and call this; only the first
        // call does the work. Closing the socket also cancels pending operations, whose handlers
        // end up here again.
        if (m_closed) return;
        m_closed = true;
        m_state->stream_closed(shared_from_this());
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.socket().close(ignored);
    }

    beast::tcp_stream m_stream;
    std::shared_ptr<LoopbackHost::State> m_state;
    beast::flat_buffer m_buffer;
    std::optional<bhttp::request_parser<bhttp::string_body>> m_parser;
    std::deque<std::string> m_frames;
    char m_probe[64] = {};
    bool m_closed = false;
};

}  // namespace

// Events are numbered even when no stream is open, so a page that connects later learns from its
// first frame how many it missed.
void LoopbackHost::State::broadcast(const std::string& name, const Json& payload) {
    std::string frame = event_frame(++events_sent, name, payload);
    // send_frame only queues or starts an asynchronous write, whose handler never runs inside this
    // call, so no session can leave the set while it is being walked.
    for (const auto& stream : streams) stream->send_frame(frame);
}

void LoopbackHost::State::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        // Once tick has closed the acceptor the chain of accepts ends here. Any other error costs
        // one connection only, and accepting goes on.
        if (!acceptor.is_open()) return;
        if (!ec) {
            // Sessions keep the state alive while they run; the state is never torn down before
            // the process ends.
            std::make_shared<Session>(std::move(socket), self.lock())->read();
        }
        accept();
    });
}

void LoopbackHost::State::tick() {
    ticker.expires_after(lifetime_tick);
    ticker.async_wait([this](beast::error_code ec) {
        if (ec) return;
        auto now = Clock::now();
        if (streams.empty()) {
            // Counted from the moment the last stream closed. A reload that opens its stream again
            // within after_last_page keeps the host running, because streams is then no longer
            // empty.
            bool closed = page_seen && now - idle_since >= lifetime.after_last_page;
            // Only opening the event stream counts as a page having come; fetching page files does
            // not.
            bool never_came = !page_seen && now - started >= lifetime.first_page;
            if (closed || never_came) {
                beast::error_code ignored;
                acceptor.close(ignored);
                // Makes run return without waiting for sessions that still have reads or writes
                // pending.
                io.stop();
                return;
            }
        }
        tick();
    });
}

// Leaves the port bound and listening, so port() is valid before run and connections made early
// wait in the system's queue. A step that fails throws, and no host comes into being.
LoopbackHost::LoopbackHost(Handler& handler, std::string key, Lifetime lifetime,
                           HostCommand host_command)
    : m_state(std::make_shared<State>(handler, std::move(key), lifetime)) {
    m_state->host_command = std::move(host_command);
    auto fail = [](const char* what, const beast::error_code& ec) {
        throw std::runtime_error(std::string(what) + ": " + ec.message());
    };
    beast::error_code ec;
    // Port 0 lets the system choose a free port.
    tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
    auto& acceptor = m_state->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) fail("cannot open a local port", ec);
#ifdef _WIN32
    // Nobody else may bind our port while we hold it, not even with SO_REUSEADDR.
    acceptor.set_option(
        net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
    if (ec) fail("cannot reserve the local port", ec);
#endif
    acceptor.bind(endpoint, ec);
    if (ec) fail("cannot open a local port", ec);
    acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) fail("cannot listen on the local port", ec);
    // The real port is known only after bind, and the origin is built from it. self and the
    // emitter need the finished shared pointer, so they cannot be set in State's constructor.
    m_state->port = acceptor.local_endpoint().port();
    m_state->origin = origin_for(m_state->port);
    m_state->self = m_state;
    m_state->emitter = std::make_shared<BroadcastEmitter>(m_state);
}

LoopbackHost::~LoopbackHost() = default;

std::uint16_t LoopbackHost::port() const { return m_state->port; }

// Blocks the calling thread, which becomes the one that touches the state, until tick stops the
// loop. The start time is set again so that a delay between construction and this call does not
// use up the first_page allowance. accept and tick must come before io.run, which returns at once
// when it has no work.
void LoopbackHost::run() {
    m_state->started = Clock::now();
    m_state->accept();
    m_state->tick();
    m_state->io.run();
}

}  // namespace klarix::host::http
