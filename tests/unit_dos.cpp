// The DOS services on a scratch directory mapped as drive D:.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/dos.h"
#include "platform/testing.h"

namespace {

// Checks the DOS file, directory, lock and program services against the host's own view of the
// same files. Each test maps drive letters to host directories through DOORPC_DRIVES, resets the
// services so that they take up the mapping, calls them with DOS paths, and compares the outcome
// with what plain host calls see. The environment and the working directory belong to the whole
// process, so the fixture saves the directory before a test and puts it back afterwards. Some
// tests also use a second process or a second handle to show that locks exclude.
std::string WorkingDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// D: is a fresh directory holding bbs/Door.Sys ("drop"), sub/ and data.txt.
class DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/unit_dos_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    saved_cwd_ = WorkingDirectory();
    // C: covers the whole host tree and D: a directory inside it, so the scratch files can be
    // reached through either drive.
    UseDrives("C=/;D=" + dir_);
    MakeDir("bbs");
    MakeDir("sub");
    WriteFile("bbs/Door.Sys", "drop");
    WriteFile("data.txt", "0123456789");
  }
  void TearDown() override {
    DosResetForTest();
    // Selecting a drive moves the process itself, so a test may end inside the scratch directory.
    // The process has to leave it before it is removed, or the next test would start in a
    // directory that no longer exists.
    ASSERT_EQ(chdir(saved_cwd_.c_str()), 0);
    unsetenv("DOORPC_DRIVES");
    unsetenv("DOORPC_HOST");
    std::filesystem::remove_all(dir_);
  }

  // The variable must be set before the reset, since the reset is what makes the services take up
  // the new mapping. The current drive is worked out again from the working directory at the same
  // time.
  void UseDrives(const std::string& setting) {
    setenv("DOORPC_DRIVES", setting.c_str(), 1);
    DosResetForTest();
  }
  std::string Host(const std::string& name) const { return dir_ + "/" + name; }
  void MakeDir(const std::string& name) const { ASSERT_EQ(mkdir(Host(name).c_str(), 0755), 0); }
  // The temporary stream closes at the end of the statement, so the bytes are in the file when
  // this returns.
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(Host(name), std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, the same as an empty file, so tests that need to tell
  // them apart ask std::filesystem::exists.
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Host(name), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Makes a single read of at most 256 bytes from the current position and moves the position on.
  // A test that wants the whole file must seek to the start first; at the end of the file the
  // result is empty.
  std::string ReadAll(int handle) const {
    char buffer[256];
    uint32_t done = 0;
    EXPECT_EQ(DosRead(handle, buffer, sizeof buffer, done), kDosOk);
    return std::string(buffer, done);
  }

  std::string dir_;
  std::string saved_cwd_;
};

// ---- error numbers -------------------------------------------------------------

TEST_F(DosTest, OpenErrorsAreDosErrorNumbers) {
  struct Case {
    const char* path;
    DosAccess access;
    int error;
  };
  // The error depends on which part of the path fails. A missing last name is kDosFileNotFound; a
  // missing directory, a file used as a directory or an unmapped drive is kDosPathNotFound. A
  // directory is refused even for reading, though the host's open() would allow that.
  const Case cases[] = {
      {"D:\\NOFILE.TXT", DosAccess::kRead, kDosFileNotFound},
      {"D:\\NODIR\\FILE.TXT", DosAccess::kRead, kDosPathNotFound},
      {"D:\\NODIR\\DEEPER\\FILE.TXT", DosAccess::kReadWrite, kDosPathNotFound},
      {"D:\\DATA.TXT\\FILE.TXT", DosAccess::kRead, kDosPathNotFound},  // a file on the way
      {"D:\\SUB", DosAccess::kRead, kDosAccessDenied},                 // a directory as a file
      {"D:\\SUB", DosAccess::kWrite, kDosAccessDenied},
      {"Q:\\FILE.TXT", DosAccess::kRead, kDosPathNotFound},  // drive not mapped
  };
  for (const Case& c : cases) {
    // 99 is not an open handle, so the close below must fail whether DosOpen left the variable
    // alone or stored some other value that is not open.
    int handle = 99;
    EXPECT_EQ(DosOpen(c.path, c.access, handle), c.error) << c.path;
    EXPECT_EQ(DosClose(handle), kDosInvalidHandle) << c.path << ": no handle on failure";
  }
}

