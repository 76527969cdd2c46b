// penumbrix.exe's start-up messages on a real desktop (Wine with an X display here). Started as
// from the desktop (no console, no standard streams) it shows a fatal start-up error, and its
// --help, in one message box with the same text it writes to a stream it has; with a stream it
// shows no box.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/program_help.h"

namespace {

// What the program says when no folder it looks in has Shaders\ and Data\OBJ\.
const char kMissingFolders[] =
    "Penumbrix: run it from the repository root, or build it there first.\n"
    "Penumbrix: missing ./Shaders/Shaders.hlsl\n"
    "Penumbrix: missing ./Data/OBJ (the build generates the scenes)\n";

std::wstring Widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n - 1) : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Without the line ends of the last line, and with CR LF as LF (the C runtime's text mode).
std::string Plain(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::wstring WindowText(HWND window) {
  wchar_t text[4096];
  const int n = GetWindowTextW(window, text, 4096);
  return std::wstring(text, n > 0 ? static_cast<size_t>(n) : 0);
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64];
  const int n = GetClassNameW(window, name, 64);
  return std::wstring(name, n > 0 ? static_cast<size_t>(n) : 0);
}

struct SDialogSearch {
  DWORD ProcessId;
  std::vector<HWND> Found;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<SDialogSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->ProcessId && IsWindowVisible(window) && ClassOf(window) == L"#32770")
    search->Found.push_back(window);
  return TRUE;
}

// The visible dialog windows (message boxes) of a process.
std::vector<HWND> DialogsOf(DWORD processId) {
  SDialogSearch search{processId, {}};
  EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

BOOL CALLBACK KeepLongestStaticText(HWND child, LPARAM data) {
  auto* longest = reinterpret_cast<std::wstring*>(data);
  const std::wstring text = WindowText(child);
  if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 && text.size() > longest->size()) *longest = text;
  return TRUE;
}

// The message of a message box: the longest text of its static controls.
std::string BoxMessage(HWND box) {
  std::wstring longest;
  EnumChildWindows(box, KeepLongestStaticText, reinterpret_cast<LPARAM>(&longest));
  return Narrow(longest);
}

struct SRun {
  DWORD ExitCode = STILL_ACTIVE;
  std::vector<std::string> Boxes;  // the message of every box shown, in order
  std::vector<std::string> BoxTitles;
  std::string Stream;  // what reached the given stream, when one was given
};

