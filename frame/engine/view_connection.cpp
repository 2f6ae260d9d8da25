#include "frame/engine/view_connection.hpp"

#include "core/log.hpp"

namespace parvel::frame {

ViewConnection::ViewConnection(core::Scheduler& scheduler, HostServices& host, Engine::SendFn send,
                               InterfaceFactory factory)
    : scheduler_(scheduler), host_(host), send_(std::move(send)), factory_(std::move(factory)) {}

void ViewConnection::receive(std::string_view text) {
    auto message = decodeClientMessage(text);
    if (auto* hello = std::get_if<HelloMessage>(&message)) {
        // The old run ends before the new one starts, so nothing of it reaches the new page.
        run_.reset();
        try {
            run_ = factory_(RunContext{scheduler_, host_, send_, hello->address});
        } catch (const std::exception& e) {
            core::logError(std::string("interface kon niet starten: ") + e.what());
        }
        return;
    }
    if (!run_)
        return; // events of a page that has not said hello belong to no run
    run_->engine().receive(message);
}

} // namespace parvel::frame