TEST_F(DosTest, ReadOnlyFileOpenedForWritingIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes to read-only files";
  ASSERT_EQ(chmod(Host("data.txt").c_str(), 0444), 0);
  int handle;
  EXPECT_EQ(DosOpen("D:\\DATA.TXT", DosAccess::kWrite, handle), kDosAccessDenied);
  EXPECT_EQ(DosOpen("D:\\DATA.TXT", DosAccess::kRead, handle), kDosOk);
}

TEST_F(DosTest, NameOperationErrors) {
  WriteFile("other.txt", "other");
  struct Case {
    const char* what;
    int result;
    int error;
  };
  int handle;
  // The calls run here, in order, while the table is being filled; the loop below only compares
  // their results. The last rename stays in the same host directory and is refused all the same,
  // because the two names carry different drive letters.
  const Case cases[] = {
      {"create over a directory", DosCreate("D:\\SUB", handle), kDosAccessDenied},
      {"create in a missing directory", DosCreate("D:\\NODIR\\NEW.TXT", handle), kDosPathNotFound},
      {"append in a missing directory", DosOpenAppend("D:\\NODIR\\NEW.TXT", handle), kDosPathNotFound},
      {"delete a missing file", DosDelete("D:\\NOFILE.TXT"), kDosFileNotFound},
      {"delete in a missing directory", DosDelete("D:\\NODIR\\X"), kDosPathNotFound},
      {"delete a directory", DosDelete("D:\\SUB"), kDosAccessDenied},
      {"rename onto an existing file", DosRename("D:\\DATA.TXT", "D:\\OTHER.TXT"), kDosAccessDenied},
      {"rename onto a directory", DosRename("D:\\DATA.TXT", "D:\\SUB"), kDosAccessDenied},
      {"rename a missing file", DosRename("D:\\NOFILE.TXT", "D:\\NEW.TXT"), kDosFileNotFound},
      {"rename into a missing directory", DosRename("D:\\DATA.TXT", "D:\\NODIR\\NEW.TXT"), kDosPathNotFound},
      {"rename to another drive", DosRename("D:\\DATA.TXT", ("C:" + Host("new.txt")).c_str()),
       kDosNotSameDevice},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.error) << c.what;
  // The host's rename() would have replaced other.txt without a word, so both files are read to
  // show that the refused calls changed nothing.
  EXPECT_EQ(ReadFile("data.txt"), "0123456789");
  EXPECT_EQ(ReadFile("other.txt"), "other");
}

TEST_F(DosTest, BadHandlesAreInvalid) {
  int handle;
  ASSERT_EQ(DosOpen("D:\\DATA.TXT", DosAccess::kRead, handle), kDosOk);
  // Handles 0 to 4 are the standard devices under DOS, so the first file gets 5 or higher.
  EXPECT_GE(handle, 5);
  ASSERT_EQ(DosClose(handle), kDosOk);
  char byte = 'x';
  uint32_t done;
  int64_t value;
  // Covers a negative number, the reserved handles, one already closed and one far out of range.
  // Handle 1 must be refused and not reach the host's standard output, and the lock call has to
  // return at once instead of waiting.
  for (int bad : {-1, 0, 1, 4, handle, 1000}) {
    EXPECT_EQ(DosRead(bad, &byte, 1, done), kDosInvalidHandle) << bad;
    EXPECT_EQ(DosWrite(bad, &byte, 1, done), kDosInvalidHandle) << bad;
    EXPECT_EQ(DosSeek(bad, 0, DosSeekFrom::kStart, value), kDosInvalidHandle) << bad;
    EXPECT_EQ(DosFileSize(bad, value), kDosInvalidHandle) << bad;
    EXPECT_EQ(DosTruncate(bad), kDosInvalidHandle) << bad;
    EXPECT_EQ(DosLockFile(bad), kDosInvalidHandle) << bad;
    EXPECT_EQ(DosTryLockFile(bad), kDosInvalidHandle) << bad;
    uint16_t info;
    EXPECT_EQ(DosDeviceInfo(bad, info), kDosInvalidHandle) << bad;
    EXPECT_EQ(DosClose(bad), kDosInvalidHandle) << bad;
  }
}

