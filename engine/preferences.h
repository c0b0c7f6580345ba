#pragma once
// Persistent key-value preferences (text, integer and float values) in an SQLite file.
// Writes are kept in memory until Save; once Save returns they survive a crash. Main thread only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

struct sqlite3;

namespace engine {

class Preferences {
public:
    // Opens (or creates) the store; a store that cannot be opened logs an error and works in memory only.
    explicit Preferences(std::filesystem::path file);
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    bool HasKey(const std::string& key) const;
    std::string GetString(const std::string& key, const std::string& fallback = "") const;
    int32_t GetInt(const std::string& key, int32_t fallback = 0) const;
    float GetFloat(const std::string& key, float fallback = 0) const;
    void SetString(const std::string& key, const std::string& value);
    void SetInt(const std::string& key, int32_t value);
    void SetFloat(const std::string& key, float value);
    void DeleteKey(const std::string& key);
    void DeleteAll();
    // Writes every change since the last Save in one transaction; false when the write failed.
    bool Save();

private:
    using Stored = std::variant<std::string, int32_t, float>;
    void Load();
    void Touch(const std::string& key);

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    std::map<std::string, Stored> values_;
    std::set<std::string> dirty_;
    bool clearAll_ = false;
};

}  // namespace engine
