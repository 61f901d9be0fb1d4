// The terminal session end to end: the real helper hosting a real bash login shell.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/procinfo/procinfo.h"
#include "pty_session.h"
#include "terminal/pty.h"

namespace tw::test {
namespace {

using nlohmann::json;
using testing::HasSubstr;

// Starts a session in `folder` and returns the shell's pid from its "started" message (-1 when it
// did not come).
pid_t startedShell(PtySession& session, bool onControl = true) {
    auto started = onControl ? session.controlMessage() : session.errorMessage();
    if (!started || !started->contains("started")) {
        ADD_FAILURE() << "no started message: " << (started ? started->dump() : "none");
        return -1;
    }
    return (*started)["started"]["pid"].get<pid_t>();
}

// The size the shell's terminal reports, as "rows cols".
std::string terminalSize(PtySession& session) {
    std::string output = session.run("echo \"size=$(stty size)\"");
    auto at = output.rfind("size=");
    if (at == std::string::npos) return "";
    return output.substr(at + 5, output.find('\r', at) - at - 5);
}

TEST(PtySessionTest, StartsALoginShellAndRelaysBothWays) {
    TempDir folder;
    PtySession session({"--cwd", folder.path()});
    auto started = session.controlMessage();
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["started"]["shell"], "/bin/bash");
    pid_t shell = (*started)["started"]["pid"].get<pid_t>();
    EXPECT_GT(shell, 0);

    EXPECT_THAT(session.run("echo \"sum=$((6*7))\""), HasSubstr("sum=42\r\n"));
    EXPECT_THAT(session.run("shopt -q login_shell && echo \"login=$((1))\""), HasSubstr("login=1"));
    EXPECT_THAT(session.run("echo \"pid=$$ dir=$PWD\""),
                HasSubstr("pid=" + std::to_string(shell) + " dir=" + folder.path() + "\r\n"));
    // The terminal's settings: UTF-8 input editing, DEL erases.
    EXPECT_THAT(
        session.run("stty -a | tr ' ' '\\n' | grep -x -e iutf8 -e -iutf8 | sed 's/^/flag:/'"),
        HasSubstr("flag:iutf8"));
    EXPECT_THAT(session.run("stty -a | grep -o 'erase = [^;]*' | sed 's/^/key /'"),
                HasSubstr("key erase = ^?"));
    // Nothing of the helper's reaches the shell: neither its descriptors (the control channel
    // among them) nor its ignored SIGPIPE (bit 13 of the ignored set of a plain child).
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(shell) + "/fd")) {
        EXPECT_THAT(std::filesystem::read_symlink(entry.path()).string(),
                    testing::StartsWith("/dev/pts/"))
            << "descriptor " << entry.path().filename();
    }
    EXPECT_THAT(
        session.run(
            "echo \"pipe=$(( 0x$(awk '/^SigIgn/ {print $2}' /proc/self/status) >> 12 & 1))\""),
        HasSubstr("pipe=0"));
    EXPECT_THAT(session.run("yes | head -c 3 | wc -c | sed 's/^/count=/'"), HasSubstr("count=3"));

    session.type("exit\n");
    EXPECT_EQ(session.wait(), 0);
    EXPECT_TRUE(sessionGone(shell));
}

