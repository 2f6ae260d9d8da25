/*
 * Reads standard input line by line without blocking the GTK main loop, runs each command's "eval"
 * text as the body of an async function in the web view, and writes each result or error as one
 * prefixed JSON line on standard output. The owner keeps the lasting strong reference to a shared
 * Channel, while every read and every evaluation in flight carries only a weak reference. A
 * callback that completes after the owner is destroyed therefore drops its result instead of
 * touching the view. Reads are chained, each finished line scheduling the next, so commands start
 * in arrival order though answers may return out of order.
 */
#include "host/desktop_automation.hpp"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace parvel::host {

// State shared by the owner and its callbacks; cancelling `cancellable` stops the pending stdin
// read and any evaluations still running.
struct DesktopAutomation::Channel {
    WebKitWebView* view = nullptr;
    std::function<void()> inputClosed;
    GDataInputStream* input = nullptr;
    GCancellable* cancellable = nullptr;
};

namespace {

using Json = nlohmann::json;
using Channel = DesktopAutomation::Channel;

// One command on its way through the view; it owns only a weak hold on the channel.
struct Pending {
    std::weak_ptr<Channel> channel;
    Json id;
};

// The compact dump keeps each answer on one line, and the flush sends it to the driver at once
// rather than leaving it in the stdio buffer.
void answer(const Json& reply) {
    // Scripts can return text that is not valid UTF-8; replace it rather than lose the answer.
    std::string line = kAutomationPrefix;
    line += reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    line += '\n';
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void fail(const Json& id, const std::string& message) {
    answer({{"id", id}, {"ok", false}, {"error", message}});
}

// The script's result as JSON; undefined and what JSON cannot hold become null.
Json valueOf(JSCValue* value) {
    // A missing value or JavaScript undefined yields null, as do values that cannot be converted
    // to JSON or whose text fails to parse.
    if (!value || jsc_value_is_undefined(value))
        return nullptr;
    char* text = jsc_value_to_json(value, 0);
    if (!text)
        return nullptr;
    Json out = Json::parse(text, nullptr, false);
    g_free(text);
    return out.is_discarded() ? Json(nullptr) : out;
}

void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back ownership of the Pending allocated in run, so it is freed on every return path.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    // An expired channel means the automation object has been destroyed; the value and error are
    // released and nothing is written.
    if (pending->channel.expired()) {
        g_clear_error(&error);
        if (value)
            g_object_unref(value);
        return;
    }
    if (!value) {
        fail(pending->id, error ? error->message : "onbekende fout");
        g_clear_error(&error);
        return;
    }
    answer({{"id", pending->id}, {"ok", true}, {"value", valueOf(value)}});
    g_object_unref(value);
}

void run(const std::shared_ptr<Channel>& channel, const std::string& line) {
    // Parsing without exceptions turns invalid input into a discarded value, which is not an
    // object, so it is answered with a null id.
    Json command = Json::parse(line, nullptr, false);
    if (!command.is_object()) {
        fail(nullptr, "commando is geen JSON-object");
        return;
    }
    // Any JSON type is accepted as the id and echoed back unchanged; an absent id is answered as
    // null.
    Json id = command.contains("id") ? command["id"] : Json(nullptr);
    auto script = command.find("eval");
    if (script == command.end() || !script->is_string()) {
        fail(id, "commando mist \"eval\"");
        return;
    }
    auto body = script->get<std::string>();
    // Ownership passes through the C callback's user data, and onEvaluated deletes it; the null
    // arguments mean no parameters, no named world and no source URI.
    auto* pending = new Pending{channel, std::move(id)};
    webkit_web_view_call_async_javascript_function(
        channel->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
        channel->cancellable, onEvaluated, pending);
}

void readNext(std::shared_ptr<Channel> channel);

void onLine(GObject* source, GAsyncResult* result, gpointer data) {
    // The heap weak_ptr is freed as soon as it has been locked, whatever the outcome, and the read
    // is still finished so its line and error are released.
    auto* hold = static_cast<std::weak_ptr<Channel>*>(data);
    auto channel = hold->lock();
    delete hold;
    GError* error = nullptr;
    gsize length = 0;
    char* line =
        g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &error);
    if (!channel) {
        g_free(line);
        g_clear_error(&error);
        return;
    }
    if (!line) {
        // End of input, or input that is no longer readable: either way the driver has gone.
        g_clear_error(&error);
        if (channel->inputClosed)
            channel->inputClosed();
        return;
    }
    std::string text(line, length);
    g_free(line);
    // Empty lines are skipped but still lead to the next read.
    if (!text.empty())
        run(channel, text);
    readNext(std::move(channel));
}

void readNext(std::shared_ptr<Channel> channel) {
    g_data_input_stream_read_line_async(channel->input, G_PRIORITY_DEFAULT, channel->cancellable,
                                        onLine, new std::weak_ptr<Channel>(channel));
}

} // namespace

DesktopAutomation::DesktopAutomation(WebKitWebView* view, std::function<void()> inputClosed)
    : channel_(std::make_shared<Channel>()) {
    channel_->view = view;
    channel_->inputClosed = std::move(inputClosed);
    channel_->cancellable = g_cancellable_new();
    // FALSE leaves file descriptor 0 open when the stream is closed; the data stream holds its own
    // reference, so this one is dropped.
    GInputStream* stdinStream = g_unix_input_stream_new(STDIN_FILENO, FALSE);
    channel_->input = g_data_input_stream_new(stdinStream);
    g_object_unref(stdinStream);
    readNext(channel_);
}

DesktopAutomation::~DesktopAutomation() {
    // Cancelling first makes the pending read and evaluations complete as cancelled; by the time
    // their callbacks run, channel_ is gone and their weak references fail to lock.
    g_cancellable_cancel(channel_->cancellable);
    g_object_unref(channel_->input);
    g_object_unref(channel_->cancellable);
}

} // namespace parvel::host
