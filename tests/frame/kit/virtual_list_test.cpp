#include "../engine_fixture.hpp"
#include "frame/kit/virtual_list.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <random>

namespace parvel::frame::kit {
namespace {

using nlohmann::json;
using testing::EngineFixture;

std::vector<VirtualEntry> rows(std::size_t count, int height = 84) {
    std::vector<VirtualEntry> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({"t" + std::to_string(i), height});
    return out;
}

std::size_t countOf(const std::string& html, std::string_view part) {
    std::size_t n = 0;
    for (auto at = html.find(part); at != std::string::npos; at = html.find(part, at + 1))
        ++n;
    return n;
}

class VirtualListTest : public EngineFixture {
protected:
    VirtualListTest() {
        engine.setScreen([this](RegionWriter& out) { out.view("list", view); });
    }
    std::string html() {
        scheduler.runUntilIdle();
        return renderHtml(view);
    }
    std::vector<json> scrolls() const {
        std::vector<json> out;
        for (const auto& patch : sent)
            for (const auto& c : patch.value("commands", json::array()))
                if (c["op"] == "scroll")
                    out.push_back(c);
        return out;
    }

    VirtualList list{engine, {.name = "threads", .overscan = 8, .initialViewportHeight = 900}};
    struct Rows final : View {
        explicit Rows(const VirtualList& l) : list(l) {}
        void render(Canvas& out) const override {
            list.render(out, [&](Canvas& b, std::size_t i) { b.text(list.entry(i).key); });
        }
        const VirtualList& list;
    } view{list};
};

TEST_F(VirtualListTest, DrawsTheViewPlusTheOverscanWhereverItScrolls) {
    list.setEntries(rows(100000));
    // 900 px at 84 px a row: 11 rows in view, 8 more below (none above at the top).
    const struct {
        std::int64_t top;
        std::size_t first, last;
    } cases[] = {
        {0, 0, 19},
        {84 * 50000, 50000 - 8, 50000 + 11 + 8},
        {84 * 50000 + 40, 50000 - 8, 50000 + 12 + 8}, // twelve rows partly in view
        {84 * 100000 - 900, 100000 - 11 - 8, 100000},
    };
    for (const auto& c : cases) {
        client({{"t", "scroll"}, {"cmd", "threads.scroll"}, {"top", c.top}, {"height", 900}});
        EXPECT_EQ(list.window(), (VirtualList::Window{c.first, c.last})) << c.top;
        const auto drawn = html();
        EXPECT_EQ(countOf(drawn, "class=\"k-virtual-entry\""), c.last - c.first) << c.top;
        EXPECT_NE(drawn.find("data-arg=\"t" + std::to_string(c.first) + "\""), std::string::npos);
        // The spacers and the rows add up to the whole list.
        EXPECT_NE(drawn.find("height: " + std::to_string(84 * c.first) + "px"), std::string::npos);
        EXPECT_NE(drawn.find("height: " + std::to_string(84 * (100000 - c.last)) + "px"),
                  std::string::npos);
    }
}

TEST_F(VirtualListTest, PositionsFollowMeasuredHeightsExactly) {
    // Mixed estimates (headers of 28 px, rows of 84) and random measurements, against a plain sum.
    std::vector<VirtualEntry> entries;
    for (int i = 0; i < 5000; ++i)
        entries.push_back({"k" + std::to_string(i), i % 10 == 0 ? 28 : 84});
    list.setEntries(entries);
    std::vector<int> heights;
    for (const auto& e : entries)
        heights.push_back(e.estimate);
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        const auto index = random() % entries.size();
        const int height = 20 + static_cast<int>(random() % 200);
        client({{"t", "size"},
                {"cmd", "threads.size"},
                {"arg", entries[index].key},
                {"height", height}});
        heights[index] = height;
    }
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        ASSERT_EQ(list.offsetOf(i), offset) << i;
        ASSERT_EQ(list.indexAt(offset), i);
        ASSERT_EQ(list.indexAt(offset + heights[i] - 1), i);
        offset += heights[i];
    }
    EXPECT_EQ(list.totalHeight(), offset);

    // A new list keeps what was measured for keys it still has.
    std::reverse(entries.begin(), entries.end());
    list.setEntries(entries);
    EXPECT_EQ(list.offsetOf(1), heights.back());
}