TEST(PtySessionTest, OptionsSetTheFirstTerminalSize) {
    TempDir folder;
    struct Case {
        std::vector<std::string> args;
        std::string size;
    };
    for (const Case& c :
         {Case{{"--cols", "5000", "--rows", "0"}, "1 1000"},
          Case{{"--cols", "x", "--rows", ""}, "24 80"},
          Case{{"--cols", "1", "--rows", "-3", "--rows"}, "1 2"},
          Case{{"--mystery", "1", "--cols", "132", "--rows", "50", "--cols"}, "50 132"}}) {
        std::vector<std::string> args{"--cwd", folder.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        PtySession session(args);
        pid_t shell = startedShell(session);
        EXPECT_EQ(terminalSize(session), c.size) << testing::PrintToString(c.args);
        session.type("exit\n");
        EXPECT_EQ(session.wait(), 0);
        EXPECT_TRUE(sessionGone(shell));
    }
}

TEST(PtySessionTest, ResizesInRangeOnly) {
    TempDir folder;
    PtySession session({"--cwd", folder.path(), "--cols", "90", "--rows", "30"});
    startedShell(session);
    for (const char* resize : {R"({"cols":1,"rows":24})", R"({"cols":80,"rows":0})",
                               R"({"cols":80,"rows":1001})", R"({"cols":1001,"rows":24})",
                               R"({"cols":"100","rows":40})", R"({"cols":100})", R"([100,40])"}) {
        session.sendControl(std::string(R"({"resize":)") + resize + "}\n");
    }
    // The reply shows that every line before it was handled.
    auto reply = session.ask({{"query", "sync"}, {"id", 1}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 1);
    EXPECT_EQ(terminalSize(session), "30 90");

    // Both parts in one line: the resize comes first.
    reply = session.ask({{"resize", {{"cols", 100}, {"rows", 40}}}, {"query", "sync"}, {"id", 2}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 2);
    EXPECT_EQ(terminalSize(session), "40 100");
    // The running program learns of it at once (SIGWINCH), as a full-screen program must.
    // The program says when its trap is set (the quotes keep the echo of the typed line from
    // matching), so that the signal cannot arrive before it.
    session.type(
        "sh -c 'trap \"echo winch=\\$(stty size)\" WINCH; echo trap\"\"-set; while :; do sleep "
        "0.05; "
        "done'\n");
    ASSERT_TRUE(session.waitForOutput("trap-set"));
    session.sendControl(R"({"resize":{"cols":2,"rows":1000}})"
                        "\n");
    EXPECT_TRUE(session.waitForOutput("winch=1000 2"));
    session.type("\x03");
}

TEST(PtySessionTest, InfoFollowsTheForegroundProgramAndTheShellsFolder) {
    TempDir folder;
    TempDir elsewhere;
    PtySession session({"--cwd", folder.path()});
    pid_t shell = startedShell(session);

    // Until its exec the shell's process still bears the helper's name.
    auto idle = session.infoUntil([](const json& r) { return r["fg"] == "bash"; });
    EXPECT_EQ(idle, json({{"idle", true}, {"fg", "bash"}, {"cwd", folder.path()}}));

    // The job's own process group is in the foreground a moment before it becomes sleep.
    session.type("sleep 5\n");
    auto busy = session.infoUntil([](const json& r) { return r["fg"] == "sleep"; });
    EXPECT_EQ(busy, json({{"idle", false}, {"fg", "sleep"}, {"cwd", folder.path()}}));

    session.type("\x03");  // interrupts sleep through the terminal, as Control-C does
    session.type("cd " + elsewhere.path() + "\n");
    auto moved = session.infoUntil(
        [&](const json& r) { return r["idle"] == true && r["cwd"] == elsewhere.path(); });
    EXPECT_EQ(moved, json({{"idle", true}, {"fg", "bash"}, {"cwd", elsewhere.path()}}));

    // Queries other than "info" get the short reply; the id comes back unchanged, whatever it is.
    auto reply = session.ask({{"query", "status"}, {"id", {{"n", 7}, {"tag", "x"}}}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, json({{"idle", true}, {"id", {{"n", 7}, {"tag", "x"}}}}));
    reply = session.ask({{"query", "status"}, {"id", nullptr}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, json({{"idle", true}, {"id", nullptr}}));
    reply = session.ask({{"query", "info"}});
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->contains("id"));
    // An id that is not UTF-8 comes back byte for byte, written as "\udcXX" escapes, whether it
    // came as raw bytes or as those escapes.
    for (const char* line : {"{\"query\":\"status\",\"id\":\"a\xff\xfe b\"}\n",
                             "{\"query\":\"status\",\"id\":\"a\\udcff\\udcfe b\"}\n"}) {
        session.sendControl(line);
        std::string raw = session.controlLine();
        EXPECT_EQ(raw, R"({"id":"a\udcff\udcfe b","idle":true})");
    }

    session.type("exit\n");
    EXPECT_EQ(session.wait(), 0);
    EXPECT_TRUE(sessionGone(shell));
}

TEST(PtySessionTest, IgnoresMalformedControlLines) {
    TempDir folder;
    PtySession session({"--cwd", folder.path()});
    startedShell(session);
    session.sendControl(
        "not json\n\n[1,2]\n42\n\"query\"\nnull\n{\"query\":5,\"id\":1}\n{\"query\":null}\n"
        "{\"resize\":\"big\",\"id\":2}\n{\"query\":\"info\"\n\xff\xfe{}\n{\"id\":3}\n");
    auto reply = session.ask({{"query", "info"}, {"id", 9}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 9);
    EXPECT_THAT(session.run("echo \"alive=$((1+1))\""), HasSubstr("alive=2"));
}

TEST(PtySessionTest, JoinsAControlLineSentInPieces) {
    TempDir folder;
    PtySession session({"--cwd", folder.path()});
    startedShell(session);
    std::string line = R"({"query":"info","id":"pieces"})"
                       "\n";
    for (char c : line) {
        session.sendControl(std::string(1, c));
        usleep(1000);  // so that the helper's reads see the pieces apart
    }
    auto reply = session.controlMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], "pieces");
    // Two requests in one write get two replies, in order.
    session.sendControl(R"({"query":"a","id":1})"
                        "\n"
                        R"({"query":"b","id":2})"
                        "\n");
    auto first = session.controlMessage();
    auto second = session.controlMessage();
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)["id"], 1);
    EXPECT_EQ((*second)["id"], 2);
}

TEST(PtySessionTest, SurvivesMegabyteControlLines) {
    TempDir folder;
    PtySession session({"--cwd", folder.path()});
    startedShell(session);
    std::string big(1 << 20, 'a');
    session.sendControl(big + "\n");
    session.sendControl("{\"junk\":\"" + big + "\"}\n");
    auto reply = session.ask({{"query", "info"}, {"id", big}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], big);
    EXPECT_EQ((*reply)["idle"], true);
    EXPECT_THAT(session.run("echo \"alive=$((2+2))\""), HasSubstr("alive=4"));
}

TEST(PtySessionTest, WorksOnWithAClosedControlChannel) {
    TempDir folder;
    PtySession session({"--cwd", folder.path()});
    session.closeControl();
    EXPECT_THAT(session.run("echo \"alive=$((5))\""), HasSubstr("alive=5"));
    session.type("exit 4\n");
    EXPECT_EQ(session.wait(), 4);
}

TEST(PtySessionTest, WithoutDescriptorThreeStartedGoesToStandardError) {
    TempDir folder;
    PtySession session({"--cwd", folder.path()}, {.control = false});
    pid_t shell = startedShell(session, false);
    EXPECT_GT(shell, 0);
    EXPECT_THAT(session.run("echo \"alive=$((6))\""), HasSubstr("alive=6"));
    session.type("exit\n");
    EXPECT_EQ(session.wait(), 0);
    EXPECT_EQ(session.errorText(), "");
    EXPECT_TRUE(sessionGone(shell));
}

TEST(PtySessionTest, RefusesFoldersItCannotUse) {
    TempDir dir;
    writeFile(dir / "file", "x");
    const json badCwd = {{"error", "bad-cwd"}, {"detail", "--cwd needs an absolute folder"}};
    struct Case {
        std::vector<std::string> args;
        json message;
    };
    for (const Case& c :
         {Case{{}, badCwd}, Case{{"--cols", "80"}, badCwd}, Case{{"--cwd", "tmp"}, badCwd},
          Case{{"--cwd", ""}, badCwd}, Case{{"--cols", "80", "--cwd"}, badCwd},
          Case{{"--cwd", dir / "missing"},
               {{"error", "cwd"}, {"detail", dir / "missing" + ": No such file or directory"}}},
          Case{{"--cwd", dir / "file"},
               {{"error", "cwd"}, {"detail", dir / "file" + ": Not a directory"}}}}) {
        for (bool control : {true, false}) {
            PtySession session(c.args, {.control = control});
            auto message = control ? session.controlMessage() : session.errorMessage();
            ASSERT_TRUE(message) << testing::PrintToString(c.args);
            EXPECT_EQ(*message, c.message);
            EXPECT_EQ(session.wait(), 1);
            EXPECT_EQ(session.allOutput(), "");
            EXPECT_EQ(session.errorText(), "");
            if (control) {
                EXPECT_FALSE(session.controlMessage(100ms));
            }
        }
    }
}

TEST(PtySessionTest, ChoosesAUsableShell) {
    TempDir folder;
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> unset;
        std::string shell;
    };
    auto loginShell = platform::loginShell();
    if (!loginShell || !isExecutableFile(*loginShell))
        GTEST_SKIP() << "this user has no login shell";
    const std::string& login = *loginShell;
    for (const Case& c :
         {Case{{{"SHELL", "/bin/sh"}}, {}, "/bin/sh"}, Case{{{"SHELL", "bash"}}, {}, login},
          Case{{{"SHELL", folder.path()}}, {}, login},
          Case{{{"SHELL", "/no/such/shell"}}, {}, login}, Case{{}, {"SHELL"}, login}}) {
        PtySession session({"--cwd", folder.path()}, {.env = c.env, .unsetEnv = c.unset});
        auto started = session.controlMessage();
        ASSERT_TRUE(started);
        EXPECT_EQ((*started)["started"]["shell"], c.shell);
        session.type("exit 7\n");
        EXPECT_EQ(session.wait(), 7);
    }
}

