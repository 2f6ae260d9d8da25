/*
 * Turns a mail's attachments into images the view can show. resolveInlineImages parses the body
 * and collects the cid: values of img src, background and VML image data. It picks an attachment
 * for each one through matchAttachment, fetches each attachment at most once and writes the object
 * address back. showOrphanImage adds the largest real photo when the body shows no image of its
 * own. Both return the html together with every object address they created, including when a run
 * stops early.
 */
#include "reading/inline_images.hpp"

#include "core/html_tree.hpp"
#include "core/regex.hpp"
#include "reading/attachment_kinds.hpp"
#include "reading/content_id.hpp"
#include "reading/url_parts.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace parvel::reading {
namespace {

using core::HtmlNode;
using mail::AttachmentMeta;

// Orphan photos smaller than this show only when the provider flags them inline.
constexpr long long kOrphanMinBytes = 30'000;
constexpr std::string_view kOrphanStyle = "max-width:100%;height:auto;display:block;margin:12px 0";

struct Target {
    HtmlNode* element;
    std::string attribute;
};

// Only values that start with cid: count. An img src is tested as written, while background is
// first trimmed of control characters.
std::vector<Target> collectTargets(HtmlNode& root) {
    std::vector<Target> targets;
    for (HtmlNode* e : core::elementsIn(root)) {
        const std::string lowerName = core::lowerAscii(e->name());
        if (e->is("img")) {
            if (const auto* src = e->attribute("src");
                src && core::startsWithIgnoringAsciiCase(*src, "cid:"))
                targets.push_back({e, "src"});
        }
        if (const auto* bg = e->attribute("background");
            bg && core::startsWithIgnoringAsciiCase(trimmedOfControls(*bg), "cid:"))
            targets.push_back({e, "background"});
        if (lowerName == "v:imagedata" || lowerName == "imagedata") {
            if (const auto* src = e->attribute("src");
                src && core::startsWithIgnoringAsciiCase(*src, "cid:"))
                targets.push_back({e, "src"});
        }
    }
    return targets;
}

// Trims both before and after dropping a cid: prefix in any case, so padding on either side of the
// prefix is removed.
std::string referenceOf(std::string_view value) {
    std::string v = trimmedOfControls(value);
    if (core::startsWithIgnoringAsciiCase(v, "cid:"))
        v.erase(0, 4);
    return trimmedOfControls(v);
}

// Drops one trailing dot-extension of ASCII letters and digits in any case, so "logo.png" becomes
// "logo". A name without one comes back unchanged.
std::string withoutExtension(std::string_view name) {
    static const core::Regex extension(R"(\.[a-z0-9]+$)", core::RegexFlag::CaseInsensitive);
    return extension.replace(name, "", false);
}

// n is an already normalized reference. A match comes from an equal normalized content id or an
// equal lower-case filename. It can also come from short forms: the reference cut at its first
// '@', and both names stripped of an extension, either equal or one containing the other. For
// example, "logo.png@abc" and the file "Logo.PNG" both shorten to "logo" and match.
bool matchesLoosely(std::string_view n, const AttachmentMeta& candidate) {
    const std::string r = core::lowerAscii(trimmedOfControls(candidate.filename));
    if (n.empty() || r.empty())
        return false;
    if ((candidate.contentId && normalizeContentId(*candidate.contentId) == n) || n == r)
        return true;
    const std::string shortRef = withoutExtension(n.substr(0, n.find('@')));
    const std::string shortName = withoutExtension(r);
    if (shortRef.empty() || shortName.empty())
        return false;
    return shortRef == shortName || n.find(shortName) != std::string_view::npos ||
           r.find(shortRef) != std::string::npos;
}

bool isImage(const AttachmentMeta& a) {
    return core::lowerAscii(a.mimeType).starts_with("image/");
}

bool isEmbedded(const AttachmentMeta& a) {
    return isEmbeddedImage(a.filename, a.mimeType, a.sizeBytes);
}

// Returns the index in among with the greatest size. The earliest index wins a tie, since only a
// strictly larger size replaces it. An empty among gives nothing.
std::optional<std::size_t> largest(const std::vector<AttachmentMeta>& all,
                                   const std::vector<std::size_t>& among) {
    std::optional<std::size_t> best;
    for (std::size_t i : among)
        if (!best || all[i].sizeBytes > all[*best].sizeBytes)
            best = i;
    return best;
}

// Fetches one attachment into an object address; failures leave the reference alone.
core::Task<std::optional<std::string>> fetchAsObject(const AttachmentMeta* attachment,
                                                     InlineImageSource source) {
    std::optional<std::string> bytes;
    try {
        auto task = source.fetch(attachment->id);
        bytes = co_await std::move(task);
    } catch (...) {
        // Cancellation included: the caller checks its token after every fetch.
        co_return std::nullopt;
    }
    if (!bytes)
        co_return std::nullopt;
    co_return source.createObjectUrl(std::move(*bytes), attachment->mimeType);
}

} // namespace

