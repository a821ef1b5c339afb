#pragma once

// The packer plugin interface of Total Commander and Double Commander, as
// its published description gives it: the entry points, their structures,
// error codes and flags. Wide texts are 16-bit units on every system.

#include <cstdint>

#ifdef _WIN32
#define WCX_CALL __stdcall
#define WCX_EXPORT extern "C" __declspec(dllexport)
#else
#define WCX_CALL
#define WCX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace wcx {

#ifdef _WIN32
using WideChar = wchar_t;
#else
using WideChar = char16_t;
#endif

// Results of the entry points.
inline constexpr int kOk = 0;
inline constexpr int kEndArchive = 10;     // E_END_ARCHIVE: no more files
inline constexpr int kNoMemory = 11;       // E_NO_MEMORY
inline constexpr int kBadData = 12;        // E_BAD_DATA
inline constexpr int kBadArchive = 13;     // E_BAD_ARCHIVE
inline constexpr int kUnknownFormat = 14;  // E_UNKNOWN_FORMAT
inline constexpr int kOpenFailed = 15;     // E_EOPEN: cannot open an existing file
inline constexpr int kCreateFailed = 16;   // E_ECREATE: cannot create a file
inline constexpr int kCloseFailed = 17;    // E_ECLOSE
inline constexpr int kReadFailed = 18;     // E_EREAD
inline constexpr int kWriteFailed = 19;    // E_EWRITE
inline constexpr int kSmallBuffer = 20;    // E_SMALL_BUF
inline constexpr int kAborted = 21;        // E_EABORTED: cancelled by the user
inline constexpr int kNoFiles = 22;        // E_NO_FILES
inline constexpr int kTooManyFiles = 23;   // E_TOO_MANY_FILES
inline constexpr int kNotSupported = 24;   // E_NOT_SUPPORTED

// OpenArchive's modes.
inline constexpr int kOpenToList = 0;     // PK_OM_LIST
inline constexpr int kOpenToExtract = 1;  // PK_OM_EXTRACT

// ProcessFile's operations.
inline constexpr int kSkip = 0;     // PK_SKIP
inline constexpr int kTest = 1;     // PK_TEST
inline constexpr int kExtract = 2;  // PK_EXTRACT

// PackFiles' flags.
inline constexpr int kPackMoveFiles = 1;  // PK_PACK_MOVE_FILES
inline constexpr int kPackSavePaths = 2;  // PK_PACK_SAVE_PATHS
inline constexpr int kPackEncrypt = 4;    // PK_PACK_ENCRYPT

// GetPackerCaps' flags.
inline constexpr int kCapsNew = 1;         // PK_CAPS_NEW: creates new archives
inline constexpr int kCapsModify = 2;      // PK_CAPS_MODIFY
inline constexpr int kCapsMultiple = 4;    // PK_CAPS_MULTIPLE: several files in one archive
inline constexpr int kCapsDelete = 8;      // PK_CAPS_DELETE
inline constexpr int kCapsOptions = 16;    // PK_CAPS_OPTIONS
inline constexpr int kCapsMemPack = 32;    // PK_CAPS_MEMPACK
inline constexpr int kCapsByContent = 64;  // PK_CAPS_BY_CONTENT: CanYouHandleThisFile
inline constexpr int kCapsSearchText = 128;  // its files' data may be searched for text
inline constexpr int kCapsHide = 256;
inline constexpr int kCapsEncrypt = 512;

// GetBackgroundFlags': the entry points that may run on other threads.
inline constexpr int kBackgroundUnpack = 1;  // BACKGROUND_UNPACK
inline constexpr int kBackgroundPack = 2;    // BACKGROUND_PACK

// An item's attributes: Windows' on Windows; on Linux Double Commander
// reads a file mode (S_IFDIR or S_IFREG and the permissions).
#ifdef _WIN32
inline constexpr int kFolderAttributes = 0x10;  // FILE_ATTRIBUTE_DIRECTORY
inline constexpr int kFileAttributes = 0;
#else
inline constexpr int kFolderAttributes = 0040755;
inline constexpr int kFileAttributes = 0100644;
#endif

// The structures of the ANSI entry points and of the wide ones differ only
// in their texts' characters.
template <class Char>
struct BasicOpenArchiveData {
  Char* ArcName;
  int OpenMode;
  int OpenResult;
  Char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};
using OpenArchiveData = BasicOpenArchiveData<char>;
using OpenArchiveDataW = BasicOpenArchiveData<WideChar>;

struct HeaderData {
  char ArcName[260];
  char FileName[260];
  int Flags;
  int PackSize;
  int UnpSize;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};