// A folder of its own holding a copy of the program, so that neither it nor the folders above
// it have Shaders\ and Data\OBJ\ (the copy next to the build would find the repository's).
class CProgramCopy {
 public:
  CProgramCopy() {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    folder_ = std::wstring(temp) + L"penumbrix_startup_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
    program_ = folder_ + L"\\penumbrix.exe";
    copied_ = CopyFileW(Widen(PENUMBRIX_PROGRAM).c_str(), program_.c_str(), FALSE) != 0;
  }
  ~CProgramCopy() {
    if (runtimeFolders_) {
      DeleteFileW((folder_ + L"\\Shaders\\Shaders.hlsl").c_str());
      RemoveDirectoryW((folder_ + L"\\Shaders").c_str());
      RemoveDirectoryW((folder_ + L"\\Data\\OBJ").c_str());
      RemoveDirectoryW((folder_ + L"\\Data").c_str());
    }
    DeleteFileW((folder_ + L"\\stream.txt").c_str());
    DeleteFileW(program_.c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  bool Copied() const { return copied_; }
  // Gives the folder what the program looks for: Shaders\Shaders.hlsl and Data\OBJ\.
  bool AddRuntimeFolders() {
    CreateDirectoryW((folder_ + L"\\Shaders").c_str(), nullptr);
    CreateDirectoryW((folder_ + L"\\Data").c_str(), nullptr);
    CreateDirectoryW((folder_ + L"\\Data\\OBJ").c_str(), nullptr);
    HANDLE file = CreateFileW((folder_ + L"\\Shaders\\Shaders.hlsl").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    runtimeFolders_ = true;
    return true;
  }

  // Runs the program with the argument in its folder: without any standard stream (as started
  // from the desktop), or with the given one (STD_OUTPUT_HANDLE or STD_ERROR_HANDLE) going to
  // a file; `variable` ("NAME=value") is added to its environment. Every message box it shows is
  // read and closed with OK.
  SRun Run(const std::wstring& argument, DWORD stream = 0, const std::wstring& variable = L"") {
    SRun run;
    const std::wstring streamPath = folder_ + L"\\stream.txt";
    HANDLE file = INVALID_HANDLE_VALUE;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;  // all three null unless one is given below
    if (stream != 0) {
      SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
      file = CreateFileW(streamPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) return run;
      (stream == STD_OUTPUT_HANDLE ? startup.hStdOutput : startup.hStdError) = file;
    }
    std::wstring commandLine = L"\"" + program_ + L"\"" + (argument.empty() ? L"" : L" " + argument);
    PROCESS_INFORMATION process{};
    std::wstring environment;  // the test's own, plus the variable; ends with two zeros
    if (!variable.empty()) {
      wchar_t* own = GetEnvironmentStringsW();
      for (const wchar_t* entry = own; *entry; entry += wcslen(entry) + 1)
        environment.append(entry).push_back(L'\0');
      FreeEnvironmentStringsW(own);
      environment.append(variable).push_back(L'\0');
      environment.push_back(L'\0');
    }
    const BOOL started =
        CreateProcessW(program_.c_str(), commandLine.data(), nullptr, nullptr, stream != 0,
                       DETACHED_PROCESS | (variable.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
                       variable.empty() ? nullptr : environment.data(), folder_.c_str(), &startup, &process);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!started) return run;
    // Until it ends (a minute at most): read and close each box it shows.
    for (int round = 0; round < 1200; ++round) {
      for (HWND box : DialogsOf(process.dwProcessId)) {
        Sleep(100);  // let the box finish drawing its text
        run.Boxes.push_back(BoxMessage(box));
        run.BoxTitles.push_back(Narrow(WindowText(box)));
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        for (int wait = 0; wait < 100 && IsWindow(box) && IsWindowVisible(box); ++wait) Sleep(50);
      }
      if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) break;
    }
    if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 10000);
    GetExitCodeProcess(process.hProcess, &run.ExitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (stream != 0) {
      HANDLE in = CreateFileW(streamPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (in != INVALID_HANDLE_VALUE) {
        char buffer[8192];
        DWORD read = 0;
        while (ReadFile(in, buffer, sizeof(buffer), &read, nullptr) && read > 0)
          run.Stream.append(buffer, read);
        CloseHandle(in);
      }
    }
    return run;
  }

 private:
  std::wstring folder_, program_;
  bool copied_ = false;
  bool runtimeFolders_ = false;
};

class StartupMessage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(program.Copied()) << "copy of " << PENUMBRIX_PROGRAM; }
  CProgramCopy program;
};

TEST_F(StartupMessage, AFatalErrorWithoutAStreamIsOneBoxOfTheSameText) {
  const SRun run = program.Run(L"");
  EXPECT_EQ(run.ExitCode, 1u);
  ASSERT_EQ(run.Boxes.size(), 1u);
  EXPECT_EQ(run.Boxes[0], Plain(kMissingFolders));
  EXPECT_EQ(run.BoxTitles[0], "Penumbrix");
}

TEST_F(StartupMessage, AFatalErrorWithStandardErrorGoesThereWithoutABox) {
  const SRun run = program.Run(L"", STD_ERROR_HANDLE);
  EXPECT_EQ(run.ExitCode, 1u);
  EXPECT_EQ(run.Boxes.size(), 0u);
  EXPECT_EQ(Plain(run.Stream), Plain(kMissingFolders));
}

TEST_F(StartupMessage, HelpWithoutAStreamIsOneBoxNamingTheWindowsKeys) {
  const SRun run = program.Run(L"--help");
  EXPECT_EQ(run.ExitCode, 0u);
  ASSERT_EQ(run.Boxes.size(), 1u);
  EXPECT_EQ(run.Boxes[0], Plain(kProgramHelp));
  EXPECT_EQ(run.BoxTitles[0], "Penumbrix");
  const std::string& help = run.Boxes[0];
  EXPECT_NE(help.find("File, Exit"), std::string::npos) << help;
  EXPECT_EQ(help.find("Ctrl+Q"), std::string::npos) << help;
  EXPECT_EQ(help.find("penumbrix-run"), std::string::npos) << help;
}

TEST_F(StartupMessage, HelpWithStandardOutputGoesThereWithoutABox) {
  const SRun run = program.Run(L"--help", STD_OUTPUT_HANDLE);
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_EQ(run.Boxes.size(), 0u);
  EXPECT_EQ(Plain(run.Stream), Plain(kProgramHelp));
}

TEST_F(StartupMessage, AnUnknownOptionWithoutAStreamIsOneBoxWithTheHelp) {
  const SRun run = program.Run(L"--fullscreen");
  EXPECT_EQ(run.ExitCode, 2u);
  ASSERT_EQ(run.Boxes.size(), 1u);
  EXPECT_EQ(run.Boxes[0], std::string(kProgramHelp) + "penumbrix: unknown option --fullscreen");
}

// Wine's Direct3D without a 3D renderer (WINE_D3D_CONFIG renderer=no3d) makes no device: the
// device set-up fails as a whole, and the one box says so with what could not be created.
TEST_F(StartupMessage, ADeviceThatCannotBeSetUpIsOneBoxNamingWhatFailed) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll || !GetProcAddress(ntdll, "wine_get_version"))
    GTEST_SKIP() << "needs Wine to make the device fail";
  ASSERT_TRUE(program.AddRuntimeFolders());
  const SRun run = program.Run(L"", 0, L"WINE_D3D_CONFIG=renderer=no3d");
  EXPECT_EQ(run.ExitCode, 1u);
  ASSERT_EQ(run.Boxes.size(), 1u);
  EXPECT_EQ(run.Boxes[0],
            "Penumbrix: the GPU device could not be set up:\n  could not create the GPU device (0x80004005)");
}

}  // namespace
