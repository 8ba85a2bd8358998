// The LibreOffice engine end to end: real LibreOffice, real .xls files, checked with xlrd.
// One LibreOffice serves most tests; the life-cycle tests start their own.
#include "libreoffice/libreoffice_application.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch/batch_run.h"
#include "tests/fakes/fake_host.h"
#include "util/error.h"

extern char** environ;

namespace everysheet {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
using testing::FakeHost;
using testing::HostFor;

const char kPython[] = "/usr/bin/python3";
const char kScripts[] = EVERYSHEET_LIBREOFFICE_TEST_SCRIPTS;
const char kCorpus[] = EVERYSHEET_CORPUS_DIR;

// Everything the tests make lives under one folder, which is also TMPDIR for the whole test
// program: every private LibreOffice keeps its profile there.
fs::path& Root() {
  static fs::path root;
  return root;
}

// Runs |argv| and returns its standard output; fails the test on a non-zero exit.
std::string Run(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  if (spawned == 0) {
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, got);
  }
  close(fds[0]);
  int status = -1;
  if (spawned == 0) waitpid(pid, &status, 0);
  EXPECT_TRUE(spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "command failed: " << argv[0] << " " << (argv.size() > 1 ? argv[1] : "");
  return output;
}

// Every cell of an .xls workbook as xlrd reads it: "sheet!row,column" -> "type\tvalue"; the
// key "biff" holds the BIFF version.
// With |only|, just that cell ("sheet!row,column").
std::map<std::string, std::string> ReadWithXlrd(const fs::path& path,
                                                const std::string& only = {}) {
  std::map<std::string, std::string> cells;
  std::vector<std::string> command = {kPython, std::string(kScripts) + "/read_xls.py",
                                      path.string()};
  if (!only.empty()) command.push_back(only);
  std::istringstream lines(Run(command));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("biff ", 0) == 0) {
      cells["biff"] = line.substr(5);
      continue;
    }
    const size_t tab = line.find('\t');
    cells[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return cells;
}

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The .xls fixtures, made once: small .xlsx files written by xlsxwriter and converted to .xls
// by LibreOffice in a profile of its own.
const fs::path& Fixtures() {
  static const fs::path folder = [] {
    const fs::path out = Root() / "fixtures";
    Run({kPython, std::string(kScripts) + "/make_xls_fixtures.py", out.string()});
    std::vector<std::string> convert = {
        "/usr/bin/env",
        "soffice",
        "-env:UserInstallation=file://" + (Root() / "convert-profile").string(),
        "--headless",
        "--invisible",
        "--norestore",
        "--nologo",
        "--convert-to",
        "xls",
        "--outdir",
        out.string()};
    for (const char* name : {"edits", "values", "error"}) {
      convert.push_back((out / (std::string(name) + ".xlsx")).string());
    }
    Run(convert);
    fs::remove_all(Root() / "convert-profile");
    return out;
  }();
  return folder;
}

// A fresh copy of a fixture or corpus file to run on.
fs::path WorkCopy(const fs::path& source) {
  static int counter = 0;
  const fs::path folder = Root() / "work" / std::to_string(++counter);
  fs::create_directories(folder);
  const fs::path copy = folder / source.filename();
  fs::copy_file(source, copy);
  return copy;
}

// The LibreOffice most tests share, started at first use.
std::shared_ptr<Office>& SharedOfficeSlot() {
  static std::shared_ptr<Office> office;
  return office;
}

std::shared_ptr<Office>& SharedOffice() {
  if (!SharedOfficeSlot()) SharedOfficeSlot() = StartLibreOffice();
  return SharedOfficeSlot();
}

ApplicationFactory SharedFactory() {
  return [] { return CreateLibreOfficeApplication(SharedOffice()); };
}

// Runs the operation on |path| through the shared LibreOffice; returns the error message, or
// "" when the run completed (and then checks that its notice was shown: the completion notice,
// or for a run that changed nothing the notice that says so).
std::string RunOn(const fs::path& path, int operation, const std::string& parameter1,
                  const std::string& parameter2, const std::string& cell) {
  FakeHost host = HostFor(path.string(), operation, parameter1, parameter2, cell);
  try {
    RunBatchEdit(host, SharedFactory());
  } catch (const Error& e) {
    EXPECT_TRUE(host.Notices().empty());
    return e.what();
  }
  EXPECT_EQ(host.Notices(),
            std::vector<std::string>{operation == -1 ? kNothingChangedNotice : kCompletionNotice});
  return "";
}

// Checks that |after| equals |before| except for the cells in |changed|, which must hold the
// given "type\tvalue", and that the workbook is still BIFF8.
void ExpectOnlyChanged(std::map<std::string, std::string> before,
                       const std::map<std::string, std::string>& after,
                       const std::map<std::string, std::string>& changed) {
  for (const auto& [cell, value] : changed) before[cell] = value;
  EXPECT_EQ(after.at("biff"), "80");
  EXPECT_EQ(after, before);
}

// This program and the children it starts LibreOffice from.
std::set<pid_t>& OfficeOwners() {
  static std::set<pid_t> owners = {getpid()};
  return owners;
}

// What the test program's own offices leave while they run, as names, to compare before and
// after a test: processes, profile folders (under Root()), the sockets of their pipes and the
// lock files of the documents they have open.
std::set<std::string> OfficeTraces() {
  std::set<std::string> traces;
  const std::string marker = "file://" + Root().string() + "/everysheet-libreoffice-";
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    std::string cmdline;
    try {
      std::ifstream stat_file(entry.path() / "stat");
      stat.assign(std::istreambuf_iterator<char>(stat_file), {});
      cmdline = Bytes(entry.path() / "cmdline");
    } catch (const std::exception&) {
      continue;  // the process ended while it was being looked at (reading gives ESRCH)
    }
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) continue;
    if (stat[close_paren + 2] == 'Z') continue;  // gone, only not yet reaped by its parent
    for (char& c : cmdline) c = c == '\0' ? ' ' : c;
    if (cmdline.find(marker) != std::string::npos) traces.insert("process " + pid + ": " + cmdline);
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(Root())) {
    if (entry.path().filename().string().rfind("everysheet-libreoffice-", 0) == 0) {
      traces.insert("folder " + entry.path().string());
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator("/tmp")) {
    const std::string name = entry.path().filename().string();
    for (pid_t owner : OfficeOwners()) {
      const std::string prefix =
          "OSL_PIPE_" + std::to_string(getuid()) + "_everysheet-" + std::to_string(owner) + "-";
      if (name.rfind(prefix, 0) == 0) traces.insert("socket " + name);
    }
  }
  if (fs::exists(Root() / "work")) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Root() / "work")) {
      if (entry.path().filename().string().rfind(".~lock.", 0) == 0) {
        traces.insert("lock file " + entry.path().string());
      }
    }
  }
  return traces;
}

