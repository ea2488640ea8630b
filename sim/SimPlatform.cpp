// The simulated platform: the foundation's services tables and thunks, the
// pool and ResetSystem, and the composition of the other parts (the Stall and
// configuration PPIs of PlatformPpis.h, the controller's PCI function and
// window of SmbusPciFunction.h, the controller model and the bus) with the
// host seams. The port side (time, the window's decode, the trace of each
// access and stall) is in SimPlatformPorts.cpp.
#include "sim/SimPlatform.h"

#include <algorithm>
#include <typeinfo>

#include "hostlib/SlotOf.h"
#include "include/SmbusGuids.h"
#include "platform/PeiServicesTablePointer.h"
#include "platform/host/HostPlatform.h"

namespace smbus::sim {

namespace {

// Read from the lowest byte up, the constant gives 0x50 'P', 0x45 'E', 0x49 'I', 0x20 space and so
// on, so the text appears in memory order on a little-endian machine.
constexpr UINT64 kPeiServicesSignature = 0x5652455320494550ull;  // "PEI SERV"
// UEFI table headers keep the major revision in the upper 16 bits and the minor in the lower, so
// this value is 0x00010046.
constexpr UINT32 kPeiServicesRevision = (1u << 16) | 70u;

// Indexed by the Slot argument of UnusedServiceThunk, so the order here must match the numbers
// used in BuildTables: entry 18 is "ResetSystem2" because t.ResetSystem2 is set to
// UnusedServiceThunk<18>. An entry inserted in the middle would make the trace name the wrong
// service for each slot after it.
constexpr const char* kUnusedServiceNames[] = {
    "GetBootMode",
    "SetBootMode",
    "GetHobList",
    "CreateHob",
    "FfsFindNextVolume",
    "FfsFindNextFile",
    "FfsFindSectionData",
    "InstallPeiMemory",
    "AllocatePages",
    "CopyMem",
    "SetMem",
    "ReportStatusCode",
    "FfsFindFileByName",
    "FfsGetFileInfo",
    "FfsGetVolumeInfo",
    "RegisterForShadow",
    "FindSectionData3",
    "FfsGetFileInfo2",
    "ResetSystem2",
    "FreePages",
};

}  // namespace

// Adapter between the host's byte port seam and the platform. It keeps only a reference, and the
// platform owns it through portHandler_, so it never outlives what it points to.
class SimPlatform::PortHandler final : public HostPortHandler {
 public:
  explicit PortHandler(SimPlatform& platform) : platform_(platform) {}
  UINT8 In8(UINT16 port) override { return platform_.PortRead(port); }
  void Out8(UINT16 port, UINT8 value) override { platform_.PortWrite(port, value); }

 private:
  SimPlatform& platform_;
};

// pci_ is given trace_ and clock_, which the class declares before it and which are therefore
// constructed first; reordering the members would break that.
SimPlatform::SimPlatform(const PlatformConfig& config)
    : config_(config), trace_(config.traceLimit), pci_(trace_, clock_), pool_(config.poolBytes) {
  PowerOn();
  if (config_.attachDefaultDevices) {
    AttachDefaultDevices();
  }
  // The handler is attached last, so a port access can reach the platform only once its tables,
  // controller and devices exist.
  portHandler_ = std::make_unique<PortHandler>(*this);
  HostAttachPortHandler(portHandler_.get());
}

// The configuration space is cleared before PowerOn builds the SMBus function on it again, and the
// trace is cleared first so that it starts empty for the new run. The port handler is left alone,
// because another platform may have attached its own since.
void SimPlatform::Reset() {
  trace_.Clear();
  pci_.Clear();
  resets_.clear();
  PowerOn();
  RestoreDefaultDevices();
}

void SimPlatform::PowerOn() {
  // Assigned in place: pci_ and the controller were given this very object, so its address must
  // not change.
  clock_ = SimClock{};
  // The constructor's call takes the second branch and builds the controller; a call from Reset()
  // finds it there and restarts it, so a reference obtained from Controller() stays valid across
  // resets.
  if (controller_) {
    controller_->PowerOn(config_.busClockHz);
  } else {
    controller_.emplace(clock_, bus_, trace_, config_.busClockHz, config_.keepTransactions);
  }
  pool_.Reset();
  BuildTables();
  // Needs BuildTables() to have run, since the pointer handed over must already lead to a filled
  // table. It also makes CurrentServices() return Services() again after a move to permanent
  // memory.
  database_.Initialize(Services());
  database_.SetObserver(&DatabaseObserver, this);

  // Clearing the whole slot also clears `installed`, which lets InstallPolicyPpi() install into
  // the emptied database. The values are then taken from config_ again, so changes made through
  // Policy() do not survive a reset.
  policy_ = {};
  policy_.ppi.IoBase = config_.ioBase;
  policy_.ppi.PciAddress = config_.pciAddress;
  policy_.ppi.PlatformByte = config_.platformByte;
  policy_.ppi.PlatformWord = config_.platformWord;
  // A list of one entry: the terminate flag marks this descriptor as the last. It points at the
  // ppi beside it in policy_, so later edits through Policy() show through the installed PPI.
  policy_.descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                        const_cast<EFI_GUID*>(&SMBUS_HOST_POLICY_PPI_GUID), &policy_.ppi};

