// The SMBus2 adapter's entry and members.
//
// The entry publishes the SMBus2 PPI only once it holds the SMBus PPI it
// forwards to (its dependency expression already waits for it; the check
// keeps a misbuilt volume from installing a PPI that would call through a
// null pointer). The members keep no services table: each call takes the
// current one from below the IDT, so the record never holds a table that the
// foundation has since moved away from.
//
// The SMBus PPI's address is the one thing the record keeps that can go
// stale. When permanent memory is installed, a foundation may copy the PEI
// pool (the SMBus module's record and this one) into it and convert the
// pointers of its PPI database, but not the pointer inside this record: it
// would go on naming the pre-memory copy of the SMBus module's record, which
// that module no longer refreshes and which is gone once temporary memory
// is. So the permanent-memory notification locates the SMBus PPI again.
//
// Module code: no writable globals, all state in the pool record.
#include "smbus2/Smbus2Adapter.h"

#include "platform/PeiServicesLib.h"
#include "SmbusGuids.h"

namespace {

// The record as the entry fills it: descriptor, members, Identifier. Only
// the two pointers that depend on where the record and the SMBus PPI are
// differ from one record to the next.
constexpr SMBUS2_ADAPTER_RECORD RecordTemplate = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID*>(&EFI_PEI_SMBUS2_PPI_GUID),
     0},
    {Smbus2Execute, Smbus2ArpDevice, Smbus2GetArpMap, Smbus2Notify, SMBUS_PEIM_FILE_GUID_VALUE},
    0,
    0,
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     const_cast<EFI_GUID*>(&EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID), Smbus2OnPermanentMemory},
};

EFI_PEI_SMBUS_PPI* SmbusPpiOf(const EFI_PEI_SMBUS2_PPI* This) { return Smbus2RecordFromPpi(This)->SmbusPpi; }

}  // namespace

EFI_STATUS EFIAPI Smbus2PeimEntry(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES** PeiServices) {
  (VOID) FileHandle;
  EFI_PEI_SMBUS_PPI* SmbusPpi = (EFI_PEI_SMBUS_PPI*)PeiLocatePpi(PeiServices, &EFI_PEI_SMBUS_PPI_GUID);
  if (SmbusPpi == 0) {
    return EFI_NOT_FOUND;
  }
  // The pool allocation and the install go through the services table below
  // the IDT, read once for both.
  EFI_PEI_SERVICES** Services = GetPeiServicesTablePointer();
  SMBUS2_ADAPTER_RECORD* Record = 0;
  if (EFI_ERROR((*Services)->AllocatePool(Services, sizeof(SMBUS2_ADAPTER_RECORD), (VOID**)&Record)) || Record == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Record = RecordTemplate;
  Record->PpiDescriptor.Ppi = &Record->Smbus2Ppi;
  Record->SmbusPpi = SmbusPpi;
  // Registered before the install, so that a refusal leaves nothing
  // published; where memory is already there the callback may run at once,
  // on a record that is complete.
  EFI_STATUS Status = (*PeiServices)->NotifyPpi(PeiServices, &Record->MemoryNotifyDescriptor);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return (*Services)->InstallPpi(Services, &Record->PpiDescriptor);
}

EFI_STATUS EFIAPI Smbus2OnPermanentMemory(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                          VOID* Ppi) {
  (VOID) Ppi;
  EFI_PEI_SMBUS_PPI* SmbusPpi = (EFI_PEI_SMBUS_PPI*)PeiLocatePpi(PeiServices, &EFI_PEI_SMBUS_PPI_GUID);
  if (SmbusPpi != 0) {
    Smbus2RecordFromNotifyDescriptor(NotifyDescriptor)->SmbusPpi = SmbusPpi;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Smbus2Execute(const EFI_PEI_SMBUS2_PPI* This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                UINTN* Length, VOID* Buffer) {
  EFI_PEI_SMBUS_PPI* SmbusPpi = SmbusPpiOf(This);
  return SmbusPpi->Execute(GetPeiServicesTablePointer(), SmbusPpi, SlaveAddress, Command, Operation, PecCheck, Length,
                           Buffer);
}

EFI_STATUS EFIAPI Smbus2ArpDevice(const EFI_PEI_SMBUS2_PPI* This, BOOLEAN ArpAll, EFI_SMBUS_UDID* SmbusUdid,
                                  EFI_SMBUS_DEVICE_ADDRESS* SlaveAddress) {
  EFI_PEI_SMBUS_PPI* SmbusPpi = SmbusPpiOf(This);
  return SmbusPpi->ArpDevice(GetPeiServicesTablePointer(), SmbusPpi, ArpAll, SmbusUdid, SlaveAddress);
}

EFI_STATUS EFIAPI Smbus2GetArpMap(const EFI_PEI_SMBUS2_PPI* This, UINTN* Length,
                                  EFI_SMBUS_DEVICE_MAP** SmbusDeviceMap) {
  EFI_PEI_SMBUS_PPI* SmbusPpi = SmbusPpiOf(This);
  return SmbusPpi->GetArpMap(GetPeiServicesTablePointer(), SmbusPpi, Length, SmbusDeviceMap);
}

EFI_STATUS EFIAPI Smbus2Notify(const EFI_PEI_SMBUS2_PPI* This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                               EFI_PEI_SMBUS_NOTIFY2_FUNCTION NotifyFunction) {
  SMBUS2_ADAPTER_RECORD* Record = Smbus2RecordFromPpi(This);
  // The SMBus PPI's callback type takes the services table and the SMBus
  // PPI: the consumer's function cannot be handed down as it is, so the
  // relay goes down and the record keeps the function for it.
  if (Record->NotifyFunction != 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->NotifyFunction = NotifyFunction;
  EFI_PEI_SMBUS_PPI* SmbusPpi = Record->SmbusPpi;
  EFI_STATUS Status = SmbusPpi->Notify(GetPeiServicesTablePointer(), SmbusPpi, SlaveAddress, Data, Smbus2NotifyRelay);
  if (EFI_ERROR(Status)) {
    Record->NotifyFunction = 0;
  }
  return Status;
}

// The SMBus PPI's callback type fixes the parameters, SmbusPpi's included.
// cppcheck-suppress constParameter
EFI_STATUS EFIAPI Smbus2NotifyRelay(EFI_PEI_SERVICES** PeiServices, EFI_PEI_SMBUS_PPI* SmbusPpi,
                                    EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data) {
  // Every installed SMBus2 PPI in turn; the foundation's LocatePpi ends the
  // walk with an error past the last one. Only the adapter's own records
  // (recognised by their Execute member) are looked into.
  for (UINTN Instance = 0;; Instance++) {
    EFI_PEI_SMBUS2_PPI* Ppi = 0;
    if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, (EFI_GUID*)&EFI_PEI_SMBUS2_PPI_GUID, Instance, 0,
                                            (VOID**)&Ppi)) ||
        Ppi == 0) {
      return EFI_NOT_FOUND;
    }
    SMBUS2_ADAPTER_RECORD* Record = Smbus2RecordFromPpi(Ppi);
    if (Ppi->Execute == Smbus2Execute && Record->SmbusPpi == SmbusPpi && Record->NotifyFunction != 0) {
      return Record->NotifyFunction(Ppi, SlaveAddress, Data);
    }
  }
}
