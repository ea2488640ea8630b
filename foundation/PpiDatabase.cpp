// The PEI foundation's PPI database: install, reinstall, locate and
// callback notification over fixed arrays of descriptor pointers.
#include "foundation/PpiDatabase.h"

namespace {

BOOLEAN Complete(const EFI_PEI_PPI_DESCRIPTOR*) { return TRUE; }
BOOLEAN Complete(const EFI_PEI_NOTIFY_DESCRIPTOR* Entry) { return Entry->Notify != 0; }

// Counts a descriptor list up to and including its terminator. Every entry
// needs a flag of TypeMask, a GUID and (for notifications) a callback; a list
// without a terminator within Max entries is refused.
template <typename DESCRIPTOR>
EFI_STATUS MeasureList(DESCRIPTOR* List, UINTN Max, UINTN TypeMask, UINTN* Length) {
  if (List == 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Max; Index++) {
    DESCRIPTOR* Entry = &List[Index];
    if ((Entry->Flags & TypeMask) == 0 || Entry->Guid == 0 || !Complete(Entry)) {
      return EFI_INVALID_PARAMETER;
    }
    if ((Entry->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      *Length = Index + 1;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

}  // namespace

VOID PpiDatabase::Initialize(EFI_PEI_SERVICES** Services) {
  Services_ = Services;
  Observer_ = 0;
  ObserverContext_ = 0;
  PpiCount_ = 0;
  NotifyCount_ = 0;
  for (UINTN Index = 0; Index < MaxPpis; Index++) {
    Ppis_[Index] = 0;
  }
  for (UINTN Index = 0; Index < MaxNotifies; Index++) {
    Notifies_[Index] = 0;
  }
}

VOID PpiDatabase::Report(PPI_DATABASE_EVENT Event, const VOID* Descriptor, const EFI_PEI_PPI_DESCRIPTOR* Ppi) const {
  if (Observer_ != 0) {
    Observer_(ObserverContext_, Event, Descriptor, Ppi);
  }
}

VOID PpiDatabase::RunNotification(EFI_PEI_NOTIFY_DESCRIPTOR* Notify, EFI_PEI_PPI_DESCRIPTOR* Ppi) {
  Report(PpiDatabaseNotifyRunning, Notify, Ppi);
  Notify->Notify(Services_, Notify, Ppi->Ppi);
}

VOID PpiDatabase::RunNotifications(EFI_PEI_PPI_DESCRIPTOR* Ppi, UINTN NotifyLimit) {
  for (UINTN Index = 0; Index < NotifyLimit && Index < NotifyCount_; Index++) {
    if (CompareGuid(Notifies_[Index]->Guid, Ppi->Guid)) {
      RunNotification(Notifies_[Index], Ppi);
    }
  }
}

EFI_STATUS PpiDatabase::Install(EFI_PEI_PPI_DESCRIPTOR* List) {
  // The whole list is checked before anything is installed.
  UINTN Length = 0;
  EFI_STATUS Status = MeasureList(List, MaxPpis, EFI_PEI_PPI_DESCRIPTOR_PPI, &Length);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Length > MaxPpis - PpiCount_) {
    return EFI_OUT_OF_RESOURCES;
  }

  UINTN First = PpiCount_;
  for (UINTN Index = 0; Index < Length; Index++) {
    Ppis_[PpiCount_++] = &List[Index];
    Report(PpiDatabaseInstalled, &List[Index], &List[Index]);
  }
  // Notifications registered by a callback during this loop have already run
  // for these PPIs when they were registered, so only the earlier ones run here.
  UINTN NotifyLimit = NotifyCount_;
  for (UINTN Index = First; Index < First + Length; Index++) {
    RunNotifications(Ppis_[Index], NotifyLimit);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PpiDatabase::Reinstall(const EFI_PEI_PPI_DESCRIPTOR* Old, EFI_PEI_PPI_DESCRIPTOR* New) {
  if (Old == 0 || New == 0 || (New->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || New->Guid == 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < PpiCount_; Index++) {
    if (Ppis_[Index] == Old) {
      Ppis_[Index] = New;
      Report(PpiDatabaseReinstalled, New, New);
      RunNotifications(New, NotifyCount_);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PpiDatabase::Locate(const EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** Descriptor,
                               VOID** Ppi) const {
  if (Guid == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Seen = 0;
  for (UINTN Index = 0; Index < PpiCount_; Index++) {
    if (!CompareGuid(Ppis_[Index]->Guid, Guid)) {
      continue;
    }
    if (Seen++ == Instance) {
      if (Descriptor != 0) {
        *Descriptor = Ppis_[Index];
      }
      if (Ppi != 0) {
        *Ppi = Ppis_[Index]->Ppi;
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PpiDatabase::Notify(EFI_PEI_NOTIFY_DESCRIPTOR* List) {
  UINTN Length = 0;
  EFI_STATUS Status = MeasureList(List, MaxNotifies, PPI_DATABASE_NOTIFY_TYPES, &Length);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Length > MaxNotifies - NotifyCount_) {
    return EFI_OUT_OF_RESOURCES;
  }

  UINTN First = NotifyCount_;
  for (UINTN Index = 0; Index < Length; Index++) {
    Notifies_[NotifyCount_++] = &List[Index];
    Report(PpiDatabaseNotifyAdded, &List[Index], 0);
  }
  // PPIs installed by a callback during this loop notify these descriptors
  // themselves, so only the PPIs present now are visited.
  UINTN PpiLimit = PpiCount_;
  for (UINTN Index = First; Index < First + Length; Index++) {
    for (UINTN Ppi = 0; Ppi < PpiLimit; Ppi++) {
      if (CompareGuid(Ppis_[Ppi]->Guid, Notifies_[Index]->Guid)) {
        RunNotification(Notifies_[Index], Ppis_[Ppi]);
      }
    }
  }
  return EFI_SUCCESS;
}
