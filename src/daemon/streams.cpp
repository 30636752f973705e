/*
 * Relays WebSocket streams between the daemon and the page. stream_open puts an empty slot in the
 * shared `streams` table and starts a detached thread; that thread connects, shakes hands, sends
 * the token and passes messages to the channel until the session ends. The table is where the
 * threads meet: the relay stores its socket and client there, stream_send borrows the client, and
 * stream_close takes the slot out. A missing slot therefore tells the relay that its stream was
 * closed. Table work is done under the lock, network work outside it.
 */
#include <system_error>
#include <thread>

#include "daemon/engine_state.hpp"
#include "platform/tcp.hpp"

namespace vostrel::daemon {
namespace {

constexpr std::uint16_t kAbnormalClose = 1006;
constexpr std::uint16_t kPolicyClose = 1008;
// This close code makes the relay try once more with a newly read token. It lies in WebSocket's
// private range, 4000 to 4999, so it can't clash with a standard code such as 1006 or 1008.
constexpr std::uint16_t kTokenRefused = 4401;

// Pairs the descriptor with the daemon info used to reach it, because run_session sends that
// info's token and run() compares it with the next one.
struct StreamConnection {
  DaemonInfo info;
  int fd = -1;
};

// Registers a new connection in the stream's slot; a slot that is gone means the stream was closed.
std::optional<StreamConnection> register_connection(DaemonEngine& state, std::uint32_t id, DaemonInfo info,
                                                    int fd) {
  // The slot gets its own descriptor for the same socket. Closing the stream from another thread
  // then acts on the slot's number and can't hit a reused number that the relay still holds.
  auto duplicate = duplicate_fd(fd);
  if (!duplicate) {
    close_fd(fd);
    return std::nullopt;
  }
  {
    auto table = state.streams.lock();
    if (table) {
      auto slot = (*table)->find(id);
      if (slot != (*table)->end()) {
        slot->second.replace_socket(*duplicate);
        // A client left from the first session would send into a dead connection. Until
        // run_session stores the new one, stream_send answers that there is no open stream.
        slot->second.websocket.reset();
        return StreamConnection{std::move(info), fd};
      }
    }
  }
  // Reached when the stream was closed while the connect was under way, or when the table couldn't
  // be locked. Neither descriptor has another holder yet, so both are closed here.
  shutdown_fd(fd);
  close_fd(*duplicate);
  close_fd(fd);
  return std::nullopt;
}

// `refused_token` is null on the first try. On the second it is the token the daemon turned down,
// and connecting makes sense only if refresh() now gives a different one.
std::optional<StreamConnection> connect_stream(DaemonEngine& engine, std::uint32_t id,
                                               const std::string* refused_token) {
  auto info = engine.refresh();
  if (!info) return std::nullopt;
  // The daemon refused the token that is still current: a second try would be refused too.
  if (refused_token && info->token == *refused_token) return std::nullopt;
  if (!info->port) return std::nullopt;
  auto fd = connect_loopback_fd(*info->port);
  if (!fd) return std::nullopt;
  return register_connection(engine, id, std::move(*info), *fd);
}

// Lives on the stream's own thread for one run(): at most two sessions, then the slot is removed
// and a close event is sent.
class StreamRelay {
 public:
  StreamRelay(std::shared_ptr<DaemonEngine> engine, std::string route, ChannelPtr channel, std::uint32_t id)
      : engine_(std::move(engine)), route_(std::move(route)), channel_(std::move(channel)), id_(id) {}

  void run() {
    std::uint16_t code = kAbnormalClose;
    if (auto first = connect_stream(*engine_, id_, nullptr)) {
      code = run_session(*first);
      if (code == kTokenRefused) {
        if (auto second = connect_stream(*engine_, id_, &first->info.token)) code = run_session(*second);
      }
    }
    {
      // The slot goes before the close event is sent, so a page that reacts to `close` finds the
      // id already unknown.
      auto table = engine_->streams.lock();
      if (table) (*table)->erase(id_);
    }
    send(serialize_close_event(code));
  }

 private:
  // Returns the close code to report. A handshake answered with status 403 becomes 1008; other
  // handshake failures, a failed token send and an end without a code become 1006.
  std::uint16_t run_session(const StreamConnection& connection) {
    auto websocket = WebSocketClient::over(connection.fd, engine_->stream_deadlines);
    if (auto shaken = websocket->handshake("localhost", route_); !shaken)
      return shaken.error().status == 403 ? kPolicyClose : kAbnormalClose;
    if (!websocket->send_text_now(connection.info.token)) return kAbnormalClose;
    {
      // The client is published only after the token was sent, so data from stream_send can't get
      // ahead of it.
      auto table = engine_->streams.lock();
      if (table) {
        auto slot = (*table)->find(id_);
        if (slot != (*table)->end()) slot->second.websocket = websocket;
      }
    }
    if (!open_sent_) {
      open_sent_ = true;
      send(serialize_stream_event("open"));
    }
    auto code = websocket->read_until_end([this](WebSocketMessage message) {
      if (message.binary) {
        // JSON strings can't carry raw bytes, so binary messages travel as base64.
        auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(message.data.data()), message.data.size());
        send(serialize_stream_event("binary", base64_encode(bytes)));
      } else {
        send(serialize_stream_event("text", std::move(message.data)));
      }
    });
    return code.value_or(kAbnormalClose);
  }

