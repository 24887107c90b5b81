// SPDX-License-Identifier: BSD-2-Clause
// What a virtual device does with the reports written to it, and how its answers reach the
// files opened on it. Every function here runs with the bus mutex held.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bus_internal.h"
#include "report_descriptor.h"

namespace tavro::vhidraw {

void VirtualHidrawBus::Impl::Write(OpenFile& open, fuse_req_t req, const char* data,
                                   std::size_t size) {
  PlugIn& device = *open.device;
  NodeEntry& slot = *device.slot;
  // Counted before any check, so refused writes are counted too.
  ++slot.stats.writes;
  if (!device.plugged) {
    fuse_reply_err(req, ENODEV);
    return;
  }
  // A write must hold at least 2 bytes, and no more than the kernel's buffer size.
  if (size < 2 || size > kMaxWrite) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  // While set, the scripted errno fails every write on this node.
  if (slot.script.writeErrno != 0) {
    fuse_reply_err(req, slot.script.writeErrno);
    return;
  }
  // A report from one open while another's is still being served: a real token would mix
  // the two exchanges up.
  if (device.activeOpen != 0 && device.activeOpen != open.id) ++slot.stats.overlaps;

  // The bytes are copied because `data` lives only as long as the FUSE request.
  Report report(data, data + size);
  // An idle device takes the report at once. A busy one queues it, and the writer's request stays
  // unanswered until then.
  if (!device.busy) {
    Take(device, open.id, req, report);
    return;
  }
  // The device takes no report before it has answered; the kernel gives up after 5 s.
  const std::uint64_t sequence = nextWriteSequence++;
  device.waiting.push_back({req, sequence, open.id, std::move(report)});
  // `keep` holds the plug-in alive for the timer even after the file closes or the node is plugged
  // again.
  std::shared_ptr<PlugIn> keep = open.device;
  // After 5 s, a write still queued fails with ETIMEDOUT. A write already taken, or failed by an
  // unplug, is no longer in the queue, and the job does nothing.
  After(kWriteTimeoutMs, [keep, sequence] {
    auto& waiting = keep->waiting;
    auto it = std::find_if(waiting.begin(), waiting.end(),
                           [&](const PendingWrite& w) { return w.sequence == sequence; });
    if (it == waiting.end()) return;
    fuse_reply_err(it->req, ETIMEDOUT);
    waiting.erase(it);
  });
}

void VirtualHidrawBus::Impl::Take(PlugIn& device, std::uint64_t openId, fuse_req_t req,
                                  const Report& data) {
  NodeEntry& slot = *device.slot;
  Script& script = slot.script;
  ++slot.stats.requests;
  // The write is acknowledged before the device acts on it. A scripted writeCount below the report
  // size acknowledges only that many bytes, e.g. 10 of 65, and such a report is dropped but still
  // counted as a request.
  const bool shortWrite = script.writeCount != 0 && script.writeCount < data.size();
  fuse_reply_write(req, shortWrite ? script.writeCount : data.size());

  // The report as the device sees it: the kernel strips a leading ID 0 for a device without
  // report IDs; a numbered device expects its own ID.
  std::size_t skip = 0;
  bool forUs = !shortWrite;
  // A numbered device needs its own ID as the first byte. For a device without IDs, a leading 0 is
  // stripped, and any other first byte stays part of the report.
  if (slot.spec.descriptor == Descriptor::kNumbered) {
    skip = 1;
    forUs = forUs && data[0] == kNumberedReportId;
  } else if (data[0] == 0) {
    skip = 1;
  }
  // Write guarantees at least 2 bytes, so removing one is safe. A 65-byte write with a leading 0
  // to an unnumbered device leaves 64.
  const std::size_t length = data.size() - skip;

  // The unplug fault fires once, on the next report taken, whatever it holds. The report is
  // dropped unanswered.
  if (script.unplugOnRequest) {
    script.unplugOnRequest = false;
    ++slot.stats.dropped;
    if (script.unplugDelayMs == 0) {
      UnplugDevice(device);
    } else {
      // A delayed unplug keeps the plug-in alive. UnplugDevice does nothing if it is already
      // unplugged by then.
      std::shared_ptr<PlugIn> keep = slot.device;
      After(script.unplugDelayMs, [this, keep] { UnplugDevice(*keep); });
    }
    return;
  }
  // Only a frame of exactly sim::Frame's size reaches the token. Anything else is dropped
  // silently, although the writer already saw success.
  if (!forUs || script.mute || slot.spec.model == Model::kMute || length != sim::Frame{}.size()) {
    ++slot.stats.dropped;
    return;
  }
  sim::Frame request;
  std::memcpy(request.data(), data.data() + skip, request.size());

  // The delay is the server hold plus the fault's lateness, e.g. hold 5 + late 300 = 305 ms. A
  // one-off lateness is cleared here, and otherwise lateMs applies to every request.
  const std::uint32_t delay = holdMs + script.lateMs;
  if (script.lateOnce) {
    script.lateMs = 0;
    script.lateOnce = false;
  }
  // With no delay, the answer is delivered within this write, and the device never becomes busy.
  if (delay == 0) {
    Answer(device, request);
    return;
  }
  // While busy, Write queues further reports, and activeOpen names the open whose request is held,
  // for overlap counting.
  device.busy = true;
  device.activeOpen = openId;
  std::shared_ptr<PlugIn> keep = slot.device;
  // If the device was unplugged meanwhile, nothing is answered: UnplugDevice already cleared busy
  // and failed the queued writes. Busy is cleared before Answer so that TakeWaiting can proceed.
  After(delay, [this, keep, request] {
    if (!keep->plugged) return;
    keep->busy = false;
    keep->activeOpen = 0;
    Answer(*keep, request);
    TakeWaiting(*keep);
  });
}

void VirtualHidrawBus::Impl::TakeWaiting(PlugIn& device) {
  // Take may set busy again, which ends the loop. The rest wait for that request's timer, and
  // their own 5 s time-outs keep running.
  while (device.plugged && !device.busy && !device.waiting.empty()) {
    PendingWrite next = std::move(device.waiting.front());
    device.waiting.pop_front();
    Take(device, next.openId, next.req, next.data);
  }
}

void VirtualHidrawBus::Impl::Answer(PlugIn& device, const sim::Frame& request) {
  NodeEntry& slot = *device.slot;
  // The token's answer is prefixed with the report ID on numbered devices.
  const sim::Frame answer = slot.spec.token->Process(request);
  const std::size_t idBytes = slot.spec.descriptor == Descriptor::kNumbered ? 1 : 0;
  Report report(idBytes + answer.size());
  if (idBytes != 0) report[0] = kNumberedReportId;
  std::memcpy(report.data() + idBytes, answer.data(), answer.size());
  // kAnswer64 pads the report with zeros, or cuts it, to exactly 64 bytes.
  if (slot.spec.model == Model::kAnswer64) report.resize(64);
  ++slot.stats.answers;
  Deliver(device, report);
}

void VirtualHidrawBus::Impl::Deliver(PlugIn& device, const Report& report) {
  // Every file open on the device gets its own copy. A parked reader is answered directly, and
  // otherwise the report is queued. When a file already has 64 queued, that file loses this
  // report.
  for (OpenFile* open : device.opens) {
    if (!open->readers.empty()) {
      const PendingRead reader = open->readers.front();
      open->readers.pop_front();
      // The reader gets at most the size it asked for, and the rest of the report is lost.
      fuse_reply_buf(reader.req, reinterpret_cast<const char*>(report.data()),
                     std::min(reader.size, report.size()));
      ++device.slot->stats.reads;
    } else if (open->queue.size() < kMaxQueuedReports) {
      open->queue.push_back(report);
    }
    Notify(*open);
  }
}

void VirtualHidrawBus::Impl::Read(OpenFile& open, fuse_req_t req, std::size_t size,
                                  bool nonBlocking) {
  // Queued reports are still handed out after an unplug. Only an empty queue gives EIO.
  if (!open.queue.empty()) {
    const Report report = std::move(open.queue.front());
    open.queue.pop_front();
    ++open.device->slot->stats.reads;
    fuse_reply_buf(req, reinterpret_cast<const char*>(report.data()),
                   std::min(size, report.size()));
  } else if (!open.device->plugged) {
    fuse_reply_err(req, EIO);
  } else if (nonBlocking) {
    fuse_reply_err(req, EAGAIN);
  } else {
    // A blocking read waits here until Deliver, UnplugDevice, Release or an interrupt answers it.
    open.readers.push_back({req, size});
    // Called at once when the read was interrupted already; the mutex is recursive.
    fuse_req_interrupt_func(
        req,
        [](fuse_req_t interrupted, void* data) {
          auto* impl = static_cast<Impl*>(data);
          std::lock_guard lock(impl->mutex);
          // Every open is searched. If the read was already answered, none holds it, and no second
          // reply is sent.
          for (auto& [id, file] : impl->opens) {
            auto& readers = file->readers;
            auto it = std::find_if(readers.begin(), readers.end(),
                                   [&](const PendingRead& r) { return r.req == interrupted; });
            if (it == readers.end()) continue;
            readers.erase(it);
            fuse_reply_err(interrupted, EINTR);
            return;
          }
        },
        this);
  }
}

void VirtualHidrawBus::Impl::UnplugDevice(PlugIn& device) {
  // A second unplug does nothing, so delayed unplugs and Stop can both call this.
  if (!device.plugged) return;
  device.plugged = false;
  device.busy = false;
  device.activeOpen = 0;
  // Queued writes fail with ENODEV and parked reads with EIO. Pollers are woken and then see
  // POLLHUP.
  for (PendingWrite& w : device.waiting) fuse_reply_err(w.req, ENODEV);
  device.waiting.clear();
  for (OpenFile* open : device.opens) {
    for (const PendingRead& r : open->readers) fuse_reply_err(r.req, EIO);
    open->readers.clear();
    Notify(*open);
  }
  NodeEntry& slot = *device.slot;
  // The sysfs node is removed only if this plug-in is still the slot's current one, so an older
  // plug-in never removes the entries of the one that replaced it.
  if (slot.device.get() == &device) {
    slot.stats.plugged = false;
    sysfs.RemoveNode(slot.node);
  }
}

void VirtualHidrawBus::Impl::Notify(OpenFile& open) {
  // One notification wakes every poller; the kernel polls again with a fresh handle.
  if (open.poll == nullptr) return;
  // A handle is notified once and destroyed. The next poll call brings a new one.
  fuse_lowlevel_notify_poll(open.poll);
  fuse_pollhandle_destroy(open.poll);
  open.poll = nullptr;
}

void VirtualHidrawBus::Impl::Plug(NodeEntry& slot) {
  auto device = std::make_shared<PlugIn>();
  device->slot = &slot;
  // The descriptor is built once per plug-in from the spec and served by the descriptor ioctls.
  device->descriptor = MakeReportDescriptor(slot.spec.descriptor, slot.spec.reportData);
  slot.device = device;
  slot.stats.plugged = true;
  // Each plug-in takes a new instance number, and so a new sysfs device folder. Files opened on an
  // earlier plug-in still hold that plug-in.
  sysfs.AddNode(slot.node, nextInstance++, slot.spec, device->descriptor);
}

}  // namespace tavro::vhidraw
