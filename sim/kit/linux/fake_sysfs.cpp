// SPDX-License-Identifier: BSD-2-Clause
#include "fake_sysfs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tavro::vhidraw {
namespace {

namespace fs = std::filesystem;

// Written into each node's uevent as MAJOR. No device file is created here.
constexpr int kHidrawMajor = 245;
constexpr char kDevicesFolder[] = "/devices/virtual/tavro";

bool WriteFile(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // The stream state reports both a failed open and a failed write.
  return static_cast<bool>(out);
}

bool WriteText(const fs::path& path, const std::string& text) {
  return WriteFile(path, text.data(), text.size());
}

std::string HidDeviceName(std::uint32_t instance, const DeviceSpec& spec) {
  char name[32];
  std::snprintf(name, sizeof name, "%04X:%04X:%04X.%04X", spec.bus, spec.vendor, spec.product,
                instance & 0xFFFF);
  return name;
}

}  // namespace

bool FakeSysfs::Create(std::string* error) {
  // Create starts from an empty root, wiping the whole tree.
  RemoveAll();  // what a server that died left behind
  std::error_code ec;
  fs::create_directories(ClassFolder(), ec);
  // The devices folder is only tried if the class folder was made. Either failure is reported with
  // its message.
  if (!ec) fs::create_directories(root_ + kDevicesFolder, ec);
  if (ec) *error = "cannot create " + root_ + ": " + ec.message();
  return !ec;
}

void FakeSysfs::RemoveAll() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

bool FakeSysfs::AddNode(int node, std::uint32_t instance, const DeviceSpec& spec,
                        const std::vector<std::uint8_t>& descriptor) {
  const std::string hidraw = "hidraw" + std::to_string(node);
  // Each plug-in gets its own device folder: the instance number keeps successive plug-ins of the
  // same node apart.
  const fs::path device = fs::path(root_ + kDevicesFolder) / HidDeviceName(instance, spec);
  const fs::path own = device / "hidraw" / hidraw;
  std::error_code ec;
  fs::create_directories(own, ec);
  if (ec) return false;

  char hidId[40];
  // HID_ID widens vendor and product to eight hex digits, e.g. 0003:00002E41:00007A15, while the
  // folder name uses four.
  std::snprintf(hidId, sizeof hidId, "%04X:%08X:%08X", spec.bus, spec.vendor, spec.product);
  char modalias[48];
  std::snprintf(modalias, sizeof modalias, "hid:b%04Xg0001v%08Xp%08X", spec.bus, spec.vendor,
                spec.product);
  // The HID_PHYS port is node + 1, so hidraw0 reports port 1.
  const std::string hidUevent = "DRIVER=hid-generic\nHID_ID=" + std::string(hidId) +
                                "\nHID_NAME=" + spec.name + "\nHID_PHYS=usb-0000:00:14.0-" +
                                std::to_string(node + 1) +
                                "/input0\nHID_UNIQ=\nMODALIAS=" + modalias + "\n";
  const std::string ownUevent = "MAJOR=" + std::to_string(kHidrawMajor) +
                                "\nMINOR=" + std::to_string(node) + "\nDEVNAME=" + hidraw + "\n";
  // The writes stop at the first failure, and the symlink below is still attempted.
  bool ok = WriteText(device / "uevent", hidUevent) &&
            WriteFile(device / "report_descriptor", descriptor.data(), descriptor.size()) &&
            WriteText(own / "uevent", ownUevent);
  // `ec` is reused. Its value after each symlink is folded into the result, and the errors of
  // create_directories and remove are overwritten by the next call.
  fs::create_directory_symlink("../..", own / "device", ec);
  ok = ok && !ec;
  fs::create_directories(LinkFolder(), ec);
  // A link left from an earlier plug-in of the same node number is removed so the new link can be
  // made.
  fs::remove(fs::path(LinkFolder()) / hidraw, ec);
  // The target is computed relative to the class folder, giving the kernel's "../../devices/..."
  // form, even while the links sit in the hidden folder.
  fs::create_directory_symlink(fs::relative(own, ClassFolder()), fs::path(LinkFolder()) / hidraw,
                               ec);
  return ok && !ec;
}

void FakeSysfs::RemoveNode(int node) {
  const std::string hidraw = "hidraw" + std::to_string(node);
  const fs::path link = fs::path(LinkFolder()) / hidraw;
  std::error_code ec;
  // Resolves to the node's own folder .../hidraw/hidrawN. If the link cannot be resolved, `own` is
  // empty and only the link is removed.
  const fs::path own = fs::canonical(link, ec);
  fs::remove(link, ec);
  // Two levels up from hidrawN is the HID device folder, which is removed with everything in it.
  if (!own.empty()) fs::remove_all(own.parent_path().parent_path(), ec);
}

std::string FakeSysfs::LinkFolder() const {
  // The hidden folder sits directly under the root, at a different depth than class/hidraw.
  return classHidden_ ? root_ + "/.hidden-hidraw-class" : ClassFolder();
}

void FakeSysfs::SetClassFolderPresent(bool present) {
  // Nothing to do when the folder is already where `present` asks.
  if (present != classHidden_) return;
  // Moved out of sys/class altogether (the links are relative to the class folder's depth,
  // so they dangle while hidden and work again once moved back).
  const std::string from = LinkFolder();
  classHidden_ = !present;
  std::error_code ec;
  // If the rename fails, for example because the source is missing, an empty folder is made at the
  // new place so that later links have somewhere to go.
  fs::rename(from, LinkFolder(), ec);
  if (ec) fs::create_directories(LinkFolder(), ec);
}

}  // namespace tavro::vhidraw