  stall_.PowerOn(config_.stallResolution);

  cpuIo_.fill(0xCC);
  memoryDescriptor_ = {};
  memoryInstalled_ = false;
  currentTable_ = ServicesTable::None;
  shareIdt_ = false;
  // emplace destroys the previous function object before building the new one. The callback looks
  // controller_ up when it runs, and the controller already exists at this point.
  smbusFunction_.emplace(pci_, config_.pciAddress, [this] { controller_->SoftReset(); });
  HostSetIdtPeiServices(IdtServices());
}

// Each seam is released only if it still belongs to this platform. When a newer platform has been
// built, the handler differs and the services pointer is Foreign here, so destroying the older one
// leaves the newer attached.
SimPlatform::~SimPlatform() {
  if (HostAttachedPortHandler() == portHandler_.get()) {
    HostAttachPortHandler(nullptr);
  }
  if (TableOf(GetPeiServicesTablePointer()) != ServicesTable::Foreign) {
    HostSetIdtPeiServices(nullptr);
  }
}

// ---- services tables -------------------------------------------------------

template <size_t Slot>
EFI_STATUS EFIAPI SimPlatform::UnusedServiceThunk(EFI_PEI_SERVICES** services) {
  return Unexpected(services, kUnusedServiceNames[Slot]);
}

// Fills three tables with the same functions; they differ only in the slot's id. The thunks are
// static and get their platform from slot.owner, and the trace tells the callers apart by slot.id.
void SimPlatform::BuildTables() {
  // The order must match the indexes in Services(), IdtServices() and MemoryServices(): 0, 1 and
  // 2.
  const ServicesTable ids[] = {ServicesTable::Passed, ServicesTable::Idt, ServicesTable::Memory};
  for (size_t i = 0; i < tables_.size(); i++) {
    TableSlot& slot = tables_[i];
    EFI_PEI_SERVICES& t = slot.table;
    t.Hdr.Signature = kPeiServicesSignature;
    t.Hdr.Revision = kPeiServicesRevision;
    t.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
    t.InstallPpi = &InstallPpiThunk;
    t.ReInstallPpi = &ReInstallPpiThunk;
    t.LocatePpi = &LocatePpiThunk;
    t.NotifyPpi = &NotifyPpiThunk;
    t.GetBootMode = &UnusedServiceThunk<0>;
    t.SetBootMode = &UnusedServiceThunk<1>;
    t.GetHobList = &UnusedServiceThunk<2>;
    t.CreateHob = &UnusedServiceThunk<3>;
    t.FfsFindNextVolume = &UnusedServiceThunk<4>;
    t.FfsFindNextFile = &UnusedServiceThunk<5>;
    t.FfsFindSectionData = &UnusedServiceThunk<6>;
    t.InstallPeiMemory = &UnusedServiceThunk<7>;
    t.AllocatePages = &UnusedServiceThunk<8>;
    t.AllocatePool = &AllocatePoolThunk;
    t.CopyMem = &UnusedServiceThunk<9>;
    t.SetMem = &UnusedServiceThunk<10>;
    t.ReportStatusCode = &UnusedServiceThunk<11>;
    t.ResetSystem = &ResetSystemThunk;
    t.CpuIo = CpuIo();
    t.PciCfg = pciCfg_.Ppi();
    t.FfsFindFileByName = &UnusedServiceThunk<12>;
    t.FfsGetFileInfo = &UnusedServiceThunk<13>;
    t.FfsGetVolumeInfo = &UnusedServiceThunk<14>;
    t.RegisterForShadow = &UnusedServiceThunk<15>;
    t.FindSectionData3 = &UnusedServiceThunk<16>;
    t.FfsGetFileInfo2 = &UnusedServiceThunk<17>;
    t.ResetSystem2 = &UnusedServiceThunk<18>;
    t.FreePages = &UnusedServiceThunk<19>;
    // Callers are handed the address of this pointer, not of the table, which is what TableOf()
    // compares.
    slot.pointer = &slot.table;
    slot.owner = this;
    slot.id = ids[i];
  }
}

