// Inline images, the orphan photo, the built document and the view's lifecycle, driven on the
// virtual clock with a fake attachment server.

#include "core/block_on.hpp"
#include "core/manual_scheduler.hpp"
#include "reading/body_document.hpp"
#include "reading/body_viewport.hpp"
#include "reading/inline_images.hpp"
#include "reading/mail_body_view.hpp"
#include "reading/object_url_registry.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace parvel;
using namespace parvel::reading;
using mail::AttachmentMeta;

// Every fixture attachment gets mimeType image/png, even the .jpg names, so no case below is told
// apart by type. The content id and the inline flag stay unset unless given, which lets a test
// tell an unflagged image from one flagged inline.
AttachmentMeta image(std::string id, std::string name, long long size,
                     std::optional<std::string> cid = std::nullopt,
                     std::optional<bool> isInline = std::nullopt) {
    AttachmentMeta a;
    a.id = std::move(id);
    a.filename = std::move(name);
    a.mimeType = "image/png";
    a.sizeBytes = size;
    a.contentId = std::move(cid);
    a.isInline = isInline;
    return a;
}

// Serves attachment bytes ("bytes-<id>") and counts fetches; ids in `failing` fail.
struct FakeAttachments {
    // Each fetch sleeps on this scheduler, so no fetch completes until the test advances the
    // virtual clock or blockOn drives it.
    core::ManualScheduler& scheduler;
    // Counted per attachment id before the sleep, so a failing fetch still counts once.
    std::map<std::string, int> fetches;
    std::set<std::string> failing;
    // The fixture below passes 10 ms as well, so every fetch here lands 10 ms after it starts.
    core::Millis delay{10};

    // The second callable captures the registry by reference, so the registry must outlive the
    // returned source and every task that still uses it.
    InlineImageSource source(ObjectUrlRegistry& registry) {
        return {[this](std::string id) { return fetch(this, std::move(id)); },
                [&registry](std::string bytes, std::string type) {
                    return registry.create(std::move(bytes), type);
                }};
    }
    // A static coroutine takes self and id as parameters, so its frame owns copies of them. A
    // lambda's captures would not be stored in the frame and could dangle once the lambda
    // temporary is gone.
    static core::Task<std::optional<std::string>> fetch(FakeAttachments* self, std::string id) {
        ++self->fetches[id];
        co_await core::sleepFor(self->scheduler, self->delay);
        // The failure is decided only after the sleep, so a failing fetch takes exactly as long as
        // a successful one.
        if (self->failing.count(id))
            co_return std::nullopt;
        co_return "bytes-" + id;
    }
};

class Pipeline : public ::testing::Test {
protected:
    core::ManualScheduler scheduler;
    ObjectUrlRegistry registry;
    // The scheduler is declared before server, so the reference bound here points at a fully
    // constructed member.
    FakeAttachments server{scheduler, {}, {}, core::Millis{10}};

    // The call runs resolveInlineImages to completion on the manual scheduler and returns its html
    // and object URLs. The last argument is passed default-constructed.
    ImageResolution resolve(std::string body, std::vector<AttachmentMeta> attachments) {
        return core::blockOn(scheduler, resolveInlineImages(std::move(body), std::move(attachments),
                                                            server.source(registry), {}));
    }
    // The same drive as resolve, but through showOrphanImage, which places an unreferenced photo
    // into the body.
    ImageResolution orphan(std::string body, std::vector<AttachmentMeta> attachments) {
        return core::blockOn(scheduler, showOrphanImage(std::move(body), std::move(attachments),
                                                        server.source(registry), {}));
    }
    // Reports "<revoked>" once the registry no longer holds the address, so a test can tell live
    // bytes from a released address.
    std::string bytesAt(const std::string& url) {
        auto entry = registry.find(url);
        return entry ? *entry->bytes : std::string("<revoked>");
    }
};

