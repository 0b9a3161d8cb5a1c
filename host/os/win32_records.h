// The operating-system records and codes of the entry points, in their native
// form: what an entry point reads and writes, before the runtime copies them to
// and from the script's structures field by field. Character fields come in the
// two widths of the entry points: char for the ANSI (...A) forms and char16_t
// (UTF-16) for the wide (...W) forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qmrt::os {

// A count of 100-nanosecond intervals since 1601-01-01 00:00:00 UTC, in two words.
struct FileTime {
  uint32_t low = 0;
  uint32_t high = 0;
  uint64_t ticks() const { return (static_cast<uint64_t>(high) << 32) | low; }
  static FileTime of(uint64_t ticks) {
    return {static_cast<uint32_t>(ticks & 0xFFFFFFFFu), static_cast<uint32_t>(ticks >> 32)};
  }
  bool empty() const { return low == 0 && high == 0; }
};

struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day_of_week = 0;  // 0 Sunday .. 6 Saturday
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// What stands in the place of SECURITY_ATTRIBUTES: the descriptor is a text that
// the stand-in does not interpret; none asks for the default security.
struct SecurityAttributes {
  uint32_t length = 0;
  std::optional<std::string> descriptor;
  bool inherit = false;
};

inline constexpr int kMaxPath = 260;
inline constexpr int kAltNameLength = 14;
inline constexpr int kOfsPathLength = 128;

template <class Ch>
struct FindData {
  uint32_t attributes = 0;
  FileTime creation;
  FileTime last_access;
  FileTime last_write;
  uint32_t size_high = 0;
  uint32_t size_low = 0;
  uint32_t reserved0 = 0;  // the reparse tag of a reparse point
  uint32_t reserved1 = 0;
  Ch file_name[kMaxPath] = {};
  Ch alternate_file_name[kAltNameLength] = {};
};
using FindDataA = FindData<char>;
using FindDataW = FindData<char16_t>;

// OFSTRUCT; OpenFile always takes a narrow name.
struct OpenInfo {
  uint8_t length = 0;
  uint8_t fixed_disk = 0;
  uint16_t error = 0;
  uint16_t reserved1 = 0;
  uint16_t reserved2 = 0;
  char path_name[kOfsPathLength] = {};
};
inline constexpr uint8_t kOpenInfoSize = 136;

struct MemoryStatus {
  uint32_t length = 0;
  uint32_t memory_load = 0;
  uint32_t total_phys = 0;
  uint32_t avail_phys = 0;
  uint32_t total_page_file = 0;
  uint32_t avail_page_file = 0;
  uint32_t total_virtual = 0;
  uint32_t avail_virtual = 0;
};
inline constexpr uint32_t kMemoryStatusSize = 32;

struct Size {
  int32_t cx = 0;
  int32_t cy = 0;
};

// Attribute word.
inline constexpr uint32_t kAttrReadOnly = 0x1;
inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrSystem = 0x4;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrNormal = 0x80;
inline constexpr uint32_t kAttrReparsePoint = 0x400;
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
// The bits a file keeps beside its permission bits.
inline constexpr uint32_t kStoredAttributes = kAttrHidden | kAttrSystem | kAttrArchive;
inline constexpr uint32_t kReparseTagSymlink = 0xA000000Cu;

// Drive types.
inline constexpr uint32_t kDriveUnknown = 0;
inline constexpr uint32_t kDriveNoRootDir = 1;
inline constexpr uint32_t kDriveRemovable = 2;
inline constexpr uint32_t kDriveFixed = 3;
inline constexpr uint32_t kDriveRemote = 4;
inline constexpr uint32_t kDriveCdrom = 5;
inline constexpr uint32_t kDriveRamdisk = 6;

// OpenFile styles.
inline constexpr uint32_t kOfRead = 0x0000;
inline constexpr uint32_t kOfWrite = 0x0001;
inline constexpr uint32_t kOfReadWrite = 0x0002;
inline constexpr uint32_t kOfParse = 0x0100;
inline constexpr uint32_t kOfDelete = 0x0200;
inline constexpr uint32_t kOfCreate = 0x1000;
inline constexpr uint32_t kOfExist = 0x4000;
inline constexpr int32_t kHFileError = -1;
inline constexpr int32_t kInvalidHandle = -1;

// sndPlaySound flags that change what the call does.
inline constexpr uint32_t kSndMemory = 0x0004;

// Error codes that GetLastError answers.
enum Win32Error : uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidDrive = 15,
  kErrorNotSameDevice = 17,
  kErrorNoMoreFiles = 18,
  kErrorWriteProtect = 19,
  kErrorGenFailure = 31,
  kErrorSharingViolation = 32,
  kErrorHandleDiskFull = 39,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBufferOverflow = 111,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorModNotFound = 126,
  kErrorDirNotEmpty = 145,
  kErrorBadPathName = 161,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorDirectory = 267,
  kErrorCantAccessFile = 1920,
  kErrorCantResolveFilename = 1921,
};

}  // namespace qmrt::os