TEST_F(DosTest, HandleUsedAgainstItsAccessIsDenied) {
  int reader, writer;
  ASSERT_EQ(DosOpen("D:\\DATA.TXT", DosAccess::kRead, reader), kDosOk);
  ASSERT_EQ(DosOpen("D:\\DATA.TXT", DosAccess::kWrite, writer), kDosOk);
  char byte = 'x';
  // The 7 must become 0: a refused write still reports that no bytes were written.
  uint32_t done = 7;
  EXPECT_EQ(DosWrite(reader, &byte, 1, done), kDosAccessDenied);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(DosRead(writer, &byte, 1, done), kDosAccessDenied);
  // The reader stands at position 0, so a truncation let through would empty the file, and the
  // last check would show it.
  EXPECT_EQ(DosTruncate(reader), kDosAccessDenied);
  EXPECT_EQ(ReadFile("data.txt"), "0123456789");
}

// ---- paths ---------------------------------------------------------------------

TEST_F(DosTest, PathsMapToHostNamesWithoutRegardToCase) {
  // Two names that differ only in case need a host file system that tells them apart.
  MakeDir("two");
  WriteFile("two/door.sys", "lower");
  WriteFile("two/DOOR.SYS", "upper");
  std::string c_dir = "C:" + dir_;
  for (char& ch : c_dir)
    if (ch == '/') ch = '\\';
  struct Case {
    std::string dos;
    std::string host;
  };
  // Each part of a path is matched on its own: the exact name first, then any case. Capitals sort
  // before small letters, so Door.Sys finds DOOR.SYS ahead of door.sys. Parts that do not exist
  // keep their spelling, which lets a create use the name as given. Doubled and trailing
  // separators drop out, "." stays put and ".." goes up one level, so \BBS\.\..\SUB\..\BBS ends in
  // bbs. A drive that is not mapped gives an empty string.
  const Case cases[] = {
      {"D:\\BBS\\DOOR.SYS", Host("bbs/Door.Sys")},
      {"d:/bbs/door.sys", Host("bbs/Door.Sys")},
      {"D:\\bBs/dOOR.sYS", Host("bbs/Door.Sys")},
      {"D:\\BBS\\.\\..\\SUB\\..\\BBS\\DOOR.SYS", Host("bbs/Door.Sys")},
      {"D:\\..\\..\\BBS\\DOOR.SYS", Host("bbs/Door.Sys")},  // ".." stops at the drive's root
      {"D:\\\\BBS\\\\DOOR.SYS\\", Host("bbs/Door.Sys")},
      {c_dir + "\\BBS\\DOOR.SYS", Host("bbs/Door.Sys")},
      {dir_ + "/BBS/door.sys", Host("bbs/Door.Sys")},  // no drive: the current one, C:
      {"D:\\TWO\\door.sys", Host("two/door.sys")},     // the exact name first
      {"D:\\TWO\\DOOR.SYS", Host("two/DOOR.SYS")},
      {"D:\\TWO\\Door.Sys", Host("two/DOOR.SYS")},        // else the lowest in byte order
      {"D:\\BBS\\NewFile.Txt", Host("bbs/NewFile.Txt")},  // missing: as written
      {"D:\\NoDir\\Sub\\File", Host("NoDir/Sub/File")},
      {"D:\\", dir_},
      {"D:", dir_},
      {"C:\\", "/"},
      {"Q:\\X", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DosHostPath(c.dos), c.host) << c.dos;
}

TEST_F(DosTest, CreateKeepsTheNameAsWrittenAndFindsItInAnyCase) {
  int handle;
  ASSERT_EQ(DosCreate("D:\\BBS\\NewFile.Txt", handle), kDosOk);
  uint32_t done;
  ASSERT_EQ(DosWrite(handle, "first", 5, done), kDosOk);
  ASSERT_EQ(DosClose(handle), kDosOk);
  EXPECT_EQ(ReadFile("bbs/NewFile.Txt"), "first");

  ASSERT_EQ(DosCreate("D:\\BBS\\NEWFILE.TXT", handle), kDosOk);  // the same file, truncated
  ASSERT_EQ(DosWrite(handle, "2", 1, done), kDosOk);
  ASSERT_EQ(DosClose(handle), kDosOk);
  // Writing over the start without truncating would have left "2irst".
  EXPECT_EQ(ReadFile("bbs/NewFile.Txt"), "2");
  EXPECT_FALSE(std::filesystem::exists(Host("bbs/NEWFILE.TXT")));

  ASSERT_EQ(DosOpen("d:\\bbs\\door.sys", DosAccess::kRead, handle), kDosOk);
  EXPECT_EQ(ReadAll(handle), "drop");
  EXPECT_EQ(DosClose(handle), kDosOk);
}

TEST_F(DosTest, FileExistsOnlyForRegularReadableFiles) {
  EXPECT_TRUE(DosFileExists("D:\\BBS\\DOOR.SYS"));
  EXPECT_TRUE(DosFileExists("D:\\bbs\\door.sys"));
  EXPECT_FALSE(DosFileExists("D:\\BBS\\DORINFO1.DEF"));
  EXPECT_FALSE(DosFileExists("D:\\BBS"));
  EXPECT_FALSE(DosFileExists("D:\\NODIR\\DOOR.SYS"));
  EXPECT_FALSE(DosFileExists("Q:\\DOOR.SYS"));
}

// ---- drive and directory -------------------------------------------------------

TEST_F(DosTest, StartsOnDriveCInTheWorkingDirectory) {
  // C: is the host's root, so its current directory is the host path with the separators turned
  // round and the case of the names kept.
  std::string expected = "C:" + saved_cwd_;
  for (char& ch : expected)
    if (ch == '/') ch = '\\';
  if (saved_cwd_ == "/") expected = "C:\\";
  std::string path;
  // Drives count from 0 for A:, so 2 is C: and 3 is D:. D: does not hold the working directory and
  // therefore starts at its root.
  EXPECT_EQ(DosGetDrive(), 2);
  ASSERT_EQ(DosGetCurrentDirectory(2, path), kDosOk);
  EXPECT_EQ(path, expected);
  ASSERT_EQ(DosGetCurrentDirectory(3, path), kDosOk);
  EXPECT_EQ(path, "D:\\");
  EXPECT_EQ(DosGetCurrentDirectory(0, path), kDosInvalidDrive);
  EXPECT_EQ(DosHostPath("no_such_name"), saved_cwd_ + "/no_such_name");
}

TEST_F(DosTest, CurrentDriveIsTheOneHoldingTheWorkingDirectory) {
  // The move must come before UseDrives, because the reset inside it derives the current drive
  // from the working directory.
  ASSERT_EQ(chdir(Host("bbs").c_str()), 0);
  // The setting is read leniently: a small drive letter counts, "sub/../" folds away so that E: is
  // the scratch directory itself, and the entry without "=" and the empty one are passed over
  // without losing F: behind them.
  UseDrives("e=" + dir_ + "/sub/../;junk;;F=/usr");
  std::string path;
  ASSERT_EQ(DosGetCurrentDirectory(5, path), kDosOk);
  EXPECT_EQ(path, "F:\\");
  EXPECT_EQ(DosGetDrive(), 4);
  ASSERT_EQ(DosGetCurrentDirectory(4, path), kDosOk);
  EXPECT_EQ(path, "E:\\bbs");
  EXPECT_EQ(DosHostPath("DOOR.SYS"), Host("bbs/Door.Sys"));
  EXPECT_EQ(DosSetDrive(2), kDosInvalidDrive);  // C: is not mapped now
  EXPECT_EQ(DosHostPath("C:\\"), "");
}

TEST_F(DosTest, ChangeDirectoryPerDriveAndRelativePaths) {
  // Each drive remembers its own directory. Changing that of D: while C: is current leaves the
  // process where it was, and the remembered name takes the host's spelling, "bbs". "D:DOOR.SYS",
  // with no separator after the colon, starts from there.
  ASSERT_EQ(DosChangeDirectory("D:\\BBS"), kDosOk);  // not the current drive
  std::string path;
  ASSERT_EQ(DosGetCurrentDirectory(3, path), kDosOk);
  EXPECT_EQ(path, "D:\\bbs");
  EXPECT_EQ(WorkingDirectory(), saved_cwd_);
  EXPECT_EQ(DosHostPath("D:DOOR.SYS"), Host("bbs/Door.Sys"));

  // Selecting the drive is what moves the process into the directory remembered for it. From here
  // names without a drive belong to D:, and a leading separator means its root.
  ASSERT_EQ(DosSetDrive(3), kDosOk);
  EXPECT_EQ(DosGetDrive(), 3);
  EXPECT_EQ(WorkingDirectory(), Host("bbs"));
  int handle;
  ASSERT_EQ(DosOpen("door.sys", DosAccess::kRead, handle), kDosOk);
  EXPECT_EQ(ReadAll(handle), "drop");
  EXPECT_EQ(DosHostPath("..\\DATA.TXT"), Host("data.txt"));
  EXPECT_EQ(DosHostPath("\\SUB"), Host("sub"));

  ASSERT_EQ(DosChangeDirectory("..\\Sub"), kDosOk);
  EXPECT_EQ(WorkingDirectory(), Host("sub"));
  ASSERT_EQ(DosGetCurrentDirectory(3, path), kDosOk);
  EXPECT_EQ(path, "D:\\sub");

  // A missing directory, a plain file, an empty name and an unmapped drive all give the same
  // error. The checks below make sure that none of the failures moved the current directory or
  // drive.
  EXPECT_EQ(DosChangeDirectory("\\NODIR"), kDosPathNotFound);
  EXPECT_EQ(DosChangeDirectory("\\DATA.TXT"), kDosPathNotFound);
  EXPECT_EQ(DosChangeDirectory(""), kDosPathNotFound);
  EXPECT_EQ(DosChangeDirectory("Q:\\"), kDosPathNotFound);
  EXPECT_EQ(DosSetDrive(0), kDosInvalidDrive);
  EXPECT_EQ(DosSetDrive(26), kDosInvalidDrive);
  ASSERT_EQ(DosGetCurrentDirectory(3, path), kDosOk);
  EXPECT_EQ(path, "D:\\sub");
  EXPECT_EQ(DosGetDrive(), 3);
}

// ---- reading, writing, positions -----------------------------------------------

TEST_F(DosTest, SeekSizeAndTruncate) {
  int handle;
  ASSERT_EQ(DosOpen("D:\\DATA.TXT", DosAccess::kReadWrite, handle), kDosOk);
  int64_t value = 0;
  ASSERT_EQ(DosFileSize(handle, value), kDosOk);
  EXPECT_EQ(value, 10);
  // Three back from the end of 10 bytes is position 7, and the read then takes "789" and stops at
  // 10.
  ASSERT_EQ(DosSeek(handle, -3, DosSeekFrom::kEnd, value), kDosOk);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(ReadAll(handle), "789");
  ASSERT_EQ(DosSeek(handle, 4, DosSeekFrom::kStart, value), kDosOk);
  // Counted from the 4 just set, not from where the read ended: 4 + 2 = 6.
  ASSERT_EQ(DosSeek(handle, 2, DosSeekFrom::kCurrent, value), kDosOk);
  EXPECT_EQ(value, 6);
  // Cuts the file at the current position, leaving "012345". The position stays at 6, so the next
  // write carries on with no gap.
  ASSERT_EQ(DosTruncate(handle), kDosOk);
  ASSERT_EQ(DosFileSize(handle, value), kDosOk);
  EXPECT_EQ(value, 6);
  uint32_t done;
  ASSERT_EQ(DosWrite(handle, "ab", 2, done), kDosOk);
  EXPECT_EQ(done, 2u);
  ASSERT_EQ(DosSeek(handle, 0, DosSeekFrom::kStart, value), kDosOk);
  EXPECT_EQ(ReadAll(handle), "012345ab");
  EXPECT_EQ(ReadAll(handle), "");  // at the end: nothing, no error
  EXPECT_EQ(DosSeek(handle, -1, DosSeekFrom::kStart, value), kDosAccessDenied);
  ASSERT_EQ(DosClose(handle), kDosOk);
  EXPECT_EQ(ReadFile("data.txt"), "012345ab");
}

TEST_F(DosTest, AppendWritesAtTheEnd) {
  int handle;
  ASSERT_EQ(DosOpenAppend("D:\\DATA.TXT", handle), kDosOk);
  int64_t position = 0;
  // A seek of 0 from the current position moves nothing and tells where the handle stands: an
  // append handle opens at the end, 10.
  ASSERT_EQ(DosSeek(handle, 0, DosSeekFrom::kCurrent, position), kDosOk);
  EXPECT_EQ(position, 10);
  uint32_t done;
  ASSERT_EQ(DosWrite(handle, "ab", 2, done), kDosOk);
  ASSERT_EQ(DosSeek(handle, 0, DosSeekFrom::kStart, position), kDosOk);
  ASSERT_EQ(DosWrite(handle, "cd", 2, done), kDosOk);  // still at the end
  ASSERT_EQ(DosClose(handle), kDosOk);
  EXPECT_EQ(ReadFile("data.txt"), "0123456789abcd");

  ASSERT_EQ(DosOpenAppend("D:\\SUB\\Add.Dic", handle), kDosOk);  // created when missing
  ASSERT_EQ(DosWrite(handle, "x", 1, done), kDosOk);
  ASSERT_EQ(DosClose(handle), kDosOk);
  EXPECT_EQ(ReadFile("sub/Add.Dic"), "x");
}

TEST_F(DosTest, RenameAndDelete) {
  ASSERT_EQ(DosRename("D:\\DATA.TXT", "D:\\SUB\\Comms.Old"), kDosOk);
  EXPECT_EQ(ReadFile("sub/Comms.Old"), "0123456789");
  EXPECT_FALSE(std::filesystem::exists(Host("data.txt")));
  // The host would accept COMMS.DIC as a new name beside comms.dic, so the refusal has to come
  // from a match without regard to case.
  WriteFile("sub/comms.dic", "dic");
  // The target exists under another case: DOS sees one name.
  EXPECT_EQ(DosRename("D:\\SUB\\COMMS.OLD", "D:\\SUB\\COMMS.DIC"), kDosAccessDenied);
  EXPECT_EQ(ReadFile("sub/comms.dic"), "dic");
  ASSERT_EQ(DosDelete("D:\\SUB\\COMMS.OLD"), kDosOk);
  EXPECT_FALSE(std::filesystem::exists(Host("sub/Comms.Old")));
}

// A name matched without regard to case is taken again for a moment: what the
// door renames or deletes, or another program renames after that moment, is
// looked up afresh.
TEST_F(DosTest, NamesMatchedLatelyFollowRenamesAndDeletes) {
  // "(none)" marks a failed open, which an empty file could not be told from otherwise.
  auto read_drop = [this]() {
    int handle;
    if (DosOpen("D:\\BBS\\door.sys", DosAccess::kRead, handle) != kDosOk) return std::string("(none)");
    std::string bytes = ReadAll(handle);
    DosClose(handle);
    return bytes;
  };
  // This first read makes the services match door.sys to Door.Sys; the steps below then make that
  // match out of date.
  ASSERT_EQ(read_drop(), "drop");
  ASSERT_EQ(DosRename("D:\\BBS\\DOOR.SYS", "D:\\BBS\\OLD.SYS"), kDosOk);
  // The new file differs from the old name in case alone. A match kept from before the rename
  // would look for Door.Sys and find nothing.
  WriteFile("bbs/DOOR.SYS", "renamed");
  EXPECT_EQ(read_drop(), "renamed") << "after the door's rename";
  ASSERT_EQ(DosDelete("D:\\BBS\\door.sys"), kDosOk);
  WriteFile("bbs/DoOr.SyS", "deleted");
  EXPECT_EQ(read_drop(), "deleted") << "after the door's delete";
  // The host's own rename() goes round the DOS services, so nothing tells them that the name
  // changed. The remembered match has to lapse by itself within the 50 milliseconds that follow.
  ASSERT_EQ(rename(Host("bbs/DoOr.SyS").c_str(), Host("bbs/DOOR.sys").c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_drop(), "deleted") << "renamed by another program a while ago";
}

// ---- locks ---------------------------------------------------------------------

// The lock that keeps a reader of `host_path` out, F_UNLCK when none does. It
// asks as this process: a lock of the process itself would never keep it out,
// so a lock seen here from this process's own handle is the open file's.
short LockAgainstReader(const std::string& host_path) {
  int probe = open(host_path.c_str(), O_RDONLY);
  struct flock lock = {};
  // A read lock conflicts with a write lock but not with another read lock. F_GETLK overwrites
  // l_type with the type of the lock in the way, or with F_UNLCK, and the zero length covers the
  // file to its end. A failed call gives -1, which no lock type is compared with.
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  int result = fcntl(probe, F_GETLK, &lock);
  close(probe);
  return result == 0 ? lock.l_type : -1;
}

// The child takes the lock, the parent sees it held, asks the child to go on and
// waits in its own lock; the child writes its mark before it unlocks, so the
// parent, once it has the lock, must find the mark.
TEST_F(DosTest, LockWaitsForAnotherProcess) {
  // One pipe tells the parent that the lock is held, the other tells the child to go on. Each side
  // closes the ends it does not use, so if the other side dies, a read meets the end of the pipe
  // instead of waiting for ever.
  int locked[2], proceed[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(proceed), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(locked[0]);
    close(proceed[1]);
    int handle;
    char byte;
    uint32_t done;
    // The chain stops at the first step that fails, and the exit status reports it. The 20
    // milliseconds give the parent time to reach its own DosLockFile while the lock is still held.
    bool ok = DosOpen("D:\\DATA.TXT", DosAccess::kReadWrite, handle) == kDosOk &&
              DosLockFile(handle) == kDosOk && write(locked[1], "L", 1) == 1 &&
              read(proceed[0], &byte, 1) == 1 && usleep(20000) == 0 &&
              DosWrite(handle, "C", 1, done) == kDosOk && DosUnlockFile(handle) == kDosOk;
    // _exit leaves without running the exit handlers and output buffers copied from the parent, so
    // the child does not act as a second test run.
    _exit(ok ? 0 : 1);
  }
  close(locked[1]);
  close(proceed[0]);
  char byte;
  bool child_locked = read(locked[0], &byte, 1) == 1;
  EXPECT_TRUE(child_locked);
  int handle = -1;
  if (child_locked) {
    EXPECT_EQ(LockAgainstReader(Host("data.txt")), F_WRLCK) << "the child holds the lock";
    EXPECT_EQ(DosOpen("D:\\DATA.TXT", DosAccess::kReadWrite, handle), kDosOk);
    // Sent after the parent has seen the lock and opened its handle; the child holds the lock
    // until this byte arrives, so those steps cannot come too late.
    EXPECT_EQ(write(proceed[1], "G", 1), 1);
    EXPECT_EQ(DosLockFile(handle), kDosOk);
    // The child's one byte replaces the first digit. "0123456789" here would mean that the lock
    // did not wait.
    EXPECT_EQ(ReadAll(handle), "C123456789") << "the lock was granted before the child let it go";
    EXPECT_EQ(DosUnlockFile(handle), kDosOk);
  }
  close(locked[0]);
  // Closing this end before waitpid lets a child that still waits for the go-ahead read the end of
  // the pipe and exit, so the wait below returns.
  close(proceed[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(DosTest, TwoHandlesOfOneProcessExcludeEachOther) {
  int first, second;
  ASSERT_EQ(DosOpen("D:\\DATA.TXT", DosAccess::kReadWrite, first), kDosOk);
  ASSERT_EQ(DosOpen("D:\\DATA.TXT", DosAccess::kRead, second), kDosOk);
  ASSERT_EQ(DosLockFile(first), kDosOk);
  EXPECT_EQ(LockAgainstReader(Host("data.txt")), F_WRLCK) << "another handle of this process is kept out";
  ASSERT_EQ(DosClose(first), kDosOk);
  // Must stop the test if it fails: DosLockFile waits, and with the lock still held nobody would
  // be left to release it.
  ASSERT_EQ(LockAgainstReader(Host("data.txt")), F_UNLCK) << "closing the handle releases its lock";
  // A handle opened for reading can take a lock too.
  EXPECT_EQ(DosLockFile(second), kDosOk);
}

TEST_F(DosTest, TryLockNeverWaits) {
  int first, second;
  // Opening for append creates the file when it is missing, so the first call makes it and the
  // second gets a separate handle on the same file.
  ASSERT_EQ(DosOpenAppend("D:\\RUN.LCK", first), kDosOk);
  ASSERT_EQ(DosOpenAppend("D:\\RUN.LCK", second), kDosOk);
  ASSERT_EQ(DosTryLockFile(first), kDosOk);
  // The refusal comes back as an error where DosLockFile would wait; once the first handle
  // unlocks, the same call succeeds.
  EXPECT_EQ(DosTryLockFile(second), kDosLockViolation);
  ASSERT_EQ(DosUnlockFile(first), kDosOk);
  EXPECT_EQ(DosTryLockFile(second), kDosOk);
  EXPECT_EQ(DosClose(first), kDosOk);
  EXPECT_EQ(DosClose(second), kDosOk);
}

TEST_F(DosTest, DeviceInfoTellsAFileFromADevice) {
  ASSERT_EQ(symlink("/dev/zero", Host("zero").c_str()), 0);
  // Opening a fifo for reading normally waits for a writer. There is none here, so DosOpen has to
  // return without one.
  ASSERT_EQ(mkfifo(Host("fifo").c_str(), 0600), 0);
  struct Case {
    const char* path;
    uint16_t device;
  };
  const Case cases[] = {{"D:\\DATA.TXT", 0}, {"D:\\ZERO", kDosDeviceBit}, {"D:\\FIFO", kDosDeviceBit}};
  for (const Case& c : cases) {
    int handle;
    ASSERT_EQ(DosOpen(c.path, DosAccess::kRead, handle), kDosOk) << c.path;
    // All bits start set, so a call that left the variable alone would make the plain file look
    // like a device.
    uint16_t info = 0xFFFF;
    EXPECT_EQ(DosDeviceInfo(handle, info), kDosOk);
    EXPECT_EQ(info & kDosDeviceBit, c.device) << c.path;
    EXPECT_EQ(DosClose(handle), kDosOk);
  }
}

// ---- environment, programs, version --------------------------------------------

TEST_F(DosTest, ExecRunsAProgramAndGivesItsExitCode) {
  // The script exits with the number of its arguments, so the exit code shows how the argument
  // string was split: "  one two\tthree  " must count as 3, with blanks and tabs separating and
  // the outer ones ignored.
  WriteFile("sub/count.sh", "#!/bin/sh\nexit $#\n");
  ASSERT_EQ(chmod(Host("sub/count.sh").c_str(), 0755), 0);
  struct Case {
    std::string program;
    std::string arguments;
    int error;
    int exit_code;
  };
  const Case cases[] = {
      {"D:\\SUB\\COUNT.SH", "", kDosOk, 0},
      {"D:\\SUB\\COUNT.SH", "  one two\tthree  ", kDosOk, 3},
      {"false", "", kDosOk, 1},  // found along PATH
      {"true", "ignored words", kDosOk, 0},
      {"D:\\SUB\\NOPROG.EXE", "", kDosFileNotFound, 0},
      {"no_such_program_here", "", kDosFileNotFound, 0},
      {"D:\\DATA.TXT", "", kDosFileNotFound, 0},  // not executable
      {"D:\\SUB", "", kDosFileNotFound, 0},
  };
  for (const Case& c : cases) {
    // The -1 must be overwritten in every case: a program that could not be started reports an
    // exit code of 0, and the returned error is what tells it from one that ran and succeeded.
    int exit_code = -1;
    EXPECT_EQ(DosExec(c.program, c.arguments, exit_code), c.error) << c.program;
    EXPECT_EQ(exit_code, c.exit_code) << c.program;
  }
}

// A board's COMSPEC, else the host's login shell, else /bin/sh, on the drive that holds it.
TEST_F(DosTest, ComspecFallsBackToTheHostsShell) {
  struct Case {
    const char* comspec;
    const char* shell;
    std::string expected;
  };
  // No such file is created; the expected name comes from the path alone. The path lies under both
  // C: and D:, and D: must win because its root is the longer match.
  const std::string sub_shell = dir_ + "/sub/zsh";
  // An empty COMSPEC counts as missing, and a SHELL that is not an absolute path is passed over
  // for /bin/sh. A value that is already a DOS path comes back unchanged, while a host path is
  // turned into a drive and backslashes.
  const Case cases[] = {
      {"C:\\COMMAND.COM", "/bin/bash", "C:\\COMMAND.COM"},
      {nullptr, "/bin/bash", "C:\\bin\\bash"},
      {"", "/bin/bash", "C:\\bin\\bash"},
      {nullptr, nullptr, "C:\\bin\\sh"},
      {nullptr, "relative/sh", "C:\\bin\\sh"},
      {nullptr, sub_shell.c_str(), "D:\\sub\\zsh"},      // the deepest drive root that holds it
      {sub_shell.c_str(), "/bin/bash", "D:\\sub\\zsh"},  // a host path in COMSPEC too
  };
  const char* saved_shell = getenv("SHELL");
  // Copied because the pointer from getenv may no longer hold the old value once setenv changes
  // the variable.
  std::string saved = saved_shell ? saved_shell : "";
  // Both variables are set or removed for each case, so nothing carries over from the one before.
  for (const Case& c : cases) {
    if (c.comspec)
      setenv("COMSPEC", c.comspec, 1);
    else
      unsetenv("COMSPEC");
    if (c.shell)
      setenv("SHELL", c.shell, 1);
    else
      unsetenv("SHELL");
    EXPECT_EQ(DosGetEnv("COMSPEC"), c.expected) << (c.shell ? c.shell : "no SHELL");
  }
  unsetenv("COMSPEC");
  if (saved_shell)
    setenv("SHELL", saved.c_str(), 1);
  else
    unsetenv("SHELL");
}

TEST_F(DosTest, GetEnvReadsTheHostEnvironment) {
  setenv("UNIT_DOS_COMSPEC", "C:\\COMMAND.COM", 1);
  // Under a name other than COMSPEC the value comes back as it stands, and a variable that is not
  // set gives an empty string.
  EXPECT_EQ(DosGetEnv("UNIT_DOS_COMSPEC"), "C:\\COMMAND.COM");
  unsetenv("UNIT_DOS_COMSPEC");
  EXPECT_EQ(DosGetEnv("NO_SUCH_VARIABLE_SET_HERE"), "");
}

}  // namespace