// Once permanent memory is installed the seam keeps returning the memory table, whatever `share`
// is. Before that, true gives Services() and false gives IdtServices().
void SimPlatform::ShareIdtTable(bool share) {
  shareIdt_ = share;
  HostSetIdtPeiServices(share || memoryInstalled_ ? CurrentServices() : IdtServices());
}

// Compares the address of the pointer, not the table it leads to. A caller that passes its own
// copy of the pointer is reported as Foreign, although the call still reaches this platform
// through SlotOf().
ServicesTable SimPlatform::TableOf(EFI_PEI_SERVICES** services) const {
  for (const TableSlot& slot : tables_) {
    if (services == &slot.pointer) {
      return slot.id;
    }
  }
  return ServicesTable::Foreign;
}

// Computes the slot's address from that of its table member, so *services must be a table inside a
// TableSlot. The qualified name is needed because this member hides the namespace function.
SimPlatform::TableSlot& SimPlatform::SlotOf(EFI_PEI_SERVICES** services) {
  return smbus::SlotOf(*services, &TableSlot::table);
}

// The GUID is copied into the event, so the event does not depend on the caller's descriptor
// staying alive. A null guid leaves the event's default.
void SimPlatform::FoundationEvent(TraceKind kind, ServicesTable table, const EFI_GUID* guid, EFI_STATUS status,
                                  uint32_t value, uint32_t extra, const char* note) {
  TraceEvent event;
  event.time = clock_.Now();
  event.kind = kind;
  event.table = table;
  if (guid != nullptr) {
    event.guid = *guid;
  }
  event.status = status;
  event.value = value;
  event.extra = extra;
  event.note = note;
  trace_.Record(event);
}

// Receives the platform as `context`, as registered in PowerOn(). Installs and registrations are
// recorded under currentTable_, which DatabaseCall sets for the duration of the call.
void SimPlatform::DatabaseObserver(VOID* context, PPI_DATABASE_EVENT event, const VOID* descriptor,
                                   const EFI_PEI_PPI_DESCRIPTOR* ppi) {
  auto& self = *static_cast<SimPlatform*>(context);
  switch (event) {
    case PpiDatabaseInstalled:
      self.FoundationEvent(TraceKind::PpiInstalled, self.currentTable_, ppi->Guid, EFI_SUCCESS);
      break;
    case PpiDatabaseReinstalled:
      self.FoundationEvent(TraceKind::PpiReinstalled, self.currentTable_, ppi->Guid, EFI_SUCCESS);
      break;
    case PpiDatabaseNotifyAdded:
      // For this event the GUID comes from the notify descriptor, so `descriptor` is cast and
      // `ppi` is not used.
      self.FoundationEvent(TraceKind::NotifyRegistered, self.currentTable_,
                           static_cast<const EFI_PEI_NOTIFY_DESCRIPTOR*>(descriptor)->Guid, EFI_SUCCESS);
      break;
    case PpiDatabaseNotifyRunning:
      // Recorded under the foundation's own table, not the caller's. An install made through
      // IdtServices() before permanent memory gives an install event under Idt, but the
      // notification it triggers is logged under Passed.
      self.FoundationEvent(TraceKind::NotifyRun, self.TableOf(self.database_.Services()), ppi->Guid, EFI_SUCCESS);
      break;
  }
}

