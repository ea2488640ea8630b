// The simulated platform on which the module runs end to end away from
// firmware: a PEI foundation (PPI database, pool, ResetSystem, services
// tables), PCI configuration space with the SMBus host controller's function,
// a microsecond clock with a Stall PPI, the controller model and the devices
// on its bus, and one trace of everything. It is a composition of small
// parts: the foundation's services tables, PPI database (foundation/) and
// pool (here and PoolAllocator.h), the Stall and PCI configuration PPIs
// (PlatformPpis.h), the SMBus function's configuration space and window
// decode (SmbusPciFunction.h), the controller model and the bus.
//
// Construction attaches the platform to the host seams: every byte port
// access (IoRead8/IoWrite8) reaches it, and the services pointer kept "below
// the IDT" is its IDT table. Destruction detaches both. A process may build
// any number of platforms one after the other (tests build one per case); the
// last one built is the one attached. Reset() returns a platform to the state
// it was built in, for a user that runs many cases on one platform (the
// fuzzer, once per input).
//
// Default platform (PlatformConfig{}):
//   PCI function 00:1f.3 (0x001F0300), controller I/O base 0xEFA0 once
//   programmed; nothing is programmed before the module runs.
//   0x50, 0x51  DDR4 SPD memories, 512 bytes in two pages: an 8 GiB
//               DDR4-2400 and a 16 GiB DDR4-3200 unbuffered module, each with
//               a valid CRC-16 in bytes 126..127 (over 0..125) and 254..255
//               (over 128..253), manufacturer ID at 320..321 and part number
//               at 329..348 (page 1)
//   0x36, 0x37  the DDR4 page-select addresses
//   0x44        an SMBus target supporting every protocol and PEC (Devices.h)
//   every other address: nothing (no acknowledge, DeviceError)
//
// Services tables: Services() is the table passed to the module's entry;
// IdtServices() is a second table, reaching the same foundation, that the IDT
// seam returns (ShareIdtTable(true) makes the seam return Services() instead);
// MemoryServices() is the table the foundation moves to when permanent memory
// is installed (the notification callback receives it and the IDT seam
// returns it from then on). The trace names the table of each call.
#ifndef SMBUS_SIM_SIM_PLATFORM_H_
#define SMBUS_SIM_SIM_PLATFORM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "foundation/PpiDatabase.h"
#include "include/PeiServices.h"
#include "include/SmbusHostPolicy.h"
#include "include/SmbusPpi.h"
#include "sim/Devices.h"
#include "sim/PciConfigSpace.h"
#include "sim/PlatformPpis.h"
#include "sim/PoolAllocator.h"
#include "sim/SimClock.h"
#include "sim/SmbusBus.h"
#include "sim/SmbusHostController.h"
#include "sim/SmbusPciFunction.h"
#include "sim/TraceLog.h"

namespace smbus::sim {

inline constexpr uint8_t kDefaultSpdAddress0 = 0x50;
inline constexpr uint8_t kDefaultSpdAddress1 = 0x51;
inline constexpr uint8_t kSpdPage0Address = 0x36;
inline constexpr uint8_t kSpdPage1Address = 0x37;
inline constexpr uint8_t kDefaultTargetAddress = 0x44;

struct PlatformConfig {
  // Policy PPI contents (Policy() can change them after construction).
  uint32_t ioBase = 0xEFA0;
  uint32_t pciAddress = 0x001F0300;  // bus 0, device 0x1F, function 3
  uint8_t platformByte = 0;
  uint32_t platformWord = 0;
  // Stall PPI Resolution, in microseconds.
  uint32_t stallResolution = 1;
  // Simulated time every port access costs.
  uint32_t portAccessCostUs = 1;
  uint32_t busClockHz = 100000;
  // The two SPD memories, their page-select addresses and the SMBus target.
  bool attachDefaultDevices = true;
  size_t poolBytes = size_t{64} * 1024;
  // Events kept in the trace (0 keeps none).
  size_t traceLimit = 1'000'000;
  // Whether Controller().Transactions() keeps a record of every transaction
  // (false keeps none and allocates nothing per transaction).
  bool keepTransactions = true;
};

// One ResetSystem call and what the bus looked like at that moment.
struct ResetRecord {
  uint64_t time;
  ServicesTable table;
  HostRegisters controller;
  uint32_t transactions;  // transactions the controller had started
};

// Contents of the default memory modules' SPD (512 bytes each).
std::array<uint8_t, 512> DefaultSpdImage(unsigned slot);

class SimPlatform : private StallSink {
 public:
  explicit SimPlatform(const PlatformConfig& config = {});
  ~SimPlatform();
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  const PlatformConfig& Config() const { return config_; }