TEST_F(VirtualListTest, SettlesOnlyOnceTheViewIsReportedAndEveryDrawnEntryMeasured) {
    list.setEntries(rows(40));
    EXPECT_FALSE(list.settled()); // the estimates and the assumed height only
    client({{"t", "scroll"}, {"cmd", "threads.scroll"}, {"top", 0}, {"height", 600}});
    const auto w = list.window();
    for (std::size_t i = w.first; i + 1 < w.last; ++i)
        client(
            {{"t", "size"}, {"cmd", "threads.size"}, {"arg", list.entry(i).key}, {"height", 60}});
    EXPECT_FALSE(list.settled()) << "one drawn entry is still an estimate";
    // Smaller rows widen the window, so entries beyond the old one wait for their measurement.
    for (std::size_t round = 0; round < 5 && !list.settled(); ++round) {
        const auto now = list.window();
        for (std::size_t i = now.first; i < now.last; ++i)
            client({{"t", "size"},
                    {"cmd", "threads.size"},
                    {"arg", list.entry(i).key},
                    {"height", 60}});
    }
    EXPECT_TRUE(list.settled());
    EXPECT_NE(html().find("data-settled=\"true\""), std::string::npos);
}

TEST_F(VirtualListTest, ScrollingToARowUsesTheLeastMovement) {
    list.setEntries(rows(1000));
    client({{"t", "scroll"}, {"cmd", "threads.scroll"}, {"top", 84 * 100}, {"height", 840}});
    list.scrollIntoView(105); // in view: nothing moves
    html();
    EXPECT_TRUE(scrolls().empty());

    list.scrollIntoView(120); // below: its bottom meets the view's bottom
    html();
    EXPECT_EQ(list.scrollTop(), 84 * 121 - 840);
    list.scrollIntoView(3); // above: its top meets the view's top
    EXPECT_EQ(list.scrollTop(), 84 * 3);
    list.scrollTo(999); // past the end: the last screenful
    html();
    const auto sentScrolls = scrolls();
    ASSERT_EQ(sentScrolls.size(), 3u);
    EXPECT_EQ(sentScrolls.back()["top"], 84 * 1000 - 840);
    EXPECT_FALSE(sentScrolls.back().contains("onlyFrom")) << "a scroll asked for always happens";
    EXPECT_EQ(sentScrolls.back()["selector"], "[data-scroll=\"threads.scroll\"]");
    EXPECT_NE(html().find("data-arg=\"t999\""), std::string::npos);
}

TEST_F(VirtualListTest, AnEntryAboveTheViewThatGrowsKeepsTheViewInPlace) {
    list.setEntries(rows(1000));
    client({{"t", "scroll"}, {"cmd", "threads.scroll"}, {"top", 84 * 500}, {"height", 840}});
    client({{"t", "size"}, {"cmd", "threads.size"}, {"arg", "t495"}, {"height", 120}});
    EXPECT_EQ(list.scrollTop(), 84 * 500 + 36);
    html();
    // A correction of the reported place: the page skips it if the user scrolled meanwhile.
    const auto corrections = scrolls();
    ASSERT_EQ(corrections.size(), 1u);
    EXPECT_EQ(corrections[0]["top"], 84 * 500 + 36);
    EXPECT_EQ(corrections[0]["onlyFrom"], 84 * 500);
    client({{"t", "size"}, {"cmd", "threads.size"}, {"arg", "t505"}, {"height", 120}});
    EXPECT_EQ(list.scrollTop(), 84 * 500 + 36); // below the top: nothing to correct

    list.setEntries(rows(5)); // a short list clamps the position
    EXPECT_EQ(list.scrollTop(), 0);
    EXPECT_EQ(list.window(), (VirtualList::Window{0, 5}));
    list.setEntries({});
    EXPECT_EQ(list.window(), (VirtualList::Window{0, 0}));
    EXPECT_EQ(countOf(html(), "k-virtual-entry"), 0u);
}