template <typename Call>
EFI_STATUS SimPlatform::DatabaseCall(EFI_PEI_SERVICES** services, TraceKind kind, const EFI_GUID* guid, Call call) {
  SimPlatform& self = OwnerOf(services);
  const ServicesTable table = self.TableOf(services);
  // The database's observer traces each entry under the caller's table;
  // calls nest when a notification calls back into the foundation.
  const ServicesTable saved = self.currentTable_;
  self.currentTable_ = table;
  const EFI_STATUS status = call(self.database_);
  self.currentTable_ = saved;
  // The observer has already recorded what succeeded, entry by entry, so only an error is recorded
  // here. `kind` and `guid` serve that record alone.
  if (EFI_ERROR(status)) {
    self.FoundationEvent(kind, table, guid, status);
  }
  return status;
}

// The null check protects only the GUID lookup for the trace; a null list is still passed on, and
// the database decides the status. The GUID is that of the first entry in the list.
EFI_STATUS EFIAPI SimPlatform::InstallPpiThunk(EFI_PEI_SERVICES** services, EFI_PEI_PPI_DESCRIPTOR* list) {
  return DatabaseCall(services, TraceKind::PpiInstalled, list != nullptr ? list->Guid : nullptr,
                      [&](PpiDatabase& database) { return database.Install(list); });
}

EFI_STATUS EFIAPI SimPlatform::ReInstallPpiThunk(EFI_PEI_SERVICES** services, EFI_PEI_PPI_DESCRIPTOR* oldPpi,
                                                 EFI_PEI_PPI_DESCRIPTOR* newPpi) {
  return DatabaseCall(services, TraceKind::PpiReinstalled, newPpi != nullptr ? newPpi->Guid : nullptr,
                      [&](PpiDatabase& database) { return database.Reinstall(oldPpi, newPpi); });
}

EFI_STATUS EFIAPI SimPlatform::NotifyPpiThunk(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR* list) {
  return DatabaseCall(services, TraceKind::NotifyRegistered, list != nullptr ? list->Guid : nullptr,
                      [&](PpiDatabase& database) { return database.Notify(list); });
}

// The observer has no event for lookups, so this thunk records success and failure itself, with
// the instance number in `extra`.
EFI_STATUS EFIAPI SimPlatform::LocatePpiThunk(EFI_PEI_SERVICES** services, EFI_GUID* guid, UINTN instance,
                                              EFI_PEI_PPI_DESCRIPTOR** descriptor, VOID** ppi) {
  SimPlatform& self = OwnerOf(services);
  const EFI_STATUS status = self.database_.Locate(guid, instance, descriptor, ppi);
  self.FoundationEvent(TraceKind::PpiLocated, self.TableOf(services), guid, status, 0, static_cast<uint32_t>(instance));
  return status;
}

EFI_STATUS EFIAPI SimPlatform::AllocatePoolThunk(EFI_PEI_SERVICES** services, UINTN size, VOID** buffer) {
  SimPlatform& self = OwnerOf(services);
  // A null buffer is rejected before the pool sees it, so it does not use up a refusal set with
  // RefuseNext(). The size is narrowed to 32 bits for the trace only.
  const EFI_STATUS status = buffer == nullptr ? EFI_INVALID_PARAMETER : self.pool_.Allocate(size, buffer);
  self.FoundationEvent(TraceKind::AllocatePool, self.TableOf(services), nullptr, status, static_cast<uint32_t>(size));
  return status;
}

