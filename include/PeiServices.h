// The PEI services table and the PPIs the module consumes: PPI and notify
// descriptors, the PCI configuration PPI, the Stall PPI and the CPU I/O PPI.
//
// EFI_PEI_SERVICES keeps the layout of the UEFI PI PEI services table (table
// header, then the services in their standard order) so that a conforming PEI
// foundation can dispatch the module. Services the module never calls are
// declared with a generic pointer type: only their place in the table matters.
#ifndef SMBUS_PEI_SERVICES_H_
#define SMBUS_PEI_SERVICES_H_

#include "EfiTypes.h"

typedef struct _EFI_PEI_SERVICES EFI_PEI_SERVICES;
typedef struct _EFI_PEI_PPI_DESCRIPTOR EFI_PEI_PPI_DESCRIPTOR;
typedef struct _EFI_PEI_NOTIFY_DESCRIPTOR EFI_PEI_NOTIFY_DESCRIPTOR;
typedef struct _EFI_PEI_PCI_CFG2_PPI EFI_PEI_PCI_CFG2_PPI;
typedef struct _EFI_PEI_STALL_PPI EFI_PEI_STALL_PPI;
// The CPU I/O PPI is only carried along in the instance record; the module
// reaches its registers with port instructions, so the type stays opaque.
typedef struct _EFI_PEI_CPU_IO_PPI EFI_PEI_CPU_IO_PPI;

typedef VOID* EFI_PEI_FILE_HANDLE;

// Descriptor flags.
#define EFI_PEI_PPI_DESCRIPTOR_PPI ((UINTN)0x00000010)
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK ((UINTN)0x00000020)
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST ((UINTN)0x80000000)

struct _EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID* Guid;
  VOID* Ppi;
};

typedef EFI_STATUS(EFIAPI* EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES** PeiServices,
                                                         EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                                         VOID* Ppi);

struct _EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

// The module's entry point as the foundation calls it.
typedef EFI_STATUS(EFIAPI* EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES** PeiServices);

typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;

typedef EFI_STATUS(EFIAPI* EFI_PEI_INSTALL_PPI)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_PPI_DESCRIPTOR* PpiList);
typedef EFI_STATUS(EFIAPI* EFI_PEI_REINSTALL_PPI)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                                  EFI_PEI_PPI_DESCRIPTOR* NewPpi);
typedef EFI_STATUS(EFIAPI* EFI_PEI_LOCATE_PPI)(EFI_PEI_SERVICES** PeiServices, EFI_GUID* Guid, UINTN Instance,
                                               EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, VOID** Ppi);
typedef EFI_STATUS(EFIAPI* EFI_PEI_NOTIFY_PPI)(EFI_PEI_SERVICES** PeiServices,
                                               EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
typedef EFI_STATUS(EFIAPI* EFI_PEI_ALLOCATE_POOL)(EFI_PEI_SERVICES** PeiServices, UINTN Size, VOID** Buffer);
typedef EFI_STATUS(EFIAPI* EFI_PEI_RESET_SYSTEM)(EFI_PEI_SERVICES** PeiServices);
// Services the module does not call; their slots keep the table's layout.
typedef EFI_STATUS(EFIAPI* EFI_PEI_UNUSED_SERVICE)(EFI_PEI_SERVICES** PeiServices);

struct _EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // PPI services.
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  // Boot mode services.
  EFI_PEI_UNUSED_SERVICE GetBootMode;
  EFI_PEI_UNUSED_SERVICE SetBootMode;
  // HOB services.
  EFI_PEI_UNUSED_SERVICE GetHobList;
  EFI_PEI_UNUSED_SERVICE CreateHob;
  // Firmware volume services.
  EFI_PEI_UNUSED_SERVICE FfsFindNextVolume;
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;
  EFI_PEI_UNUSED_SERVICE FfsFindSectionData;
  // Memory services.
  EFI_PEI_UNUSED_SERVICE InstallPeiMemory;
  EFI_PEI_UNUSED_SERVICE AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_UNUSED_SERVICE CopyMem;
  EFI_PEI_UNUSED_SERVICE SetMem;
  // Status code and reset.
  EFI_PEI_UNUSED_SERVICE ReportStatusCode;
  EFI_PEI_RESET_SYSTEM ResetSystem;
  // I/O abstractions published by other modules.
  EFI_PEI_CPU_IO_PPI* CpuIo;
  EFI_PEI_PCI_CFG2_PPI* PciCfg;
  // Later additions to the table.
  EFI_PEI_UNUSED_SERVICE FfsFindFileByName;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;
  EFI_PEI_UNUSED_SERVICE RegisterForShadow;
  EFI_PEI_UNUSED_SERVICE FindSectionData3;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;
  EFI_PEI_UNUSED_SERVICE ResetSystem2;
  EFI_PEI_UNUSED_SERVICE FreePages;
};

