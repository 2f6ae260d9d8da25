#include "backend/search_query.hpp"

namespace parvel::backend {
namespace {

// Splits at blanks, keeping "quoted phrases" (label:"mijn klanten") together.
std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            if (!current.empty())
                out.push_back(std::move(current));
            current.clear();
            continue;
        }
        current.push_back(c);
    }
    if (!current.empty())
        out.push_back(std::move(current));
    return out;
}

} // namespace

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

SearchQuery parseSearchQuery(std::string_view text) {
    SearchQuery query;
    for (const auto& token : tokens(lowerAscii(text))) {
        if (token == "is:unread") {
            query.unreadOnly = true;
            continue;
        }
        const auto colon = token.find(':');
        const auto op = colon == std::string::npos ? std::string{} : token.substr(0, colon);
        const auto value = colon == std::string::npos ? token : token.substr(colon + 1);
        if (op == "from" && !value.empty())
            query.terms.push_back({SearchField::From, value});
        else if (op == "subject" && !value.empty())
            query.terms.push_back({SearchField::Subject, value});
        else if (op == "label" && !value.empty())
            query.terms.push_back({SearchField::Label, value});
        else
            query.terms.push_back({SearchField::Any, token});
    }
    return query;
}

} // namespace parvel::backend