// Counts distinct normalized ids over the raw text, not only over collected targets, and stops as
// soon as a second id appears.
bool hasSingleContentReference(std::string_view body) {
    static const core::Regex reference(R"(\bcid:([^"'\s>]+))", core::RegexFlag::CaseInsensitive);
    std::set<std::string> ids;
    for (const auto& m : reference.searchAll(body)) {
        ids.insert(normalizeContentId(m[1]));
        if (ids.size() > 1)
            return false;
    }
    return ids.size() == 1;
}

std::optional<std::size_t> matchAttachment(std::string_view reference,
                                           const std::vector<AttachmentMeta>& attachments,
                                           const std::vector<bool>& used, bool singleReference) {
    const std::string n = normalizeContentId(reference);
    // Later attachments win a shared content id, as a map filled in list order would have it.
    for (std::size_t i = attachments.size(); i-- > 0;)
        if (attachments[i].contentId && !n.empty() &&
            normalizeContentId(*attachments[i].contentId) == n)
            return i;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < attachments.size(); ++i)
        if (!used[i])
            candidates.push_back(i);
    for (std::size_t i : candidates)
        if (matchesLoosely(n, attachments[i]))
            return i;
    std::vector<std::size_t> images;
    std::vector<std::size_t> realImages;
    for (std::size_t i : candidates) {
        const auto& a = attachments[i];
        // Images that isEmbedded marks count only when the provider flags them inline. images
        // keeps both kinds, realImages keeps only the others.
        if (!isImage(a) || !(a.isInline == true || !isEmbedded(a)))
            continue;
        images.push_back(i);
        if (!isEmbedded(a))
            realImages.push_back(i);
    }
    // With one distinct id, the largest real image wins, otherwise the largest flagged one. For
    // example, a 40000-byte photo and a flagged 2000-byte icon give the photo; the icon alone
    // gives the icon.
    if (singleReference && !images.empty())
        return realImages.empty() ? largest(attachments, images) : largest(attachments, realImages);
    // With several ids, a guess is made only when exactly one real image remains unused.
    if (realImages.size() == 1)
        return realImages.front();
    return std::nullopt;
}

core::Task<ImageResolution> resolveInlineImages(std::string body,
                                                std::vector<AttachmentMeta> attachments,
                                                InlineImageSource source,
                                                core::CancellationToken token) {
    ImageResolution result{body, {}};
    if (attachments.empty() || !containsNoCase(body, "cid:"))
        co_return result;
    auto root = core::parseHtmlFragment(body);
    auto targets = collectTargets(*root);
    if (targets.empty())
        co_return result;
    // Read from the raw body, so a cid: in text outside any target also counts toward the distinct
    // ids.
    const bool single = hasSingleContentReference(body);
    std::vector<bool> used(attachments.size(), false);
    // Each image once per run: a failed fetch is not tried again for the next reference.
    std::map<std::size_t, std::optional<std::string>> fetched;
    for (const auto& target : targets) {
        auto index = matchAttachment(referenceOf(*target.element->attribute(target.attribute)),
                                     attachments, used, single);
        if (!index)
            continue;
        // A repeated content id reaches the same index and reuses its address without a second
        // fetch.
        auto known = fetched.find(*index);
        if (known == fetched.end()) {
            auto task = fetchAsObject(&attachments[*index], source);
            auto url = co_await std::move(task);
            if (url)
                result.objectUrls.push_back(*url);
            // The address was recorded just before this check, so the caller can revoke it. The
            // html returned is the original body, because it is only replaced after the loop.
            if (token.isCancelled())
                co_return result;
            known = fetched.emplace(*index, std::move(url)).first;
        }
        // A failed fetch leaves this reference's cid: value in place and keeps its attachment
        // unused.
        if (!known->second)
            continue;
        target.element->setAttribute(target.attribute, *known->second);
        used[*index] = true;
    }
    result.html = core::serializeChildren(*root);
    co_return result;
}

core::Task<ImageResolution> showOrphanImage(std::string html,
                                            std::vector<AttachmentMeta> attachments,
                                            InlineImageSource source,
                                            core::CancellationToken token) {
    ImageResolution result{html, {}};
    if (attachments.empty())
        co_return result;
    auto root = core::parseHtmlFragment(html);
    // Any img whose trimmed src is non-empty and not cid: or mid: means an image already shows, so
    // nothing is added.
    for (const HtmlNode* img : core::elementsIn(*root, "img")) {
        const std::string* src = img->attribute("src");
        const std::string s = src ? trimmedOfControls(*src) : std::string();
        if (!s.empty() && !core::startsWithIgnoringAsciiCase(s, "cid:") &&
            !core::startsWithIgnoringAsciiCase(s, "mid:"))
            co_return result;
    }
    std::vector<const AttachmentMeta*> photos;
    // Only images that are not embedded qualify, and each must be flagged inline or be at least
    // kOrphanMinBytes.
    for (const auto& a : attachments)
        if (isImage(a) && !isEmbedded(a) && (a.isInline == true || a.sizeBytes >= kOrphanMinBytes))
            photos.push_back(&a);
    if (photos.empty())
        co_return result;
    std::stable_sort(photos.begin(), photos.end(),
                     [](const auto* a, const auto* b) { return a->sizeBytes > b->sizeBytes; });
    // Only the largest photo is fetched. If that fetch fails, no smaller photo is tried and the
    // html stays unchanged.
    auto task = fetchAsObject(photos.front(), source);
    auto url = co_await std::move(task);
    if (!url)
        co_return result;
    result.objectUrls.push_back(*url);
    if (token.isCancelled())
        co_return result;
    auto image = HtmlNode::element("img");
    image->setAttribute("src", *url);
    image->setAttribute("alt", photos.front()->filename);
    image->setAttribute("style", std::string(kOrphanStyle));
    // The photo goes right after the first div or p that elementsIn yields, as that element's
    // sibling. When there is none, it goes at the end of the fragment.
    HtmlNode* anchor = nullptr;
    for (HtmlNode* e : core::elementsIn(*root)) {
        if (e->is("div") || e->is("p")) {
            anchor = e;
            break;
        }
    }
    if (anchor)
        anchor->parent()->insertChild(anchor->indexInParent() + 1, std::move(image));
    else
        root->appendChild(std::move(image));
    result.html = core::serializeChildren(*root);
    co_return result;
}

} // namespace parvel::reading
