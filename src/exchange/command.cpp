// SPDX-License-Identifier: BSD-2-Clause
#include "exchange/command.h"

#include "platform/os.h"

namespace tavro {

namespace {

// Sums the local clock's hour, minute and second: at 10:20:30 it gives 60.
int SecondsSum() {
  const os::LocalTime t = os::Os().localTime();
  return t.hour + t.minute + t.second;
}

}  // namespace

// Narrowed to one byte, so at 10:20:30 the tag is 60.
std::uint8_t DeviceKeyTag() { return static_cast<std::uint8_t>(SecondsSum()); }

std::uint8_t FixedKeyTag() {
  // The clock sum is folded into a span of kFixedKeyTagSpan values starting at kFirstFixedKeyTag,
  // so the tag depends on the time of the call.
  return static_cast<std::uint8_t>(kFirstFixedKeyTag + SecondsSum() % kFixedKeyTagSpan);
}

// The tag is overwritten here, so any tag the caller left in the record is lost.
ExchangeResult SendWithDeviceTag(CommandRecord& record, DeviceHandle handle) {
  record.tag = DeviceKeyTag();
  return ExchangeCommand(record, handle);
}

ExchangeResult SendWithKeyTag(CommandRecord& record, DeviceHandle handle) {
  record.tag = FixedKeyTag();
  return ExchangeCommand(record, handle);
}

}  // namespace tavro