  void send(Json event) {
    try {
      channel_->send(std::move(event));
    } catch (...) {
      // The page's side of a channel is not this stream's concern; it goes on.
    }
  }

  std::shared_ptr<DaemonEngine> engine_;
  std::string route_;
  ChannelPtr channel_;
  std::uint32_t id_;
  bool open_sent_ = false;  // a second session after a token change sends no second `open`
};

}  // namespace

// The moved-from slot is left with -1, so its destructor can't close the descriptor that now
// belongs to this one.
StreamSlot::StreamSlot(StreamSlot&& other) noexcept
    : socket(std::exchange(other.socket, -1)), websocket(std::move(other.websocket)) {}

StreamSlot& StreamSlot::operator=(StreamSlot&& other) noexcept {
  if (this != &other) {
    close_fd(socket);
    socket = std::exchange(other.socket, -1);
    websocket = std::move(other.websocket);
  }
  return *this;
}

StreamSlot::~StreamSlot() {
  close_fd(socket);
}

void StreamSlot::replace_socket(int fd) {
  close_fd(socket);
  socket = fd;
}

// Shutting the socket down ends the connection for the relay's duplicate too, which wakes a
// blocked read; closing this descriptor alone would not.
void StreamSlot::shut_down() {
  shutdown_fd(socket);
  close_fd(std::exchange(socket, -1));
  websocket.reset();
}

Json serialize_stream_event(const char* kind) {
  return Json{{"kind", kind}};
}
Json serialize_stream_event(const char* kind, std::string data) {
  return Json{{"kind", kind}, {"data", std::move(data)}};
}
Json serialize_close_event(std::uint16_t code) {
  return Json{{"kind", "close"}, {"code", code}};
}

Result<std::uint32_t> DaemonEngine::stream_open(std::string_view path, ChannelPtr channel) {
  if (auto allowed = check_route(path); !allowed) return fail(allowed.error());
  std::uint32_t id = next_stream_id_.fetch_add(1);
  {
    // The slot must exist before the thread starts, since register_connection takes a missing slot
    // for a closed stream.
    auto table = streams.lock();
    if (!table) return fail(table.error());
    (**table)[id] = StreamSlot{};
  }
  try {
    auto self = std::static_pointer_cast<DaemonEngine>(shared_from_this());
    // The thread holds a shared pointer to the engine, so a detached relay can't outlive it.
    std::thread([engine = std::move(self), route = std::string(path), channel = std::move(channel), id] {
      StreamRelay(engine, route, channel, id).run();
    }).detach();
  } catch (const std::system_error& error) {
    if (auto table = streams.lock()) (*table)->erase(id);
    return fail("couldn't start the stream's thread: " + std::string(error.what()));
  }
  return id;
}

Result<void> DaemonEngine::stream_send(std::uint32_t id, std::string_view data) {
  std::shared_ptr<WebSocketClient> websocket;
  {
    auto table = streams.lock();
    if (!table) return fail(table.error());
    auto slot = (*table)->find(id);
    // Only the pointer is copied under the lock. The send runs outside it, so a slow one holds up
    // no other stream, and the shared pointer keeps the client alive if the slot goes meanwhile.
    if (slot != (*table)->end()) websocket = slot->second.websocket;
  }
  if (!websocket) return fail("no open stream " + std::to_string(id));
  if (auto sent = websocket->send_text(data); !sent) return fail("the vostrel daemon: " + sent.error());
  return {};
}

void DaemonEngine::stream_close(std::uint32_t id) {
  StreamSlot slot;
  {
    auto table = streams.lock();
    if (!table) return;
    auto found = (*table)->find(id);
    if (found == (*table)->end()) return;
    // Moved out and erased in one locked step, so a second close finds nothing and the relay can't
    // register a new socket in this slot.
    slot = std::move(found->second);
    (*table)->erase(found);
  }
  slot.shut_down();
}

void DaemonEngine::close_all_streams() {
  std::map<std::uint32_t, StreamSlot> slots;
  {
    auto table = streams.lock();
    if (!table) return;
    slots.swap(**table);
  }
  for (auto& [id, slot] : slots) slot.shut_down();
}

}  // namespace vostrel::daemon
