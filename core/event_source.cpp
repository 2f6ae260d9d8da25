/*
 * Implements the event stream as one HTTP streaming transfer per attempt. connect() bumps attempt_
 * and starts the run() coroutine, whose callbacks reach onResponse and onChunk only while their
 * attempt is still current. onResponse accepts or fails the reply, and the parser turns chunks
 * into events. When a transfer ends, onEnded either fails the source or re-establishes it after a
 * delay. Every handler call is posted through later() and dropped once close() has replaced
 * lifeline_.
 */
#include "core/event_source.hpp"

#include <algorithm>
#include <cctype>

namespace parvel::core {
namespace {

bool isEventStreamType(const std::optional<std::string>& contentType) {
    if (!contentType)
        return false;
    // Ignores parameters, trailing blanks and case. For example, "Text/Event-Stream ;
    // charset=utf-8" becomes "text/event-stream".
    std::string type = contentType->substr(0, contentType->find(';'));
    type.erase(type.find_last_not_of(" \t") + 1);
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type == "text/event-stream";
}

} // namespace

EventSource::EventSource(HttpClient& http, Scheduler& scheduler, HttpRequest request,
                         Handlers handlers)
    : http_(http), scheduler_(scheduler), request_(std::move(request)),
      handlers_(std::move(handlers)) {
    connect();
}

EventSource::~EventSource() {
    close();
}

void EventSource::close() {
    state_ = ReadyState::Closed;
    lifeline_ = std::make_shared<int>(0); // drops every handler call still on its way
    reconnectTimer_.cancel();
    if (transfer_)
        transfer_->cancel();
}

void EventSource::later(std::function<void(EventSource&)> step) {
    // Holds only a weak reference to the current lifeline. A step posted before close() or
    // destruction finds it expired and never touches `this`.
    scheduler_.post([alive = std::weak_ptr<int>(lifeline_), this, step = std::move(step)] {
        if (!alive.expired())
            step(*this);
    });
}

void EventSource::connect() {
    state_ = ReadyState::Connecting;
    judged_ = false;
    // Callbacks from the previous transfer carry the old number and are ignored from now on.
    ++attempt_;
    parser_.restart();
    HttpRequest request = request_;
    request.headers.set("Accept", "text/event-stream");
    request.headers.set("Cache-Control", "no-store");
    // Last-Event-ID is sent only once the stream has delivered an event id.
    if (!parser_.lastEventId().empty())
        request.headers.set("Last-Event-ID", parser_.lastEventId());
    transfer_ = std::make_unique<CancellationSource>();
    spawn(run(this, attempt_, std::move(request), transfer_->token()));
}

Task<void> EventSource::run(EventSource* self, std::uint64_t attempt, HttpRequest request,
                            CancellationToken token) {
    StreamHandlers handlers;
    handlers.onResponse = [self, attempt](long status, const HttpHeaders& headers) {
        if (self->attempt_ == attempt)
            self->onResponse(status, headers);
    };
    handlers.onChunk = [self, attempt](std::string_view chunk) {
        if (self->attempt_ == attempt)
            self->onChunk(chunk);
    };
    bool unsendable = false;
    try {
        auto transfer = self->http_.stream(std::move(request), std::move(handlers), token);
        co_await std::move(transfer);
    } catch (const Cancelled&) {
        co_return; // closed, refused or replaced: `self` may be gone
    } catch (const std::invalid_argument&) {
        unsendable = true;
    } catch (...) {
    }
    // The transfer ended after a cancel, for example from fail(), so `self` is not used.
    if (token.isCancelled())
        co_return;
    self->onEnded(attempt, unsendable);
}

void EventSource::onResponse(long status, const HttpHeaders& headers) {
    judged_ = true;
    // A non-200 status, such as 204, or any other content type fails the source for good.
    if (status != 200 || !isEventStreamType(headers.get("Content-Type"))) {
        fail();
        return;
    }
    state_ = ReadyState::Open;
    later([](EventSource& s) {
        if (auto handler = s.handlers_.onOpen)
            handler();
    });
}

void EventSource::onChunk(std::string_view chunk) {
    // Chunks that arrive before the reply was accepted, or after the source failed or closed, are
    // discarded.
    if (state_ != ReadyState::Open)
        return;
    for (auto& event : parser_.feed(chunk))
        later([event = std::move(event)](EventSource& s) {
            if (auto handler = s.handlers_.onEvent)
                handler(event);
        });
}

void EventSource::onEnded(std::uint64_t attempt, bool unsendable) {
    // Ignores the end of a replaced attempt and any end after close() or fail().
    if (attempt != attempt_ || state_ == ReadyState::Closed)
        return;
    if (unsendable) {
        fail();
        return;
    }
    reestablish();
}

void EventSource::fail() {
    state_ = ReadyState::Closed;
    if (transfer_)
        transfer_->cancel();
    later([](EventSource& s) {
        if (auto handler = s.handlers_.onError)
            handler(true); // a copy: the handler may destroy the source
    });
}

void EventSource::reestablish() {
    state_ = ReadyState::Connecting;
    later([](EventSource& s) {
        if (auto handler = s.handlers_.onError)
            handler(false);
    });
    // For example, a stream that sent "retry: 10000" waits 10000 ms; one without a retry waits
    // 3000 ms.
    const Millis delay = parser_.reconnectionTime().value_or(kDefaultEventStreamReconnection);
    reconnectTimer_ = scheduler_.after(delay, [this] {
        // A close() in the meantime sets Closed, so the timer does not reconnect.
        if (state_ == ReadyState::Connecting)
            connect();
    });
}

} // namespace parvel::core
