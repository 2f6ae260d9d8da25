/*
 * Checks how Address splits URL-like text into path, query and fragment, how it decodes and
 * removes query parameters, and which schemes isOpenableUrl accepts.
 */
#include "frame/engine/address.hpp"
#include "frame/engine/host_services.hpp"

#include <gtest/gtest.h>

namespace parvel::frame {
namespace {

TEST(Address, ParsesAndPrintsUrls) {
    struct Case {
        const char* in;
        const char* path;
        const char* query;
        const char* fragment;
        const char* out;
    };
    // Any scheme and host are dropped, leaving only path, query and fragment. An empty or missing
    // path becomes "/", and a relative one gains a leading slash.
    const Case cases[] = {
        {"/", "/", "", "", "/"},
        {"", "/", "", "", "/"},
        {"/?view=inbox&thread=t1#top", "/", "view=inbox&thread=t1", "top",
         "/?view=inbox&thread=t1#top"},
        {"http://127.0.0.1:5175/aikosten?x=1", "/aikosten", "x=1", "", "/aikosten?x=1"},
        {"app://parvel", "/", "", "", "/"},
        {"#only", "/", "", "only", "/#only"},
        {"desktop-login", "/desktop-login", "", "", "/desktop-login"},
        // Must never turn into a protocol-relative address naming another host.
        {"//evil.example/x", "/evil.example/x", "", "", "/evil.example/x"},
        {"/\\evil.example/x", "/evil.example/x", "", "", "/evil.example/x"},
        // A "://" after the path has begun is data, not the start of another address.
        {"/?next=https://example.com/a&view=inbox#b", "/", "next=https://example.com/a&view=inbox",
         "b", "/?next=https://example.com/a&view=inbox#b"},
        {"/index.html?x#y://z", "/index.html", "x", "y://z", "/index.html?x#y://z"},
        {"/desktop-login/http://x/y", "/desktop-login/http://x/y", "", "",
         "/desktop-login/http://x/y"},
        {"parvel-app://app/?view=sent", "/", "view=sent", "", "/?view=sent"},
    };
    // Each case is checked field by field and then printed back, so parsing and toUrl are tested
    // together.
    for (const auto& c : cases) {
        auto a = Address::parse(c.in);
        EXPECT_EQ(a.path, c.path) << c.in;
        EXPECT_EQ(a.query, c.query) << c.in;
        EXPECT_EQ(a.fragment, c.fragment) << c.in;
        EXPECT_EQ(a.toUrl(), c.out) << c.in;
    }
}

TEST(Address, ReadsQueryParametersWithFormDecoding) {
    // Both "+" and "%20" decode to a space. A key with no "=" reads as an empty value rather than
    // as missing.
    auto a = Address::parse("/?mail_connected=1&provider=outlook&name=Jan+de%20Vries&empty&x=%zz");
    EXPECT_EQ(a.queryParam("mail_connected"), "1");
    EXPECT_EQ(a.queryParam("provider"), "outlook");
    EXPECT_EQ(a.queryParam("name"), "Jan de Vries");
    EXPECT_EQ(a.queryParam("empty"), "");
    EXPECT_EQ(a.queryParam("x"), "%zz"); // a broken escape stays as it came
    EXPECT_EQ(a.queryParam("missing"), std::nullopt);
}

TEST(Address, RemovesParametersKeepingTheRestAndTheFragment) {
    auto a =
        Address::parse("/?view=sent&mail_connected=1&provider=gmail&connectionId=c%2F1&thread=t#f");
    // Parameters are removed by name, so the encoded value of connectionId does not matter. The
    // remaining ones keep their order, and the fragment stays.
    auto b = a.withoutQueryParams({"mail_connected", "provider", "connectionId"});
    EXPECT_EQ(b.toUrl(), "/?view=sent&thread=t#f");
    // Removing the only parameter drops the question mark as well.
    EXPECT_EQ(Address::parse("/?provider=x").withoutQueryParams({"provider"}).toUrl(), "/");
}

TEST(HostServices, OpensOnlyWebMailAndPhoneAddresses) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // Only http, https, mailto and tel are accepted, and the scheme is matched case-insensitively.
    // Text with no scheme, an empty scheme or a leading space is refused.
    const Case cases[] = {
        {"https://example.com/", true},
        {"http://example.com", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"mailto:jan@example.com", true},
        {"tel:+31201234567", true},
        {"ftp://example.com/f", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"things:///add?title=x", false},
        {"parvel://auth?token=x", false},
        {"", false},
        {":nothing", false},
        {"example.com", false},
        {" https://x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isOpenableUrl(c.url), c.allowed) << c.url;
}

} // namespace
} // namespace parvel::frame
