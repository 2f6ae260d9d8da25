#pragma once
// MailBodyView: one mail body shown in an isolated frame. It owns the steps that run while the
// mail is shown — refetching missing attachments, resolving inline images into object
// addresses, rebuilding the document when its inputs change — and renders the frame element
// the client sizes and listens to. One view lives as long as the mail is shown in one place:
// callers hand it changed inputs through the setters and make a new view for another mail.

#include "core/cancellation.hpp"
#include "core/html_builder.hpp"
#include "core/task.hpp"
#include "frame/engine/region.hpp"
#include "mail/records.hpp"
#include "reading/body_document.hpp"
#include "reading/body_viewport.hpp"
#include "reading/inline_images.hpp"
#include "reading/object_url_registry.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parvel::reading {

enum class InlineImagesExpected { No, Yes };

struct MailBodyInput {
    std::string mailId;
    std::string bodyHtml;
    std::vector<mail::AttachmentMeta> attachments;
    // The thread says it has attachments even though none may be loaded yet.
    InlineImagesExpected expectInlineImages = InlineImagesExpected::No;
    TrackerBlocking blockTrackers = TrackerBlocking::On;
    Theme theme = Theme::Light;
    Viewport viewport = Viewport::Reading;
};

// The provider's optional refetch: the mail again, with its attachment list. Left empty when
// the provider has none; the mail provider plugs its operation in here.
using RefetchMailContent = std::function<core::Task<mail::Mail>(std::string mailId)>;
// The bytes of an attachment's inline file; nothing for a failed or non-2xx fetch.
using FetchInlineFile = std::function<core::Task<std::optional<std::string>>(
    std::string mailId, std::string attachmentId, core::CancellationToken token)>;

struct MailBodyServices {
    RefetchMailContent refetchMailContent;
    // Drops the query cache's ["mail", mailId] entry after a refetch brought attachments. The
    // query cache fills this in; until then nothing is cached to invalidate.
    std::function<void(const std::string& mailId)> invalidateMailEntry;
    FetchInlineFile fetchInlineFile;
    ObjectUrlRegistry* objectUrls = nullptr; // required: the registry the surfaces serve from
    // Called after any change that alters what render() writes.
    std::function<void()> changed;
};

class MailBodyView final : public frame::View {
public:
    MailBodyView(MailBodyInput input, MailBodyServices services);
    // Closing: pending results are dropped and every object address is revoked.
    ~MailBodyView() override;
    MailBodyView(const MailBodyView&) = delete;
    MailBodyView& operator=(const MailBodyView&) = delete;

    // The given attachment list changed. A different key (ids and content ids) resets the
    // working list, drops a pending refetch and allows one more.
    void setAttachments(std::vector<mail::AttachmentMeta> attachments);
    // Whether the thread says it has attachments; a change runs refetch and resolution again.
    void setExpectInlineImages(InlineImagesExpected expected);
    // Theme and tracker blocking only change the document: resolved images, their object
    // addresses and a pending refetch or resolution are kept.
    void setTheme(Theme theme);
    void setTrackerBlocking(TrackerBlocking blocking);
    // Changes the frame's height limits and look; the document stays as it is.
    void setViewport(Viewport viewport);

    const std::string& mailId() const { return input_.mailId; }
    // The document the frame shows now.
    const std::string& document() const { return document_; }
    // Bumped whenever the document changes (the client re-measures on a new document).
    std::uint64_t documentVersion() const { return documentVersion_; }
    bool imagesResolved() const { return imagesResolved_; }
    bool refetchTried() const { return refetchTried_; }
    const std::vector<mail::AttachmentMeta>& workingAttachments() const { return working_; }
    std::size_t objectUrlCount() const { return objectUrls_.size(); }

    // The frame element (and its wrapper) for the view.
    void render(frame::Canvas& out) const override;
    std::string html() const;
    // The wrapper's id, which is also the block the frame is sent as.
    std::string blockId() const;
    // The frame as the only content of a region.
    void renderRegion(frame::RegionWriter& writer, std::string regionId) const;

    // For each attachment its id, ":" and content id, joined with "|".
    static std::string attachmentKey(const std::vector<mail::AttachmentMeta>& attachments);

private:
    struct Run;
    void draw(core::HtmlBuilder& out) const;
    void start();
    void maybeRefetch();
    void resolve();
    void finishResolution(std::string html, std::vector<std::string> urls);
    void acceptRefetched(std::vector<mail::AttachmentMeta> attachments);
    void rebuildDocument();
    void notifyIfRendered(std::uint64_t renderVersionBefore);
    void revokeAll();
    bool bodyHasCid() const;
    bool resolutionNeeded() const;
    static core::Task<void> refetchRun(MailBodyView* self, core::CancellationToken token,
                                       std::string mailId, RefetchMailContent refetch);
    static core::Task<void> resolutionRun(MailBodyView* self, core::CancellationToken token,
                                          std::string body,
                                          std::vector<mail::AttachmentMeta> attachments,
                                          InlineImageSource source, ObjectUrlRegistry* registry,
                                          std::shared_ptr<std::vector<std::string>> created);

    MailBodyInput input_;
    MailBodyServices services_;
    std::string givenKey_;
    std::vector<mail::AttachmentMeta> working_;
    bool refetchTried_ = false;
    std::optional<std::string> resolvedHtml_;
    bool imagesResolved_ = false;
    std::vector<std::string> objectUrls_;
    std::unique_ptr<core::CancellationSource> refetchCancel_;
    std::unique_ptr<core::CancellationSource> resolutionCancel_;
    std::string document_;
    // The frame's markup: escaping a large document once per change, not once per render.
    mutable std::string renderedHtml_;
    mutable std::uint64_t renderedVersion_ = 0;
    std::optional<std::pair<std::string, BodyDocumentOptions>> documentInputs_;
    std::uint64_t documentVersion_ = 0;
    // Bumped on every change of what render() writes (the document, the viewport, the theme).
    std::uint64_t renderVersion_ = 0;
};

} // namespace parvel::reading