EFI_STATUS EFIAPI SimPlatform::ResetSystemThunk(EFI_PEI_SERVICES** services) {
  SimPlatform& self = OwnerOf(services);
  // Brings the controller model up to the current clock first, so the state and transaction count
  // recorded below belong to the moment of the reset.
  self.controller_->CatchUp();
  const ServicesTable table = self.TableOf(services);
  self.resets_.push_back({self.clock_.Now(), table, self.controller_->State(), self.controller_->TransactionCount()});
  // The value is the count after the push, so the first reset is traced as 1.
  self.FoundationEvent(TraceKind::Reset, table, nullptr, EFI_SUCCESS, static_cast<uint32_t>(self.resets_.size()));
  // A simulated reset returns to its caller.
  return EFI_SUCCESS;
}

EFI_STATUS SimPlatform::Unexpected(EFI_PEI_SERVICES** services, const char* name) {
  SimPlatform& self = OwnerOf(services);
  self.FoundationEvent(TraceKind::UnexpectedService, self.TableOf(services), nullptr, EFI_UNSUPPORTED, 0, 0, name);
  return EFI_UNSUPPORTED;
}

// ---- platform PPIs, dispatch, consumers ------------------------------------

void SimPlatform::InstallThroughServices(EFI_PEI_PPI_DESCRIPTOR* descriptor, bool* installed) {
  // The flag is set only on success, so a failed install is tried again by the next call.
  // Installation goes through Services() even after permanent memory, so it is traced under
  // Passed.
  if (*installed) {
    return;
  }
  *installed = !EFI_ERROR((*Services())->InstallPpi(Services(), descriptor));
}

void SimPlatform::InstallPolicyPpi() { InstallThroughServices(&policy_.descriptor, &policy_.installed); }
void SimPlatform::InstallStallPpi() { InstallThroughServices(&stall_.Descriptor(), &stall_.Installed()); }

void SimPlatform::InstallPlatformPpis() {
  InstallPolicyPpi();
  InstallStallPpi();
}

// The mark comes before the entry and the Dispatch event after it, so whatever the module does
// while starting lies between the two in the trace.
EFI_STATUS SimPlatform::Dispatch(EFI_PEIM_ENTRY_POINT2 entry, EFI_PEI_FILE_HANDLE file) {
  trace_.Mark(clock_.Now(), "dispatch");
  const EFI_STATUS status = entry(file, Services());
  FoundationEvent(TraceKind::Dispatch, ServicesTable::Passed, nullptr, status);
  return status;
}

EFI_STATUS SimPlatform::InstallPermanentMemory() {
  // A second call changes nothing and does not run the notifications again.
  if (memoryInstalled_) {
    return EFI_SUCCESS;
  }
  // Set before the PPI is installed, because InstallPpi below runs notifications that may ask
  // PermanentMemoryInstalled().
  memoryInstalled_ = true;
  // The foundation now runs from permanent memory with a table of its own.
  database_.SetServices(MemoryServices());
  // The database and the seam both move before the install, so a notification callback receives
  // the new table and finds the same one through the IDT.
  HostSetIdtPeiServices(MemoryServices());
  // The interface pointer is null: the PPI only signals that memory is there. The descriptor is a
  // member so that it outlives this call.
  memoryDescriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                       const_cast<EFI_GUID*>(&EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID), nullptr};
  return (*MemoryServices())->InstallPpi(MemoryServices(), &memoryDescriptor_);
}

SimPlatform::ModuleStart SimPlatform::StartModule(EFI_PEIM_ENTRY_POINT2 entry,
                                                  const std::function<void(const ModuleStart&)>& afterDispatch) {
  ModuleStart start;
  InstallPlatformPpis();
  // Taken after the platform PPIs are installed, so their events fall before the position and the
  // dispatch mark is the first event after it.
  start.dispatchedFrom = trace_.Position();
  start.entry = Dispatch(entry);
  if (afterDispatch) {
    // At this point `start` holds the entry status and the position; `located` and `ppi` still
    // have their defaults. The lookup follows even when the entry failed.
    afterDispatch(start);
  }
  start.located = LocateSmbusPpi(&start.ppi);
  return start;
}

