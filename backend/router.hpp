#pragma once
// Routes by method and path pattern ("/mail/threads/{id}/archive"). Routes match in the order
// they were added, so a literal route added first wins over a parameter in the same place.

#include "backend/exchange.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace parvel::backend {

using PathParams = std::map<std::string, std::string>;
using RouteHandler = std::function<void(Exchange&, const PathParams&)>;

class Router {
public:
    void add(std::string method, std::string_view pattern, RouteHandler handler);

    enum class Outcome { Handled, NoPath, WrongMethod };
    // Runs the first matching route.
    Outcome dispatch(Exchange& exchange) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> pattern; // "{name}" captures one segment
        RouteHandler handler;
    };
    std::vector<Route> routes_;
};

} // namespace parvel::backend
