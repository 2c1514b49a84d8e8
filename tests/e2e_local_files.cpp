// The sysop's side end to end: the files of the machine's wiring (the video
// file, the key FIFO), a file-size limit, and configuration or drop files
// that never end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e_support.h"

namespace {

void PrepareLocal(const std::string& dir) {
  mkdir((dir + "/dict").c_str(), 0700);
  for (const char* name : {"comms.dic", "commsdic.fil"})
    WriteFile(dir + "/dict/" + name, ReadFile(std::string(SOURCE_DIR) + "/sample/dict/" + name));
  WriteFile(dir + "/door.cfg", DoorConfig({"GAP", "drop", "The Test Board", "Sam Sysop", "0", "", "dict/"}));
}

// The door with its standard error in `err.txt` of its directory, started
// through `wrapper` words (e.g. prlimit) when given.
Program StartLocal(const std::vector<std::string>& door_args, const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& wrapper = {},
                   const std::function<void(const std::string&)>& prepare = PrepareLocal) {
  std::string command = "exec";
  for (const std::string& word : wrapper) command += " " + word;
  command += " \"$0\"";
  for (const std::string& word : door_args) command += " '" + word + "'";
  command += " 2> err.txt";
  return StartProgram("/bin/sh", {"-c", command, VEVIRERI_BIN}, env, prepare);
}

std::string Errors(const Program& program) { return ReadFile(program.dir + "/err.txt"); }

// What a regular file holds; "" for a FIFO (which a read would wait on) or nothing.
std::string ContentsOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? ReadFile(path) : "";
}

// ---- the video file and the key FIFO -------------------------------------------------------