TEST_F(VirtualListTest, AChangedListKeepsTheHeightsOfTheEntriesItStillHas) {
    // Each edit of a measured list against a plain model: removals, long removals, insertions
    // at the top and in the middle, a page appended, a reversal.
    using Edit = std::function<void(std::vector<VirtualEntry>&)>;
    const struct {
        const char* name;
        Edit edit;
    } cases[] = {
        {"one archived", [](auto& e) { e.erase(e.begin() + 500); }},
        {"three hundred in a row", [](auto& e) { e.erase(e.begin() + 100, e.begin() + 400); }},
        {"twenty new at the top",
         [](auto& e) {
             for (int i = 0; i < 20; ++i)
                 e.insert(e.begin(), VirtualEntry{"new" + std::to_string(i), 84});
         }},
        {"one moved up",
         [](auto& e) { std::rotate(e.begin() + 10, e.begin() + 700, e.begin() + 701); }},
        {"a page appended",
         [](auto& e) {
             for (int i = 0; i < 100; ++i)
                 e.push_back({"more" + std::to_string(i), 84});
         }},
        {"reversed", [](auto& e) { std::reverse(e.begin(), e.end()); }},
    };
    for (const auto& c : cases) {
        auto entries = rows(1000);
        list.setEntries(entries);
        std::map<std::string, int> heights;
        for (std::size_t i = 0; i < entries.size(); i += 3) {
            const int height = 40 + static_cast<int>(i % 70);
            list.measured(entries[i].key, height);
            heights[entries[i].key] = height;
        }
        c.edit(entries);
        list.setEntries(entries);
        std::int64_t offset = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            ASSERT_EQ(list.entry(i).key, entries[i].key) << c.name;
            ASSERT_EQ(list.offsetOf(i), offset) << c.name << " at " << i;
            const auto known = heights.find(entries[i].key);
            offset += known != heights.end() ? known->second : entries[i].estimate;
        }
        EXPECT_EQ(list.totalHeight(), offset) << c.name;
    }
}

TEST_F(VirtualListTest, AKeyListedTwiceIsMeasuredForBothEntries) {
    // A thread can sit on two pages of a list that changed while it was paged; the page reports
    // its key once, and the list must still settle.
    auto entries = rows(10);
    entries[5].key = "t2";
    list.setEntries(entries);
    client({{"t", "scroll"}, {"cmd", "threads.scroll"}, {"top", 0}, {"height", 900}});
    for (const auto* key : {"t0", "t1", "t2", "t3", "t4", "t6", "t7", "t8", "t9"})
        client({{"t", "size"}, {"cmd", "threads.size"}, {"arg", key}, {"height", 60}});
    EXPECT_TRUE(list.settled());
    EXPECT_EQ(list.totalHeight(), 600);
}

TEST_F(VirtualListTest, AScrollStepSendsOnlyTheEntriesThatCameIntoView) {
    list.setEntries(rows(1000));
    client({{"t", "scroll"}, {"cmd", "threads.scroll"}, {"top", 0}, {"height", 840}});
    const auto before = raw.size();
    client({{"t", "scroll"}, {"cmd", "threads.scroll"}, {"top", 84 * 30}, {"height", 840}});
    ASSERT_EQ(raw.size(), before + 1);
    const auto& region = raw.back()["regions"][0];
    ASSERT_TRUE(region.contains("parts")) << region.dump();
    std::vector<std::string> sentWhole;
    std::size_t named = 0;
    for (const auto& part : region["parts"]) {
        if (part.is_string())
            continue;
        if (part.contains("h"))
            sentWhole.push_back(part["k"]);
        else
            ++named;
    }
    // The window moves from t0..t17 to t22..t47: no row is in both, so all 26 are sent.
    const auto w = list.window();
    EXPECT_EQ(w, (VirtualList::Window{22, 48}));
    EXPECT_EQ(named, 0u);
    EXPECT_EQ(sentWhole.size(), 26u);

    // One row further: one row enters, the other 25 are named.
    client({{"t", "scroll"}, {"cmd", "threads.scroll"}, {"top", 84 * 31}, {"height", 840}});
    sentWhole.clear();
    named = 0;
    for (const auto& part : raw.back()["regions"][0]["parts"]) {
        if (part.is_string())
            continue;
        if (part.contains("h"))
            sentWhole.push_back(part["k"]);
        else
            ++named;
    }
    EXPECT_EQ(sentWhole, std::vector<std::string>{"threads-t48"});
    EXPECT_EQ(named, 25u);
    // The page puts the same markup together as the view draws.
    EXPECT_EQ(sent.back()["regions"][0]["html"], html());
}

} // namespace
} // namespace parvel::frame::kit