// Goes through the table rather than straight to database_, so each lookup leaves a PpiLocated
// event, just as a module's own would.
EFI_STATUS SimPlatform::LocateSmbusPpi(EFI_PEI_SMBUS_PPI** ppi) {
  VOID* found = nullptr;
  EFI_PEI_SERVICES** services = CurrentServices();
  const EFI_STATUS status =
      (*services)->LocatePpi(services, const_cast<EFI_GUID*>(&EFI_PEI_SMBUS_PPI_GUID), 0, nullptr, &found);
  *ppi = EFI_ERROR(status) ? nullptr : static_cast<EFI_PEI_SMBUS_PPI*>(found);
  return status;
}

EFI_PEI_SMBUS_PPI* SimPlatform::LocateSmbusPpi() {
  EFI_PEI_SMBUS_PPI* ppi = nullptr;
  LocateSmbusPpi(&ppi);
  return ppi;
}

// Looks the PPI up on every call, so a reinstalled PPI or a move to permanent memory is picked up,
// at the price of one PpiLocated event per call.
EFI_STATUS SimPlatform::Execute(EFI_SMBUS_DEVICE_ADDRESS address, EFI_SMBUS_DEVICE_COMMAND command,
                                EFI_SMBUS_OPERATION operation, bool pec, UINTN* length, void* buffer) {
  EFI_PEI_SMBUS_PPI* ppi = LocateSmbusPpi();
  if (ppi == nullptr) {
    return EFI_NOT_FOUND;
  }
  return ppi->Execute(CurrentServices(), ppi, address, command, operation, pec ? TRUE : FALSE, length, buffer);
}

// ---- the controller's function and window ----------------------------------

void SimPlatform::AttachDefaultDevices() {
  // Old records are dropped first, so calling this again does not leave two records for one
  // address.
  defaultDevices_.clear();
  for (unsigned slot = 0; slot < 2; slot++) {
    auto eeprom = std::make_unique<SerialEeprom>(2);
    eeprom->Load(DefaultSpdImage(slot));
    // Slot 0 goes to 0x50 and slot 1 to 0x51.
    AttachDefault(static_cast<uint8_t>(kDefaultSpdAddress0 + slot), std::move(eeprom));
  }
  AttachDefault(kSpdPage0Address, std::make_unique<SpdPageSelect>(bus_, 0));
  AttachDefault(kSpdPage1Address, std::make_unique<SpdPageSelect>(bus_, 1));
  AttachDefault(kDefaultTargetAddress, std::make_unique<SmbusTarget>());
}

void SimPlatform::AttachDefault(uint8_t address, std::unique_ptr<SmbusDevice> device) {
  // The raw pointer is taken before the move, which leaves `device` empty; the bus owns the object
  // from then on.
  SmbusDevice* onBus = device.get();
  bus_.AttachDevice(address, std::move(device));
  // Copied once attached: the copy carries the address the bus gave it.
  defaultDevices_.push_back({address, onBus, onBus->Copy()});
}

void SimPlatform::RestoreDefaultDevices() {
  if (!config_.attachDefaultDevices) {
    // Built without them: a reset leaves none, whatever was attached since.
    defaultDevices_.clear();
  }
  // What is on the bus stays only where it is a default device at its own
  // address (the same object, or one of the same kind in its place, which
  // the restore makes the same).
  bus_.Retain([this](const SmbusDevice& device) {
    return std::any_of(defaultDevices_.begin(), defaultDevices_.end(), [&device](const DefaultDevice& d) {
      const SmbusDevice& attached = *d.attached;
      // d.device may point to an object already destroyed, so it is compared but never
      // dereferenced here. A new device can occupy the same storage, which is why the address and
      // the dynamic type must match too.
      return d.device == &device && d.address == device.Address() && typeid(device) == typeid(attached);
    });
  });
  for (DefaultDevice& d : defaultDevices_) {
    // Covers a default device that was removed, replaced or dropped by Retain. The stored copy is
    // itself copied, so it remains available for the next reset.
    if (bus_.Find(d.address) != d.device) {
      std::unique_ptr<SmbusDevice> fresh = d.attached->Copy();
      d.device = fresh.get();
      bus_.AttachDevice(d.address, std::move(fresh));
    }
    // A device that stayed on the bus is restored in place, so pointers from Spd() and Target() to
    // it remain valid.
    d.device->Restore(*d.attached);
  }
}

}  // namespace smbus::sim
