#pragma once
// "Filter samenstellen": a dialog that builds a boolean query from conditions (field, value,
// NOT) joined with AND or OR, shows the result as it is typed, and applies it to the inbox's
// search. The conditions are kept between openings while the window lives.

#include "core/scheduler.hpp"
#include "frame/engine/engine.hpp"
#include "frame/engine/view.hpp"
#include "frame/kit/command.hpp"
#include "frame/state/ui_store.hpp"

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace parvel::views {

struct FilterCondition {
    std::string field; // from, to, subject, body, label, has, age, ai
    std::string value;
    bool negated = false;
};

// The conditions with a value, each field:value (quoted when it holds white space), "NOT "
// before a negated one, joined with " AND " (all) or " OR " (any).
std::string filterQuery(const std::vector<FilterCondition>& conditions, bool matchAll);

class FilterBuilder final : public frame::View {
public:
    FilterBuilder(frame::Engine& engine, frame::UiStore& ui);
    ~FilterBuilder() override;

    void render(frame::Canvas& out) const override;
    std::string query() const;

private:
    struct Row {
        Row(frame::Engine& engine, std::string rowId, std::string initialField);
        std::string id;
        FilterCondition condition;
        frame::kit::BoundText field;
        frame::kit::BoundText value;
    };

    void addRow(std::string field);
    std::string newId();
    void drawRow(frame::Canvas& out, const Row& row) const;

    frame::Engine& engine_;
    frame::UiStore& ui_;
    std::vector<std::unique_ptr<Row>> rows_;
    bool matchAll_ = true;
    std::mt19937 random_;
    frame::kit::Command close_;
    frame::kit::Command match_;
    frame::kit::Command toggleNot_;
    frame::kit::Command remove_;
    frame::kit::Command add_;
    frame::kit::Command apply_;
};

} // namespace parvel::views
