/*
 * Keeps typed key-value settings in memory and stores them in an SQLite table. The constructor
 * opens the file and loads the rows; after that, reads and writes touch only the in-memory map,
 * while changed keys collect in a dirty set. Save writes those keys in one transaction, and the
 * destructor calls it a last time before closing. If the database cannot be opened the store still
 * works in memory, but Save returns false.
 */
#include "engine/preferences.h"

#include <sqlite3.h>

#include "engine/log.h"

namespace engine {

namespace {
enum StoredType { kString = 0, kInt = 1, kFloat = 2 };

bool Exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        LogError("preferences: {}", err ? err : "error");
        sqlite3_free(err);
        return false;
    }
    return true;
}
}  // namespace

Preferences::Preferences(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    // The error code keeps a failure here from throwing; opening the file below then reports the
    // problem.
    if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
    if (sqlite3_open(file_.string().c_str(), &db_) != SQLITE_OK) {
        LogError("preferences: cannot open {}: {}", file_.string(), db_ ? sqlite3_errmsg(db_) : "no memory");
        // SQLite can hand back a connection even when opening fails, and it must still be closed.
        // The null db_ afterwards marks the store as memory only.
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    // With a rollback journal a reader is locked out while another process commits: wait for that commit
    // (a few milliseconds) instead of starting with an empty store.
    sqlite3_busy_timeout(db_, 2000);
    // A rollback journal with full sync: a committed Save survives a crash, and a torn write rolls back.
    // Unlike WAL it needs no -wal and -shm files made at each open and removed at each close; a file left
    // in WAL by an earlier build is read with its log and switched over here.
    Exec(db_, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
    Exec(db_, "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY, type INTEGER NOT NULL, value)");
    Load();
}

Preferences::~Preferences() {
    // Must come before the close, as it needs the connection. The result is dropped, so callers
    // who care about failure should call Save themselves.
    Save();
    if (db_) sqlite3_close(db_);
}

// Fills values_ directly, without Touch, so loaded entries do not count as changes to write back.
void Preferences::Load() {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT key, type, value FROM prefs", -1, &st, nullptr) != SQLITE_OK) return;
    int skipped = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // A file written by something else may hold rows we cannot read: skip them, keep the rest.
        const unsigned char* keyText = sqlite3_column_text(st, 0);
        int type = sqlite3_column_int(st, 1);
        if (!keyText || sqlite3_column_type(st, 1) != SQLITE_INTEGER || type < kString || type > kFloat) {
            ++skipped;
            continue;
        }
        std::string key(reinterpret_cast<const char*>(keyText), static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        switch (type) {
            case kInt: values_[key] = static_cast<int32_t>(sqlite3_column_int(st, 2)); break;
            case kFloat: values_[key] = static_cast<float>(sqlite3_column_double(st, 2)); break;
            default: {
                const unsigned char* text = sqlite3_column_text(st, 2);
                // The byte count is asked for after the text, since fetching the text may convert
                // the value and change its length. Passing the length also keeps embedded zero
                // bytes.
                values_[key] = std::string(text ? reinterpret_cast<const char*>(text) : "",
                                           static_cast<size_t>(sqlite3_column_bytes(st, 2)));
            }
        }
    }
    sqlite3_finalize(st);
    if (skipped) LogWarning("preferences: skipped {} unreadable row(s) of {}", skipped, file_.string());
}

bool Preferences::HasKey(const std::string& key) const { return values_.count(key) > 0; }

// The getters do not convert between types: after SetInt("volume", 3), GetFloat("volume", 1)
// returns 1.
std::string Preferences::GetString(const std::string& key, const std::string& fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto* s = std::get_if<std::string>(&it->second)) return *s;
    return fallback;
}

int32_t Preferences::GetInt(const std::string& key, int32_t fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto* i = std::get_if<int32_t>(&it->second)) return *i;
    return fallback;
}

float Preferences::GetFloat(const std::string& key, float fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto* f = std::get_if<float>(&it->second)) return *f;
    return fallback;
}

// Records the key alone. Save looks up its value at that time, so several sets of one key cost one
// write.
void Preferences::Touch(const std::string& key) { dirty_.insert(key); }

void Preferences::SetString(const std::string& key, const std::string& value) {
    values_[key] = value;
    Touch(key);
}

void Preferences::SetInt(const std::string& key, int32_t value) {
    values_[key] = value;
    Touch(key);
}

void Preferences::SetFloat(const std::string& key, float value) {
    values_[key] = value;
    Touch(key);
}

void Preferences::DeleteKey(const std::string& key) {
    values_.erase(key);
    // The key is now dirty but absent from values_, which is how Save knows to delete its row.
    Touch(key);
}

void Preferences::DeleteAll() {
    values_.clear();
    // Earlier changes are moot once the table is emptied. Keys set after this become dirty again,
    // and Save writes them after the delete.
    dirty_.clear();
    clearAll_ = true;
}

bool Preferences::Save() {
    if (!db_) return false;
    if (dirty_.empty() && !clearAll_) return true;
    // Takes the write lock up front, so waiting for another process happens here, before any work
    // is done.
    if (!Exec(db_, "BEGIN IMMEDIATE")) return false;
    bool ok = true;
    if (clearAll_) ok = Exec(db_, "DELETE FROM prefs");
    sqlite3_stmt* put = nullptr;
    sqlite3_stmt* del = nullptr;
    ok = ok && sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO prefs (key, type, value) VALUES (?, ?, ?)", -1, &put, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_prepare_v2(db_, "DELETE FROM prefs WHERE key = ?", -1, &del, nullptr) == SQLITE_OK;
    for (auto it = dirty_.begin(); ok && it != dirty_.end(); ++it) {
        auto found = values_.find(*it);
        sqlite3_stmt* st = found == values_.end() ? del : put;
        // A statement that has been stepped must be reset before it can be bound again for the
        // next key.
        sqlite3_reset(st);
        sqlite3_bind_text(st, 1, it->data(), static_cast<int>(it->size()), SQLITE_TRANSIENT);
        if (found != values_.end()) {
            const Stored& v = found->second;
            if (auto* s = std::get_if<std::string>(&v)) {
                sqlite3_bind_int(st, 2, kString);
                sqlite3_bind_text(st, 3, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            } else if (auto* i = std::get_if<int32_t>(&v)) {
                sqlite3_bind_int(st, 2, kInt);
                sqlite3_bind_int(st, 3, *i);
            } else {
                sqlite3_bind_int(st, 2, kFloat);
                sqlite3_bind_double(st, 3, std::get<float>(v));
            }
        }
        // The first failure ends the loop, and the whole transaction is rolled back below.
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    // Finalizing a null statement does nothing, so this also covers a prepare that failed or was
    // skipped.
    sqlite3_finalize(put);
    sqlite3_finalize(del);
    if (ok && Exec(db_, "COMMIT")) {
        // Cleared only after the commit succeeds; a failed save keeps its pending changes, so a
        // later call can try them again.
        dirty_.clear();
        clearAll_ = false;
        return true;
    }
    LogError("preferences: save failed: {}", sqlite3_errmsg(db_));
    Exec(db_, "ROLLBACK");
    return false;
}

}  // namespace engine
