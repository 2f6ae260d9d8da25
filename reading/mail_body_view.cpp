#include "reading/mail_body_view.hpp"

#include "core/log.hpp"
#include "core/regex.hpp"
#include "reading/inline_images.hpp"
#include "reading/url_parts.hpp"

#include <cstdio>

namespace parvel::reading {
namespace {

// The frame runs no scripts and submits no forms; same origin only so the application can
// measure it and listen to its clicks and keys (without scripts the frame cannot use that
// origin itself); popups that leave the sandbox stay possible. No downloads: a mail must never
// start one by itself (a frame or link of its own); attachments are saved by the app.
constexpr const char* kFrameSandbox =
    "allow-same-origin allow-popups allow-popups-to-escape-sandbox";

bool hasImgTag(std::string_view body) {
    static const core::Regex img(R"(<img\b)", core::RegexFlag::CaseInsensitive);
    return img.test(body);
}

std::string wrapperStyle(Theme theme) {
    if (theme == Theme::Dark)
        return "border-radius:6px;box-shadow:inset 0 0 0 1px rgba(148,163,184,.18);"
               "background:transparent;overflow:hidden";
    return "border-radius:10px;box-shadow:inset 0 0 0 1px var(--border,#e5e7eb);"
           "background:var(--surface,#fff);overflow:hidden";
}

std::string formatFraction(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

} // namespace

MailBodyView::MailBodyView(MailBodyInput input, MailBodyServices services)
    : input_(std::move(input)), services_(std::move(services)) {
    givenKey_ = attachmentKey(input_.attachments);
    working_ = input_.attachments;
    rebuildDocument();
    start();
}

MailBodyView::~MailBodyView() {
    if (refetchCancel_)
        refetchCancel_->cancel();
    if (resolutionCancel_)
        resolutionCancel_->cancel();
    revokeAll();
}

std::string MailBodyView::attachmentKey(const std::vector<mail::AttachmentMeta>& attachments) {
    std::string key;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        if (i > 0)
            key.push_back('|');
        key.append(attachments[i].id).push_back(':');
        key.append(attachments[i].contentId.value_or(""));
    }
    return key;
}

void MailBodyView::setAttachments(std::vector<mail::AttachmentMeta> attachments) {
    std::string key = attachmentKey(attachments);
    if (key == givenKey_)
        return;
    const auto before = renderVersion_;
    givenKey_ = std::move(key);
    input_.attachments = std::move(attachments);
    working_ = input_.attachments;
    refetchTried_ = false;
    // A refetch started for the old list must not overwrite the new one when it returns.
    if (refetchCancel_)
        refetchCancel_->cancel();
    start();
    notifyIfRendered(before);
}

void MailBodyView::setExpectInlineImages(InlineImagesExpected expected) {
    if (expected == input_.expectInlineImages)
        return;
    const auto before = renderVersion_;
    const bool wasNeeded = resolutionNeeded();
    input_.expectInlineImages = expected;
    maybeRefetch();
    // Images already resolved stay unless the change decides resolution differently.
    if (resolutionNeeded() != wasNeeded)
        resolve();
    notifyIfRendered(before);
}

void MailBodyView::setTheme(Theme theme) {
    if (theme == input_.theme)
        return;
    const auto before = renderVersion_;
    input_.theme = theme;
    ++renderVersion_; // the frame's wrapper follows the theme too
    rebuildDocument();
    notifyIfRendered(before);
}

void MailBodyView::setTrackerBlocking(TrackerBlocking blocking) {
    if (blocking == input_.blockTrackers)
        return;
    const auto before = renderVersion_;
    input_.blockTrackers = blocking;
    rebuildDocument();
    notifyIfRendered(before);
}

void MailBodyView::setViewport(Viewport viewport) {
    if (viewport == input_.viewport)
        return;
    const auto before = renderVersion_;
    input_.viewport = viewport;
    ++renderVersion_;
    notifyIfRendered(before);
}

void MailBodyView::notifyIfRendered(std::uint64_t renderVersionBefore) {
    if (renderVersion_ != renderVersionBefore && services_.changed)
        services_.changed();
}

void MailBodyView::start() {
    maybeRefetch();
    resolve();
}

bool MailBodyView::bodyHasCid() const {
    return containsNoCase(input_.bodyHtml, "cid:");
}

bool MailBodyView::resolutionNeeded() const {
    return !working_.empty() &&
           (bodyHasCid() || input_.expectInlineImages == InlineImagesExpected::Yes ||
            !hasImgTag(input_.bodyHtml));
}

void MailBodyView::maybeRefetch() {
    if (!working_.empty() || refetchTried_)
        return;
    if (!bodyHasCid() && input_.expectInlineImages == InlineImagesExpected::No)
        return;
    refetchTried_ = true;
    if (!services_.refetchMailContent)
        return;
    if (refetchCancel_)
        refetchCancel_->cancel();
    refetchCancel_ = std::make_unique<core::CancellationSource>();
    core::spawn(
        refetchRun(this, refetchCancel_->token(), input_.mailId, services_.refetchMailContent),
        [](std::exception_ptr) {}); // refetch errors are ignored, and not retried
}

core::Task<void> MailBodyView::refetchRun(MailBodyView* self, core::CancellationToken token,
                                          std::string mailId, RefetchMailContent refetch) {
    std::optional<mail::Mail> mail;
    try {
        auto task = refetch(std::move(mailId));
        mail = co_await std::move(task);
    } catch (...) {
        co_return;
    }
    if (token.isCancelled() || mail->attachments.empty())
        co_return;
    self->acceptRefetched(std::move(mail->attachments));
}

void MailBodyView::acceptRefetched(std::vector<mail::AttachmentMeta> attachments) {
    working_ = std::move(attachments);
    if (services_.invalidateMailEntry)
        services_.invalidateMailEntry(input_.mailId);
    // Resolution runs again, on the unmodified body.
    resolve();
    if (services_.changed)
        services_.changed();
}

void MailBodyView::resolve() {
    if (resolutionCancel_)
        resolutionCancel_->cancel();
    if (!resolutionNeeded()) {
        revokeAll();
        resolvedHtml_ = input_.bodyHtml;
        imagesResolved_ = true;
        rebuildDocument();
        return;
    }
    revokeAll();
    imagesResolved_ = false;
    resolvedHtml_.reset();
    rebuildDocument();
    resolutionCancel_ = std::make_unique<core::CancellationSource>();
    InlineImageSource source;
    auto fetch = services_.fetchInlineFile;
    auto mailId = input_.mailId;
    auto token = resolutionCancel_->token();
    source.fetch = [fetch, mailId, token](std::string attachmentId) {
        if (!fetch)
            return [](std::string) -> core::Task<std::optional<std::string>> {
                co_return std::nullopt;
            }(std::string());
        return fetch(mailId, std::move(attachmentId), token);
    };
    // Every address the run creates is recorded here, so a run that is overtaken, closed or
    // fails part-way revokes all of them rather than leaving bytes in the registry.
    auto created = std::make_shared<std::vector<std::string>>();
    auto* registry = services_.objectUrls;
    source.createObjectUrl = [registry, created](std::string bytes, std::string type) {
        created->push_back(registry->create(std::move(bytes), type));
        return created->back();
    };
    core::spawn(
        resolutionRun(this, token, input_.bodyHtml, working_, std::move(source), registry, created),
        [](std::exception_ptr) {}); // the run handles its own failures
}

core::Task<void> MailBodyView::resolutionRun(MailBodyView* self, core::CancellationToken token,
                                             std::string body,
                                             std::vector<mail::AttachmentMeta> attachments,
                                             InlineImageSource source, ObjectUrlRegistry* registry,
                                             std::shared_ptr<std::vector<std::string>> created) {
    auto revokeCreated = [&] {
        for (const auto& url : *created)
            registry->revoke(url);
        created->clear();
    };
    std::optional<std::string> html; // stays empty when resolution failed
    try {
        auto inlineTask = resolveInlineImages(std::move(body), attachments, source, token);
        ImageResolution inlineResult = co_await std::move(inlineTask);
        if (!token.isCancelled()) {
            auto orphanTask = showOrphanImage(std::move(inlineResult.html), std::move(attachments),
                                              std::move(source), token);
            ImageResolution orphanResult = co_await std::move(orphanTask);
            html = std::move(orphanResult.html);
        }
    } catch (const std::exception& e) {
        // The body is still worth showing: resolution ends with no images resolved.
        core::logWarn(std::string("mailafbeeldingen niet geladen: ") + e.what());
        revokeCreated();
    }
    if (token.isCancelled()) {
        revokeCreated();
        co_return;
    }
    // A failed run still ends resolution: the body shows without the images it could not get.
    std::vector<std::string> urls = std::move(*created);
    self->finishResolution(html ? std::move(*html) : self->input_.bodyHtml, std::move(urls));
}

void MailBodyView::finishResolution(std::string html, std::vector<std::string> urls) {
    revokeAll();
    objectUrls_ = std::move(urls);
    resolvedHtml_ = std::move(html);
    imagesResolved_ = true;
    rebuildDocument();
    if (services_.changed)
        services_.changed();
}

void MailBodyView::revokeAll() {
    for (const auto& url : objectUrls_)
        services_.objectUrls->revoke(url);
    objectUrls_.clear();
}

void MailBodyView::rebuildDocument() {
    // While images are being resolved the unresolved body shows, keeping its cid: images.
    const std::string& html = resolvedHtml_ ? *resolvedHtml_ : input_.bodyHtml;
    BodyDocumentOptions options{input_.blockTrackers, input_.theme,
                                bodyHasCid() && !imagesResolved_ ? UnresolvedCid::Preserve
                                                                 : UnresolvedCid::Remove};
    if (documentInputs_ && documentInputs_->first == html && documentInputs_->second == options)
        return;
    documentInputs_.emplace(html, options);
    document_ = buildBodyDocument(html, options);
    ++documentVersion_;
    ++renderVersion_;
}

// The markup is this view's own (every value escaped by the builder) and kept between document
// changes, so a redraw of the screen around a large mail does not rebuild it.
// It is its own block, keyed by the wrapper's id: a patch of the screen around it names the
// block instead of sending the mail again, until the mail's markup itself changes.
void MailBodyView::render(frame::Canvas& out) const {
    out.beginBlock(blockId());
    out.rawHtmlUnchecked(html());
    out.endBlock();
}

std::string MailBodyView::blockId() const {
    return "mail-body-block-" + input_.mailId;
}

void MailBodyView::draw(core::HtmlBuilder& out) const {
    const HeightLimits limits = heightLimits(input_.viewport);
    const std::string viewport(viewportName(input_.viewport));
    std::string wrapperClass = "mail-body mail-body--" + viewport;
    if (input_.theme == Theme::Dark)
        wrapperClass += " mail-body--dark";
    const std::string look = wrapperStyle(input_.theme);
    const std::string block = blockId();
    out.open("div", {{"id", block}, {"class", wrapperClass}, {"style", look}});
    std::string frameStyle =
        "display:block;width:100%;border:0;height:" + std::to_string(limits.minimum) + "px";
    // A compact frame never outgrows its cap, even before the client has measured it; the mail
    // scrolls inside instead.
    if (input_.viewport == Viewport::Compact)
        frameStyle += ";max-height:min(42vh,520px)";
    const std::string maxVh =
        limits.maxWindowFraction ? formatFraction(*limits.maxWindowFraction) : std::string();
    const std::string maxPx = limits.maxPixels ? std::to_string(*limits.maxPixels) : std::string();
    // Attributes view their values: every text must outlive the open() call.
    const std::string id = "mail-body-" + input_.mailId;
    const std::string title = "mail-html-" + input_.mailId;
    std::vector<core::HtmlAttribute> attributes{
        {"id", id},
        {"class", "mail-body-frame"},
        {"title", title},
        {"sandbox", kFrameSandbox},
        {"loading", "lazy"},
        {"data-mail-body", input_.mailId},
        {"data-viewport", viewport},
        {"data-min", limits.minimum},
        {"data-max-vh", maxVh},
        {"data-max-px", maxPx},
        {"data-doc", static_cast<long long>(documentVersion_)},
        // The client owns the height it measured; morphs leave the style alone.
        {"data-keep", "style"},
        {"style", frameStyle},
        {"srcdoc", document_}};
    out.open("iframe", std::span<const core::HtmlAttribute>(attributes));
    out.close("iframe");
    out.close("div");
}

std::string MailBodyView::html() const {
    if (renderedVersion_ != renderVersion_ || renderedHtml_.empty()) {
        core::HtmlBuilder out(document_.size() * 6 / 5 + 1024);
        draw(out);
        renderedHtml_ = out.take();
        renderedVersion_ = renderVersion_;
    }
    return renderedHtml_;
}

void MailBodyView::renderRegion(frame::RegionWriter& writer, std::string regionId) const {
    writer.view(std::move(regionId), *this);
}

} // namespace parvel::reading
