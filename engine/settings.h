#pragma once
// The host's settings: one JSON file of nested objects, read by dotted path ("content.host").
// An environment variable overrides a path: REELHOST_ plus the path in upper case with dots as
// underscores (REELHOST_CONTENT_HOST).

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace engine {

class Settings {
public:
    Settings() = default;
    // Throws std::runtime_error naming the file and the problem when it cannot be read or parsed.
    static Settings Load(const std::filesystem::path& file);
    static Settings Parse(const std::string& json);

    std::optional<std::string> Find(const std::string& path) const;
    std::string GetString(const std::string& path, const std::string& fallback = "") const;
    int64_t GetInt(const std::string& path, int64_t fallback = 0) const;
    double GetDouble(const std::string& path, double fallback = 0) const;
    bool GetBool(const std::string& path, bool fallback = false) const;
    void Set(const std::string& path, std::string value) { values_[path] = std::move(value); }
    bool Has(const std::string& path) const { return Find(path).has_value(); }

private:
    // Leaves flattened to text: numbers and booleans keep their JSON spelling.
    std::map<std::string, std::string> values_;
};

}  // namespace engine
