// A helper of the Windows-device stage (tests/windows-device/guest.sh): it
// waits until SetupAPI lists as many HID interfaces of CP2112s (10C4:EA90)
// as asked, as the Windows HID transport's enumeration finds them, so that
// the stage can wait for wine to have set up (or taken away) a device
// without starting a wine process for each look.
//   zellora_device_watch <folder>
// A number written to <folder>\want asks; the watch removes the file
// once SetupAPI lists that many (and writes the last count it saw to
// <folder>\count). It looks
// only while asked (every 50 ms; the program under test must not share
// the CPU with it), opening nothing; ends when <folder>\stop exists.
#include <windows.h>
#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
}

#include <cstdio>
#include <cwchar>

namespace {

int count_cp2112s() {
  GUID hid_class{};
  HidD_GetHidGuid(&hid_class);
  HDEVINFO set = SetupDiGetClassDevsW(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA itf{};
    itf.cbSize = sizeof itf;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class, index, &itf)) break;
    union {
      SP_DEVICE_INTERFACE_DETAIL_DATA_W data;
      BYTE bytes[sizeof(DWORD) + 512 * sizeof(WCHAR)];
    } detail{};
    detail.data.cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &itf, &detail.data, sizeof detail, nullptr, nullptr)) continue;
    wchar_t* path = detail.data.DevicePath;
    for (wchar_t* c = path; *c; ++c) *c = static_cast<wchar_t>(towlower(*c));
    if (std::wcsstr(path, L"vid_10c4&pid_ea90")) ++count;
  }
  SetupDiDestroyDeviceInfoList(set);
  return count;
}

// The number a file holds, or -1 when it is absent or holds none.
int number_in(const char* path) {
  int n = -1;
  if (FILE* f = std::fopen(path, "rb")) {
    if (std::fscanf(f, "%d", &n) != 1) n = -1;
    std::fclose(f);
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zellora_device_watch <folder>\n");
    return 2;
  }
  char want[MAX_PATH], stop[MAX_PATH], counted[MAX_PATH];
  std::snprintf(want, sizeof want, "%s\\want", argv[1]);
  std::snprintf(counted, sizeof counted, "%s\\count", argv[1]);
  int last = -2;
  std::snprintf(stop, sizeof stop, "%s\\stop", argv[1]);
  while (GetFileAttributesA(stop) == INVALID_FILE_ATTRIBUTES) {
    // Whether a question is there, told by the file's attributes alone
    // (no open) while none is.
    const int wanted = GetFileAttributesA(want) == INVALID_FILE_ATTRIBUTES ? -1 : number_in(want);
    if (wanted >= 0) {
      const int count = count_cp2112s();
      if (count != last) {  // for the stage's log when a wait fails
        if (FILE* f = std::fopen(counted, "wb")) {
          std::fprintf(f, "%d\n", count);
          std::fclose(f);
        }
        last = count;
      }
      if (count == wanted) {
        DeleteFileA(want);  // the answer
        continue;
      }
    }
    Sleep(50);
  }
  return 0;
}
