#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include "engine/preferences.h"
#include "tests/support/engine_fixture.h"

using namespace engine;

class PreferencesTest : public testsupport::EngineFixture {};

TEST_F(PreferencesTest, ValuesSurviveARelaunch) {
    auto& p = engine->preferences();
    EXPECT_FALSE(p.HasKey("Frist_open"));
    p.SetInt("Frist_open", 1);
    p.SetString("ContactData1001", "{\"name\":\"a&b\"}");
    p.SetFloat("volume", 0.25f);
    p.SetString("gone", "x");
    p.DeleteKey("gone");
    ASSERT_TRUE(p.Save());
    Relaunch();
    auto& q = engine->preferences();
    EXPECT_EQ(q.GetInt("Frist_open"), 1);
    EXPECT_EQ(q.GetString("ContactData1001"), "{\"name\":\"a&b\"}");
    EXPECT_FLOAT_EQ(q.GetFloat("volume"), 0.25f);
    EXPECT_FALSE(q.HasKey("gone"));
    EXPECT_EQ(q.GetInt("missing", 7), 7);
    EXPECT_EQ(q.GetString("Frist_open", "fallback"), "fallback") << "a typed read of another type falls back";
}

TEST_F(PreferencesTest, AKilledProcessKeepsWhatWasSaved) {
    auto file = folders / "kill.sqlite";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Preferences p(file);
        p.SetString("saved", "yes");
        p.Save();
        p.SetString("unsaved", "lost");
        _exit(0);  // no destructor, no Save: as if killed
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Preferences p(file);
    EXPECT_EQ(p.GetString("saved"), "yes");
    EXPECT_FALSE(p.HasKey("unsaved"));
}

// A store an earlier build left in WAL mode, its last commit still only in the log (killed before a
// checkpoint), keeps that commit when opened now, and is switched to the rollback journal.
TEST_F(PreferencesTest, AStoreLeftInWalModeKeepsItsLoggedCommit) {
    auto file = folders / "wal.sqlite";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(file.string().c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db,
                               "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                               "CREATE TABLE prefs (key TEXT PRIMARY KEY, type INTEGER NOT NULL, value);"
                               "INSERT INTO prefs VALUES ('DeviceID', 0, 'abc'), ('Frist_open', 1, 1);",
                               nullptr, nullptr, nullptr) == SQLITE_OK;
        _exit(ok ? 0 : 1);  // no close, no checkpoint
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto wal = file;
    wal += "-wal";
    ASSERT_TRUE(std::filesystem::exists(wal)) << "the commit must still be in the log for this test";
    {
        Preferences p(file);
        EXPECT_EQ(p.GetString("DeviceID"), "abc");
        EXPECT_EQ(p.GetInt("Frist_open"), 1);
        EXPECT_FALSE(std::filesystem::exists(wal));
        p.SetInt("later", 2);
        EXPECT_TRUE(p.Save());
    }
    Preferences again(file);
    EXPECT_EQ(again.GetString("DeviceID"), "abc");
    EXPECT_EQ(again.GetInt("later"), 2);
}

// Another process in the middle of a commit holds the file: the open waits for it and loads the committed
// values instead of an empty store.
TEST_F(PreferencesTest, OpeningDuringAnotherProcesssCommitLoadsItsValues) {
    auto file = folders / "busy.sqlite";
    {
        Preferences p(file);
        p.SetInt("a", 1);
        ASSERT_TRUE(p.Save());
    }
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(held[0]);
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(file.string().c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, "BEGIN EXCLUSIVE; UPDATE prefs SET value = 2 WHERE key = 'a';", nullptr, nullptr,
                               nullptr) == SQLITE_OK;
        char byte = ok ? 1 : 0;
        ok = write(held[1], &byte, 1) == 1 && ok;
        usleep(200 * 1000);  // the lock is held while the parent opens
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        _exit(ok ? 0 : 1);
    }
    close(held[1]);
    char byte = 0;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    close(held[0]);
    ASSERT_EQ(byte, 1) << "the child could not take the lock";
    Preferences p(file);
    EXPECT_EQ(p.GetInt("a"), 2);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(PreferencesTest, DeleteAllThenSave) {
    auto& p = engine->preferences();
    p.SetInt("a", 1);
    p.Save();
    p.DeleteAll();
    p.SetInt("b", 2);
    p.Save();
    Relaunch();
    EXPECT_FALSE(engine->preferences().HasKey("a"));
    EXPECT_EQ(engine->preferences().GetInt("b"), 2);
}

// A file written by something else (or damaged) may hold rows we cannot read: the rest still loads.
TEST_F(PreferencesTest, UnreadableRowsAreSkippedAndLogged) {
    auto file = folders / "foreign.sqlite";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE prefs (key TEXT, type, value);"
                               "INSERT INTO prefs VALUES (NULL, 0, 'no key'), ('good', 1, 5), ('odd', 9, 'x'),"
                               "  ('untyped', NULL, 1), ('text', 0, 'kept');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    {
        Preferences p(file);
        EXPECT_EQ(p.GetInt("good"), 5);
        EXPECT_EQ(p.GetString("text"), "kept");
        EXPECT_FALSE(p.HasKey("odd"));
        EXPECT_FALSE(p.HasKey("untyped"));
        p.SetInt("later", 2);
        EXPECT_TRUE(p.Save());
    }
    Step();  // log messages reach subscribers on the main thread, in the frame
    EXPECT_TRUE(log->Contains("preferences: skipped 3 unreadable row(s)"));
    Preferences again(file);
    EXPECT_EQ(again.GetInt("later"), 2);
}
