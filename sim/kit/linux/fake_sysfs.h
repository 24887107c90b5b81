// SPDX-License-Identifier: BSD-2-Clause
// The part of sysfs a hidraw walk reads, laid out as the kernel does:
//   sys/class/hidraw/hidrawN -> ../../devices/virtual/tavro/BBBB:VVVV:PPPP.IIII/hidraw/hidrawN
//   .../hidrawN/uevent                 MAJOR, MINOR, DEVNAME=hidrawN
//   .../hidrawN/device -> ../..        the HID device
//   BBBB:VVVV:PPPP.IIII/uevent         HID_ID=BBBB:0000VVVV:0000PPPP, HID_NAME, ...
//   BBBB:VVVV:PPPP.IIII/report_descriptor
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual_hidraw.h"

namespace tavro::vhidraw {

class FakeSysfs {
 public:
  explicit FakeSysfs(std::string sysRoot) : root_(std::move(sysRoot)) {}

  bool Create(std::string* error);  // sys/class/hidraw and sys/devices
  void RemoveAll();
  // `instance` tells plug-ins apart, as the kernel's HID device sequence number does.
  bool AddNode(int node, std::uint32_t instance, const DeviceSpec& spec,
               const std::vector<std::uint8_t>& descriptor);
  void RemoveNode(int node);
  void SetClassFolderPresent(bool present);

 private:
  std::string ClassFolder() const { return root_ + "/class/hidraw"; }
  // Where the class links live: the class folder, or the place it is hidden at.
  std::string LinkFolder() const;
  std::string root_;
  bool classHidden_ = false;
};

}  // namespace tavro::vhidraw