// Another user who plants a file, a FIFO or a symbolic link where the door
// looks for its video memory or its second keyboard draws or presses nothing:
// the door refuses it with a message and exit code 1 and leaves it as it was.
TEST(LocalWiring, RefusesPlantedFilesAndLinks) {
  bool can_change_user = geteuid() == 0;
  struct Case {
    const char* what;
    const char* setting;  // DOORPC_VIDEO or DOORPC_KEYBOARD
    std::function<void(const std::string& path, const std::string& dir)> plant;
    bool needs_other_user;
  };
  const Case cases[] = {
      {"a symbolic link at the video path", "DOORPC_VIDEO",
       [](const std::string& path, const std::string& dir) {
         WriteFile(dir + "/target", std::string(21000, 'T'));
         chmod((dir + "/target").c_str(), 0644);
         EXPECT_EQ(symlink((dir + "/target").c_str(), path.c_str()), 0);
       },
       false},
      {"a symbolic link at the key path", "DOORPC_KEYBOARD",
       [](const std::string& path, const std::string& dir) {
         mkfifo((dir + "/target").c_str(), 0600);
         EXPECT_EQ(symlink((dir + "/target").c_str(), path.c_str()), 0);
       },
       false},
      {"a world-writable FIFO at the key path", "DOORPC_KEYBOARD",
       [](const std::string& path, const std::string&) {
         mkfifo(path.c_str(), 0600);
         chmod(path.c_str(), 0666);
       },
       false},
      {"a world-writable video file", "DOORPC_VIDEO",
       [](const std::string& path, const std::string&) {
         WriteFile(path, std::string(4000, ' '));
         chmod(path.c_str(), 0666);
       },
       false},
      {"a FIFO at the video path", "DOORPC_VIDEO",
       [](const std::string& path, const std::string&) { mkfifo(path.c_str(), 0600); }, false},
      {"another user's FIFO at the key path", "DOORPC_KEYBOARD",
       [](const std::string& path, const std::string&) {
         mkfifo(path.c_str(), 0600);
         EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
       },
       true},
      {"another user's video file", "DOORPC_VIDEO",
       [](const std::string& path, const std::string&) {
         WriteFile(path, std::string(21000, 'V'));
         EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_other_user && !can_change_user) {
      std::printf("not tested without the right to change a file's owner: %s\n", c.what);
      continue;
    }
    std::string dir = MakeTempDir();
    std::string path = dir + "/planted";
    c.plant(path, dir);
    std::string target_before = ContentsOf(dir + "/target");
    std::string planted_before = ContentsOf(path);
    Program door = StartLocal({"door.cfg", "/L"}, {{c.setting, path}});
    EXPECT_EQ(WaitForExit(door), 1);
    EXPECT_NE(Errors(door).find(std::string(c.setting) + "='" + path + "'"), std::string::npos)
        << Errors(door);
    EXPECT_NE(Errors(door).find("no other user may read or write"), std::string::npos) << Errors(door);
    EXPECT_EQ(ContentsOf(dir + "/target"), target_before);
    EXPECT_EQ(ContentsOf(path), planted_before);
    StopProgram(door);
  }
}

// Another account's process (nobody, in group `group`) that opens `path` for
// reading and holds a read lock on it, or opens it for writing and writes
// `keys` into it, as soon as it can. Its standard output says what it did.
struct OtherAccount {
  pid_t pid = -1;
  int out = -1;
};

OtherAccount StartOtherAccount(const std::string& path, bool read, const std::string& keys, gid_t group) {
  static const char kScript[] =
      "import fcntl, os, sys, time\n"
      "path, action, keys = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3])\n"
      "flags = (os.O_RDONLY if action == 'read' else os.O_WRONLY) | os.O_NONBLOCK\n"
      "deadline = time.time() + 20\n"
      "while True:\n"
      "  try:\n"
      "    fd = os.open(path, flags)\n"
      "    break\n"
      "  except OSError:\n"  // a FIFO without a reader yet, a file not there yet
      "    if time.time() > deadline: sys.exit(2)\n"
      "    time.sleep(0.005)\n"
      "if action == 'read':\n"
      "  fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)\n"
      "  print('held', flush=True)\n"
      "  time.sleep(60)\n"
      "else:\n"
      "  os.write(fd, keys)\n"
      "  print('written', flush=True)\n";
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  std::string regid = "--regid=" + std::to_string(group);
  std::string hex;  // the keys hold a NUL, which no argument can
  for (unsigned char c : keys) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", regid.c_str(), "--clear-groups", "/usr/bin/python3",
          "-c", kScript, path.c_str(), read ? "read" : "write", hex.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  KillAtEnd(pid);
  return {pid, pipe_fds[0]};
}

void StopOtherAccount(OtherAccount& other) {
  if (other.pid > 0) {
    kill(other.pid, SIGKILL);
    waitpid(other.pid, nullptr, 0);
  }
  if (other.out >= 0) close(other.out);
  other = {};
}

// A video file or key FIFO that the door's group or other users may read or
// write is refused at start (the setting's message says how to mend it, exit
// code 1): a member of the group who may write the FIFO would type at the
// sysop's keyboard (Alt-D and a command run as the door's user), one who may
// read it takes the sysop's keys, and a read lock taken first would hold the
// door out as if another door ran there. `mkfifo` and `touch` make such files
// under a umask of 002 or 022.
TEST(LocalWiring, RefusesWiringFilesItsGroupOrOtherUsersMayReadOrWrite) {
  bool other_account =
      geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0 && access("/usr/bin/python3", X_OK) == 0;
  if (!other_account)
    std::printf(
        "not tested without root, setpriv and python3: another account's reads and writes of the files\n");
  constexpr gid_t kGroup = 65534;
  const std::string keys = "Name\r" + ExtendedKey(0x43);  // F9 once the menu waits
  for (const char* setting : {"DOORPC_KEYBOARD", "DOORPC_VIDEO"}) {
    for (mode_t mode : {0620, 0664, 0644, 0640, 0602}) {
      bool fifo = std::string(setting) == "DOORPC_KEYBOARD";
      bool others_read = (mode & 044) != 0;
      SCOPED_TRACE(std::string(setting) + " of mode 0" + std::to_string(mode >> 6) +
                   std::to_string((mode >> 3) & 7) + std::to_string(mode & 7));
      std::string dir = MakeTempDir();
      chmod(dir.c_str(), 0711);  // the other account may reach the file by its name
      std::string path = dir + "/planted";
      if (fifo)
        mkfifo(path.c_str(), 0600);
      else
        WriteFile(path, "");
      chmod(path.c_str(), mode);
      OtherAccount other;
      if (other_account) {
        ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), kGroup), 0);
        other = StartOtherAccount(path, others_read, keys, kGroup);
        if (others_read) {
          std::string said;
          ASSERT_TRUE(ReadFdUntil(other.out, said, "held")) << said;
        }
      }
      Program door = StartLocal({"door.cfg", "/L"}, {{setting, path}});
      if (!fifo) door.video_path = path;
      EXPECT_EQ(WaitForExit(door), 1);
      std::string errors = Errors(door);
      EXPECT_NE(errors.find(std::string(setting) + "='" + path + "'"), std::string::npos) << errors;
      EXPECT_NE(errors.find("other users may read or write it"), std::string::npos) << errors;
      EXPECT_NE(errors.find("chmod 600 '" + path + "'"), std::string::npos) << errors;
      EXPECT_EQ(errors.find("the door with pid"), std::string::npos)
          << "another user's lock is no door: " << errors;
      if (!fifo) {
        EXPECT_NE(ContentsOf(path).size(), 4016u) << "the door drew nothing there";
      }
      StopProgram(door);
      StopOtherAccount(other);
    }
  }
}

