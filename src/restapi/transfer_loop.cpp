#include "restapi/transfer_loop.hpp"

#include <algorithm>
#include <optional>

namespace corvantis::restapi {
namespace {

constexpr int max_poll_ms = 1000;

// The result of the finished transfer, if it has finished.
std::optional<CURLcode> finished(CURLM* multi) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return std::nullopt;
}

}  // namespace

TransferLoop::TransferLoop(platform::StopRequest& stop) : stop_(stop), multi_(curl_multi_init()) {
    if (!multi_) return;
    curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 1L);  // the one connection of the REST API
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &TransferLoop::on_socket);
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &TransferLoop::on_timer);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
    waker_ = stop_.add_waker([multi = multi_.get()] { curl_multi_wakeup(multi); });
}

int TransferLoop::on_socket(CURL*, curl_socket_t socket, int what, void* loop, void*) {
    auto& sockets = static_cast<TransferLoop*>(loop)->sockets_;
    std::erase_if(sockets, [socket](const curl_waitfd& entry) { return entry.fd == socket; });
    if (what == CURL_POLL_REMOVE) return 0;
    const auto wanted = static_cast<short>(((what & CURL_POLL_IN) ? CURL_WAIT_POLLIN : 0) |
                                           ((what & CURL_POLL_OUT) ? CURL_WAIT_POLLOUT : 0));
    sockets.push_back({socket, wanted, 0});
    return 0;
}

int TransferLoop::on_timer(CURLM*, long timeout_ms, void* loop) {
    static_cast<TransferLoop*>(loop)->timer_ms_ = timeout_ms;
    return 0;
}

void TransferLoop::act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_.get(), socket, events, &running);
}

// Waits for libcurl's sockets (given as extra descriptors, so that their readiness comes back),
// its time-out or a stop request, then lets libcurl act on what happened.
void TransferLoop::wait_and_act() {
    if (timer_ms_ != 0) {
        for (auto& entry : sockets_) entry.revents = 0;
        const int wait_ms = timer_ms_ < 0 ? max_poll_ms : static_cast<int>(std::min<long>(timer_ms_, max_poll_ms));
        curl_multi_poll(multi_.get(), sockets_.data(), static_cast<unsigned>(sockets_.size()), wait_ms, nullptr);
        // Acting may change the list: act on a copy of what was ready.
        std::vector<std::pair<curl_socket_t, int>> ready;
        for (const auto& entry : sockets_) {
            const int events = ((entry.revents & CURL_WAIT_POLLIN) ? CURL_CSELECT_IN : 0) |
                               ((entry.revents & CURL_WAIT_POLLOUT) ? CURL_CSELECT_OUT : 0);
            if (events != 0) ready.emplace_back(entry.fd, events);
        }
        for (const auto& [socket, events] : ready) act(socket, events);
        if (!ready.empty()) return;
    }
    act(CURL_SOCKET_TIMEOUT, 0);  // libcurl's time-out, or a wake-up with nothing ready
}

TransferLoop::~TransferLoop() {
    if (multi_) stop_.remove_waker(waker_);
}

void TransferLoop::run(CURL* handle, Hop& hop, const SendGuard& guard, KeptConnection& kept) {
    kept.drop();
    if (const CURLMcode added = curl_multi_add_handle(multi_.get(), handle); added != CURLM_OK) {
        hop.code = CURLE_FAILED_INIT;
        hop.error = curl_multi_strerror(added);
        return;
    }
    act(CURL_SOCKET_TIMEOUT, 0);  // starts it
    while (true) {
        if (const auto result = finished(multi_.get())) {
            hop.code = *result;
            if (hop.code == CURLE_OK) kept.keep(handle, hop.head);
            break;
        }
        // A head that came with the stop is an answer all the same.
        if (hop.head.complete && !hop.keep_body) {
            hop.cut_short = true;
            break;
        }
        if (stop_.requested() && guard.ends_at_stop()) {
            hop.stopped = true;
            break;
        }
        wait_and_act();
    }
    // Removing an unfinished transfer closes its connection: it is never reused half-read. With
    // quick exit set, neither does it wait for a name look-up that hangs.
    curl_multi_remove_handle(multi_.get(), handle);
}

}  // namespace corvantis::restapi
