#include "restapi/transfer_loop.hpp"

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
    waker_ = stop_.add_waker([multi = multi_.get()] { curl_multi_wakeup(multi); });
}

TransferLoop::~TransferLoop() {
    if (multi_) stop_.remove_waker(waker_);
}

void TransferLoop::run(CURL* handle, Hop& hop, KeptConnection& kept) {
    kept.drop();
    if (const CURLMcode added = curl_multi_add_handle(multi_.get(), handle); added != CURLM_OK) {
        hop.code = CURLE_FAILED_INIT;
        hop.error = curl_multi_strerror(added);
        return;
    }
    while (true) {
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        if (const auto result = finished(multi_.get())) {
            hop.code = *result;
            if (hop.code == CURLE_OK) kept.keep(handle, hop.head);
            break;
        }
        if (stop_.requested()) {
            hop.stopped = true;
            break;
        }
        if (hop.head.complete && !hop.keep_body) {
            hop.cut_short = true;
            break;
        }
        curl_multi_poll(multi_.get(), nullptr, 0, max_poll_ms, nullptr);
    }
    // Removing an unfinished transfer closes its connection: it is never reused half-read. With
    // quick exit set, neither does it wait for a name look-up that hangs.
    curl_multi_remove_handle(multi_.get(), handle);
}

}  // namespace corvantis::restapi