template <class Char>
struct BasicHeaderDataEx {
  Char ArcName[1024];
  Char FileName[1024];
  int Flags;
  unsigned int PackSize;
  unsigned int PackSizeHigh;
  unsigned int UnpSize;
  unsigned int UnpSizeHigh;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
  char Reserved[1024];
};
using HeaderDataEx = BasicHeaderDataEx<char>;
using HeaderDataExW = BasicHeaderDataEx<WideChar>;

// Callbacks of the file manager. ProcessDataProc is told the bytes done
// since its last call and returns 0 when the user cancelled.
using ChangeVolProc = int(WCX_CALL*)(char* ArcName, int Mode);
using ChangeVolProcW = int(WCX_CALL*)(WideChar* ArcName, int Mode);
using ProcessDataProc = int(WCX_CALL*)(char* FileName, int Size);
using ProcessDataProcW = int(WCX_CALL*)(WideChar* FileName, int Size);

using Handle = void*;

// The handle that SetProcessDataProc gets before PackFiles and DeleteFiles.
inline const Handle kNoArchive = reinterpret_cast<Handle>(static_cast<intptr_t>(-1));

// What Double Commander hands its plugins through ExtensionInitialize (its
// extension interface): texts are UTF-8. Only the message box is used; the
// fields before it fix its place.
using MessageBoxProc = int(WCX_CALL*)(char* text, char* caption, int32_t flags);
inline constexpr int32_t kMessageBoxIconError = 0x10;  // MB_ICONERROR
#pragma pack(push, 1)
struct ExtensionStartupInfo {
  uint32_t StructSize;
  char PluginDir[16384];
  char PluginConfDir[16384];
  void* InputBox;
  MessageBoxProc MessageBox;
  void* DialogBoxLFM;
  void* DialogBoxLRS;
  void* DialogBoxLFMFile;
  void* SendDlgMsg;
  unsigned char Reserved[4096 * sizeof(void*)];
};
#pragma pack(pop)

}  // namespace wcx

// The entry points, exported under their plain names on every system (the
// 32-bit Windows build links with --kill-at, which drops __stdcall's "@N").
WCX_EXPORT wcx::Handle WCX_CALL OpenArchive(wcx::OpenArchiveData* archiveData);
WCX_EXPORT wcx::Handle WCX_CALL OpenArchiveW(wcx::OpenArchiveDataW* archiveData);
WCX_EXPORT int WCX_CALL ReadHeader(wcx::Handle archive, wcx::HeaderData* header);
WCX_EXPORT int WCX_CALL ReadHeaderEx(wcx::Handle archive, wcx::HeaderDataEx* header);
WCX_EXPORT int WCX_CALL ReadHeaderExW(wcx::Handle archive, wcx::HeaderDataExW* header);
WCX_EXPORT int WCX_CALL ProcessFile(wcx::Handle archive, int operation, char* destPath, char* destName);
WCX_EXPORT int WCX_CALL ProcessFileW(wcx::Handle archive, int operation, wcx::WideChar* destPath,
                                     wcx::WideChar* destName);
WCX_EXPORT int WCX_CALL CloseArchive(wcx::Handle archive);
WCX_EXPORT void WCX_CALL SetChangeVolProc(wcx::Handle archive, wcx::ChangeVolProc callback);
WCX_EXPORT void WCX_CALL SetChangeVolProcW(wcx::Handle archive, wcx::ChangeVolProcW callback);
WCX_EXPORT void WCX_CALL SetProcessDataProc(wcx::Handle archive, wcx::ProcessDataProc callback);
WCX_EXPORT void WCX_CALL SetProcessDataProcW(wcx::Handle archive, wcx::ProcessDataProcW callback);
WCX_EXPORT int WCX_CALL GetPackerCaps();
WCX_EXPORT int WCX_CALL PackFiles(char* packedFile, char* subPath, char* srcPath, char* addList, int flags);
WCX_EXPORT int WCX_CALL PackFilesW(wcx::WideChar* packedFile, wcx::WideChar* subPath, wcx::WideChar* srcPath,
                                   wcx::WideChar* addList, int flags);
WCX_EXPORT int WCX_CALL DeleteFiles(char* packedFile, char* deleteList);
WCX_EXPORT int WCX_CALL DeleteFilesW(wcx::WideChar* packedFile, wcx::WideChar* deleteList);
WCX_EXPORT int WCX_CALL GetBackgroundFlags();
WCX_EXPORT void WCX_CALL ExtensionInitialize(wcx::ExtensionStartupInfo* startupInfo);
WCX_EXPORT int WCX_CALL CanYouHandleThisFile(char* fileName);
WCX_EXPORT int WCX_CALL CanYouHandleThisFileW(wcx::WideChar* fileName);
