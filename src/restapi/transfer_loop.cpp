#include "restapi/transfer_loop.hpp"

#include <algorithm>
#include <optional>

namespace corvantis::restapi {
namespace {

constexpr long max_poll_ms = 1000;
// The next request waits this long at most for the body of the write before it.
constexpr auto longest_wait_for_a_body = std::chrono::milliseconds(500);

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
// its time-out, a stop request or `until`, then lets libcurl act on what happened.
void TransferLoop::wait_and_act(Clock::time_point until) {
    if (timer_ms_ != 0) {
        for (auto& entry : sockets_) entry.revents = 0;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        long wait_ms = std::clamp<long>(static_cast<long>(left), 0, max_poll_ms);
        if (timer_ms_ > 0) wait_ms = std::min(wait_ms, timer_ms_);
        curl_multi_poll(multi_.get(), sockets_.data(), static_cast<unsigned>(sockets_.size()),
                        static_cast<int>(wait_ms), nullptr);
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
    if (reading_) remove(*reading_);
    if (multi_) stop_.remove_waker(waker_);
}

// Removing an unfinished transfer closes its connection: it is never reused half-read. With the
// look-up done beforehand, nothing of it is left to wait for.
void TransferLoop::remove(Transfer& transfer) {
    curl_multi_remove_handle(multi_.get(), transfer.handle.get());
}

void TransferLoop::run(Transfer& transfer, KeptConnection& kept) {
    kept.drop();
    CURL* handle = transfer.handle.get();
    Hop& hop = transfer.hop;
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
            return;  // still in the multi handle: kept reading, or removed when destroyed
        }
        if (stop_.requested() && transfer.guard.ends_at_stop()) {
            hop.stopped = true;
            break;
        }
        wait_and_act(Clock::time_point::max());
    }
    remove(transfer);
}

void TransferLoop::keep_reading(std::unique_ptr<Transfer> transfer, Clock::time_point deadline) {
    if (reading_) remove(*reading_);
    reading_ = std::move(transfer);
    reading_until_ = deadline;
}

void TransferLoop::settle(KeptConnection& kept) {
    if (!reading_) return;
    const auto until = std::min(reading_until_, Clock::now() + longest_wait_for_a_body);
    while (!stop_.requested()) {
        if (const auto result = finished(multi_.get())) {
            if (*result == CURLE_OK) kept.keep(reading_->handle.get(), reading_->hop.head);
            break;
        }
        if (Clock::now() >= until) break;
        wait_and_act(until);
    }
    remove(*reading_);
    reading_.reset();
}

}  // namespace corvantis::restapi
