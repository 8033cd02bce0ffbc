// The builder's one seam to the operating system: paths and arguments,
// looking at files and walking folders, mapping and reading, writing under a
// temporary name and renaming, removing temporary files when the build is
// interrupted, random bytes, the clock and the terminal, and running another
// program. os_posix.cpp implements it on Linux, os_windows.cpp on Windows;
// everything above it is the same builder on both.
//
// Paths and names are UTF-8 text on both systems. The Windows side turns
// them into UTF-16 for the wide-character calls, takes "/" and "\" both as
// separators, and reaches paths past MAX_PATH through the "\\?\" prefix.
//
// Calls that can fail return false (or -1) and leave the reason for
// ErrorText(), which the caller reads before making another call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace mksfx {
namespace os {

// ---- Errors

// Why the last failed call of this seam failed, in the words of the C
// library's strerror ("No such file or directory", "Permission denied"), so
// that a message reads the same on every system.
std::string ErrorText();

// ---- Paths and the command line

// Whether `c` separates the components of a path: "/", and on Windows "\"
// too.
bool IsSeparator(char c);
// The offset of the last separator in `path`, or std::string::npos.
size_t LastSeparator(const std::string& path);

// The folder that holds the running program, ending in a separator; empty
// when it cannot be found.
std::string ProgramFolder();

// The program's arguments as UTF-8, the program's name first. POSIX: argv
// as it is (file names are bytes there); Windows: the UTF-16 command line,
// split the way the C runtime splits it.
std::vector<std::string> Arguments(int argc, char** argv);

// Sets up standard output for the builder's messages (a Windows console
// shows UTF-8 names as text; the code page is restored at exit).
void StartOutput();

// ---- Names as Windows reads them

// The names of the ANSI and OEM code pages that entry names outside UTF-8
// are read in ("CP1252", "CP437"): the system's own on Windows; elsewhere
// those of a Western European Windows, left as they are.
void CodePages(std::string& ansi, std::string& oem);
// `name` (UTF-8) with every letter in upper case as Windows compares file
// names: each UTF-16 unit by the simple upper-case mapping (no letter
// becomes two). Two names that Windows takes for one come out equal.
std::string FoldCase(const std::string& name);

// ---- Looking at files and folders

// Identifies a file or folder on its volume: device and inode, or volume
// serial number and file index. Two paths name the same object exactly
// when their ids are equal.
struct FileId {
  uint64_t volume = 0, index = 0;
  bool operator==(const FileId& o) const { return volume == o.volume && index == o.index; }
  bool operator<(const FileId& o) const { return volume != o.volume ? volume < o.volume : index < o.index; }
};

enum class FileKind { FILE, FOLDER, OTHER };

struct FileInfo {
  FileKind kind = FileKind::OTHER;
  uint64_t size = 0;
  time_t mtime = 0;  // last write, seconds since 1970 (UTC)
  FileId id;
};

// What `path` names, following symbolic links (and on Windows junctions
// and other links to a name: every reparse point that stands for another
// path). False when it does not exist or cannot be reached.
bool Stat(const std::string& path, FileInfo& info);
// Whether something exists at `path` (links followed).
bool Exists(const std::string& path);
// Whether the file at `path` can be opened for reading.
bool Readable(const std::string& path);
// The names in a folder, without "." and "..", in no particular order.
bool ListFolder(const std::string& path, std::vector<std::string>& names);
// A file time as local time of this machine's time zone (struct tm fields:
// years since 1900, months from 0).
bool LocalTime(time_t t, struct tm& local);
// The absolute form of `path` (links resolved where the system does that);
// `path` itself when it cannot be made.
std::string FullPath(const std::string& path);

// ---- Reading

enum class MapResult { OK, NOT_REGULAR, FAILED };
// Maps a whole regular file read-only. An empty file maps to size 0 and a
// null pointer.
MapResult MapFile(const std::string& path, const uint8_t*& data, uint64_t& size);
void UnmapFile(const uint8_t* data, uint64_t size);

// ---- Files by handle

class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The calls that only use the handle are const: the object is the
  // handle, whatever happens to the file.

  // Opens an existing file, for reading only or for reading and writing.
  bool Open(const std::string& path, bool write);
  // Creates a new file, readable and writable by this user, named `prefix`
  // with six random characters added; its name goes to `made`. Another
  // program may remove the file while it is open (Windows: it is opened
  // with delete sharing), so that an interrupted build can.
  bool CreateUnique(const std::string& prefix, std::string& made);
  bool IsOpen() const { return handle_ != kNone; }

  // The count read (0 at the end of the file), or -1.
  int64_t Read(void* p, size_t n) const;
  int64_t ReadAt(uint64_t pos, void* p, size_t n) const;
  // The count written (at least 1), or -1.
  int64_t WriteAt(uint64_t pos, const void* p, size_t n) const;
  bool Truncate(uint64_t size) const;
  // Gives the file the execute permission that new programs get under the
  // user's umask (POSIX); Windows has nothing to set.
  bool MakeExecutable() const;
  // Forces the data to the disk.
  bool Flush() const;
  // Closes the handle; false when closing reported a fault (a write that
  // failed late). No handle: true.
  bool Close();

 private:
  static constexpr intptr_t kNone = -1;  // also Windows' INVALID_HANDLE_VALUE
  intptr_t handle_ = kNone;
};

// ---- Names

// Renames `from` to `to`, replacing a file that `to` names.
bool Rename(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
// Removes an empty folder.
bool RemoveFolder(const std::string& path);
// Makes the folder unless it exists already: true when it is there.
bool EnsureFolder(const std::string& path);
// Creates a new folder named `prefix` with six random characters added.
bool MakeUniqueFolder(const std::string& prefix, std::string& made);
// The folder for scratch files (TMPDIR or /tmp; the Windows temp folder),
// ending in a separator.
std::string TempFolder();
// Makes `link` name the file `target`: a symbolic link, a hard link or a
// copy, whichever the system allows.
bool LinkOrCopy(const std::string& target, const std::string& link);

// ---- Interrupts

// The temporary files that an interrupted build removes (Ctrl-C; on POSIX
// also SIGINT, SIGTERM and SIGHUP), for each file being written (its
// slot): `file`, then `second` inside the folder `folder`, then that
// folder. Empty strings name nothing; a call replaces what the previous one
// named in its slot. After removing them the process ends as the interrupt
// would have ended it.
enum InterruptSlot { INTERRUPT_OUTPUT = 0, INTERRUPT_BESIDE, INTERRUPT_SLOTS };
void RemoveOnInterrupt(InterruptSlot slot, const std::string& file, const std::string& second,
                       const std::string& folder);

// ---- Randomness, clock, terminal

// Bytes from the system's random generator.
bool RandomBytes(void* p, size_t n);
// Milliseconds from some fixed point, never going back.
uint64_t MonotonicMs();
// Whether standard error is a terminal (a console on Windows).
bool StderrIsTerminal();

// ---- Other programs

// The program `name` found on PATH ("name", or on Windows "name.exe"), as
// a path that can be run; empty when there is none.
std::string FindProgram(const std::string& name);

struct ProgramResult {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit status, or the signal's number
  std::string output;   // standard output and standard error together
};
// Runs args[0], a path from FindProgram, with the arguments args[1...], and
// waits for it to end. False, with ErrorText(), when it could not start.
bool RunProgram(const std::vector<std::string>& args, ProgramResult& result);

}  // namespace os
}  // namespace mksfx