// PCI configuration PPI. Addresses are bus 31..24, device 23..16,
// function 15..8, register 7..0.
typedef enum {
  EfiPeiPciCfgWidthUint8 = 0,
  EfiPeiPciCfgWidthUint16 = 1,
  EfiPeiPciCfgWidthUint32 = 2,
  EfiPeiPciCfgWidthUint64 = 3,
  EfiPeiPciCfgWidthMaximum
} EFI_PEI_PCI_CFG_PPI_WIDTH;

typedef EFI_STATUS(EFIAPI* EFI_PEI_PCI_CFG2_PPI_IO)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_PCI_CFG2_PPI* This,
                                                    EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address,
                                                    VOID* Buffer);
// The register becomes (old AND NOT *ClearBits) OR *SetBits, in one
// read-modify-write cycle of the given width.
typedef EFI_STATUS(EFIAPI* EFI_PEI_PCI_CFG2_PPI_RW)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_PCI_CFG2_PPI* This,
                                                    EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address,
                                                    VOID* SetBits, VOID* ClearBits);

struct _EFI_PEI_PCI_CFG2_PPI {
  EFI_PEI_PCI_CFG2_PPI_IO Read;
  EFI_PEI_PCI_CFG2_PPI_IO Write;
  EFI_PEI_PCI_CFG2_PPI_RW Modify;
  UINT16 Segment;
};

// Stall PPI: Resolution is the granularity of Stall in microseconds.
typedef EFI_STATUS(EFIAPI* EFI_PEI_STALL)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_STALL_PPI* This,
                                          UINTN Microseconds);

struct _EFI_PEI_STALL_PPI {
  UINTN Resolution;
  EFI_PEI_STALL Stall;
};

#define SMBUS_PTR_SIZE sizeof(VOID*)

SMBUS_STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 24, "table header");
SMBUS_STATIC_ASSERT(__builtin_offsetof(EFI_PEI_SERVICES, InstallPpi) == 24, "services table: first service");
SMBUS_STATIC_ASSERT(__builtin_offsetof(EFI_PEI_SERVICES, AllocatePool) == 24 + 13 * SMBUS_PTR_SIZE, "AllocatePool slot");
SMBUS_STATIC_ASSERT(__builtin_offsetof(EFI_PEI_SERVICES, ResetSystem) == 24 + 17 * SMBUS_PTR_SIZE, "ResetSystem slot");
SMBUS_STATIC_ASSERT(__builtin_offsetof(EFI_PEI_SERVICES, CpuIo) == 24 + 18 * SMBUS_PTR_SIZE, "CpuIo slot");
SMBUS_STATIC_ASSERT(__builtin_offsetof(EFI_PEI_SERVICES, PciCfg) == 24 + 19 * SMBUS_PTR_SIZE, "PciCfg slot");
SMBUS_STATIC_ASSERT(sizeof(EFI_PEI_SERVICES) == 24 + 28 * SMBUS_PTR_SIZE, "services table size");
SMBUS_STATIC_ASSERT(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 3 * SMBUS_PTR_SIZE, "PPI descriptor");
SMBUS_STATIC_ASSERT(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 3 * SMBUS_PTR_SIZE, "notify descriptor");
SMBUS_STATIC_ASSERT(__builtin_offsetof(EFI_PEI_PCI_CFG2_PPI, Modify) == 2 * SMBUS_PTR_SIZE, "Modify slot");
SMBUS_STATIC_ASSERT(__builtin_offsetof(EFI_PEI_STALL_PPI, Stall) == SMBUS_PTR_SIZE, "Stall slot");
SMBUS_STATIC_ASSERT(sizeof(EFI_PEI_PCI_CFG_PPI_WIDTH) == 4, "width is passed as a 32-bit value");

#endif  // SMBUS_PEI_SERVICES_H_
