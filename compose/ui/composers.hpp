#pragma once
// Both composers of one run and the send procedure they share: an undone send comes back as a
// draft in the composer it left, and every outcome reaches the toasts.

#include "compose/ui/inline_composer.hpp"
#include "compose/ui/modal_composer.hpp"

#include <memory>

namespace parvel::compose::ui {

class Composers {
public:
    // Everything in `deps` must outlive this object.
    Composers(ComposerDeps deps, ForwardedFiles forwardedFiles);
    ~Composers();
    Composers(const Composers&) = delete;
    Composers& operator=(const Composers&) = delete;

    ModalComposer& modal() { return *modal_; }
    const ModalComposer& modal() const { return *modal_; }
    InlineComposer& inlineComposer() { return *inline_; }
    SendProcedure& procedure() { return procedure_; }

private:
    void reopen(const Draft& draft, bool inlineComposer);

    ComposerDeps deps_;
    SendProcedure procedure_;
    std::unique_ptr<ModalComposer> modal_;
    std::unique_ptr<InlineComposer> inline_;
};

} // namespace parvel::compose::ui