  // Everything back to the state construction left it in: clock at 0, empty
  // trace (its listener and limit kept), configuration space as at power-on,
  // the default devices as attached (devices a user attached are gone), the
  // controller powered on again, an empty pool and PPI database, no
  // permanent memory, no resets. The port seam stays with whatever handler
  // is attached now; the IDT seam returns IdtServices() again.
  void Reset();

  // Services tables (see the file comment).
  EFI_PEI_SERVICES** Services() { return &tables_[0].pointer; }
  EFI_PEI_SERVICES** IdtServices() { return &tables_[1].pointer; }
  EFI_PEI_SERVICES** MemoryServices() { return &tables_[2].pointer; }
  // The table the foundation uses now (Services() before permanent memory,
  // MemoryServices() after).
  EFI_PEI_SERVICES** CurrentServices() { return database_.Services(); }
  // true: the IDT seam returns the same table as Services().
  void ShareIdtTable(bool share);
  ServicesTable TableOf(EFI_PEI_SERVICES** services) const;

  // Platform PPIs, installed separately so a test can leave one out or change
  // the policy first. Each installs its PPI once; Policy() and StallPpi() may
  // be changed in place afterwards (the module reads them when it
  // initialises).
  void InstallPlatformPpis();
  void InstallPolicyPpi();
  void InstallStallPpi();
  SMBUS_HOST_POLICY_PPI& Policy() { return policy_.ppi; }
  EFI_PEI_STALL_PPI& StallPpi() { return stall_.Ppi(); }
  uint64_t StallCalls() const { return stall_.Calls(); }

  // Runs a module entry as the foundation dispatches it: (file, Services()).
  EFI_STATUS Dispatch(EFI_PEIM_ENTRY_POINT2 entry, EFI_PEI_FILE_HANDLE file = nullptr);
  // Moves the foundation to MemoryServices() and installs the
  // permanent-memory PPI, which runs the matching notifications.
  EFI_STATUS InstallPermanentMemory();
  bool PermanentMemoryInstalled() const { return memoryInstalled_; }

  // How a module's start went: the entry's status, the trace position the
  // dispatch began at, and LocatePpi's status with the SMBus PPI it found
  // (nullptr when none is installed).
  struct ModuleStart {
    EFI_STATUS entry = EFI_NOT_FOUND;
    size_t dispatchedFrom = 0;
    EFI_STATUS located = EFI_NOT_FOUND;
    EFI_PEI_SMBUS_PPI* ppi = nullptr;
    bool Started() const { return entry == EFI_SUCCESS && ppi != nullptr; }
  };
  // The start every consumer of the module makes: the platform PPIs
  // installed, `entry` dispatched as the foundation dispatches it, then the
  // SMBus PPI located as another module would find it. `afterDispatch`, when
  // given, runs between the dispatch and the locate, for a caller that moves
  // the platform on first (to permanent memory, for example).
  ModuleStart StartModule(EFI_PEIM_ENTRY_POINT2 entry,
                          const std::function<void(const ModuleStart&)>& afterDispatch = nullptr);

