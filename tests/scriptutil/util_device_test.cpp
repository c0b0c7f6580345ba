// Platform and network queries, the clipboard, file digests and the command interpreter runners.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "scriptutil/process.h"
#include "scriptutil/util.h"
#include "tests/scriptutil/lua_world.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_dir.h"

using scriptutil::Util;

namespace {

// Each test sets state on the engine's application or on disk, then runs Lua through the `lua`
// world and compares what Util returns as text. The script binding and the C++ behind it are
// therefore checked together.
class UtilDeviceTest : public testsupport::EngineFixture {
protected:
    scriptutiltest::LuaWorld lua;
};

TEST_F(UtilDeviceTest, PlatformQueries) {
    using P = engine::RuntimePlatform;
    // The editor rows show that isApplePlatform goes by the player and not the host: OSXEditor
    // expects false there, and IPhonePlayer is the one row with true.
    const struct {
        P platform;
        const char* expected;  // isEditor isApplePlatform isAndroidPlatform isUnityEditorPlatform
    } cases[] = {
        {P::Android, "false false true false"},      {P::IPhonePlayer, "false true false false"},
        {P::LinuxPlayer, "false false false false"}, {P::WindowsEditor, "true false false false"},
        {P::OSXEditor, "true false false false"},    {P::LinuxEditor, "true false false false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(engine::RuntimePlatformName(c.platform));
        // One Lua world serves all rows, so the properties have to be worked out at each read. A
        // value cached from the Android row would fail the IPhonePlayer row.
        engine->application().SetPlatform(c.platform);
        EXPECT_EQ(lua.Eval("tostring(Util.isEditor) .. ' ' .. tostring(Util.isApplePlatform) .. ' ' .. "
                           "tostring(Util.isAndroidPlatform) .. ' ' .. tostring(Util.isUnityEditorPlatform)"),
                  c.expected);
    }
    EXPECT_NE(lua.ErrorOf("Util.isEditor = true"), "no error") << "read-only";
}

TEST_F(UtilDeviceTest, NetworkQueries) {
    using R = engine::NetworkReachability;
    // A carrier connection separates the two queries: it counts as available but not as wifi.
    const struct {
        R reachability;
        const char* expected;  // NetAvailable IsWifi
    } cases[] = {
        {R::NotReachable, "false false"},
        {R::ReachableViaCarrierDataNetwork, "true false"},
        {R::ReachableViaLocalAreaNetwork, "true true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reachability));
        engine->application().SetInternetReachability(c.reachability);
        EXPECT_EQ(lua.Eval("tostring(Util.NetAvailable) .. ' ' .. tostring(Util.IsWifi)"), c.expected);
    }
}

TEST_F(UtilDeviceTest, ClipboardKeepsItsTextForEmptyCopies) {
    lua.Run("Util.CopyTextToSystemBuffer('coupon 7E2')");
    EXPECT_EQ(engine->application().clipboard(), "coupon 7E2");
    // An empty string, an explicit nil and a missing argument are three different calls, and none
    // of them may clear the earlier text.
    lua.Run("Util.CopyTextToSystemBuffer(''); Util.CopyTextToSystemBuffer(nil); Util.CopyTextToSystemBuffer()");
    EXPECT_EQ(lua.Eval("Util.PasteTextFromSystemBuffer()"), "coupon 7E2");
    // Setting the text on the application, past Util, shows that paste reads the clipboard itself
    // and not a remembered last copy.
    engine->application().SetClipboard("from elsewhere");
    EXPECT_EQ(lua.Eval("Util.PasteTextFromSystemBuffer()"), "from elsewhere");
    // These two do nothing: no result, and the clipboard stays as it is.
    EXPECT_EQ(lua.Eval("select('#', Util.ShakePhone()) .. ' ' .. select('#', Util.SetMaxConcurrentRequests(8))"), "0 0");
    EXPECT_EQ(engine->application().clipboard(), "from elsewhere");
}

TEST_F(UtilDeviceTest, Md5OfFiles) {
    std::string binary;
    // 256,000 bytes holding every byte value 1000 times. Zero bytes and line ends are among them,
    // so a digest that stopped at a zero or translated text would differ.
    for (int i = 0; i < 256 * 1000; ++i) binary += static_cast<char>(i % 256);
    const struct {
        const char* name;
        std::string content;
        const char* md5;
    } cases[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"binary", binary, "1da708a75e25110b1341d16814feb52d"},
        {"million", std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = folders / c.name;
        testsupport::WriteFile(path, c.content);
        // The path travels as a global and not inside the script source, so it needs no Lua
        // quoting.
        lua.env->SetGlobal("path", path.string());
        EXPECT_EQ(lua.Eval("Util.md5file(path)"), c.md5);
    }
    // Hashing only reads: a read-only file works too.
    auto readOnly = folders / "abc";
    // The loop above left "abc" on disk, and this replaces its mode with read-only for owner and
    // group, so the digest must equal that row's.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    EXPECT_EQ(Util::md5file(readOnly.string()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(UtilDeviceTest, Md5FailuresReachLuaWithTheirReason) {
    // On Linux a directory can be opened for reading and only the read fails, so checking the open
    // alone would miss the second row.
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {(folders / "missing.bin").string(), "No such file or directory"},
        {folders.path().string(), "Is a directory"},
        {"", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        lua.env->SetGlobal("path", c.path);
        EXPECT_EQ(lua.ErrorOf("Util.md5file(path)"), std::string("md5file() fail, error:") + c.reason);
    }
}

TEST_F(UtilDeviceTest, CommandRunnersFailToStartOnThisHost) {
    // This host has no desktop command interpreter; what the start reports reaches Lua.
    ASSERT_NE(std::system("command -v cmd.exe > /dev/null 2>&1"), 0) << "this host has a cmd.exe";
    // Even ipcmd(nil) must get as far as starting the interpreter: nil is accepted as an argument,
    // and the error is the one from the start.
    for (const char* call : {"Util.cmd('dir')", "Util.ipcmd('ipconfig')", "Util.ipcmd(nil)", "Util.RunCMD('ver')"}) {
        SCOPED_TRACE(call);
        const std::string error = lua.ErrorOf(call);
        EXPECT_NE(error.find("cannot start \"cmd.exe\""), std::string::npos) << error;
        EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    }
}

// An interpreter of our own, found on PATH under the name the runners start, shows what they pass and
// that a stream nobody reads cannot hold them: it can write a megabyte to one, and records its
// arguments last.
class CommandRunnerTest : public UtilDeviceTest {
protected:
    CommandRunnerTest() {
        // With /c the script floods the chosen stream, echoes its arguments, records their count
        // and text, and exits with 3. Without /c it answers each input line until it has read
        // "exit". A Linux pipe holds 64 KiB by default, so a megabyte blocks the script before the
        // record unless someone reads it.
        testsupport::WriteFile(bin / "cmd.exe", R"(#!/bin/sh
if [ "$1" = "/c" ]; then
  shift
  [ "$RUNNER_FLOOD" = error ] && head -c 1048576 /dev/zero | tr '\0' e >&2
  [ "$RUNNER_FLOOD" = output ] && head -c 1048576 /dev/zero
  echo "ran $*"
  echo "$#:$*" > "$RUNNER_RECORD"
  exit 3
fi
while read -r line; do
  echo "got:$line"
  [ "$line" = exit ] && exit 0
done
)");
        std::filesystem::permissions(bin / "cmd.exe", std::filesystem::perms::owner_all);
        // getenv gives null for an unset variable, which a std::string cannot be built from. The
        // copy also keeps the value usable after setenv changes the environment.
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        // Our directory goes first so that this cmd.exe is the one found, while sh, head and tr
        // are still found through the old entries.
        setenv("PATH", ((bin.path()).string() + ":" + oldPath).c_str(), 1);
        setenv("RUNNER_RECORD", (folders / "record").c_str(), 1);
    }
    // The environment belongs to the whole test process, so it is put back here. RUNNER_FLOOD is
    // set by single tests but cleared here, which also covers a test that stops early.
    ~CommandRunnerTest() override {
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("RUNNER_RECORD");
        unsetenv("RUNNER_FLOOD");
    }
    std::string Record() { return testsupport::ReadFile(folders / "record"); }

    testsupport::TempDir bin{"reelhost-bin"};
    std::string oldPath;
};

TEST_F(CommandRunnerTest, CmdFeedsTheCommandThenExit) {
    // No /c is passed here, so the script takes its reading loop. It echoes a line before testing
    // it for "exit", which is why both lines fed to it show up.
    EXPECT_EQ(lua.Eval("Util.cmd('dir /b')"), "got:dir /b\ngot:exit\n");
}

TEST_F(CommandRunnerTest, RunCmdReturnsTheOutputWhileErrorsAreDrained) {
    setenv("RUNNER_FLOOD", "error", 1);
    // The double space proves the command is not split: as separate words it would be recorded as
    // "3:echo a b". The script's exit code of 3 does not keep the output from coming back.
    EXPECT_EQ(lua.Eval("Util.RunCMD('echo a  b')"), "ran echo a  b\n");
    EXPECT_EQ(Record(), "1:echo a  b\n") << "the command is one argument after /c";
}

TEST_F(CommandRunnerTest, IpcmdWaitsForTheEndWithItsOutputDrained) {
    setenv("RUNNER_FLOOD", "output", 1);
    // The record is written after the flood and read right after this call, so it is there only if
    // ipcmd drained the output and waited for the end.
    lua.Run("Util.ipcmd(12.5)");
    EXPECT_EQ(Record(), "1:12.5\n");
    // Nil adds no argument at all. An empty string passed in its place would be recorded as "1:"
    // and not "0:".
    lua.Run("Util.ipcmd(nil)");
    EXPECT_EQ(Record(), "0:\n") << "nothing after /c";
    lua.Run("Util.ipcmd(true)");
    EXPECT_EQ(Record(), "1:true\n");
}

TEST(ProcessTest, InputOutputAndExitCode) {
    scriptutil::ProcessStart start;
    start.program = "sh";
    start.arguments = {"-c", "tr a-z A-Z; echo oops >&2; exit 7"};
    start.redirectInput = start.redirectOutput = start.redirectError = true;
    // tr answers while it is still being fed, and 300,000 bytes exceed a default pipe in both
    // directions, so writing and reading must overlap. The input must also be closed afterwards,
    // since tr runs until its end.
    start.input = std::string(300000, 'x') + "\n";
    scriptutil::ProcessResult r = scriptutil::RunProcess(start);
    EXPECT_EQ(r.output, std::string(300000, 'X') + "\n");
    EXPECT_EQ(r.error, "oops\n");
    EXPECT_EQ(r.exitCode, 7);

    // A program that ends without reading its input neither blocks nor ends us.
    start.arguments = {"-c", "exit 0"};
    // A megabyte cannot fit into the pipe, so the write meets a closed reader. By default that
    // raises SIGPIPE, which would end the test process.
    start.input = std::string(1 << 20, 'x');
    EXPECT_EQ(scriptutil::RunProcess(start).exitCode, 0);
}

}  // namespace