TEST(PtySessionTest, AShellThatCannotStartEndsWith127) {
    TempDir dir;
    std::string notAProgram = dir / "not-a-program";
    writeFile(notAProgram, "this is no program and has no #! line\n");
    chmod(notAProgram.c_str(), 0755);
    PtySession session({"--cwd", dir.path()}, {.env = {{"SHELL", notAProgram}}});
    auto started = session.controlMessage();
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["started"]["shell"], notAProgram);
    EXPECT_EQ(session.wait(), 127);
    // The text ends in a carriage return and a line feed, which the terminal's output processing
    // turns into CR CR LF.
    EXPECT_THAT(session.allOutput(),
                HasSubstr("tamberwick-helper: could not start " + notAProgram + "\r\r\n"));
}

// How a session ends: what runs in it first, what ends it, and the status the helper ends with.
struct Ending {
    const char* name;
    std::string commands;  // typed first; the session ends once they run
    const char* ready;     // the foreground program that shows they run, or "" for the shell
    std::function<void(PtySession&)> end;
    int status;
    bool jobsLeft = false;  // a job the user keeps (as after `exit` in any terminal) outlives it
    std::chrono::seconds within = 30s;  // the helper has ended by then
};

void typeLine(PtySession& session, const std::string& line) {
    session.type(line + "\n");
}