// The files the door creates are its user's alone, and it runs with them.
TEST(LocalWiring, CreatesTheVideoFileAndTheKeyFifoForItsUserOnly) {
  std::string dir = MakeTempDir();
  std::string video = dir + "/video", keys = dir + "/keys";
  Program door = StartLocal({"door.cfg", "/L"}, {{"DOORPC_VIDEO", video}, {"DOORPC_KEYBOARD", keys}});
  door.video_path = video;
  ASSERT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
  struct stat st;
  ASSERT_EQ(stat(video.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(keys.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int fd = open(keys.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string typed = "Name\r" + ExtendedKey(0x43);  // F9 once the menu waits
  ASSERT_EQ(write(fd, typed.data(), typed.size()), ssize_t(typed.size()));
  close(fd);
  EXPECT_EQ(WaitForExit(door), 0);
  StopProgram(door);
}

// A door's video file as the door leaves it: the cells, then its state ("DPCV", version 1, mode 3).
std::string VideoFileOfALastRun() {
  std::string file;
  for (int i = 0; i < 2000; ++i) file += " \x07";
  file += std::string("DPCV\x01\x03", 6);
  return file + std::string(4016 - file.size(), '\0');
}

// What is at the video path before the door starts is taken only when it is
// empty or a door's video file. Anything else there (a dictionary named by
// mistake, a second name of a file) would be cut to size and overwritten with
// the screen: it is refused with the setting's message and exit code 1, as it was.
TEST(LocalWiring, TakesOnlyAnEmptyFileOrADoorsVideoFileAtTheVideoPath) {
  const std::string dictionary = ReadFile(std::string(SOURCE_DIR) + "/sample/dict/comms.dic");
  struct Case {
    const char* what;
    std::function<void(const std::string& path, const std::string& dir)> plant;
    const char* refusal;  // "" when the door takes it
  };
  const Case cases[] = {
      {"a copy of the dictionary",
       [&](const std::string& path, const std::string&) { WriteFile(path, dictionary); },
       "bytes of something else"},
      {"a file of a video file's size without its mark",
       [](const std::string& path, const std::string&) { WriteFile(path, std::string(4016, 'x')); },
       "bytes of something else"},
      {"a door's video file with bytes after it",
       [](const std::string& path, const std::string&) { WriteFile(path, VideoFileOfALastRun() + "more"); },
       "bytes of something else"},
      {"a second name of the dictionary",
       [&](const std::string& path, const std::string& dir) {
         WriteFile(dir + "/target", dictionary);
         EXPECT_EQ(link((dir + "/target").c_str(), path.c_str()), 0);
       },
       "hard links"},
      {"a second name of a door's video file",
       [](const std::string& path, const std::string& dir) {
         WriteFile(dir + "/target", VideoFileOfALastRun());
         EXPECT_EQ(link((dir + "/target").c_str(), path.c_str()), 0);
       },
       "hard links"},
      {"an empty file", [](const std::string& path, const std::string&) { WriteFile(path, ""); }, ""},
      {"the video file of the node's last run",
       [](const std::string& path, const std::string&) { WriteFile(path, VideoFileOfALastRun()); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = MakeTempDir();
    std::string path = dir + "/planted";
    c.plant(path, dir);
    chmod(path.c_str(), 0600);
    std::string target_before = ContentsOf(dir + "/target");
    std::string planted_before = ContentsOf(path);
    Program door = StartLocal({"door.cfg", "/L"}, {{"DOORPC_VIDEO", path}});
    door.video_path = path;
    if (*c.refusal) {
      EXPECT_EQ(WaitForExit(door), 1);
      EXPECT_NE(Errors(door).find("DOORPC_VIDEO='" + path + "'"), std::string::npos) << Errors(door);
      EXPECT_NE(Errors(door).find(c.refusal), std::string::npos) << Errors(door);
      EXPECT_EQ(ContentsOf(path), planted_before);
      EXPECT_EQ(ContentsOf(dir + "/target"), target_before);
    } else {
      EXPECT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
      EXPECT_EQ(ContentsOf(path).size(), 4016u);
    }
    StopProgram(door);
  }
}

// Two doors on one video file or one key FIFO would mix their screens and
// share the sysop's keys: the second is refused with a message naming the
// first one's pid (exit code 1), and the first goes on. Once it has ended, the
// next door of the node takes the pair.
TEST(LocalWiring, ASecondDoorOnTheSameVideoFileOrKeyFifoIsRefused) {
  struct Case {
    const char* what;
    bool same_video, same_keys;
    const char* setting;  // the one refused
  };
  const Case cases[] = {
      {"the same pair", true, true, "DOORPC_VIDEO"},
      {"the same video file", true, false, "DOORPC_VIDEO"},
      {"the same key FIFO", false, true, "DOORPC_KEYBOARD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = MakeTempDir();
    std::string video = dir + "/node1.video", keys = dir + "/node1.keys";
    Program first = StartLocal({"door.cfg", "/L"}, {{"DOORPC_VIDEO", video}, {"DOORPC_KEYBOARD", keys}});
    first.video_path = video;
    ASSERT_TRUE(WaitForRowText(first, 2, "Please enter your name: "));
    std::string screen_before = ContentsOf(video).substr(0, 4000);

    std::map<std::string, std::string> env;
    if (c.same_video) env["DOORPC_VIDEO"] = video;
    if (c.same_keys) env["DOORPC_KEYBOARD"] = keys;
    Program second = StartLocal({"door.cfg", "/L"}, env);
    EXPECT_EQ(WaitForExit(second), 1);
    EXPECT_NE(Errors(second).find(std::string(c.setting) + "="), std::string::npos) << Errors(second);
    EXPECT_NE(Errors(second).find("the door with pid " + std::to_string(first.pid)), std::string::npos)
        << Errors(second);
    StopProgram(second);

    EXPECT_EQ(ContentsOf(video).substr(0, 4000), screen_before) << "the second door drew nothing";
    int fd = open(keys.c_str(), O_WRONLY | O_CLOEXEC);
    std::string typed = "Name\r" + ExtendedKey(0x43);  // F9 once the menu waits
    ASSERT_EQ(write(fd, typed.data(), typed.size()), ssize_t(typed.size()));
    EXPECT_EQ(WaitForExit(first), 0) << "the first door has every key";
    StopProgram(first);

    Program next = StartLocal({"door.cfg", "/L"}, {{"DOORPC_VIDEO", video}, {"DOORPC_KEYBOARD", keys}});
    next.video_path = video;
    EXPECT_TRUE(WaitForRowText(next, 2, "Please enter your name: "));
    ASSERT_EQ(write(fd, typed.data(), typed.size()), ssize_t(typed.size()));
    EXPECT_EQ(WaitForExit(next), 0);
    close(fd);
    StopProgram(next);
  }
}

// The video file cut short under a running door (truncate(1), a shell's `>`)
// never kills it with SIGBUS: the file gets its size back, the door goes on
// and what it draws next is in the file again.
TEST(LocalWiring, AVideoFileCutShortUnderTheDoorLeavesItRunning) {
  Program door = StartLocal({"door.cfg", "/L"}, {});
  door.video_path = door.dir + "/video";
  ASSERT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
  ASSERT_EQ(truncate(door.video_path.c_str(), 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the door goes round its wait meanwhile
  EXPECT_FALSE(HasEnded(door)) << "exit code " << door.exit_code;
  SendKeys(door, "Name\r");
  EXPECT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  EXPECT_EQ(ContentsOf(door.video_path).size(), 4016u);
  SendKeys(door, ExtendedKey(0x43));
  EXPECT_EQ(WaitForExit(door), 0);
  StopProgram(door);
}

// ---- a lock another process holds ------------------------------------------------------------

// A read lock on `path` (an open file description's, as another door's or any
// reader's would be), held until the descriptor is closed.
int HoldReadLock(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0) << path;
  return fd;
}

// Waits until `pid` has `path` open (the door opens a lock file right before it locks it).
bool WaitForOpen(pid_t pid, const std::string& path) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
  for (int i = 0; i < 1000; ++i) {
    for (int fd = 0; fd < 64; ++fd) {
      char target[4096];
      ssize_t n = readlink((dir + std::to_string(fd)).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, n) == path) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool ScreenSays(const Program& door, const std::string& text) {
  Screen screen = ReadScreen(door);
  for (int row = 1; row <= 25; ++row)
    if (screen.Row(row).find(text) != std::string::npos) return true;
  return false;
}

// Whoever may open comms.lck or add.dic can hold a read lock on it for as
// long as it likes. The door's wait for that lock is a wait like any other:
// SIGTERM, SIGHUP and the sysop's F9 end the door in it (on the host's own
// clock, long before the wait's bound), and on a virtual clock the bound
// comes: the session ends as on a file error, with the file named and DOS's
// lock violation (33) as exit code.
TEST(LockWaits, AnotherProcesssReadLockNeverHoldsTheDoor) {
  enum class End { kSigterm, kSighup, kF9, kBound };
  struct Case {
    const char* what;
    const char* file;  // the one locked, in dict/
    End end;
    int exit_code;
  };
  const Case cases[] = {
      {"SIGTERM while comms.lck is waited for", "comms.lck", End::kSigterm, 0},
      {"SIGHUP while comms.lck is waited for", "comms.lck", End::kSighup, 0},
      {"F9 while comms.lck is waited for", "comms.lck", End::kF9, 0},
      {"the bound of the wait for comms.lck", "comms.lck", End::kBound, 33},
      // The append holds the end signals until its lines are in the file; a
      // lock it cannot have gives them up, as a file error.
      {"SIGTERM while add.dic is waited for", "add.dic", End::kSigterm, 33},
      {"F9 while add.dic is waited for", "add.dic", End::kF9, 0},
      {"the bound of the wait for add.dic", "add.dic", End::kBound, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> env;
    if (c.end == End::kBound) env["DOORPC_CLOCK"] = "start=12:00:00,rate=200";  // 30 s in 0.15 s
    int held = -1;
    Program door = StartLocal({"door.cfg", "/L"}, env, {}, [&](const std::string& dir) {
      PrepareLocal(dir);
      if (std::string(c.file) == "comms.lck") held = HoldReadLock(dir + "/dict/comms.lck");
    });
    std::string path = door.dir + "/dict/" + c.file;
    ASSERT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
    SendKeys(door, "Name\r");
    if (held < 0) {
      ASSERT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
      held = HoldReadLock(path);
      SendKeys(door, "2zzz\r");  // a miss, which goes to add.dic
    }
    if (c.end != End::kBound) {
      ASSERT_TRUE(WaitForOpen(door.pid, path));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // from the open into the wait
      ASSERT_FALSE(HasEnded(door)) << "exit code " << door.exit_code;
      if (c.end == End::kF9)
        SendKeys(door, ExtendedKey(0x43));
      else
        kill(door.pid, c.end == End::kSigterm ? SIGTERM : SIGHUP);
    }
    EXPECT_EQ(WaitForExit(door), c.exit_code);
    if (c.exit_code == 33) {
      EXPECT_TRUE(ScreenSays(door, std::string("Error locking dict/") + c.file + " (DOS error 33)"));
    }
    if (c.end != End::kBound && std::string(c.file) == "comms.lck") {
      EXPECT_FALSE(ScreenSays(door, "Enter Selection")) << "the session never had its files";
    }
    close(held);
    StopProgram(door);
  }
}

// The files the door locks are created for its user alone, whatever the
// umask: a file that another user may open is one he may lock. In a
// set-group-ID data directory, a board's group shares them (0660).
TEST(LockWaits, TheFilesTheDoorLocksAreItsUsersAloneOrItsBoardGroups) {
  for (bool set_group_id : {false, true}) {
    SCOPED_TRACE(set_group_id ? "a set-group-ID data directory" : "a data directory");
    mode_t umask_before = umask(002);  // the door inherits it
    Program door = StartLocal({"door.cfg", "/L"}, {}, {}, [&](const std::string& dir) {
      PrepareLocal(dir);
      if (set_group_id) chmod((dir + "/dict").c_str(), 02770);
    });
    umask(umask_before);
    ASSERT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
    SendKeys(door, "Name\r");
    ASSERT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
    SendKeys(door, "2zzz\r");
    std::string add_dic = door.dir + "/dict/add.dic";
    ASSERT_TRUE(WaitForScreen(door, [&](const Screen&) { return access(add_dic.c_str(), F_OK) == 0; }));
    SendKeys(door, ExtendedKey(0x43));
    EXPECT_EQ(WaitForExit(door), 0);
    for (const char* name : {"comms.lck", "add.dic"}) {
      struct stat st;
      ASSERT_EQ(stat((door.dir + "/dict/" + name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, set_group_id ? 0660u : 0600u) << name;
    }
    StopProgram(door);
  }
}

// ---- a full file system ----------------------------------------------------------------------

// A small tmpfs of its own (root only), unmounted at the end of the test.
struct SmallFileSystem {
  std::string dir;
  bool mounted = false;
  explicit SmallFileSystem(const char* size) : dir(MakeTempDir()) {
    std::string options = std::string("size=") + size;
    mounted = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
  }
  // Writes a file until no block is left.
  void Fill() {
    int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "f", 1) > 0) {
    }
    close(fd);
  }
};

// A video file on a full file system: its size alone would be a hole whose
// first write has no block to go to (SIGBUS). At start the door has every
// block of it or refuses it with the setting's message (exit code 1); when
// the file loses its blocks under a running door (cut short while the file
// system fills), the door goes on with the screen in its own memory, its keys
// and its end signals served: never a loop of faults.
TEST(FullFileSystem, AVideoFileWithoutRoomNeverHoldsTheDoorInFaults) {
  SmallFileSystem start("64k");
  if (!start.mounted) GTEST_SKIP() << "not tested without the right to mount a small tmpfs (root)";
  start.Fill();
  std::string video = start.dir + "/video";
  Program refused = StartLocal({"door.cfg", "/L"}, {{"DOORPC_VIDEO", video}});
  EXPECT_EQ(WaitForExit(refused), 1);
  EXPECT_NE(Errors(refused).find("DOORPC_VIDEO='" + video + "'"), std::string::npos) << Errors(refused);
  EXPECT_NE(Errors(refused).find("No space left on device"), std::string::npos) << Errors(refused);
  StopProgram(refused);

  for (int signal : {0, SIGTERM}) {
    SCOPED_TRACE(signal ? "then SIGTERM" : "then the sysop's keys");
    SmallFileSystem running("64k");
    std::string path = running.dir + "/video";
    Program door = StartLocal({"door.cfg", "/L"}, {{"DOORPC_VIDEO", path}, {"DOORPC_LOG", "stderr"}});
    door.video_path = path;
    ASSERT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
    ASSERT_EQ(truncate(path.c_str(), 0), 0);  // its blocks go, and the filler takes them
    running.Fill();
    SendKeys(door, "Name\r");  // the door draws the menu into the file that lost its blocks
    // The door says so once the fault has come; only then do the end's ways count.
    const std::string lost = "the video file can no longer be written";
    for (int waited_ms = 0; Errors(door).find(lost) == std::string::npos && waited_ms < 10000;
         waited_ms += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(HasEnded(door)) << "exit code " << door.exit_code;
    if (signal)
      kill(door.pid, signal);
    else
      SendKeys(door, ExtendedKey(0x43));  // F9
    EXPECT_EQ(WaitForExit(door), 0);
    EXPECT_NE(Errors(door).find(lost), std::string::npos) << Errors(door);
    StopProgram(door);
  }
}

// ---- a file-size limit -------------------------------------------------------------------------

// RLIMIT_FSIZE (ulimit -f) makes a write fail as a write: at start-up the
// video file cannot take its 4000 bytes (a setting's error, exit code 1); in a
// session add.dic cannot grow (the file error's line, the exit procedure, DOS
// error 39 as exit code). Never SIGXFSZ.
TEST(FileSizeLimit, AWriteThatCannotGrowTheFileFailsAsAWrite) {
  Program start = StartLocal({"door.cfg", "/L"}, {}, {"prlimit", "--fsize=1000"});
  EXPECT_EQ(WaitForExit(start), 1);
  EXPECT_NE(Errors(start).find("DOORPC_VIDEO="), std::string::npos) << Errors(start);
  StopProgram(start);

  const std::string full(5000, 'x');  // add.dic already past the limit
  Program door = StartLocal({"door.cfg", "/L"}, {}, {"prlimit", "--fsize=4096"}, [&](const std::string& dir) {
    PrepareLocal(dir);
    WriteFile(dir + "/dict/add.dic", full);
  });
  ASSERT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
  SendKeys(door, "Name\r");
  ASSERT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  SendKeys(door, "2flux capacitor\r");
  EXPECT_EQ(WaitForExit(door), 39);
  Screen screen = ReadScreen(door);
  bool said = false;
  for (int row = 1; row <= 23; ++row)
    said = said || screen.Row(row).find("(DOS error 39)") != std::string::npos;
  EXPECT_TRUE(said);
  EXPECT_EQ(screen.RowTrimmed(24), "") << "the exit procedure cleared the status rows";
  EXPECT_EQ(screen.RowTrimmed(25), "");
  EXPECT_EQ(ReadFile(door.dir + "/dict/add.dic"), full);
  StopProgram(door);
}

// ---- files that never end ----------------------------------------------------------------------

// A configuration or drop file that is /dev/zero, a link to it or a FIFO is
// not a file the door can read: the message for a file that cannot be opened,
// at once.
TEST(EndlessSysopFiles, OnlyRegularFilesAreRead) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> prepare;
    std::string config;  // the first word
    std::string message;
  };
  const Case cases[] = {
      {"configuration /dev/zero", PrepareLocal, "/dev/zero", "\xFE ERROR: Unable to open file '/dev/zero'!"},
      {"configuration linked to /dev/zero",
       [](const std::string& dir) {
         PrepareLocal(dir);
         unlink((dir + "/door.cfg").c_str());
         EXPECT_EQ(symlink("/dev/zero", (dir + "/door.cfg").c_str()), 0);
       },
       "door.cfg", "\xFE ERROR: Unable to open file 'door.cfg'!"},
      {"configuration a FIFO",
       [](const std::string& dir) {
         PrepareLocal(dir);
         unlink((dir + "/door.cfg").c_str());
         mkfifo((dir + "/door.cfg").c_str(), 0600);
       },
       "door.cfg", "\xFE ERROR: Unable to open file 'door.cfg'!"},
      {"DOOR.SYS linked to /dev/zero",
       [](const std::string& dir) {
         PrepareLocal(dir);
         mkdir((dir + "/drop").c_str(), 0700);
         EXPECT_EQ(symlink("/dev/zero", (dir + "/drop/DOOR.SYS").c_str()), 0);
       },
       "door.cfg", "\xFE ERROR opening file:  DROP\\DOOR.SYS!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program door = StartProgram(VEVIRERI_BIN, {c.config}, {}, c.prepare);
    EXPECT_EQ(WaitForExit(door, 5), 0);
    EXPECT_TRUE(WaitForScreen(
        door,
        [&](const Screen& s) {
          for (int row = 1; row <= 23; ++row)
            if (s.RowTrimmed(row) == c.message) return true;
          return false;
        },
        1));
    StopProgram(door);
  }
}

// A terabyte of a configuration line (a sparse file) takes its time to read;
// an end signal meanwhile ends the door at once.
TEST(EndlessSysopFiles, AnEndSignalEndsTheDoorWhileAFileIsRead) {
  Program door = StartProgram(VEVIRERI_BIN, {"door.cfg"}, {}, [](const std::string& dir) {
    PrepareLocal(dir);
    WriteFile(dir + "/door.cfg", "GAP\r\n");
    ASSERT_EQ(truncate((dir + "/door.cfg").c_str(), 1LL << 40), 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_FALSE(HasEnded(door));
  auto signalled = std::chrono::steady_clock::now();
  kill(door.pid, SIGTERM);
  EXPECT_EQ(WaitForExit(door, 5), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(1));
  StopProgram(door);
}

}  // namespace
