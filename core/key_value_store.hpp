#pragma once
// The local key-value store: text keys, text values. Every persisted store of the interface
// and the session token live here.
//
// Contract of every implementation: a failed read counts as absent; a failed write is dropped
// and logged. Nothing here ever throws into the request or action that touched it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::core {

class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;

    virtual std::optional<std::string> get(std::string_view key) const = 0;
    virtual void set(std::string_view key, std::string_view value) = 0;
    virtual void remove(std::string_view key) = 0;
    // Every key, in text order.
    virtual std::vector<std::string> keys() const = 0;
};

// Keeps everything in memory: for guests of a browser session and for tests that do not care
// about persistence.
class MemoryKeyValueStore final : public KeyValueStore {
public:
    std::optional<std::string> get(std::string_view key) const override {
        auto it = values_.find(std::string(key));
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void set(std::string_view key, std::string_view value) override {
        values_[std::string(key)] = std::string(value);
    }
    void remove(std::string_view key) override { values_.erase(std::string(key)); }
    std::vector<std::string> keys() const override {
        std::vector<std::string> out;
        for (const auto& [k, v] : values_) out.push_back(k);
        return out;
    }

private:
    std::map<std::string, std::string> values_;
};

} // namespace parvel::core