TEST(PtySessionTest, EachEndingGivesItsStatusAndLeavesNoProcess) {
    const Ending endings[] = {
        {"exit", "", "", [](PtySession& s) { typeLine(s, "exit 3"); }, 3},
        {"a signalled shell", "", "", [](PtySession& s) { typeLine(s, "kill -KILL $$"); },
         128 + SIGKILL},
        // Closing the input hangs up the shell, its jobs and the foreground program.
        {"closed input", "sleep 300 &\nsleep 200", "sleep", [](PtySession& s) { s.closeInput(); },
         128 + SIGHUP},
        {"a parent that stops reading", "", "",
         [](PtySession& s) {
             s.closeOutput();
             typeLine(s, "seq 100000");
         },
         128 + SIGHUP},
        // The file manager may crash: the terminal's hang-up must still end the shell and its jobs.
        {"a killed helper", "sleep 300 &\nsleep 200", "sleep",
         [](PtySession& s) { kill(s.pid(), SIGKILL); }, 128 + SIGKILL},
        {"exit while a job holds the terminal", "sleep 30 &", "",
         [](PtySession& s) { typeLine(s, "echo \"bye=$((9))\"; exit 5"); }, 5, true},
        // A program or shell that ignores the hang-up is killed 2 seconds after it.
        {"a program that ignores the hang-up", "exec nohup sleep 300", "sleep",
         [](PtySession& s) { s.closeInput(); }, 128 + SIGKILL, false, 4s},
        {"a shell that ignores the hang-up", "trap '' HUP", "",
         [](PtySession& s) { s.closeInput(); }, 128 + SIGKILL, false, 4s},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        TempDir folder;
        PtySession session({"--cwd", folder.path()});
        pid_t shell = startedShell(session);
        if (!ending.commands.empty()) typeLine(session, ending.commands);
        if (*ending.ready != 0) {
            auto busy = session.infoUntil([&](const json& r) { return r["fg"] == ending.ready; });
            ASSERT_EQ(busy["fg"], ending.ready);
        } else {
            EXPECT_THAT(session.run("echo \"ready=$((2+1))\""), HasSubstr("ready=3"));
        }
        ending.end(session);
        EXPECT_EQ(session.wait(ending.within), ending.status);
        if (ending.jobsLeft) {
            EXPECT_THAT(session.allOutput(), HasSubstr("bye=9"));
            EXPECT_FALSE(sessionMembers(shell).empty());
            for (pid_t left : sessionMembers(shell))
                kill(left, SIGKILL);  // the user's to keep, not this test's to leave
        }
        EXPECT_TRUE(sessionGone(shell));
    }
}

}  // namespace
}  // namespace tw::test
