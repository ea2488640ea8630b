// The PPI database of a PEI foundation: installed PPI descriptors, located by
// GUID and instance, and callback notifications that run when a matching PPI
// is installed (or at once when it already is).
//
// It is written to run anywhere a PEI foundation runs: fixed-capacity arrays,
// no heap, no library headers, no exceptions, no constructor. A zero-filled
// object (a static one, or one on the stack after Initialize) is an empty
// database, so the same code serves the host's simulated foundation and a
// bare-metal foundation inside a firmware image.
#ifndef SMBUS_FOUNDATION_PPI_DATABASE_H_
#define SMBUS_FOUNDATION_PPI_DATABASE_H_

#include "include/PeiServices.h"

// Descriptors with this flag are dispatch notifications; the database runs
// them like callbacks, at once, since it has no dispatcher loop of its own.
#define PPI_DATABASE_NOTIFY_DISPATCH ((UINTN)0x00000040)
#define PPI_DATABASE_NOTIFY_TYPES (EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | PPI_DATABASE_NOTIFY_DISPATCH)

// What the database reports to its observer, for tracing.
typedef enum {
  PpiDatabaseInstalled,      // Descriptor: the PPI descriptor just installed
  PpiDatabaseReinstalled,    // Descriptor: the new PPI descriptor
  PpiDatabaseNotifyAdded,    // Descriptor: the notify descriptor just registered
  PpiDatabaseNotifyRunning,  // Descriptor: the notify descriptor; Ppi: the PPI descriptor it runs for
} PPI_DATABASE_EVENT;

typedef VOID (*PPI_DATABASE_OBSERVER)(VOID* Context, PPI_DATABASE_EVENT Event, const VOID* Descriptor,
                                      const EFI_PEI_PPI_DESCRIPTOR* Ppi);

class PpiDatabase {
 public:
  static constexpr UINTN MaxPpis = 64;
  static constexpr UINTN MaxNotifies = 32;

  // Empties the database and sets the services pointer that notification
  // callbacks receive. A zero-filled object is already empty but has no
  // services pointer.
  VOID Initialize(EFI_PEI_SERVICES** Services);

  // The services pointer passed to callbacks from now on (a foundation that
  // moves its table, as after permanent memory, calls this).
  VOID SetServices(EFI_PEI_SERVICES** Services) { Services_ = Services; }
  EFI_PEI_SERVICES** Services() const { return Services_; }

  // Receives every install, reinstall, notify registration and callback run.
  VOID SetObserver(PPI_DATABASE_OBSERVER Observer, VOID* Context) {
    Observer_ = Observer;
    ObserverContext_ = Context;
  }

  // Installs a descriptor list: each entry must carry EFI_PEI_PPI_DESCRIPTOR_PPI
  // and the last one EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST. The whole list is
  // installed, then every registered notification whose GUID matches one of
  // its PPIs runs, once per match, in registration order.
  //   EFI_SUCCESS            installed and notified.
  //   EFI_INVALID_PARAMETER  NULL list, an entry without the PPI flag or with a
  //                          NULL GUID, or no terminator within MaxPpis entries;
  //                          nothing is installed.
  //   EFI_OUT_OF_RESOURCES   the list does not fit; nothing is installed.
  EFI_STATUS Install(EFI_PEI_PPI_DESCRIPTOR* List);

  // Replaces the installed descriptor Old (by identity) with New and runs the
  // notifications that match New's GUID.
  //   EFI_SUCCESS            replaced.
  //   EFI_INVALID_PARAMETER  NULL argument, or New without the PPI flag or GUID.
  //   EFI_NOT_FOUND          Old is not installed.
  EFI_STATUS Reinstall(const EFI_PEI_PPI_DESCRIPTOR* Old, EFI_PEI_PPI_DESCRIPTOR* New);

  // Finds the Instance-th installed PPI (0 = first, in install order) with the
  // GUID. Descriptor and Ppi may each be NULL; found values are stored through
  // those that are not.
  //   EFI_SUCCESS            found.
  //   EFI_INVALID_PARAMETER  NULL GUID.
  //   EFI_NOT_FOUND          fewer than Instance + 1 such PPIs; nothing stored.
  EFI_STATUS Locate(const EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** Descriptor, VOID** Ppi) const;

  // Registers a notify descriptor list: each entry must carry a notification
  // type (callback or dispatch) and the last one the terminator. Each new
  // notification runs at once for every matching PPI already installed.
  //   EFI_SUCCESS            registered (and run where matched).
  //   EFI_INVALID_PARAMETER  NULL list, an entry without a notification type,
  //                          with a NULL GUID or callback, or no terminator
  //                          within MaxNotifies entries; nothing registered.
  //   EFI_OUT_OF_RESOURCES   the list does not fit; nothing registered.
  EFI_STATUS Notify(EFI_PEI_NOTIFY_DESCRIPTOR* List);

  UINTN PpiCount() const { return PpiCount_; }
  UINTN NotifyCount() const { return NotifyCount_; }

 private:
  VOID Report(PPI_DATABASE_EVENT Event, const VOID* Descriptor, const EFI_PEI_PPI_DESCRIPTOR* Ppi) const;
  // Runs the notifications among the first NotifyLimit registered ones that
  // match the PPI.
  VOID RunNotifications(EFI_PEI_PPI_DESCRIPTOR* Ppi, UINTN NotifyLimit);
  VOID RunNotification(EFI_PEI_NOTIFY_DESCRIPTOR* Notify, EFI_PEI_PPI_DESCRIPTOR* Ppi);

  EFI_PEI_SERVICES** Services_;
  PPI_DATABASE_OBSERVER Observer_;
  VOID* ObserverContext_;
  UINTN PpiCount_;
  UINTN NotifyCount_;
  EFI_PEI_PPI_DESCRIPTOR* Ppis_[MaxPpis];
  EFI_PEI_NOTIFY_DESCRIPTOR* Notifies_[MaxNotifies];
};

#endif  // SMBUS_FOUNDATION_PPI_DATABASE_H_