// Waits up to |bound| for the traces to be back to |expected|.
std::set<std::string> WaitForTraces(const std::set<std::string>& expected,
                                    std::chrono::seconds bound) {
  const auto deadline = steady_clock::now() + bound;
  std::set<std::string> now = OfficeTraces();
  while (now != expected && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = OfficeTraces();
  }
  return now;
}

class LibreOfficeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LibreOfficeEngineAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  }
};

TEST_F(LibreOfficeEngineTest, EachOperationEditsTheCellOnEveryWorksheet) {
  const fs::path fixture = Fixtures() / "edits.xls";
  const std::map<std::string, std::string> before = ReadWithXlrd(fixture);
  ASSERT_EQ(before.at("一!2,2"), "text\tHello 世界 hello");
  // "type\tvalue" of B2 on each worksheet; a cell whose text stays as it was keeps its value.
  struct Case {
    int operation;
    const char* parameter1;
    const char* parameter2;
    const char* sheet1;
    const char* sheet2;
    const char* sheet3;
  } cases[] = {
      {0, "前", "", "text\t前Hello 世界 hello", "text\t前甲乙丙", "text\t前12.5"},
      {1, "后", "", "text\tHello 世界 hello后", "text\t甲乙丙后", "text\t12.5后"},
      {2, "HELLO", "", "text\t 世界 ", "text\t甲乙丙", "number\t12.5"},
      {3, "hello", "您好", "text\t您好 世界 您好", "text\t甲乙丙", "number\t12.5"},
      {4, "第%d周", "7", "text\t第7周", "text\t第8周", "text\t第9周"},
      {5, "%d号", "3", "text\t3号", "text\t2号", "text\t1号"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("operation " + std::to_string(c.operation));
    const fs::path workbook = WorkCopy(fixture);
    ASSERT_EQ(RunOn(workbook, c.operation, c.parameter1, c.parameter2, "B2"), "");
    ExpectOnlyChanged(before, ReadWithXlrd(workbook),
                      {{"一!2,2", c.sheet1}, {"二!2,2", c.sheet2}, {"三!2,2", c.sheet3}});
  }

  // With no operation nothing changes, and the file is not written again.
  const fs::path untouched = WorkCopy(fixture);
  ASSERT_EQ(RunOn(untouched, -1, "x", "", "B2"), "");
  EXPECT_EQ(Bytes(untouched), Bytes(fixture));
}

TEST_F(LibreOfficeEngineTest, ReadsFormulaDateBooleanAndCjkValues) {
  const fs::path workbook = WorkCopy(Fixtures() / "values.xls");
  const std::map<std::string, std::string> before = ReadWithXlrd(workbook);
  ASSERT_EQ(RunOn(workbook, 1, "|", "", "A1"), "");
  ExpectOnlyChanged(before, ReadWithXlrd(workbook),
                    {{"formula!1,1", "text\t6.5|"},
                     {"date!1,1", "text\t2024/3/5 6:30:00|"},
                     {"boolean!1,1", "text\tTRUE|"},
                     {"汉字!1,1", "text\t汉字テスト|"}});
}

TEST_F(LibreOfficeEngineTest, ErrorValueInTheMiddleEndsTheRunAndSavesNothing) {
  const fs::path workbook = WorkCopy(Fixtures() / "error.xls");
  const std::string original = Bytes(workbook);
  EXPECT_EQ(RunOn(workbook, 1, "x", "", "A1"), "无效的变量类型转换");
  EXPECT_EQ(Bytes(workbook), original);
  // Operations that do not read the cell write over it.
  ASSERT_EQ(RunOn(workbook, 4, "%d", "1", "A1"), "");
  EXPECT_EQ(ReadWithXlrd(workbook).at("bad!1,1"), "text\t2");
}

TEST_F(LibreOfficeEngineTest, CellOutsideTheWorksheetEndsTheRunAndSavesNothing) {
  const fs::path workbook = WorkCopy(Fixtures() / "edits.xls");
  const std::string original = Bytes(workbook);
  // Row 0; column IW is the 257th, past the last column of an .xls worksheet; row 65537 the
  // same for rows.
  for (const char* cell : {"A0", "IW1", "A65537"}) {
    SCOPED_TRACE(cell);
    EXPECT_EQ(RunOn(workbook, 1, "x", "", cell), std::string("工作表 '一' 没有单元格 ") + cell +
                                                     "（行号从 1 到 65536，列从 A 到 IV）");
    EXPECT_EQ(Bytes(workbook), original);
  }
  ASSERT_EQ(RunOn(workbook, 1, "x", "", "IV65536"), "");
  EXPECT_EQ(ReadWithXlrd(workbook, "三!65536,256").at("三!65536,256"), "text\tx");
}

TEST_F(LibreOfficeEngineTest, UnusableWorkbooksEndTheRunAndStayUnchanged) {
  const fs::path truncated = Root() / "truncated.xls";
  {
    const std::string whole = Bytes(Fixtures() / "edits.xls");
    std::ofstream(truncated, std::ios::binary) << whole.substr(0, whole.size() / 3);
  }
  const std::string unreadable = "：文件已损坏、受密码保护，或不是电子表格";
  struct Case {
    fs::path source;
    std::string message;
  } cases[] = {
      {truncated, "LibreOffice 无法打开工作簿 'truncated.xls'" + unreadable},
      {fs::path(kCorpus) / "poi-password.xls",
       "LibreOffice 无法打开工作簿 'poi-password.xls'" + unreadable},
      {fs::path(kCorpus) / "calamine-too_small.xls",
       "LibreOffice 无法打开工作簿 'calamine-too_small.xls'" + unreadable},
      {fs::path(kCorpus) / "poi-testEXCEL_95.xls",
       "LibreOffice 不能按原格式（MS Excel 95）保存工作簿 'poi-testEXCEL_95.xls'，因此不编辑它"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.filename().string());
    if (!fs::exists(c.source)) {
      std::cout << "skipped: " << c.source << " is absent\n";
      continue;
    }
    const fs::path workbook = WorkCopy(c.source);
    EXPECT_EQ(RunOn(workbook, 1, "x", "", "A1"), c.message);
    EXPECT_EQ(Bytes(workbook), Bytes(c.source));
  }
  EXPECT_EQ(RunOn(Root() / "missing.xls", 1, "x", "", "A1"),
            "找不到工作簿文件 '" + (Root() / "missing.xls").string() + "'");

  // A workbook that another office program has open is left alone, lock file and all.
  const fs::path in_use = WorkCopy(Fixtures() / "edits.xls");
  for (const std::string lock : {"~$edits.xls", ".~lock.edits.xls#"}) {
    SCOPED_TRACE(lock);
    std::ofstream(in_use.parent_path() / lock) << "someone else";
    EXPECT_EQ(RunOn(in_use, 1, "x", "", "A1"),
              "工作簿 'edits.xls' 正被其他程序打开（" + lock + "），请先关闭它");
    EXPECT_EQ(Bytes(in_use), Bytes(Fixtures() / "edits.xls"));
    EXPECT_EQ(Bytes(in_use.parent_path() / lock), "someone else");
    fs::remove(in_use.parent_path() / lock);
  }
}

class LibreOfficeCorpusTest : public LibreOfficeEngineTest {
 protected:
  void SetUp() override {
    LibreOfficeEngineTest::SetUp();
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus absent: " << kCorpus;
  }
};

TEST_F(LibreOfficeCorpusTest, RealWorkbooksChangeOnlyTheNamedCell) {
  struct Case {
    const char* file;
    int operation;
    const char* parameter1;
    const char* parameter2;
    const char* cell;
    std::map<std::string, std::string> changed;
  } cases[] = {
      {"poi-SampleSS.xls",
       4,
       "第%d周",
       "1",
       "A1",
       {{"First Sheet!1,1", "text\t第1周"},
        {"Sheet Number 2!1,1", "text\t第2周"},
        {"Sheet3!1,1", "text\t第3周"}}},
      {"poi-19599-2.xls",
       3,
       "宁波",
       "杭州",
       "A2",
       {{"汇总!2,1", "text\t杭州/0574"}, {"订阅上行列表!2,1", "text\t杭州/0574"}}},
      {"poi-chinese-provinces.xls", 0, "中国", "", "B3", {{"provinces!3,2", "text\t中国北京市"}}},
      // A 1904-based workbook: the date reads as the same day.
      {"poi-1904DateWindowing.xls",
       0,
       "日期：",
       "",
       "A1",
       {{"Sheet1!1,1", "text\t日期：2000/1/1"},
        {"Sheet2!1,1", "text\t日期："},
        {"Sheet3!1,1", "text\t日期："}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path workbook = WorkCopy(fs::path(kCorpus) / c.file);
    const std::map<std::string, std::string> before = ReadWithXlrd(workbook);
    ASSERT_EQ(RunOn(workbook, c.operation, c.parameter1, c.parameter2, c.cell), "");
    ExpectOnlyChanged(before, ReadWithXlrd(workbook), c.changed);
  }
}

// Its own LibreOffice for one whole run, the way the program runs: afterwards no process and no
// profile folder of it is left, after a completed run and after a failed one.
TEST_F(LibreOfficeEngineTest, RunsLeaveNoProcessOrProfileBehind) {
  const std::set<std::string> before = OfficeTraces();
  const fs::path workbook = WorkCopy(Fixtures() / "edits.xls");
  FakeHost host = HostFor(workbook.string(), 1, "!", "", "B2");
  RunBatchEdit(host, [] { return CreateLibreOfficeApplication(); });
  EXPECT_EQ(ReadWithXlrd(workbook).at("三!2,2"), "text\t12.5!");
  EXPECT_EQ(OfficeTraces(), before);

  const fs::path failing = WorkCopy(Fixtures() / "error.xls");
  FakeHost failing_host = HostFor(failing.string(), 1, "!", "", "A1");
  EXPECT_THROW(RunBatchEdit(failing_host, [] { return CreateLibreOfficeApplication(); }), Error);
  EXPECT_EQ(OfficeTraces(), before);
}

// The LibreOffice a program keeps serves one run after another; one that has died is replaced
// by a new one at the next run, and the kept one ends, without a trace, when it is let go.
TEST_F(LibreOfficeEngineTest, TheKeptLibreOfficeServesRunAfterRunAndIsReplacedWhenItDies) {
  const std::set<std::string> before = OfficeTraces();
  const auto run = [] {
    const fs::path workbook = WorkCopy(Fixtures() / "edits.xls");
    FakeHost host = HostFor(workbook.string(), 1, "!", "", "B2");
    RunBatchEdit(host, [] { return CreateLibreOfficeApplication(SharedLibreOffice()); });
    EXPECT_EQ(ReadWithXlrd(workbook).at("三!2,2"), "text\t12.5!");
  };
  run();
  std::shared_ptr<Office> first = SharedLibreOffice();
  run();
  EXPECT_EQ(SharedLibreOffice(), first) << "the second run started a LibreOffice of its own";
  EXPECT_TRUE(SharedLibreOfficeRunning());

  for (const std::string& trace : OfficeTraces()) {
    if (before.count(trace) == 0 && trace.rfind("process ", 0) == 0) {
      kill(std::stoi(trace.substr(8)), SIGKILL);
    }
  }
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (SharedLibreOfficeRunning() && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(SharedLibreOfficeRunning());
  run();
  EXPECT_NE(SharedLibreOffice(), first);
  first.reset();
  EndSharedLibreOffice();
  EXPECT_FALSE(SharedLibreOfficeRunning());
  EXPECT_EQ(WaitForTraces(before, std::chrono::seconds(10)), before);
}

// A program that is interrupted, or killed, while its LibreOffice runs leaves nothing behind
// either: the guardian cleans up. The program runs under the C locale and the workbook has a
// Chinese name, which LibreOffice must open all the same.
TEST_F(LibreOfficeEngineTest, InterruptedProgramLeavesNoProcessOrProfileBehind) {
  const fs::path workbook = WorkCopy(Fixtures() / "edits.xls").parent_path() / "中文 名称.xls";
  fs::rename(workbook.parent_path() / "edits.xls", workbook);
  std::vector<std::string> environment = {"LC_ALL=C"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    if (variable.rfind("LC_ALL=", 0) != 0 && variable.rfind("LANG=", 0) != 0) {
      environment.emplace_back(variable);
    }
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  for (int signal : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    const std::set<std::string> before = OfficeTraces();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string file = workbook.string();
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--hold-office"),
                    const_cast<char*>(file.c_str()), nullptr};
    pid_t child;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    OfficeOwners().insert(child);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    pollfd ready = {fds[0], POLLIN, 0};
    char line[512] = {};
    const bool answered = poll(&ready, 1, 90'000) == 1 && read(fds[0], line, sizeof line - 1) > 0;
    close(fds[0]);
    EXPECT_TRUE(answered && std::string(line) == "ready\n") << line;
    EXPECT_NE(OfficeTraces(), before);
    kill(child, signal);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(WaitForTraces(before, std::chrono::seconds(15)), before);
  }
}

// Start-up has its time limit too; a LibreOffice that misses it leaves nothing behind.
TEST_F(LibreOfficeEngineTest, SlowStartEndsTheRun) {
  const std::set<std::string> before = OfficeTraces();
  LibreOfficeTimeLimits limits;
  limits.start = std::chrono::milliseconds(300);  // far less than any start takes
  try {
    StartLibreOffice(limits);
    ADD_FAILURE() << "LibreOffice started in time";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "LibreOffice 未能在 0.3 秒内启动完成，已放弃");
  }
  // Killed, its processes may take a moment to be gone.
  EXPECT_EQ(WaitForTraces(before, std::chrono::seconds(5)), before);
}

// A LibreOffice that stops answering is killed once the call's time limit passes; one that dies
// is noticed at the next call. Either way the run ends with a message that says what happened,
// nothing is saved and nothing is left behind, the lock file of the open workbook included.
TEST_F(LibreOfficeEngineTest, HungOrDeadLibreOfficeEndsTheRun) {
  const std::pair<int, const char*> cases[] = {
      {SIGSTOP, "读取单元格超过 2 秒仍未完成，已终止 LibreOffice"},
      {SIGKILL, "读取单元格时 LibreOffice 意外退出"},
  };
  for (const auto& [signal, message] : cases) {
    SCOPED_TRACE(strsignal(signal));
    const std::set<std::string> before = OfficeTraces();
    const fs::path workbook = WorkCopy(Fixtures() / "edits.xls");
    const std::string original = Bytes(workbook);
    LibreOfficeTimeLimits limits;
    limits.call = std::chrono::seconds(2);
    limits.quit = std::chrono::seconds(2);
    std::unique_ptr<Application> application =
        CreateLibreOfficeApplication(StartLibreOffice(limits));
    application->OpenWorkbook(workbook.string());
    application->ActivateWorksheet(1);
    application->WriteCell(2, 2, "unsaved");
    for (const std::string& trace : OfficeTraces()) {
      if (before.count(trace) == 0 && trace.rfind("process ", 0) == 0) {
        kill(std::stoi(trace.substr(8)), signal);
      }
    }
    const auto start = steady_clock::now();
    try {
      application->ReadCell(2, 2);
      ADD_FAILURE() << "LibreOffice answered";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_THROW(application->SaveActiveWorkbook(), Error);
    application->Quit();
    EXPECT_EQ(Bytes(workbook), original);
    EXPECT_EQ(WaitForTraces(before, std::chrono::seconds(10)), before);
  }
}

// Quits the shared LibreOffice last and checks that it, too, is gone without a trace.
class SharedOfficeEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    SharedOfficeSlot().reset();
    EXPECT_EQ(OfficeTraces(), std::set<std::string>{});
    std::error_code ignored;
    fs::remove_all(Root(), ignored);
  }
};

// The child of the interruption test: opens a workbook in its own LibreOffice and waits to be
// stopped.
int HoldOffice(const char* workbook) {
  try {
    std::unique_ptr<Application> application = CreateLibreOfficeApplication();
    application->OpenWorkbook(workbook);
    application->ActivateWorksheet(1);
    application->WriteCell(1, 1, "unsaved");
    std::cout << "ready" << std::endl;
    while (true) pause();
  } catch (const Error& e) {
    std::cout << "error " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace
}  // namespace everysheet

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hold-office") {
    return everysheet::HoldOffice(argv[2]);
  }
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") +
                        "/everysheet-libreoffice-tests-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  everysheet::Root() = pattern;
  setenv("TMPDIR", pattern.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new everysheet::SharedOfficeEnvironment);
  return RUN_ALL_TESTS();
}