  // The SMBus PPI as a consumer finds it (instance 0) through
  // CurrentServices(): LocatePpi's status, and the PPI in *ppi (nullptr when
  // it is not installed).
  EFI_STATUS LocateSmbusPpi(EFI_PEI_SMBUS_PPI** ppi);
  // The same, nullptr when absent.
  EFI_PEI_SMBUS_PPI* LocateSmbusPpi();
  // Calls Execute of that PPI with CurrentServices(); EFI_NOT_FOUND when no
  // SMBus PPI is installed.
  EFI_STATUS Execute(EFI_SMBUS_DEVICE_ADDRESS address, EFI_SMBUS_DEVICE_COMMAND command, EFI_SMBUS_OPERATION operation,
                     bool pec, UINTN* length, void* buffer);

  // The foundation.
  PpiDatabase& Database() { return database_; }
  PoolAllocator& Pool() { return pool_; }
  const std::vector<ResetRecord>& Resets() const { return resets_; }
  // CpuIo member of the tables: an opaque object nothing may call.
  EFI_PEI_CPU_IO_PPI* CpuIo() { return reinterpret_cast<EFI_PEI_CPU_IO_PPI*>(cpuIo_.data()); }
  EFI_PEI_PCI_CFG2_PPI* PciCfg() { return pciCfg_.Ppi(); }

  // Time, trace, configuration space, controller and bus.
  SimClock& Clock() { return clock_; }
  uint64_t Now() const { return clock_.Now(); }
  // Lets simulated time pass with no software access (the controller runs).
  void AdvanceTime(uint64_t micros);
  TraceLog& Trace() { return trace_; }
  PciConfigSpace& Pci() { return pci_; }
  PciFunction& SmbusFunction() { return smbusFunction_->Function(); }
  SmbusHostController& Controller() { return *controller_; }
  SmbusBus& Bus() { return bus_; }
  // The default devices (nullptr when detached or not attached).
  SerialEeprom* Spd(unsigned slot) {
    return bus_.FindAs<SerialEeprom>(static_cast<uint8_t>(kDefaultSpdAddress0 + slot));
  }
  SmbusTarget* Target() { return bus_.FindAs<SmbusTarget>(kDefaultTargetAddress); }
  // Attaches the default devices (the constructor does when configured to);
  // Reset() returns them to the state they are attached in.
  void AttachDefaultDevices();

  // The I/O window as the PCI function decodes it now: the base from BAR
  // 0x20, enabled only while the command register's I/O enable (0x04 bit 0)
  // and the host enable (0x40 bit 0) are both set.
  bool WindowEnabled() const { return smbusFunction_->WindowEnabled(); }
  uint16_t WindowBase() const { return smbusFunction_->WindowBase(); }
  // A port access as the CPU makes it (what IoRead8/IoWrite8 reach): costs
  // the configured access time and is traced.
  uint8_t PortRead(uint16_t port);
  void PortWrite(uint16_t port, uint8_t value);

 private:
  // Each slot begins with what the module is handed (found again with
  // smbus::SlotOf) and holds what the thunks need beside it.
  struct TableSlot {
    EFI_PEI_SERVICES table;
    EFI_PEI_SERVICES* pointer;
    SimPlatform* owner;
    ServicesTable id;
  };
  struct PolicySlot {
    SMBUS_HOST_POLICY_PPI ppi;
    EFI_PEI_PPI_DESCRIPTOR descriptor;
    bool installed;
  };
  class PortHandler;