// Both references must reach contentId "<logo@x>": "cid:Logo@x" differs from it in case, and
// "CID:<logo@X>" differs in scheme case and keeps the angle brackets. One fetch then backs both
// img tags with a single object URL.
TEST_F(Pipeline, SharedContentIdShowsOneImageTwiceAndFetchesOnce) {
    auto r = resolve("<img src=\"cid:Logo@x\"><p>t</p><img src=\"CID:<logo@X>\">",
                     {image("a1", "logo.png", 2'000, "<logo@x>")});
    ASSERT_EQ(r.objectUrls.size(), 1u);
    EXPECT_EQ(server.fetches["a1"], 1);
    const std::string& url = r.objectUrls.front();
    EXPECT_EQ(r.html, "<img src=\"" + url + "\"><p>t</p><img src=\"" + url + "\">");
    EXPECT_EQ(bytesAt(url), "bytes-a1");
}

// Each row names the rule it exercises. The bodies' cid values match no contentId, so only the
// fallbacks can pick an image.
TEST_F(Pipeline, MatchingRuleFallbacks) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<AttachmentMeta> attachments;
        std::optional<std::string> shown; // attachment id whose bytes the first image shows
    };
    // For example, in "by file name" both files weigh 90'000, so only the case-insensitive match
    // of "banner.png" against "Banner.PNG" can select a2. In the largest-real-image row, big at
    // 900'000 must beat small at 60'000.
    const Case cases[] = {
        {"by file name",
         "<img src=\"cid:banner.png@01D9\">",
         {image("a1", "other.png", 90'000), image("a2", "Banner.PNG", 90'000)},
         "a2"},
        {"single reference falls back to the largest real image",
         "<img src=\"cid:zzz\">",
         {image("small", "foto-vakantie-1.png", 60'000), image("big", "IMG_0001.png", 900'000),
          image("logo", "logo.png", 2'000)},
         "big"},
        {"single reference with only embedded images takes the largest flagged inline",
         "<img src=\"cid:zzz\">",
         {image("l1", "logo.png", 2'000, std::nullopt, true),
          image("l2", "icon-x.png", 3'000, std::nullopt, true)},
         "l2"},
        {"two references: exactly one real image",
         "<img src=\"cid:a\"><img src=\"cid:b\">",
         {image("real", "IMG_0001.png", 90'000), image("logo", "logo.png", 2'000)},
         "real"},
        {"the reference holds the file's stem",
         "<img src=\"cid:part1.photo-kantoor.20240501@example.com\">",
         {image("a1", "IMG_0002.png", 90'000), image("a2", "photo-kantoor.jpg", 90'000)},
         "a2"},
        {"the file name holds the reference's stem",
         "<img src=\"cid:kaart.png\"><img src=\"cid:other\">",
         {image("a1", "IMG_0003.png", 90'000), image("a2", "route-kaart-2024.png", 90'000)},
         "a2"},
        {"two references and two real images: no match",
         "<img src=\"cid:a\"><img src=\"cid:b\">",
         {image("r1", "IMG_0001.png", 90'000), image("r2", "IMG_0002.png", 90'000)},
         std::nullopt},
    };
    // All rows share one fixture, so registry entries and fetch counts pile up across rows. Only
    // the first returned URL is checked.
    for (const auto& c : cases) {
        auto r = resolve(c.body, c.attachments);
        // A row with no expected image demands the body back unchanged, byte for byte, and no URL
        // at all.
        if (!c.shown) {
            EXPECT_TRUE(r.objectUrls.empty()) << c.name;
            EXPECT_EQ(r.html, c.body) << c.name;
            continue;
        }
        // An ASSERT here ends the whole test at the first row that yields nothing, not just that
        // row.
        ASSERT_FALSE(r.objectUrls.empty()) << c.name;
        EXPECT_EQ(bytesAt(r.objectUrls.front()), "bytes-" + *c.shown) << c.name;
    }
}

TEST_F(Pipeline, FailedFetchLeavesTheReference) {
    server.failing.insert("a1");
    auto r = resolve("<img src=\"cid:logo\"><img src=\"cid:logo\">",
                     {image("a1", "logo.png", 2'000, "logo")});
    // A failed fetch yields no object URL, and both cid references stay exactly as written.
    EXPECT_TRUE(r.objectUrls.empty());
    EXPECT_EQ(r.html, "<img src=\"cid:logo\"><img src=\"cid:logo\">");
    EXPECT_EQ(server.fetches["a1"], 1); // not tried again for the second reference
}

// The td background carries spaces around " cid:bg ", and the VML imagedata uses src. Both must
// take the same single URL.
TEST_F(Pipeline, BackgroundsAndVmlAreTargetsToo) {
    auto r = resolve("<table><tr><td background=\" cid:bg \">x</td></tr></table>"
                     "<v:imagedata src=\"cid:bg\"></v:imagedata>",
                     {image("a1", "bg.png", 2'000, "bg")});
    ASSERT_EQ(r.objectUrls.size(), 1u);
    // The html is printed on failure so the rewritten markup can be inspected.
    EXPECT_NE(r.html.find("background=\"" + r.objectUrls[0] + "\""), std::string::npos) << r.html;
    EXPECT_NE(r.html.find("src=\"" + r.objectUrls[0] + "\""), std::string::npos) << r.html;
}

// The photo has no cid reference in the body, so showOrphanImage must place it itself. The
// expected spot is right after the first closing </p>.
TEST_F(Pipeline, OrphanPhotoFollowsTheFirstParagraph) {
    auto photo = image("p1", "IMG_20240501.jpg", 40'000);
    auto r = orphan("<p>Hoi,</p><p>zie foto</p>", {photo});
    ASSERT_EQ(r.objectUrls.size(), 1u);
    // The inserted tag carries the file name as alt and a fixed inline style that keeps it within
    // the frame's width.
    EXPECT_EQ(r.html, "<p>Hoi,</p><img src=\"" + r.objectUrls[0] +
                          "\" alt=\"IMG_20240501.jpg\" style=\"max-width:100%;height:auto;"
                          "display:block;margin:12px 0\"><p>zie foto</p>");
    // The same bytes named logo.png are an embedded image: nothing is shown.
    auto logo = orphan("<p>Hoi,</p>", {image("l1", "logo.png", 40'000)});
    EXPECT_TRUE(logo.objectUrls.empty());
    EXPECT_EQ(logo.html, "<p>Hoi,</p>");
    // A body that already shows a real image keeps it alone.
    auto shown = orphan("<img src=\"https://example.com/a.png\">", {photo});
    EXPECT_TRUE(shown.objectUrls.empty());
    // The largest photo wins; a small one shows only when the provider flags it inline.
    auto largest = orphan("<div>a</div>",
                          {image("s", "IMG_0001.jpg", 35'000), image("b", "IMG_0002.jpg", 80'000),
                           image("x", "IMG_0003.jpg", 20'000)});
    ASSERT_EQ(largest.objectUrls.size(), 1u);
    EXPECT_EQ(bytesAt(largest.objectUrls[0]), "bytes-b");
    // A 20'000-byte photo alone is not shown, but the same photo with isInline true is.
    EXPECT_TRUE(orphan("<p>a</p>", {image("x", "IMG_0003.jpg", 20'000)}).objectUrls.empty());
    auto flagged = orphan("<p>a</p>", {image("x", "IMG_0003.jpg", 20'000, std::nullopt, true)});
    ASSERT_EQ(flagged.objectUrls.size(), 1u);
    EXPECT_EQ(bytesAt(flagged.objectUrls[0]), "bytes-x");
    // Without a paragraph the photo goes at the end.
    auto plain = orphan("tekst", {photo});
    // rfind with position 0 is a starts-with test: the image must follow the text directly at the
    // end.
    EXPECT_EQ(plain.html.rfind("tekst<img", 0), 0u) << plain.html;
}

TEST(BodyDocument, WrapsWithTheThemeAndNeverLoadsTrackersFirst) {
    const std::string body = "<img src=\"https://pixel.example.com/o.gif\"><p>Hallo</p>";
    // The option fields are, in order, tracker blocking, theme and what to do with an unresolved
    // cid.
    auto light =
        buildBodyDocument(body, {TrackerBlocking::On, Theme::Light, UnresolvedCid::Remove});
    // The document must open with the doctype and a utf-8 charset meta, checked by the starts-with
    // idiom.
    EXPECT_EQ(light.rfind("<!DOCTYPE html><html><head><meta charset=\"utf-8\" />", 0), 0u);
    // Light uses #111827 as its text colour and must not contain the dark theme's link colour.
    EXPECT_NE(light.find("color:#111827"), std::string::npos);
    EXPECT_EQ(light.find("#93c5fd"), std::string::npos);
    // With blocking on, the pixel image is gone and only the paragraph remains in the body.
    EXPECT_NE(light.find("<body><p>Hallo</p></body></html>"), std::string::npos) << light;
    auto dark = buildBodyDocument(body, {TrackerBlocking::Off, Theme::Dark, UnresolvedCid::Remove});
    // Dark declares the dark colour scheme, forces transparent backgrounds with inherited colour,
    // and lights the links.
    EXPECT_NE(dark.find("color-scheme:dark"), std::string::npos);
    EXPECT_NE(dark.find("background:transparent !important;color:inherit"), std::string::npos);
    EXPECT_NE(dark.find("a{color:#93c5fd}"), std::string::npos);
    // With blocking off nothing is removed for being small, hidden or a tracker.
    EXPECT_NE(dark.find("pixel.example.com"), std::string::npos);
    // buildBodyHtml gives only the body markup without the document wrapper. With blocking off, a
    // one-pixel, hidden remote image passes through untouched.
    auto small =
        buildBodyHtml("<img src=\"https://a.example/a.png\" width=\"1\" style=\"display:none\">",
                      {TrackerBlocking::Off, Theme::Light, UnresolvedCid::Remove});
    EXPECT_EQ(small, "<img src=\"https://a.example/a.png\" width=\"1\" style=\"display:none\">");
}

TEST(BodyDocument, RefreshAndBaseNeverReachTheFrame) {
    for (auto blocking : {TrackerBlocking::On, TrackerBlocking::Off}) {
        auto html =
            buildBodyHtml("<meta http-equiv=\"refresh\" content=\"0;url=https://x.example\">"
                          "<base href=\"https://b.example/\" target=\"_top\"><a href=\"r\">r</a>",
                          {blocking, Theme::Light, UnresolvedCid::Remove});
        // The link ends up opening in a new context with noopener and noreferrer, not in the base
        // tag's _top target.
        EXPECT_EQ(html, "<a href=\"https://b.example/r\" target=\"_blank\" "
                        "rel=\"noopener noreferrer\">r</a>");
    }
}

// The frame shares the app's origin; its own policy must forbid scripts whatever the body says,
// and the body's own policy meta never reaches the frame to loosen it.
TEST(BodyDocument, CarriesItsOwnScriptPolicy) {
    auto doc = buildBodyDocument(
        "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src *\"><p>x</p>",
        {TrackerBlocking::Off, Theme::Light, UnresolvedCid::Remove});
    // The document's own policy denies every source, including scripts and objects.
    EXPECT_NE(doc.find("content=\"default-src 'none'; script-src 'none'; object-src 'none'"),
              std::string::npos);
    // The body's looser "script-src *" must not appear anywhere in the result.
    EXPECT_EQ(doc.find("script-src *"), std::string::npos);
}

// The link step parses the body inside a wrapper; the body element's own look must survive it,
// judged like any element's.
TEST(BodyDocument, BodyElementKeepsItsLook) {
    for (auto blocking : {TrackerBlocking::On, TrackerBlocking::Off}) {
        // Both blocking settings must give the same body element. The expected result shows what
        // happens to each attribute.
        auto doc = buildBodyDocument(
            "<html><head><title>t</title></head><body bgcolor=\"#f4f4f4\" text=\"#333\" "
            "style=\"padding:24px\" onload=\"x()\" background=\"https://img.example/bg.png\" "
            "class=\"nl\"><p>Hallo</p></body></html>",
            {blocking, Theme::Light, UnresolvedCid::Remove});
        // The text colour stays an attribute: the document's colour outranks it, as in a
        // browser, so the dark theme's inherited colour holds.
        EXPECT_NE(doc.find("<body text=\"#333\" style=\"background-color:#f4f4f4;"
                           "background-image:url(&quot;https://img.example/bg.png&quot;);"
                           "padding:24px\" class=\"nl\"><p>Hallo</p></body>"),
                  std::string::npos)
            << doc;
    }
    // A tracker or a relative address in the body's background goes like anywhere else.
    for (const char* bg : {"https://pixel.example.com/bg.gif", "bg.png"}) {
        // A tracker host, or a relative "bg.png" with no base to resolve against, is dropped,
        // leaving a bare body tag.
        auto doc = buildBodyDocument(std::string("<body background=\"") + bg + "\"><p>x</p>",
                                     {TrackerBlocking::On, Theme::Light, UnresolvedCid::Remove});
        EXPECT_NE(doc.find("<body><p>x</p>"), std::string::npos) << doc;
    }
}

// The arguments are the measured content height (or none), the window height and the viewport
// kind. The result is the frame height in pixels.
TEST(BodyViewport, HeightLimits) {
    // With no measurement yet, Compact starts at 100 and Thread at 120.
    EXPECT_EQ(frameHeight(std::nullopt, 1000, Viewport::Compact), 100);
    EXPECT_EQ(frameHeight(std::nullopt, 1000, Viewport::Thread), 120);
    EXPECT_EQ(frameHeight(5'000, 1000, Viewport::Compact), 420); // 42 % of the window
    // 42 % of a 2000-pixel window would be 840, so the 520-pixel cap decides instead.
    EXPECT_EQ(frameHeight(5'000, 2000, Viewport::Compact), 520); // the pixel cap
    EXPECT_EQ(frameHeight(5'000, 1000, Viewport::Forward), 550);
    // A 5'000-pixel mail gets 5'008: the content height plus 8, not limited by the window.
    EXPECT_EQ(frameHeight(5'000, 1000, Viewport::Thread), 5'008); // grows with the mail
    // A 50-pixel mail is raised to 120 in the Reading viewport.
    EXPECT_EQ(frameHeight(50, 1000, Viewport::Reading), 120);
}

// The view: refetch, resolution, document rebuilds, cancellation and revocation.
class View : public ::testing::Test {
protected:
    core::ManualScheduler scheduler;
    ObjectUrlRegistry registry;
    int refetches = 0;
    int invalidations = 0;
    int changes = 0;
    std::vector<AttachmentMeta> refetched;
    // Counts inline fetches per attachment id across the view's whole life.
    std::map<std::string, int> fetches;

    // The attachment list is read after the 50 ms sleep, so the mail carries whatever refetched
    // holds when the refetch completes.
    static core::Task<mail::Mail> refetch(View* self, std::string id) {
        ++self->refetches;
        co_await core::sleepFor(self->scheduler, core::Millis{50});
        mail::Mail m;
        m.id = id;
        m.attachments = self->refetched;
        co_return m;
    }
    // Like an HTTP transfer that completes anyway, a fetch may ignore the cancel token.
    bool fetchIgnoresCancel = false;

    // The mail id is ignored. The fetch counts the attachment id, sleeps 20 ms, then yields
    // "bytes-<id>".
    static core::Task<std::optional<std::string>> fetch(View* self, std::string, std::string id,
                                                        core::CancellationToken token) {
        ++self->fetches[id];
        // When fetchIgnoresCancel is set, the sleep gets a default-constructed token instead of
        // the view's, so cancelling the view cannot end it.
        auto sleep = core::sleepFor(self->scheduler, core::Millis{20},
                                    self->fetchIgnoresCancel ? core::CancellationToken{} : token);
        co_await std::move(sleep);
        co_return "bytes-" + id;
    }
    // Each service reports back into the fixture's counters. objectUrls points at the fixture's
    // registry, which outlives every view built inside a test body.
    MailBodyServices services() {
        MailBodyServices s;
        s.refetchMailContent = [this](std::string id) { return refetch(this, std::move(id)); };
        s.invalidateMailEntry = [this](const std::string&) { ++invalidations; };
        s.fetchInlineFile = [this](std::string m, std::string a, core::CancellationToken t) {
            return fetch(this, std::move(m), std::move(a), t);
        };
        s.objectUrls = &registry;
        s.changed = [this] { ++changes; };
        return s;
    }
    std::string bytesAt(const std::string& url) {
        auto entry = registry.find(url);
        return entry ? *entry->bytes : std::string("<revoked>");
    }
    // The fixed mail id shows up in the frame title checked in FrameIsSandboxedAndTitled.
    MailBodyInput input(std::string body, std::vector<AttachmentMeta> attachments = {}) {
        MailBodyInput in;
        in.mailId = "gmail:c1:m1";
        in.bodyHtml = std::move(body);
        in.attachments = std::move(attachments);
        return in;
    }
};

TEST_F(View, CidWithoutAttachmentsIsRefetchedOnceAndResolvedFromTheUnmodifiedBody) {
    refetched = {image("a1", "logo.png", 2'000, "<logo>")};
    // The view is built with no attachments even though the body names cid:logo.
    MailBodyView view(input("<p>x</p><img src=\"cid:logo\">"), services());
    // No attachments: nothing to resolve, so the cid image is gone at once.
    EXPECT_TRUE(view.imagesResolved());
    EXPECT_EQ(view.document().find("cid:logo"), std::string::npos);
    EXPECT_EQ(view.document().find("<img"), std::string::npos);
    // The refetch has already started at construction, before any clock movement.
    EXPECT_TRUE(view.refetchTried());
    // 50 ms is exactly the refetch delay.
    scheduler.advance(core::Millis{50});
    scheduler.runUntilIdle();
    EXPECT_EQ(refetches, 1);
    // The successful refetch also invalidates the cached mail entry once. Compare the stale-list
    // test, where it does not.
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(view.workingAttachments().size(), 1u);
    // While the image loads the document keeps the cid reference.
    EXPECT_FALSE(view.imagesResolved());
    EXPECT_NE(view.document().find("cid:logo"), std::string::npos);
    // 20 ms is the inline fetch delay, after which the cid becomes an object address.
    scheduler.advance(core::Millis{20});
    scheduler.runUntilIdle();
    EXPECT_TRUE(view.imagesResolved());
    ASSERT_EQ(view.objectUrlCount(), 1u);
    // Object addresses begin with "/object/", which objectAddressesIn below relies on.
    EXPECT_NE(view.document().find("src=\"/object/"), std::string::npos) << view.document();
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_GE(changes, 2);
}

TEST_F(View, RefetchFailureIsNotRetriedForTheSameList) {
    MailBodyServices s = services();
    int calls = 0;
    // The co_return makes the lambda a coroutine, so the throw happens inside the task body rather
    // than at the call site.
    s.refetchMailContent = [&calls](std::string) -> core::Task<mail::Mail> {
        ++calls;
        throw std::runtime_error("500");
        co_return mail::Mail{};
    };
    MailBodyView view(input("<img src=\"cid:x\">"), std::move(s));
    scheduler.runUntilIdle();
    // An empty list again is the same key as the one already tried, so no second refetch may
    // start.
    view.setAttachments({}); // same key: nothing new
    scheduler.runUntilIdle();
    EXPECT_EQ(calls, 1);
    // Switching to a non-empty list and back counts as a key change, which allows one further
    // attempt.
    view.setAttachments({image("a1", "x.png", 10, "x")});
    view.setAttachments({}); // a changed key allows one more refetch
    scheduler.runUntilIdle();
    EXPECT_EQ(calls, 2);
}

TEST_F(View, ClosingDropsLateResultsAndRevokesEverything) {
    {
        // 20 ms lets the single fetch finish, so one address is registered while the view lives.
        MailBodyView view(input("<img src=\"cid:logo\">", {image("a1", "logo.png", 2'000, "logo")}),
                          services());
        scheduler.advance(core::Millis{20});
        scheduler.runUntilIdle();
        EXPECT_EQ(registry.size(), 1u);
    }
    // Destroying the view released its address.
    EXPECT_EQ(registry.size(), 0u);
    {
        MailBodyView view(input("<img src=\"cid:logo\">", {image("a1", "logo.png", 2'000, "logo")}),
                          services());
        EXPECT_FALSE(view.imagesResolved());
    } // closed while the fetch is in flight
    // The fetch outlives the closed view. Its late bytes must leave no entry once the clock passes
    // the fetch's end.
    scheduler.advance(core::Millis{20});
    scheduler.runUntilIdle();
    EXPECT_EQ(registry.size(), 0u);
}

TEST_F(View, ReadingMailAfterMailAccumulatesNothing) {
    // Fifty views in turn each show one 90'000-byte orphan photo. Each view is destroyed at the
    // end of its iteration.
    for (int i = 0; i < 50; ++i) {
        MailBodyView view(input("<p>a</p>", {image("p", "IMG_0001.jpg", 90'000)}), services());
        scheduler.advance(core::Millis{20});
        scheduler.runUntilIdle();
        EXPECT_EQ(view.objectUrlCount(), 1u);
    }
    // Nothing piles up: every view released its address when it was destroyed.
    EXPECT_EQ(registry.size(), 0u);
}

TEST_F(View, FrameIsSandboxedAndTitled) {
    MailBodyView view(input("<p>\"quoted\" & <b>bold</b></p>"), services());
    const std::string html = view.html();
    EXPECT_NE(html.find("title=\"mail-html-gmail:c1:m1\""), std::string::npos);
    // The sandbox grants same origin and popups only. The three finds below check that downloads,
    // scripts and forms are absent.
    EXPECT_NE(html.find("sandbox=\"allow-same-origin allow-popups "
                        "allow-popups-to-escape-sandbox\""),
              std::string::npos);
    EXPECT_EQ(html.find("allow-downloads"), std::string::npos);
    EXPECT_EQ(html.find("allow-scripts"), std::string::npos);
    EXPECT_EQ(html.find("allow-forms"), std::string::npos);
    EXPECT_NE(html.find("loading=\"lazy\""), std::string::npos);
    // The document sits escaped in one attribute.
    EXPECT_NE(html.find("srcdoc=\"&lt;!DOCTYPE html&gt;"), std::string::npos);
    EXPECT_NE(html.find("&lt;p&gt;&quot;quoted&quot; &amp;amp; &lt;b&gt;"), std::string::npos)
        << html;
}

// Every object address a document names.
std::vector<std::string> objectAddressesIn(const std::string& document) {
    // Each match runs from "/object/" to the next double quote. Searching resumes one past the
    // match. With no quote left, find gives npos and substr takes the rest of the string.
    std::vector<std::string> found;
    for (auto at = document.find("/object/"); at != std::string::npos;
         at = document.find("/object/", at + 1))
        found.push_back(document.substr(at, document.find('"', at) - at));
    return found;
}

TEST_F(View, ThemeSwitchRebuildsTheDocumentAndKeepsTheImages) {
    MailBodyView view(
        input("<p>x</p><img src=\"cid:logo\">", {image("a1", "logo.png", 2'000, "logo")}),
        services());
    scheduler.advance(core::Millis{20});
    scheduler.runUntilIdle();
    ASSERT_TRUE(view.imagesResolved());
    const auto shown = objectAddressesIn(view.document());
    ASSERT_EQ(shown.size(), 1u);
    // documentVersion grows on every rebuild, so comparing it tells a rebuild from a frame-only
    // change.
    const auto version = view.documentVersion();
    // The counter is reset so only notifications caused by the theme switches are counted.
    changes = 0;

    view.setTheme(Theme::Dark);
    EXPECT_GT(view.documentVersion(), version);
    EXPECT_NE(view.document().find("color-scheme:dark"), std::string::npos);
    // The rebuild reuses the existing object address instead of fetching again.
    EXPECT_EQ(objectAddressesIn(view.document()), shown);
    EXPECT_EQ(bytesAt(shown.front()), "bytes-a1");
    EXPECT_NE(view.html().find("mail-body--dark"), std::string::npos);
    EXPECT_EQ(changes, 1);
    view.setTheme(Theme::Dark); // no change, no rebuild
    EXPECT_EQ(changes, 1);

    // 100 ms is enough for any fetch or refetch to finish, and none was started by the rebuild.
    scheduler.advance(core::Millis{100});
    scheduler.runUntilIdle();
    EXPECT_EQ(fetches["a1"], 1);
    EXPECT_EQ(refetches, 0);
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(objectAddressesIn(view.document()), shown);
}

TEST_F(View, TrackerBlockingToggledRebuildsWithTheSameImages) {
    // The body holds a tracker pixel and a cid image, so one toggle shows whether only the tracker
    // changes.
    MailBodyView view(input("<img src=\"https://pixel.example.com/o.gif\"><img src=\"cid:logo\">",
                            {image("a1", "logo.png", 2'000, "logo")}),
                      services());
    scheduler.advance(core::Millis{20});
    scheduler.runUntilIdle();
    const auto shown = objectAddressesIn(view.document());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(view.document().find("pixel.example.com"), std::string::npos);

    // Each toggle rebuilds the document at once and reports one change, while the image address
    // stays the same.
    view.setTrackerBlocking(TrackerBlocking::Off);
    EXPECT_NE(view.document().find("pixel.example.com"), std::string::npos);
    EXPECT_EQ(objectAddressesIn(view.document()), shown);
    view.setTrackerBlocking(TrackerBlocking::On);
    EXPECT_EQ(view.document().find("pixel.example.com"), std::string::npos);
    EXPECT_EQ(objectAddressesIn(view.document()), shown);
    scheduler.runUntilIdle();
    EXPECT_EQ(fetches["a1"], 1);
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(changes, 3); // resolution, off, on
}

TEST_F(View, ViewportChangesTheFrameNotTheDocument) {
    // The view starts in the reading viewport.
    MailBodyView view(input("<p>x</p>"), services());
    const auto version = view.documentVersion();
    EXPECT_NE(view.html().find("data-viewport=\"reading\""), std::string::npos);
    // Only the frame markup changes; documentVersion must stay put.
    view.setViewport(Viewport::Compact);
    EXPECT_EQ(view.documentVersion(), version);
    const std::string html = view.html();
    EXPECT_NE(html.find("data-viewport=\"compact\""), std::string::npos) << html;
    // Compact's cap of 520 and 42vh match what frameHeight returned for Compact.
    EXPECT_NE(html.find("data-max-px=\"520\""), std::string::npos) << html;
    EXPECT_NE(html.find("max-height:min(42vh,520px)"), std::string::npos) << html;
    EXPECT_EQ(changes, 1);
}

TEST_F(View, ThemeSwitchWhileResolvingLetsTheRunFinish) {
    MailBodyView view(input("<img src=\"cid:logo\">", {image("a1", "logo.png", 2'000, "logo")}),
                      services());
    // 10 ms puts the theme switch halfway through the 20 ms fetch.
    scheduler.advance(core::Millis{10});
    view.setTheme(Theme::Dark);
    // Still resolving: the cid reference stays until the image arrives.
    EXPECT_NE(view.document().find("cid:logo"), std::string::npos);
    scheduler.advance(core::Millis{10});
    scheduler.runUntilIdle();
    EXPECT_TRUE(view.imagesResolved());
    // The run keeps going: one fetch, and its image lands in the dark document.
    EXPECT_EQ(fetches["a1"], 1);
    EXPECT_EQ(objectAddressesIn(view.document()).size(), 1u);
    EXPECT_NE(view.document().find("color-scheme:dark"), std::string::npos);
}

TEST_F(View, OvertakenResolutionRevokesItsAddressesAndNeverShows) {
    fetchIgnoresCancel = true; // the old run's image still arrives, after it was overtaken
    std::vector<std::string> seen;
    MailBodyServices s = services();
    // The callback dereferences this pointer, so it must be set before any change notification
    // arrives.
    MailBodyView* viewPtr = nullptr;
    // Every address shown at any notification is recorded. The final loop then checks that only
    // the new run's address ever appeared.
    s.changed = [&] {
        for (auto& a : objectAddressesIn(viewPtr->document()))
            seen.push_back(a);
    };
    MailBodyView view(input("<img src=\"cid:logo\">", {image("old", "logo.png", 2'000, "logo")}),
                      std::move(s));
    viewPtr = &view;
    // At 10 ms the old run's fetch is halfway done when the new list starts a new run.
    scheduler.advance(core::Millis{10});
    view.setAttachments({image("new", "logo.png", 2'000, "logo")});
    // At 20 ms the old fetch lands despite the cancel, while the new one is only halfway done.
    scheduler.advance(core::Millis{10}); // the old run's fetch lands here
    scheduler.runUntilIdle();
    // The overtaken run's address is gone, and nothing has been shown yet.
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_FALSE(view.imagesResolved());
    EXPECT_TRUE(objectAddressesIn(view.document()).empty());
    // At 30 ms the new run's fetch completes.
    scheduler.advance(core::Millis{10});
    scheduler.runUntilIdle();
    ASSERT_TRUE(view.imagesResolved());
    const auto shown = objectAddressesIn(view.document());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(bytesAt(shown.front()), "bytes-new");
    EXPECT_EQ(registry.size(), 1u);
    for (const auto& a : seen)
        EXPECT_EQ(a, shown.front());
}

TEST_F(View, ClosingMidResolutionLeavesNoObjectAddress) {
    // Both passes must end with no address, whether the second fetch honours the cancel or
    // finishes anyway.
    for (bool ignoresCancel : {false, true}) {
        fetchIgnoresCancel = ignoresCancel;
        {
            // Two images fetched one after the other: close after the first became an address.
            MailBodyView view(
                input("<img src=\"cid:a\"><img src=\"cid:b\">",
                      {image("a", "a.png", 2'000, "a"), image("b", "b.png", 2'000, "b")}),
                services());
            // The fetches run one after the other at 20 ms each. At 30 ms the first has become an
            // address and the second is in flight.
            scheduler.advance(core::Millis{30});
            EXPECT_EQ(registry.size(), 1u) << ignoresCancel;
            EXPECT_FALSE(view.imagesResolved());
        }
        // 100 ms lets any fetch that ignores the cancel land after the view is gone.
        scheduler.advance(core::Millis{100});
        scheduler.runUntilIdle();
        EXPECT_EQ(registry.size(), 0u) << ignoresCancel;
    }
}

TEST_F(View, RefetchForAnOldAttachmentListIsIgnored) {
    // The refetch will return "stale", but by then the view's list has been replaced.
    refetched = {image("stale", "logo.png", 2'000, "logo")};
    MailBodyView view(input("<img src=\"cid:logo\">"), services());
    scheduler.advance(core::Millis{10});
    // The list is replaced at 10 ms, while the 50 ms refetch for the old empty list is still
    // running.
    view.setAttachments({image("fresh", "logo.png", 2'000, "logo")});
    scheduler.advance(core::Millis{100});
    scheduler.runUntilIdle();
    EXPECT_EQ(refetches, 1);
    // The stale refetch result is dropped: no invalidation, the fresh list kept, and the stale id
    // never fetched.
    EXPECT_EQ(invalidations, 0);
    ASSERT_EQ(view.workingAttachments().size(), 1u);
    EXPECT_EQ(view.workingAttachments().front().id, "fresh");
    EXPECT_EQ(fetches.count("stale"), 0u);
    EXPECT_EQ(bytesAt(objectAddressesIn(view.document()).at(0)), "bytes-fresh");
}

TEST_F(View, ExpectedImagesLaterStartTheRefetch) {
    refetched = {image("p", "IMG_0001.jpg", 90'000)};
    // The body names no cid and there are no attachments, so nothing prompts a refetch.
    MailBodyView view(input("<p>Zie bijlage</p>"), services());
    scheduler.runUntilIdle();
    EXPECT_FALSE(view.refetchTried());
    // Expecting inline images starts the refetch. 100 ms then covers the 50 ms refetch plus the 20
    // ms fetch of the 90'000-byte photo.
    view.setExpectInlineImages(InlineImagesExpected::Yes);
    scheduler.advance(core::Millis{100});
    scheduler.runUntilIdle();
    EXPECT_EQ(refetches, 1);
    EXPECT_EQ(objectAddressesIn(view.document()).size(), 1u); // the photo after the paragraph
}

} // namespace
