// SPDX-License-Identifier: BSD-2-Clause
#include "virtual_hidraw.h"

#include "bus_internal.h"

namespace tavro::vhidraw {

namespace {
// Serials of tokens that Add creates itself are this base plus the node number, so node 3 gets
// 0x5A100003.
constexpr std::uint32_t kSerialBase = 0x5A100000;
}  // namespace

VirtualHidrawBus::Impl::Impl(std::string rootPath)
    : root(std::move(rootPath)), sysfs(root + "/sys") {}

// Null for a node never added; the pointer into the map stays valid while other nodes are added.
NodeEntry* VirtualHidrawBus::Impl::FindSlot(int node) {
  auto it = slots.find(node);
  return it == slots.end() ? nullptr : &it->second;
}

// Takes no lock, so callers must hold mutex, which RunTimers holds while it reads timers. The
// notify lets a waiting RunTimers see a deadline earlier than the one it sleeps toward.
void VirtualHidrawBus::Impl::After(std::uint32_t ms, std::function<void()> job) {
  timers.emplace(Clock::now() + std::chrono::milliseconds(ms), std::move(job));
  timersChanged.notify_all();
}

// Runs due jobs earliest first, with mutex held except while waiting, so jobs run under the lock.
// Each job is moved out and erased before it runs, so it may call After itself. The loop ends on
// the first pass that finds stopping set, which takes a wakeup while it waits.
void VirtualHidrawBus::Impl::RunTimers() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    if (timers.empty()) {
      timersChanged.wait(lock);
      continue;
    }
    auto first = timers.begin();
    if (Clock::now() < first->first) {
      timersChanged.wait_until(lock, first->first);
      continue;
    }
    std::function<void()> job = std::move(first->second);
    timers.erase(first);
    job();
  }
}

// Stop runs even when Start fails, before null is returned with Start's message in *error.
std::unique_ptr<VirtualHidrawBus> VirtualHidrawBus::Mount(const std::string& root,
                                                          std::string* error) {
  auto impl = std::make_unique<Impl>(root);
  if (!impl->Start(error)) {
    impl->Stop();
    return nullptr;
  }
  return std::unique_ptr<VirtualHidrawBus>(new VirtualHidrawBus(std::move(impl)));
}

VirtualHidrawBus::VirtualHidrawBus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

VirtualHidrawBus::~VirtualHidrawBus() { impl_->Stop(); }

std::string VirtualHidrawBus::SysfsRoot() const { return impl_->root + "/sys"; }
std::string VirtualHidrawBus::DevRoot() const { return impl_->root + "/dev"; }

// Negative nodes are refused before any slot is made. A slot whose device is unplugged is reused:
// it is started afresh, dropping its script, stats and hidden flag, with only openFiles carried
// over.
bool VirtualHidrawBus::Add(int node, const DeviceSpec& spec) {
  std::lock_guard lock(impl_->mutex);
  if (node < 0) return false;
  NodeEntry* existing = impl_->FindSlot(node);
  if (existing != nullptr && existing->device && existing->device->plugged) return false;
  NodeEntry& slot = impl_->slots[node];
  const std::uint32_t openFiles = slot.stats.openFiles;  // files still open on a dead plug-in
  slot = NodeEntry{};
  slot.stats.openFiles = openFiles;
  slot.node = node;
  slot.spec = spec;
  // kToken and kAnswer64 nodes given no token get a new in-memory one; a mute node keeps whatever
  // token its spec holds, possibly none.
  if (!slot.spec.token && spec.model != Model::kMute) {
    slot.spec.token =
        sim::SoftwareToken::CreateInMemory(kSerialBase + static_cast<std::uint32_t>(node));
  }
  impl_->Plug(slot);
  return true;
}

// False for a node never added, or whose device is already out.
bool VirtualHidrawBus::Unplug(int node) {
  std::lock_guard lock(impl_->mutex);
  NodeEntry* slot = impl_->FindSlot(node);
  if (slot == nullptr || !slot->device || !slot->device->plugged) return false;
  impl_->UnplugDevice(*slot->device);
  return true;
}

// Plugs the slot's stored spec again without resetting the slot as Add does; false for a node
// never added or still plugged in.
bool VirtualHidrawBus::Replug(int node) {
  std::lock_guard lock(impl_->mutex);
  NodeEntry* slot = impl_->FindSlot(node);
  if (slot == nullptr || (slot->device && slot->device->plugged)) return false;
  impl_->Plug(*slot);
  return true;
}

// Ascending, as the map is ordered; unplugged nodes are included.
std::vector<int> VirtualHidrawBus::Nodes() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<int> nodes;
  for (auto& [node, slot] : impl_->slots) nodes.push_back(node);
  return nodes;
}

// A node never added is ignored.
void VirtualHidrawBus::SetScript(int node, const Script& script) {
  std::lock_guard lock(impl_->mutex);
  if (NodeEntry* slot = impl_->FindSlot(node)) slot->script = script;
}

// A default Script for a node never added.
Script VirtualHidrawBus::ScriptOf(int node) const {
  std::lock_guard lock(impl_->mutex);
  NodeEntry* slot = impl_->FindSlot(node);
  return slot != nullptr ? slot->script : Script{};
}

void VirtualHidrawBus::SetHoldMs(std::uint32_t ms) {
  std::lock_guard lock(impl_->mutex);
  impl_->holdMs = ms;
}

// All-zero stats for a node never added.
NodeStats VirtualHidrawBus::Stats(int node) const {
  std::lock_guard lock(impl_->mutex);
  NodeEntry* slot = impl_->FindSlot(node);
  return slot != nullptr ? slot->stats : NodeStats{};
}

std::optional<sim::TokenState> VirtualHidrawBus::TokenState(int node) const {
  std::lock_guard lock(impl_->mutex);
  NodeEntry* slot = impl_->FindSlot(node);
  if (slot == nullptr || !slot->spec.token) return std::nullopt;
  return slot->spec.token->State();
}

bool VirtualHidrawBus::SetTokenHandshake(int node, sim::Handshake mode) {
  std::lock_guard lock(impl_->mutex);
  NodeEntry* slot = impl_->FindSlot(node);
  if (slot == nullptr || !slot->spec.token) return false;
  slot->spec.token->SetHandshakeMode(mode);
  return true;
}

std::optional<sim::Handshake> VirtualHidrawBus::TokenHandshake(int node) const {
  std::lock_guard lock(impl_->mutex);
  NodeEntry* slot = impl_->FindSlot(node);
  if (slot == nullptr || !slot->spec.token) return std::nullopt;
  return slot->spec.token->HandshakeMode();
}

void VirtualHidrawBus::SetClassFolderPresent(bool present) {
  std::lock_guard lock(impl_->mutex);
  impl_->sysfs.SetClassFolderPresent(present);
}

void VirtualHidrawBus::SetDevNodeHidden(int node, bool hidden) {
  std::lock_guard lock(impl_->mutex);
  if (NodeEntry* slot = impl_->FindSlot(node)) slot->hidden = hidden;
}

}  // namespace tavro::vhidraw