  static TableSlot& SlotOf(EFI_PEI_SERVICES** services);
  static SimPlatform& OwnerOf(EFI_PEI_SERVICES** services) { return *SlotOf(services).owner; }
  // A PPI database call through a services table, traced under that table.
  template <typename Call>
  static EFI_STATUS DatabaseCall(EFI_PEI_SERVICES** services, TraceKind kind, const EFI_GUID* guid, Call call);
  static EFI_STATUS EFIAPI InstallPpiThunk(EFI_PEI_SERVICES** services, EFI_PEI_PPI_DESCRIPTOR* list);
  static EFI_STATUS EFIAPI ReInstallPpiThunk(EFI_PEI_SERVICES** services, EFI_PEI_PPI_DESCRIPTOR* oldPpi,
                                             EFI_PEI_PPI_DESCRIPTOR* newPpi);
  static EFI_STATUS EFIAPI LocatePpiThunk(EFI_PEI_SERVICES** services, EFI_GUID* guid, UINTN instance,
                                          EFI_PEI_PPI_DESCRIPTOR** descriptor, VOID** ppi);
  static EFI_STATUS EFIAPI NotifyPpiThunk(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR* list);
  static EFI_STATUS EFIAPI AllocatePoolThunk(EFI_PEI_SERVICES** services, UINTN size, VOID** buffer);
  static EFI_STATUS EFIAPI ResetSystemThunk(EFI_PEI_SERVICES** services);
  // One per unused slot of the table, so the trace can name the service.
  template <size_t Slot>
  static EFI_STATUS EFIAPI UnusedServiceThunk(EFI_PEI_SERVICES** services);
  static EFI_STATUS Unexpected(EFI_PEI_SERVICES** services, const char* name);
  // A Stall call: traced, and the time passes on the platform.
  void OnStall(EFI_PEI_SERVICES** services, UINTN micros) override;
  static void DatabaseObserver(VOID* context, PPI_DATABASE_EVENT event, const VOID* descriptor,
                               const EFI_PEI_PPI_DESCRIPTOR* ppi);

  // The state after power-on (construction and Reset()).
  void PowerOn();
  void BuildTables();
  void FoundationEvent(TraceKind kind, ServicesTable table, const EFI_GUID* guid, EFI_STATUS status, uint32_t value = 0,
                       uint32_t extra = 0, const char* note = nullptr);
  void ChargeAccess();
  void TracePort(TraceKind kind, uint16_t port, uint8_t value, std::optional<uint8_t> offset);
  // A default device attached, with a copy of it as attached for Reset().
  void AttachDefault(uint8_t address, std::unique_ptr<SmbusDevice> device);
  // The default devices back to their state as attached, in place; the
  // devices a user attached are gone, and a default device the user removed
  // or replaced is attached afresh.
  void RestoreDefaultDevices();
  // Installs a platform PPI through Services(), as a platform module would.
  void InstallThroughServices(EFI_PEI_PPI_DESCRIPTOR* descriptor, bool* installed);

  PlatformConfig config_;
  SimClock clock_;
  TraceLog trace_;
  PciConfigSpace pci_;
  // Rebuilt at power-on, with the configuration space.
  std::optional<SmbusPciFunction> smbusFunction_;
  SmbusBus bus_;
  // The default devices: each one's address, the device on the bus and a
  // copy of it as it was attached.
  struct DefaultDevice {
    uint8_t address;
    SmbusDevice* device;
    std::unique_ptr<SmbusDevice> attached;
  };
  std::vector<DefaultDevice> defaultDevices_;
  // Built once; Reset() powers it on again in place.
  std::optional<SmbusHostController> controller_;

  PpiDatabase database_;
  PoolAllocator pool_;
  std::array<TableSlot, 3> tables_{};
  PolicySlot policy_{};
  StallService stall_{*this};
  PciCfgService pciCfg_{pci_, [this](EFI_PEI_SERVICES** services) { return TableOf(services); }};
  std::array<uint8_t, 64> cpuIo_{};
  EFI_PEI_PPI_DESCRIPTOR memoryDescriptor_{};
  bool memoryInstalled_ = false;
  // The table of the foundation call in progress (for the database's events).
  ServicesTable currentTable_ = ServicesTable::None;
  bool shareIdt_ = false;
  std::vector<ResetRecord> resets_;
  std::unique_ptr<PortHandler> portHandler_;
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_SIM_PLATFORM_H_
